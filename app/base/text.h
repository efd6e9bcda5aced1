// Small text helpers shared by every layer.
#pragma once

#include <string>
#include <string_view>

namespace veltano {

// Whether `c` is one of the six ASCII blanks (space, tab, LF, VT, FF, CR).
constexpr bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Whether `c` is one of the ASCII digits 0 to 9 (no other script's digits, whatever the locale).
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// `s` without ASCII blanks at either end; a view into `s`.
constexpr std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_blank(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string trimmed(std::string_view s) { return std::string(trim_ascii(s)); }

}  // namespace veltano
