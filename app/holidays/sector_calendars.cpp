// The sector calendars' days off: which feasts each keeps, where each falls in a civil year.
#include "app/holidays/sector_calendars.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/umm_al_qura_table.h"

namespace veltano {

using namespace std::chrono;

namespace {

constexpr std::string_view CALENDAR_TEXTS[] = {"jewish", "muslim", "christian_latin",
                                               "christian_orthodox", "druze"};

// The names of the days off, Hebrew first and Arabic after: the one table of them.
struct Names {
  const char* hebrew;
  const char* arabic;
};
constexpr Names INDEPENDENCE_DAY = {"יום העצמאות", "يوم الاستقلال"};
constexpr Names EID_AL_FITR = {"עיד אל-פיטר", "عيد الفطر"};
constexpr Names EID_AL_ADHA = {"עיד אל-אדחא", "عيد الأضحى"};
constexpr Names HIJRI_NEW_YEAR = {"ראש השנה ההיג'רית", "رأس السنة الهجرية"};
constexpr Names PROPHETS_BIRTHDAY = {"מולד הנביא", "المولد النبوي الشريف"};
constexpr Names ISRA_MIRAJ = {"אל-אסראא ואל-מיעראג'", "الإسراء والمعراج"};
constexpr Names NABI_SHUAYB = {"זיארת הנביא שועייב", "زيارة النبي شعيب"};
constexpr Names NABI_SABALAN = {"חג הנביא סבלאן", "عيد النبي سبلان"};
constexpr Names NABI_KHIDR = {"חג הנביא אל-ח'דר", "عيد النبي الخضر"};
constexpr Names CHRISTMAS = {"חג המולד", "عيد الميلاد المجيد"};
constexpr Names NEW_YEAR = {"ראש השנה האזרחית", "رأس السنة الميلادية"};
constexpr Names EPIPHANY = {"חג ההתגלות", "عيد الغطاس"};
constexpr Names EASTER = {"חג הפסחא", "عيد الفصح المجيد"};

HolidayRange range_of(sys_days first, int length, const Names& n) {
  return HolidayRange{year_month_day{first}, year_month_day{first + days{length - 1}}, n.hebrew,
                      RangeSource::computed, n.arabic};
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
      if (auto first = from_hijri({h, f.month, f.day}); first && year_month_day{*first}.year() == y)
        out.push_back(range_of(*first, f.length, *f.names));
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
  for (auto& r : israeli_holidays(y))
    if (r.summary == INDEPENDENCE_DAY.hebrew) {
      r.arabic = INDEPENDENCE_DAY.arabic;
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

}  // namespace veltano
