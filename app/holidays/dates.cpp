// Reading ISO 8601 dates and the cache's time stamps, strictly: a feed's odd date is skipped,
// never guessed at.
#include "app/holidays/dates.h"

#include <cstdio>
#include <stdexcept>

namespace veltano {

using namespace std::chrono;

namespace {

// Checks the bounds itself, so a caller may ask about digits past the end of `s` and simply gets
// false.
bool digits_at(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Checks neither bounds nor characters: each call must follow a digits_at over the same span. The
// longest span read here is six digits, which an int holds.
int number_at(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

bool in_years(year y) { return y >= year{1} && y <= year{9999}; }

std::optional<Date> calendar_date(int y, int m, int d) {
  Date ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // Two digits can still spell month 13 or 30 February; ok() refuses those, so 2024-02-30 gives no
  // date.
  if (!in_years(ymd.year()) || !ymd.ok()) return std::nullopt;
  return ymd;
}

// Week 1 is the week that holds 4 January; its Monday may lie in the year before.
sys_days week_one_monday(year y) {
  sys_days jan4{y / January / 4};
  // Subtracting weekdays wraps modulo 7 and gives 0 to 6 days, never a negative count. 4 January
  // 2026 is a Sunday, so it goes back six days, to 29 December 2025.
  return jan4 - (weekday{jan4} - Monday);
}

std::optional<Date> week_date(int y, int w, int d) {
  if (!in_years(year{y}) || w < 1 || d < 1 || d > 7) return std::nullopt;
  sys_days first = week_one_monday(year{y});
  // The distance between two week-one Mondays is 52 or 53 whole weeks. For 2024 it is 364 days, so
  // 2024-W53 is refused; for 2020 it is 371, so 2020-W53 stands.
  auto weeks_in_year = (week_one_monday(year{y + 1}) - first) / weeks{1};
  if (w > weeks_in_year) return std::nullopt;
  // 2024-W36-1 is 1 January 2024 plus 35 weeks and no days: 2 September 2024.
  Date result{first + weeks{w - 1} + days{d - 1}};
  if (!in_years(result.year())) return std::nullopt;  // 9999-W52-6 would be in the year 10000
  return result;
}

std::string two_digits(long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02ld", v);
  return buf;
}

}  // namespace

// The length picks the candidate forms first, which also makes the fixed indexes below valid.
std::optional<Date> parse_date(std::string_view s) {
  switch (s.size()) {
    case 10:  // 2024-09-01 or 2024-W36-1
      if (s[4] == '-' && s[7] == '-' && digits_at(s, 0, 4) && digits_at(s, 5, 2) &&
          digits_at(s, 8, 2))
        return calendar_date(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 8, 2));
      if (s[4] == '-' && s[5] == 'W' && s[8] == '-' && digits_at(s, 0, 4) && digits_at(s, 6, 2) &&
          digits_at(s, 9, 1))
        return week_date(number_at(s, 0, 4), number_at(s, 6, 2), number_at(s, 9, 1));
      return std::nullopt;
    case 8:  // 20240901, 2024-W36 or 2024W361
      if (digits_at(s, 0, 8))
        return calendar_date(number_at(s, 0, 4), number_at(s, 4, 2), number_at(s, 6, 2));
      // A week without a day stands for its Monday.
      if (s[4] == '-' && s[5] == 'W' && digits_at(s, 0, 4) && digits_at(s, 6, 2))
        return week_date(number_at(s, 0, 4), number_at(s, 6, 2), 1);
      if (s[4] == 'W' && digits_at(s, 0, 4) && digits_at(s, 5, 3))
        return week_date(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 7, 1));
      return std::nullopt;
    case 7:  // 2024W36
      if (s[4] == 'W' && digits_at(s, 0, 4) && digits_at(s, 5, 2))
        return week_date(number_at(s, 0, 4), number_at(s, 5, 2), 1);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<Date> parse_leading_date(std::string_view text) {
  // substr shortens nothing when the text has under ten characters, so the short forms still read
  // when they stand alone. With a time behind it a basic date fails: 20240901T07 is cut to
  // 20240901T0.
  return parse_date(text.substr(0, 10));
}

Date parse_iso_date(std::string_view text) {
  if (auto d = parse_leading_date(text)) return *d;
  throw std::invalid_argument("not a date: " + std::string(text.substr(0, 10)));
}

std::optional<LocalTime> parse_timestamp(std::string_view s) {
  size_t t = s.find('T');
  // Without a "T", `t` is npos and substr takes the whole text.
  auto date = parse_date(s.substr(0, t));
  if (!date) return std::nullopt;
  LocalTime moment{local_days{*date}};
  if (t == std::string_view::npos) return moment;
  std::string_view time = s.substr(t + 1);
  // hh[:mm[:ss[.f{1,6}]]]
  if (!digits_at(time, 0, 2)) return std::nullopt;
  int h = number_at(time, 0, 2), m = 0, sec = 0;
  long long micros = 0;
  // `pos` is the first unread character. Each block below either consumes its part or refuses the
  // text, so nothing trailing slips through: 07:30Z stops at the "Z".
  size_t pos = 2;
  if (pos < time.size()) {
    if (time[pos] != ':' || !digits_at(time, pos + 1, 2)) return std::nullopt;
    m = number_at(time, pos + 1, 2);
    pos += 3;
  }
  if (pos < time.size()) {
    if (time[pos] != ':' || !digits_at(time, pos + 1, 2)) return std::nullopt;
    sec = number_at(time, pos + 1, 2);
    pos += 3;
  }
  if (pos < time.size()) {
    if (time[pos] != '.') return std::nullopt;
    size_t n = time.size() - pos - 1;
    if (n < 1 || n > 6 || !digits_at(time, pos + 1, n)) return std::nullopt;
    micros = number_at(time, pos + 1, n);
    // Scales the fraction to microseconds by its digit count: ".5" reads as 5 and becomes 500000.
    for (size_t k = n; k < 6; ++k) micros *= 10;
  }
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return moment + hours{h} + minutes{m} + seconds{sec} + microseconds{micros};
}

std::string timestamp_text(LocalTime t) {
  // floor, unlike a plain cast, rounds towards the earlier day before 1970 too, so the time of day
  // is never negative.
  auto day = floor<days>(t);
  hh_mm_ss hms{t - day};
  std::string out = date_text(Date{day}) + "T" + two_digits(hms.hours().count()) + ":" +
                    two_digits(hms.minutes().count()) + ":" + two_digits(hms.seconds().count());
  if (auto us = hms.subseconds().count()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    out += buf;
  }
  return out;
}

}  // namespace veltano
