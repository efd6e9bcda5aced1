// Wording the MSI package's lines for the program log.
#include "app/desktop/package_log.h"

#include <cctype>

namespace veltano {

namespace {

// "1.2.0": one to four parts of one to nine digits.
bool is_version(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    size_t digits = 0;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == 0 || digits > 9) return false;
    text.remove_prefix(digits);
    if (text.empty()) return true;
    if (text.front() != '.') return false;
    text.remove_prefix(1);
  }
  return false;
}

// The words come from a command line that anyone may type: only versions go into the log.
std::string version_words(const std::string& text) {
  return is_version(text) ? text : "an unknown version";
}

}  // namespace

std::optional<std::string> package_log_line(const std::vector<std::string>& words,
                                            std::string_view folder) {
  if (words.empty()) return std::nullopt;
  const std::string& event = words[0];
  const size_t versions = event == "upgrade" || event == "downgrade-refused" ? 2 : 1;
  if (words.size() != versions + 1) return std::nullopt;
  std::string what;
  if (event == "install")
    what = "install of " + version_words(words[1]);
  else if (event == "removal")
    what = "removal of " + version_words(words[1]);
  else if (event == "upgrade")
    what = "upgrade from " + version_words(words[1]) + " to " + version_words(words[2]);
  else if (event == "downgrade-refused")
    what =
        "downgrade from " + version_words(words[1]) + " to " + version_words(words[2]) + " refused";
  else
    return std::nullopt;
  return "msi package: " + what + ", all-users, folder " + std::string(folder);
}

}  // namespace veltano
