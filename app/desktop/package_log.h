// The MSI package's lines in the program log. The package has no way of its own to append a
// line to a user's veltano.log, so it runs the installed executable with PACKAGE_LOG_ARGUMENT
// and what happened; the program words the line (its own version and folder are the ones the
// package installed or removes) and does nothing else in that start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltano {

// `Veltano.exe --package-log install`, `... upgrade <from>`, `... removal`,
// `... downgrade-refused <to>`.
inline constexpr std::string_view PACKAGE_LOG_ARGUMENT = "--package-log";

// The log line for the words after PACKAGE_LOG_ARGUMENT, by the program of `version` in
// `folder`: "msi package: upgrade from 1.1.0 to 1.2.0, all-users, folder C:\Program Files\...".
// A version given that is no dotted number (at most four parts) is named "an earlier version"
// or "another version". None for words that are no such event.
std::optional<std::string> package_log_line(const std::vector<std::string>& words,
                                            std::string_view version, std::string_view folder);

}  // namespace veltano
