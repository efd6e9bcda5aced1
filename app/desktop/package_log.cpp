// Wording the MSI package's lines for the program log.
#include "app/desktop/package_log.h"

#include <cctype>

namespace veltano {

namespace {

// "1.2.0": one to four parts of one to nine digits. The words come from the package's command
// line, which anyone may type, so nothing else goes into the log.
bool is_version(std::string_view text) {
  int parts = 0;
  while (parts < 4) {
    size_t digits = 0;
    while (digits < text.size() && digits < 10 &&
           std::isdigit(static_cast<unsigned char>(text[digits])))
      ++digits;
    if (digits == 0 || digits > 9) return false;
    ++parts;
    text.remove_prefix(digits);
    if (text.empty()) return true;
    if (text.front() != '.') return false;
    text.remove_prefix(1);
  }
  return false;
}

}  // namespace

std::optional<std::string> package_log_line(const std::vector<std::string>& words,
                                            std::string_view version, std::string_view folder) {
  if (words.empty() || words.size() > 2) return std::nullopt;
  const std::string& event = words[0];
  const bool with_version = event == "upgrade" || event == "downgrade-refused";
  if (with_version != (words.size() == 2)) return std::nullopt;
  const std::string me(version);
  std::string what;
  if (event == "install") {
    what = "install of " + me;
  } else if (event == "removal") {
    what = "removal of " + me;
  } else if (event == "upgrade") {
    const std::string from = is_version(words[1]) ? words[1] : "an earlier version";
    what = "upgrade from " + from + " to " + me;
  } else if (event == "downgrade-refused") {
    // Run as the newer program already installed: this package would have put back `to`.
    const std::string to = is_version(words[1]) ? words[1] : "another version";
    what = "downgrade from " + me + " to " + to + " refused, " + me + " stays installed";
  } else {
    return std::nullopt;
  }
  return "msi package: " + what + ", all-users, folder " + std::string(folder);
}

}  // namespace veltano
