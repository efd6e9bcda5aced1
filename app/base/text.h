// Trimming of the six ASCII blanks (space, tab, line feed, vertical tab, form feed, carriage
// return); other Unicode spaces are kept, so a value's meaning never depends on the locale.
#pragma once

#include <string>
#include <string_view>

namespace veltano {

inline constexpr std::string_view ASCII_BLANKS = " \t\n\v\f\r";

// `s` without leading and trailing ASCII blanks; a view into `s`.
inline std::string_view trim_ascii(std::string_view s) {
  auto first = s.find_first_not_of(ASCII_BLANKS);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(ASCII_BLANKS);
  return s.substr(first, last - first + 1);
}

// The same as an owned string.
inline std::string trimmed(std::string_view s) { return std::string(trim_ascii(s)); }

}  // namespace veltano
