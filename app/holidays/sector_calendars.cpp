// The sector calendars' days off: which feasts each keeps, where each falls in a civil year.
#include "app/holidays/sector_calendars.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "app/base/messages.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/umm_al_qura_table.h"

namespace veltano {

using namespace std::chrono;

namespace {

constexpr std::string_view CALENDAR_TEXTS[] = {"jewish", "muslim", "christian_latin",
                                               "christian_orthodox", "druze"};

// The days off by their names in the catalogue (texts/*/calendars.json): the Hebrew name is the
// range's summary (and so part of its key), the Arabic one goes beside it.
struct Names {
  const char* key;
};
constexpr Names INDEPENDENCE_DAY = {"calendars.day.independence_day"};
constexpr Names EID_AL_FITR = {"calendars.day.eid_al_fitr"};
constexpr Names EID_AL_ADHA = {"calendars.day.eid_al_adha"};
constexpr Names HIJRI_NEW_YEAR = {"calendars.day.hijri_new_year"};
constexpr Names PROPHETS_BIRTHDAY = {"calendars.day.prophets_birthday"};
constexpr Names ISRA_MIRAJ = {"calendars.day.isra_miraj"};
constexpr Names NABI_SHUAYB = {"calendars.day.nabi_shuayb"};
constexpr Names NABI_SABALAN = {"calendars.day.nabi_sabalan"};
constexpr Names NABI_KHIDR = {"calendars.day.nabi_khidr"};
constexpr Names CHRISTMAS = {"calendars.day.christmas"};
constexpr Names NEW_YEAR = {"calendars.day.new_year"};
constexpr Names EPIPHANY = {"calendars.day.epiphany"};
constexpr Names EASTER = {"calendars.day.easter"};

HolidayRange range_of(sys_days first, int length, const Names& n) {
  return HolidayRange{year_month_day{first}, year_month_day{first + days{length - 1}},
                      say(Language::he, n.key), RangeSource::computed, say(Language::ar, n.key)};
}

// A feast of the Hijri calendar: its month and first day, and how many days it lasts.
struct IslamicFeast {
  unsigned month;
  unsigned day;
  int length;
  const Names* names;
};
constexpr IslamicFeast MUSLIM_FEASTS[] = {
    {1, 1, 1, &HIJRI_NEW_YEAR}, {3, 12, 1, &PROPHETS_BIRTHDAY}, {7, 27, 1, &ISRA_MIRAJ},
    {10, 1, 3, &EID_AL_FITR},   {12, 10, 4, &EID_AL_ADHA},
};
constexpr IslamicFeast DRUZE_FEASTS[] = {{12, 10, 4, &EID_AL_ADHA}};

// The Islamic year runs 11 days short of the civil one: a civil year holds parts of two Hijri
// years, and a feast may fall twice in it (Eid al-Fitr on 8 January and 27 December 2000).
template <size_t N>
void add_islamic(std::vector<HolidayRange>& out, const IslamicFeast (&feasts)[N], year y) {
  const int estimate = static_cast<int>(y) - 622 + (static_cast<int>(y) - 622) / 32;
  for (int h = estimate - 2; h <= estimate + 2; ++h)
    for (const auto& f : feasts)
      if (auto first = from_hijri({h, f.month, f.day});
          first && year_month_day{*first}.year() == y) {
        out.push_back(range_of(*first, f.length, *f.names));
        // The table gives the calendar as reckoned ahead; the day is fixed by the moon's sighting.
        out.back().estimated = true;
      }
}

// How many days the Julian calendar runs behind the Gregorian on the days from 1 March of
// civil year `y` to the end of February after it (13 in 1900-2099, 14 from March 2100).
int julian_lag(int y) { return y / 100 - y / 400 - 2; }

sys_days fixed_day(year y, unsigned m, unsigned d) { return sys_days{y / month{m} / day{d}}; }

void add_fixed(std::vector<HolidayRange>& out, year y, unsigned m, unsigned d, int length,
               const Names& n) {
  out.push_back(range_of(fixed_day(y, m, d), length, n));
}

// Good Friday to Easter Monday.
void add_easter(std::vector<HolidayRange>& out, sys_days easter) {
  out.push_back(range_of(easter - days{2}, 4, EASTER));
}

}  // namespace

std::string_view calendar_text(SchoolCalendar c) { return CALENDAR_TEXTS[static_cast<size_t>(c)]; }

std::optional<SchoolCalendar> calendar_from_text(std::string_view text) {
  for (size_t i = 0; i < std::size(CALENDAR_TEXTS); ++i)
    if (CALENDAR_TEXTS[i] == text) return static_cast<SchoolCalendar>(i);
  return std::nullopt;
}

std::optional<sys_days> from_hijri(const HijriDate& d) {
  if (d.year < UMM_AL_QURA_FIRST_YEAR || d.year > UMM_AL_QURA_LAST_YEAR) return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  const auto& row = UMM_AL_QURA_MONTH_STARTS[d.year - UMM_AL_QURA_FIRST_YEAR];
  const std::int32_t first = row[d.month - 1];
  const std::int32_t next = d.month < 12 ? row[d.month]
                            : d.year < UMM_AL_QURA_LAST_YEAR
                                ? UMM_AL_QURA_MONTH_STARTS[d.year - UMM_AL_QURA_FIRST_YEAR + 1][0]
                                : UMM_AL_QURA_END;
  if (static_cast<std::int32_t>(d.day) > next - first) return std::nullopt;
  return sys_days{days{first + static_cast<std::int32_t>(d.day) - 1}};
}

std::optional<HijriDate> to_hijri(sys_days day) {
  const auto n = day.time_since_epoch().count();
  if (n < UMM_AL_QURA_MONTH_STARTS[0][0] || n >= UMM_AL_QURA_END) return std::nullopt;
  // The last month that began on or before the day, in the table read as one run of months.
  const std::int32_t* all = &UMM_AL_QURA_MONTH_STARTS[0][0];
  const std::int32_t* end = all + std::size(UMM_AL_QURA_MONTH_STARTS) * 12;
  const std::int32_t* at = std::upper_bound(all, end, static_cast<std::int32_t>(n)) - 1;
  const auto index = static_cast<int>(at - all);
  return HijriDate{UMM_AL_QURA_FIRST_YEAR + index / 12, static_cast<unsigned>(index % 12 + 1),
                   static_cast<unsigned>(n - *at + 1)};
}

sys_days western_easter(year y) {
  // The anonymous Gregorian algorithm (Meeus): the paschal full moon from the golden number
  // with the solar and lunar corrections of the centuries, then the Sunday after it.
  const int Y = static_cast<int>(y);
  const int a = Y % 19, b = Y / 100, c = Y % 100, d = b / 4, e = b % 4;
  const int f = (b + 8) / 25, g = (b - f + 1) / 3;
  const int h = (19 * a + b - d - g + 15) % 30;
  const int i = c / 4, k = c % 4;
  const int l = (32 + 2 * e + 2 * i - h - k) % 7;
  const int m = (a + 11 * h + 22 * l) / 451;
  const int n = h + l - 7 * m + 114;
  return fixed_day(y, static_cast<unsigned>(n / 31), static_cast<unsigned>(n % 31 + 1));
}

sys_days orthodox_easter(year y) {
  // Meeus's Julian algorithm gives a date of March or April in the Julian calendar; the same
  // numbers read as a Gregorian date are that many days early.
  const int Y = static_cast<int>(y);
  const int a = Y % 4, b = Y % 7, c = Y % 19;
  const int d = (19 * c + 15) % 30;
  const int e = (2 * a + 4 * b - d + 34) % 7;
  const int n = d + e + 114;
  return fixed_day(y, static_cast<unsigned>(n / 31), static_cast<unsigned>(n % 31 + 1)) +
         days{julian_lag(Y)};
}

std::vector<HolidayRange> sector_days_off(SchoolCalendar c, year y) {
  std::vector<HolidayRange> out;
  if (c == SchoolCalendar::jewish || y < year{1} || y > year{9999}) return out;
  const std::string independence_day = say(Language::he, INDEPENDENCE_DAY.key);
  for (auto& r : israeli_holidays(y))
    if (r.summary == independence_day) {
      r.arabic = say(Language::ar, INDEPENDENCE_DAY.key);
      out.push_back(std::move(r));
    }
  switch (c) {
    case SchoolCalendar::jewish:
      break;
    case SchoolCalendar::muslim:
      add_islamic(out, MUSLIM_FEASTS, y);
      break;
    case SchoolCalendar::druze:
      add_islamic(out, DRUZE_FEASTS, y);
      add_fixed(out, y, 1, 25, 1, NABI_KHIDR);
      add_fixed(out, y, 4, 25, 4, NABI_SHUAYB);
      add_fixed(out, y, 9, 10, 1, NABI_SABALAN);
      break;
    case SchoolCalendar::christian_latin:
      add_fixed(out, y, 1, 1, 1, NEW_YEAR);
      add_fixed(out, y, 1, 6, 1, EPIPHANY);
      add_easter(out, western_easter(y));
      add_fixed(out, y, 12, 25, 1, CHRISTMAS);
      break;
    case SchoolCalendar::christian_orthodox: {
      add_fixed(out, y, 1, 1, 1, NEW_YEAR);
      // Christmas is 25 December and Epiphany 6 January of the Julian calendar: 7 and 19
      // January from 1901 to 2100, a day later from 2101 on.
      const int lag = julian_lag(static_cast<int>(y) - 1);
      out.push_back(range_of(fixed_day(y - years{1}, 12, 25) + days{lag}, 1, CHRISTMAS));
      out.push_back(range_of(fixed_day(y, 1, 6) + days{lag}, 1, EPIPHANY));
      add_easter(out, orthodox_easter(y));
      break;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return out;
}

std::vector<HolidayRange> computed_days_off(SchoolCalendar c, year y) {
  return c == SchoolCalendar::jewish ? israeli_holidays(y) : sector_days_off(c, y);
}

void apply_moves(std::vector<HolidayRange>& list, const MovedDays& moved) {
  if (moved.empty()) return;
  for (auto& r : list) {
    if (r.source != RangeSource::computed || r.moved != 0) continue;
    auto it = moved.find(r.start);
    if (it == moved.end() || (it->second != -1 && it->second != 1)) continue;
    r.start = year_month_day{sys_days{r.start} + days{it->second}};
    r.end = year_month_day{sys_days{r.end} + days{it->second}};
    r.moved = it->second;
  }
}

std::set<Date> computed_dates(SchoolCalendar c, Date first, Date last, const MovedDays& moved) {
  std::set<Date> out;
  if (!first.ok() || !last.ok() || last < first) return out;
  // A day moved out of the stretch's first year from the year before, or a feast begun there.
  for (int y = static_cast<int>(first.year()) - 1; y <= static_cast<int>(last.year()); ++y) {
    auto list = computed_days_off(c, year{y});
    apply_moves(list, moved);
    for (const auto& r : list)
      for (sys_days d = std::max(sys_days{r.start}, sys_days{first}),
                    end = std::min(sys_days{r.end}, sys_days{last});
           d <= end; d += days{1})
        out.insert(year_month_day{d});
  }
  return out;
}

}  // namespace veltano
