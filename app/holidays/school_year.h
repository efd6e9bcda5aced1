// The school year and its usual vacations, reckoned on this computer for a school whose vacation
// list never came: an estimate the office adds and checks, never a day off by itself.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/messages.h"
#include "app/holidays/sector_calendars.h"

namespace veltano {

// The school year that holds `today`: 1 September to 31 August.
std::pair<Date, Date> school_year_of(Date today);

// What decides the estimate besides the calendar.
struct SchoolYearRules {
  bool secondary = false;  // the summer vacation from 21 June; a primary school's from 1 July
  bool jerusalem = false;  // Shushan Purim is a vacation too
};

// One vacation of the estimate, both ends included, named in the page's language.
struct EstimatedVacation {
  Date start;
  Date end;
  std::string name;
  bool operator==(const EstimatedVacation&) const = default;
};

// The usual vacations of the school year that begins on 1 September of civil year `first_year`,
// in date order. For the jewish calendar, from the Hebrew year that begins that autumn, by the
// Ministry of Education's usual rules: the eve of Rosh Hashana and both its days; the eve of
// Yom Kippur and the day; Sukkot from its eve to the day after Simchat Torah; Hanukkah from its
// second day to its last; Purim (with Shushan Purim in Jerusalem); Pesach from 8 Nisan to the
// day after the seventh day; Lag BaOmer; the eve of Shavuot and the day. For every calendar the
// summer vacation to 31 August: the other calendars' feasts are computed days already, each as
// long as the school keeps it (feast_span). Years 1 to 9998 only; none outside.
std::vector<EstimatedVacation> estimated_vacations(SchoolCalendar c, int first_year,
                                                   const SchoolYearRules& rules, Language lang);

}  // namespace veltano
