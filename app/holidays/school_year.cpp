// The estimated vacations of a school year, from the Hebrew calendar's own arithmetic.
#include "app/holidays/school_year.h"

#include <chrono>

#include "app/holidays/hebrew_calendar.h"

namespace veltano {

using namespace std::chrono;

std::pair<Date, Date> school_year_of(Date today) {
  const year first = today.month() >= September ? today.year() : today.year() - years{1};
  return {first / September / 1, (first + years{1}) / August / 31};
}

std::vector<EstimatedVacation> estimated_vacations(SchoolCalendar c, int first_year,
                                                   const SchoolYearRules& rules, Language lang) {
  std::vector<EstimatedVacation> out;
  if (first_year < 1 || first_year > 9998) return out;
  auto add = [&](sys_days from, sys_days to, const char* key) {
    out.push_back({Date{from}, Date{to}, say(lang, key)});
  };
  if (c == SchoolCalendar::jewish) {
    // The Hebrew year that begins in the autumn of the school year's first civil year: Rosh
    // Hashana falls between 5 September and 5 October in all the years taken here.
    const int hy = first_year + 3761;
    auto at = [hy](HebrewMonth m, unsigned d) { return to_sys_days({hy, m, d}); };
    // Purim is in the last Adar: Adar II of a leap year.
    const HebrewMonth adar = is_hebrew_leap_year(hy) ? HebrewMonth::adar_ii : HebrewMonth::adar;
    const sys_days hanukkah = at(HebrewMonth::kislev, 25);
    add(at(HebrewMonth::tishri, 1) - days{1}, at(HebrewMonth::tishri, 2),
        "holidays.estimate.rosh_hashana");
    add(at(HebrewMonth::tishri, 9), at(HebrewMonth::tishri, 10), "holidays.estimate.yom_kippur");
    // Simchat Torah is 22 Tishri in Israel; the day after it is still a vacation.
    add(at(HebrewMonth::tishri, 14), at(HebrewMonth::tishri, 23), "holidays.estimate.sukkot");
    add(hanukkah + days{1}, hanukkah + days{7}, "holidays.estimate.hanukkah");
    if (rules.jerusalem)
      add(at(adar, 14), at(adar, 15), "holidays.estimate.purim_jerusalem");
    else
      add(at(adar, 14), at(adar, 14), "holidays.estimate.purim");
    add(at(HebrewMonth::nisan, 8), at(HebrewMonth::nisan, 22), "holidays.estimate.pesach");
    add(at(HebrewMonth::iyyar, 18), at(HebrewMonth::iyyar, 18), "holidays.estimate.lag_baomer");
    add(at(HebrewMonth::sivan, 5), at(HebrewMonth::sivan, 6), "holidays.estimate.shavuot");
  }
  const year last{first_year + 1};
  const Date summer = rules.secondary ? last / June / 21 : last / July / 1;
  add(sys_days{summer}, sys_days{last / August / 31}, "holidays.estimate.summer");
  return out;
}

}  // namespace veltano
