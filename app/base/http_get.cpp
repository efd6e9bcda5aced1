// The portable half of the HTTP client: reading the Date header of an answer.
#include "app/base/http_get.h"

#include <array>
#include <cstdio>

namespace veltano {

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  // Day name, day, month name, year, time, "GMT": the one form servers must send.
  static constexpr std::array<std::string_view, 12> MONTHS = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT")
    return std::nullopt;
  const std::string s(text);
  int d = 0, y = 0, h = 0, mi = 0, sec = 0;
  char mon[4] = {0};
  if (std::sscanf(s.c_str() + 5, "%2d %3c %4d %2d:%2d:%2d", &d, mon, &y, &h, &mi, &sec) != 6)
    return std::nullopt;
  unsigned m = 0;
  for (unsigned i = 0; i < MONTHS.size(); ++i)
    if (MONTHS[i] == std::string_view(mon, 3)) m = i + 1;
  year_month_day date{year{y}, month{m}, day{static_cast<unsigned>(d)}};
  if (m == 0 || !date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return sys_days{date} + hours{h} + minutes{mi} + seconds{sec};
}

}  // namespace veltano
