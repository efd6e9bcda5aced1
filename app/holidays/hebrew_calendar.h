// The Hebrew calendar by its own arithmetic (the molad, the postponements of the new year, the
// six year lengths), and the Israeli days off it yields for a civil year: no table of years.
#pragma once

#include <chrono>
#include <vector>

#include "app/base/messages.h"
#include "app/holidays/ranges.h"

namespace veltano {

// Months numbered from Nisan, as the Torah counts them; the year itself begins at Tishri. In a
// leap year adar is Adar I and adar_ii follows it; in a common year adar is the only Adar.
enum class HebrewMonth : unsigned {
  nisan = 1,
  iyyar,
  sivan,
  tammuz,
  av,
  elul,
  tishri,
  marheshvan,
  kislev,
  tevet,
  shevat,
  adar,
  adar_ii,
};

struct HebrewDate {
  int year;  // from the creation: 5785 began on 2024-10-03
  HebrewMonth month;
  unsigned day;
  bool operator==(const HebrewDate&) const = default;
};

// Seven leap years (of thirteen months) in every cycle of nineteen.
bool is_hebrew_leap_year(int year);
// 353, 354 or 355 days in a common year, 383, 384 or 385 in a leap year.
int days_in_hebrew_year(int year);
// 29 or 30; 0 for Adar II of a common year.
unsigned days_in_hebrew_month(int year, HebrewMonth month);
bool is_valid(const HebrewDate& d);

// 1 Tishri of `year`. Years from 1 on; all functions here are pure and callable from any thread.
std::chrono::sys_days hebrew_new_year(int year);
// The civil day of a valid Hebrew date, and back.
std::chrono::sys_days to_sys_days(const HebrewDate& d);
HebrewDate to_hebrew(std::chrono::sys_days day);
inline std::chrono::year_month_day to_civil(const HebrewDate& d) {
  return std::chrono::year_month_day{to_sys_days(d)};
}
inline HebrewDate to_hebrew(std::chrono::year_month_day d) {
  return to_hebrew(std::chrono::sys_days{d});
}

// The days off in Israel of civil year `y`, by date: Rosh Hashana I and II, Yom Kippur,
// Sukkot I, Shmini Atzeret, Pesach I and VII, Shavuot (the yom tov days) and Yom HaAtzma'ut
// (from 1948, moved off Friday and Saturday, and off Monday from 2004). One-day ranges of source
// computed, named as the online holiday service names them in Hebrew without vowel points, so
// their keys match the same holidays once they come from the feed. None outside 1 to 9999.
std::vector<HolidayRange> israeli_holidays(std::chrono::year y);

// A name israeli_holidays gives, said in `lang`; any other name as it is (a feed's names stay
// as the feed gives them).
std::string computed_holiday_name(Language lang, const std::string& hebrew);

// A Hebrew year in letters without its thousands, as a school office writes it: 5787 as תשפ״ז
// (gershayim, U+05F4, before the last letter; a geresh, U+05F3, after a single one; 15 and 16 as
// ט״ו and ט״ז). Years of 1 to 9999 only; empty for any other.
std::string hebrew_year_letters(int year);
// A holiday's name as the Hebrew page shows it: the Hebrew year after "ראש השנה" (the program's
// own name and the online holiday service's, "ראש השנה 5787") in letters; any other name as it
// is. The name itself, the day's key, keeps its digits.
std::string hebrew_page_name(const std::string& name);

}  // namespace veltano
