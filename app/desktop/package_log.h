// The MSI package's lines in the program log. The package has no way of its own to append a
// line to a user's veltano.log, so it runs the installed executable with PACKAGE_LOG_ARGUMENT,
// what happened and the versions; the program words the line with its own folder (the one the
// package installed or removes) and does nothing else in that start.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltano {

// `Veltano.exe --package-log install <version>`, `... upgrade <from> <to>`,
// `... removal <version>`, `... downgrade-refused <installed> <refused>`.
inline constexpr std::string_view PACKAGE_LOG_ARGUMENT = "--package-log";

// The log line for the words after PACKAGE_LOG_ARGUMENT, for the program in `folder`:
// "msi package: upgrade from 1.1.0 to 1.2.0, all-users, folder C:\Program Files\Merovin". A
// version that is no dotted number (one to four parts) is named "an unknown version" (an
// earlier package that kept none gives an empty one). None for words that are no such event.
std::optional<std::string> package_log_line(const std::vector<std::string>& words,
                                            std::string_view folder);

}  // namespace veltano
