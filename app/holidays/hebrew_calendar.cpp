// The Hebrew calendar from its rules, as Dershowitz and Reingold set them out in "Calendrical
// Calculations": months from the mean conjunction (molad), the new year postponed by the four
// dehiyyot, and the year's length read off two consecutive new years.
#include "app/holidays/hebrew_calendar.h"

#include <string>
#include <utility>
#include <vector>

#include "app/base/messages.h"

namespace veltano {

using namespace std::chrono;

namespace {

// 1 Tishri of the year 1, a Monday (7 October 3761 BCE in the Julian calendar), as days from
// 1970-01-01: R.D. -1373427, and R.D. 719163 is 1970-01-01.
constexpr long long EPOCH = -1373427 - 719163;

// Days from the epoch to the molad of Tishri of `hy`, moved to the next day when that day would
// be Sunday, Wednesday or Friday. The constant 12084 places the first molad (BaHaRaD, 5 hours
// 204 parts into Monday) so that a molad at noon or later already counts as the next day; a
// month is 29 days and 13753 of the day's 25920 parts.
long long elapsed_days(long long hy) {
  long long months = (235 * hy - 234) / 19;
  long long parts = 12084 + 13753 * months;
  long long day_count = 29 * months + parts / 25920;
  return (3 * (day_count + 1)) % 7 < 3 ? day_count + 1 : day_count;
}

// The two remaining postponements keep every year's length possible: were this year to last 356
// days, its new year moves on by two (GaTaRaD); were the year before it to last 382, by one
// (BeTUTaKPaT).
long long year_length_correction(long long hy) {
  long long before = elapsed_days(hy - 1), now = elapsed_days(hy), after = elapsed_days(hy + 1);
  if (after - now == 356) return 2;
  if (now - before == 382) return 1;
  return 0;
}

long long new_year_day(long long hy) {
  return EPOCH + elapsed_days(hy) + year_length_correction(hy);
}

HebrewMonth last_month(int hy) {
  return is_hebrew_leap_year(hy) ? HebrewMonth::adar_ii : HebrewMonth::adar;
}

HebrewMonth next(HebrewMonth m) { return HebrewMonth{static_cast<unsigned>(m) + 1}; }

// Days from 1 Tishri to the first of `month`, in the year's own order: Tishri to the last Adar,
// then Nisan to Elul.
int days_before_month(int hy, HebrewMonth month) {
  int total = 0;
  const bool spring = month < HebrewMonth::tishri;
  for (auto m = HebrewMonth::tishri; m != month && m <= last_month(hy); m = next(m))
    total += static_cast<int>(days_in_hebrew_month(hy, m));
  if (spring)
    for (auto m = HebrewMonth::nisan; m != month; m = next(m))
      total += static_cast<int>(days_in_hebrew_month(hy, m));
  return total;
}

sys_days day_of(long long n) { return sys_days{days{n}}; }

HolidayRange one_day(sys_days d, std::string summary) {
  Date date{d};
  return HolidayRange{date, date, std::move(summary), RangeSource::computed};
}

}  // namespace

bool is_hebrew_leap_year(int hy) { return (7LL * hy + 1) % 19 < 7; }

int days_in_hebrew_year(int hy) {
  return static_cast<int>(new_year_day(hy + 1LL) - new_year_day(hy));
}

unsigned days_in_hebrew_month(int hy, HebrewMonth month) {
  switch (month) {
    case HebrewMonth::iyyar:
    case HebrewMonth::tammuz:
    case HebrewMonth::elul:
    case HebrewMonth::tevet:
      return 29;
    case HebrewMonth::adar_ii:
      return is_hebrew_leap_year(hy) ? 29 : 0;
    case HebrewMonth::adar:  // Adar I of a leap year has 30
      return is_hebrew_leap_year(hy) ? 30 : 29;
    case HebrewMonth::marheshvan:  // long in a complete year
      return days_in_hebrew_year(hy) % 10 == 5 ? 30 : 29;
    case HebrewMonth::kislev:  // short in a deficient year
      return days_in_hebrew_year(hy) % 10 == 3 ? 29 : 30;
    default:
      return 30;
  }
}

bool is_valid(const HebrewDate& d) {
  if (d.year < 1 || d.month < HebrewMonth::nisan || d.month > HebrewMonth::adar_ii) return false;
  return d.day >= 1 && d.day <= days_in_hebrew_month(d.year, d.month);
}

sys_days hebrew_new_year(int hy) { return day_of(new_year_day(hy)); }

sys_days to_sys_days(const HebrewDate& d) {
  return hebrew_new_year(d.year) + days{days_before_month(d.year, d.month) + d.day - 1};
}

HebrewDate to_hebrew(sys_days day) {
  const long long n = day.time_since_epoch().count();
  // An estimate by the mean year of 35975351/98496 days is never past the year (it may be a
  // year or two short); from there, up to the last year that began on or before the day.
  int hy = static_cast<int>((98496 * (n - EPOCH)) / 35975351);
  while (new_year_day(hy + 1LL) <= n) ++hy;
  auto month =
      day < to_sys_days({hy, HebrewMonth::nisan, 1}) ? HebrewMonth::tishri : HebrewMonth::nisan;
  sys_days first = to_sys_days({hy, month, 1});
  while (day >= first + days{days_in_hebrew_month(hy, month)}) {
    first += days{days_in_hebrew_month(hy, month)};
    month = month == last_month(hy) ? HebrewMonth::nisan : next(month);
  }
  return HebrewDate{hy, month, static_cast<unsigned>((day - first).count() + 1)};
}

std::vector<HolidayRange> israeli_holidays(year y) {
  std::vector<HolidayRange> out;
  if (y < year{1} || y > year{9999}) return out;
  // The spring holidays belong to the Hebrew year that began the autumn before, the autumn
  // ones to the year they begin; both fall inside the civil year for all the years taken here.
  const int spring = static_cast<int>(y) + 3760;
  const int autumn = spring + 1;
  auto at = [](int hy, HebrewMonth m, unsigned d) { return to_sys_days({hy, m, d}); };
  // The names as the service writes them in Hebrew, without points (׳ is U+05F3, geresh): they
  // are the days' keys whatever the page's language, and computed_holiday_name says them in it.
  auto name = [](const char* key) { return say(Language::he, key); };
  out.push_back(one_day(at(spring, HebrewMonth::nisan, 15), name("holidays.pesach_first")));
  out.push_back(one_day(at(spring, HebrewMonth::nisan, 21), name("holidays.pesach_seventh")));
  // Independence Day is 5 Iyyar, brought forward to Thursday from Friday or Saturday so that
  // it does not touch the Sabbath; from 2004 a Monday one moves to Tuesday, so that the memorial
  // day before it does not begin at the Sabbath's end.
  if (spring >= 5708) {
    sys_days d = at(spring, HebrewMonth::iyyar, 5);
    weekday wd{d};
    if (wd == Friday) d -= days{1};
    if (wd == Saturday) d -= days{2};
    if (wd == Monday && y >= year{2004}) d += days{1};
    out.push_back(one_day(d, name("holidays.independence_day")));
    out.back().feast = "independence_day";
  }
  out.push_back(one_day(at(spring, HebrewMonth::sivan, 6), name("holidays.shavuot")));
  out.push_back(
      one_day(at(autumn, HebrewMonth::tishri, 1),
              say(Language::he, "holidays.rosh_hashana", {{"year", std::to_string(autumn)}})));
  out.push_back(one_day(at(autumn, HebrewMonth::tishri, 2), name("holidays.rosh_hashana_second")));
  out.push_back(one_day(at(autumn, HebrewMonth::tishri, 10), name("holidays.yom_kippur")));
  out.push_back(one_day(at(autumn, HebrewMonth::tishri, 15), name("holidays.sukkot_first")));
  out.push_back(one_day(at(autumn, HebrewMonth::tishri, 22), name("holidays.shemini_atzeret")));
  return out;
}

std::string computed_holiday_name(Language lang, const std::string& hebrew) {
  if (lang == Language::he) return hebrew;
  static constexpr const char* KEYS[] = {
      "holidays.pesach_first", "holidays.pesach_seventh",      "holidays.independence_day",
      "holidays.shavuot",      "holidays.rosh_hashana_second", "holidays.yom_kippur",
      "holidays.sukkot_first", "holidays.shemini_atzeret"};
  // The Hebrew words of each, read once: the page asks for every computed day each second.
  static const auto known = [] {
    std::vector<std::pair<std::string, const char*>> out;
    for (const char* key : KEYS) out.emplace_back(say(Language::he, key), key);
    return out;
  }();
  for (const auto& [words, key] : known)
    if (hebrew == words) return say(lang, key);
  // "ראש השנה 5785": the year after the name's own words.
  static const std::string rosh = say(Language::he, "holidays.rosh_hashana", {{"year", ""}});
  if (hebrew.size() > rosh.size() && hebrew.compare(0, rosh.size(), rosh) == 0)
    return say(lang, "holidays.rosh_hashana", {{"year", hebrew.substr(rosh.size())}});
  return hebrew;
}

std::string hebrew_year_letters(int year) {
  if (year < 1 || year > 9999) return {};
  int n = year % 1000;
  if (n == 0) n = year;  // a year of whole thousands is written with its thousands
  static constexpr const char* HUNDREDS[] = {"", "ק", "ר", "ש", "ת"};
  static constexpr const char* TENS[] = {"", "י", "כ", "ל", "מ", "נ", "ס", "ע", "פ", "צ"};
  static constexpr const char* ONES[] = {"", "א", "ב", "ג", "ד", "ה", "ו", "ז", "ח", "ט"};
  std::vector<std::string> letters;
  if (n >= 1000) {
    letters.push_back(ONES[n / 1000]);
    n %= 1000;
  }
  for (; n >= 400; n -= 400) letters.push_back("ת");
  if (n >= 100) letters.push_back(HUNDREDS[n / 100]);
  n %= 100;
  // Fifteen and sixteen are written nine and six, nine and seven: the plain letters spell the
  // name of God.
  if (n == 15 || n == 16) {
    letters.push_back("ט");
    letters.push_back(n == 15 ? "ו" : "ז");
  } else {
    if (n >= 10) letters.push_back(TENS[n / 10]);
    if (n % 10) letters.push_back(ONES[n % 10]);
  }
  std::string out;
  for (size_t i = 0; i < letters.size(); ++i) {
    if (i + 1 == letters.size() && letters.size() > 1) out += "\u05F4";
    out += letters[i];
  }
  if (letters.size() == 1) out += "\u05F3";
  return out;
}

std::string hebrew_page_name(const std::string& name) {
  static const std::string rosh = say(Language::he, "holidays.rosh_hashana", {{"year", ""}});
  if (name.size() != rosh.size() + 4 || name.compare(0, rosh.size(), rosh) != 0) return name;
  int year = 0;
  for (size_t i = rosh.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return name;
    year = year * 10 + (name[i] - '0');
  }
  return say(Language::he, "holidays.rosh_hashana", {{"year", hebrew_year_letters(year)}});
}

}  // namespace veltano
