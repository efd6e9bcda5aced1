// What the holiday store asks of the settings: the school's calendar, its moved days, its
// vacation feed and how it keeps its feasts, read from one snapshot; and the standing alert of a
// school year whose vacations this computer does not know.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/holidays/school_year.h"
#include "app/holidays/store.h"
#include "app/settings/settings.h"

namespace veltano {

// An unknown calendar text reads as the default calendar; a moved day whose date does not read
// is passed over.
SchoolChoice school_choice(const Settings& s);
// The settings' side of the year's estimate: the school's level and whether it is in Jerusalem.
SchoolYearRules school_year_rules(const Settings& s);

// The card's alert while the vacations of the school year that holds `today` are not known: the
// vacation list that counts holds none of that year, and the office has added none (neither the
// estimate nor a local range of a week or more). Its text, in the settings' language, says so,
// that the bells ring in them, and what to do; `action` is the button's words. None while
// holidays are not skipped at all.
struct VacationsAlert {
  std::string text;
  std::string action;
};
std::optional<VacationsAlert> vacations_alert(const Settings& s, const HolidayStore& holidays,
                                              Date today);

// The weekdays that are on, as the language lists them ("שבת, ראשון, שני, שלישי, רביעי
// וחמישי"), from the first one after a day that is off.
std::string weekdays_text(Language lang, const std::array<bool, 7>& days);
// The weekdays such schools usually have lessons on (usual_school_days), when the record's
// switches differ from them: what the page offers once a calendar is chosen, with a text asking.
struct WeekOffer {
  std::array<bool, 7> days;
  std::string text;
};
std::optional<WeekOffer> usual_week_offer(const Settings& s);

}  // namespace veltano
