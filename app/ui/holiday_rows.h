// The days off as the control page lists them: each row's names in the page's language, the
// settings' own ranges among the feeds' and the computed ones, a feast's span for its editor.
#pragma once

#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/holidays/ranges.h"
#include "app/services/school_choice.h"
#include "app/settings/settings.h"

namespace veltano {

// The settings' own ranges as listed days off, in their order (by start); one whose dates do not
// read is left out.
std::vector<HolidayRange> local_ranges(const Settings& s);

// Today's day-off name, as next_bell found it, in the page's language: the listed range it came
// from says which kind of name it is.
std::string shown_day_off(const std::string& name, const Settings& s,
                          const std::vector<HolidayRange>& upcoming, Date today, Language lang);

// The days off from today on, one row each.
Json holidays_json(const Settings& s, const std::vector<HolidayRange>& ranges, Language lang,
                   const SchoolChoice& choice);

}  // namespace veltano
