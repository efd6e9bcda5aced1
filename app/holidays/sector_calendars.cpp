// The sector calendars' days off: which feasts each keeps, where each falls in a civil year, and
// how long such schools usually keep each.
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

// The feasts by id; their names are the catalogue's "calendars.day.<id>" (texts/*/calendars.json):
// the Hebrew name is the range's summary (and so part of its key), the Arabic one goes beside it.
struct Feast {
  std::string_view id;
  int length;  // the feast's own days
};
constexpr Feast FEASTS[] = {
    {"hijri_new_year", 1}, {"prophets_birthday", 1}, {"isra_miraj", 1},  {"eid_al_fitr", 3},
    {"eid_al_adha", 4},    {"nabi_khidr", 1},        {"nabi_shuayb", 4}, {"nabi_sabalan", 1},
    {"new_year", 1},       {"epiphany", 1},          {"easter", 4},      {"christmas", 1},
};
constexpr std::string_view HIJRI_NEW_YEAR = "hijri_new_year",
                           PROPHETS_BIRTHDAY = "prophets_birthday", ISRA_MIRAJ = "isra_miraj",
                           EID_AL_FITR = "eid_al_fitr", EID_AL_ADHA = "eid_al_adha",
                           NABI_KHIDR = "nabi_khidr", NABI_SHUAYB = "nabi_shuayb",
                           NABI_SABALAN = "nabi_sabalan", NEW_YEAR = "new_year",
                           EPIPHANY = "epiphany", EASTER = "easter", CHRISTMAS = "christmas";

// Each calendar's feasts, in the order of the year.
struct CalendarFeasts {
  SchoolCalendar calendar;
  std::vector<std::string_view> feasts;
};
const std::vector<CalendarFeasts>& calendar_feasts() {
  static const std::vector<CalendarFeasts> table = {
      {SchoolCalendar::muslim,
       {HIJRI_NEW_YEAR, PROPHETS_BIRTHDAY, ISRA_MIRAJ, EID_AL_FITR, EID_AL_ADHA}},
      {SchoolCalendar::druze, {NABI_KHIDR, NABI_SHUAYB, NABI_SABALAN, EID_AL_ADHA}},
      {SchoolCalendar::christian_latin, {NEW_YEAR, EPIPHANY, EASTER, CHRISTMAS}},
      {SchoolCalendar::christian_orthodox, {CHRISTMAS, NEW_YEAR, EPIPHANY, EASTER}},
  };
  return table;
}

// What such schools usually keep beyond the feast's own days, as far as the Ministry of
// Education's calendars for Arab, Druze and Christian schools show it: the eve (al-Waqfa) before
// both Eids, the Day of Arafat being Eid al-Adha's; Christmas Eve; and the western church's
// Christmas vacation on to 1 January. Every other feast is its own days.
struct UsualSpan {
  SchoolCalendar calendar;
  std::string_view feast;
  FeastSpan span;
};
constexpr UsualSpan USUAL_SPANS[] = {
    {SchoolCalendar::muslim, EID_AL_FITR, {1, 0}},
    {SchoolCalendar::muslim, EID_AL_ADHA, {1, 0}},
    {SchoolCalendar::druze, EID_AL_ADHA, {1, 0}},
    {SchoolCalendar::christian_latin, CHRISTMAS, {1, 7}},
    {SchoolCalendar::christian_orthodox, CHRISTMAS, {1, 0}},
};

std::string hebrew_name(std::string_view feast) {
  return say(Language::he, "calendars.day." + std::string(feast));
}
std::string arabic_name(std::string_view feast) {
  return say(Language::ar, "calendars.day." + std::string(feast));
}

// The feast whose own days begin on `first`, as long as the school keeps it.
HolidayRange range_of(SchoolCalendar c, const CalendarRules& rules, sys_days first,
                      std::string_view feast) {
  const FeastSpan span = feast_span(c, rules, feast);
  const int length = feast_length(feast);
  HolidayRange r{year_month_day{first - days{span.before}},
                 year_month_day{first + days{length - 1 + span.after}}, hebrew_name(feast),
                 RangeSource::computed, arabic_name(feast)};
  r.feast = std::string(feast);
  return r;
}

// A feast of the Hijri calendar: its month and first day.
struct IslamicFeast {
  unsigned month;
  unsigned day;
  std::string_view feast;
};
constexpr IslamicFeast MUSLIM_FEASTS[] = {
    {1, 1, HIJRI_NEW_YEAR}, {3, 12, PROPHETS_BIRTHDAY}, {7, 27, ISRA_MIRAJ},
    {10, 1, EID_AL_FITR},   {12, 10, EID_AL_ADHA},
};
constexpr IslamicFeast DRUZE_FEASTS[] = {{12, 10, EID_AL_ADHA}};

// The Islamic year runs 11 days short of the civil one: a civil year holds parts of two Hijri
// years, and a feast may fall twice in it (Eid al-Fitr on 8 January and 27 December 2000). A
// feast belongs to the civil year of its own first day, whatever eve the school keeps before it.
template <size_t N>
void add_islamic(std::vector<HolidayRange>& out, SchoolCalendar c, const CalendarRules& rules,
                 const IslamicFeast (&feasts)[N], year y) {
  const int estimate = static_cast<int>(y) - 622 + (static_cast<int>(y) - 622) / 32;
  for (int h = estimate - 2; h <= estimate + 2; ++h)
    for (const auto& f : feasts)
      if (auto first = from_hijri({h, f.month, f.day});
          first && year_month_day{*first}.year() == y) {
        out.push_back(range_of(c, rules, *first, f.feast));
        // The table gives the calendar as reckoned ahead; the day is fixed by the moon's sighting.
        out.back().estimated = true;
      }
}

// How many days the Julian calendar runs behind the Gregorian on the days from 1 March of
// civil year `y` to the end of February after it (13 in 1900-2099, 14 from March 2100).
int julian_lag(int y) { return y / 100 - y / 400 - 2; }

sys_days fixed_day(year y, unsigned m, unsigned d) { return sys_days{y / month{m} / day{d}}; }

void add_fixed(std::vector<HolidayRange>& out, SchoolCalendar c, const CalendarRules& rules, year y,
               unsigned m, unsigned d, std::string_view feast) {
  out.push_back(range_of(c, rules, fixed_day(y, m, d), feast));
}

// Good Friday to Easter Monday.
void add_easter(std::vector<HolidayRange>& out, SchoolCalendar c, const CalendarRules& rules,
                sys_days easter) {
  out.push_back(range_of(c, rules, easter - days{2}, EASTER));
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

std::string rules_key(const CalendarRules& rules) {
  std::string out = rules.easter == EasterReckoning::western ? "W" : "J";
  for (const auto& [feast, span] : rules.spans)
    out += "|" + feast + ":" + std::to_string(span.before) + ":" + std::to_string(span.after);
  return out;
}

std::vector<std::string_view> feasts_of(SchoolCalendar c) {
  for (const auto& row : calendar_feasts())
    if (row.calendar == c) return row.feasts;
  return {};
}

int feast_length(std::string_view feast) {
  for (const auto& f : FEASTS)
    if (f.id == feast) return f.length;
  return 0;
}

FeastSpan usual_feast_span(SchoolCalendar c, std::string_view feast) {
  for (const auto& u : USUAL_SPANS)
    if (u.calendar == c && u.feast == feast) return u.span;
  return {};
}

bool span_fits(std::string_view feast, FeastSpan span) {
  const int length = feast_length(feast);
  if (length == 0) return false;
  auto within = [](int n) { return n >= -MAX_FEAST_SPAN_DAYS && n <= MAX_FEAST_SPAN_DAYS; };
  return within(span.before) && within(span.after) && length + span.before + span.after >= 1;
}

FeastSpan feast_span(SchoolCalendar c, const CalendarRules& rules, std::string_view feast) {
  // A span from a file that no longer fits the feast (edited by hand) counts for nothing.
  if (auto it = rules.spans.find(feast); it != rules.spans.end() && span_fits(feast, it->second))
    return it->second;
  return usual_feast_span(c, feast);
}

std::array<bool, 7> usual_school_days(SchoolCalendar c) {
  switch (c) {
    case SchoolCalendar::jewish:
      return {true, true, true, true, true, true, false};
    case SchoolCalendar::muslim:
    case SchoolCalendar::druze:
      return {true, true, true, true, true, false, true};
    case SchoolCalendar::christian_latin:
    case SchoolCalendar::christian_orthodox:
      return {false, true, true, true, true, true, true};
  }
  return {true, true, true, true, true, true, false};
}

std::vector<HolidayRange> sector_days_off(SchoolCalendar c, year y, const CalendarRules& rules) {
  std::vector<HolidayRange> out;
  if (c == SchoolCalendar::jewish || y < year{1} || y > year{9999}) return out;
  for (auto& r : israeli_holidays(y))
    if (r.feast == INDEPENDENCE_DAY_FEAST) {
      r.arabic = say(Language::ar, "calendars.day.independence_day");
      out.push_back(std::move(r));
    }
  switch (c) {
    case SchoolCalendar::jewish:
      break;
    case SchoolCalendar::muslim:
      add_islamic(out, c, rules, MUSLIM_FEASTS, y);
      break;
    case SchoolCalendar::druze:
      add_islamic(out, c, rules, DRUZE_FEASTS, y);
      add_fixed(out, c, rules, y, 1, 25, NABI_KHIDR);
      add_fixed(out, c, rules, y, 4, 25, NABI_SHUAYB);
      add_fixed(out, c, rules, y, 9, 10, NABI_SABALAN);
      break;
    case SchoolCalendar::christian_latin:
      add_fixed(out, c, rules, y, 1, 1, NEW_YEAR);
      add_fixed(out, c, rules, y, 1, 6, EPIPHANY);
      // Christmas stays 25 December whichever Easter the parish keeps.
      add_easter(out, c, rules,
                 rules.easter == EasterReckoning::western ? western_easter(y) : orthodox_easter(y));
      add_fixed(out, c, rules, y, 12, 25, CHRISTMAS);
      break;
    case SchoolCalendar::christian_orthodox: {
      add_fixed(out, c, rules, y, 1, 1, NEW_YEAR);
      // Christmas is 25 December and Epiphany 6 January of the Julian calendar: 7 and 19
      // January from 1901 to 2100, a day later from 2101 on.
      const int lag = julian_lag(static_cast<int>(y) - 1);
      out.push_back(range_of(c, rules, fixed_day(y - years{1}, 12, 25) + days{lag}, CHRISTMAS));
      out.push_back(range_of(c, rules, fixed_day(y, 1, 6) + days{lag}, EPIPHANY));
      add_easter(out, c, rules, orthodox_easter(y));
      break;
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  return out;
}

std::vector<HolidayRange> computed_days_off(SchoolCalendar c, year y, const CalendarRules& rules) {
  return c == SchoolCalendar::jewish ? israeli_holidays(y) : sector_days_off(c, y, rules);
}

void apply_moves(std::vector<HolidayRange>& list, const MovedDays& moved) {
  if (moved.empty()) return;
  for (auto& r : list) {
    if (r.source != RangeSource::computed || r.moved != 0) continue;
    // A move written before Independence Day was fixed, or by hand, leaves it where the law is.
    if (r.feast == INDEPENDENCE_DAY_FEAST) continue;
    auto it = moved.find(r.start);
    if (it == moved.end() || (it->second != -1 && it->second != 1)) continue;
    r.start = year_month_day{sys_days{r.start} + days{it->second}};
    r.end = year_month_day{sys_days{r.end} + days{it->second}};
    r.moved = it->second;
  }
}

std::set<Date> computed_dates(SchoolCalendar c, Date first, Date last, const MovedDays& moved,
                              const CalendarRules& rules) {
  std::set<Date> out;
  if (!first.ok() || !last.ok() || last < first) return out;
  // A day moved out of the stretch's first year from the year before, or a feast begun there.
  for (int y = static_cast<int>(first.year()) - 1; y <= static_cast<int>(last.year()); ++y) {
    auto list = computed_days_off(c, year{y}, rules);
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
