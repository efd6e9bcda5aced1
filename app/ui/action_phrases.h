// The page's words for what an action did or refused, in the user's language: the one table of
// the store's refusals, and the phrases that name timetables, copies, dates and a change of
// calendar. For the action handlers (action_phrases.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/messages.h"
#include "app/settings/store.h"
#include "app/ui/action_reply.h"

namespace veltano {

// What the page is told when the store refuses an edit, by the kind of edit: the one table of
// refusal texts. `time` is the time as typed and `where` the timetable's name ("של יום ראשון").
enum class EditKind { time_edit, time_delete, off_day, profile_name, label, special_day };

struct About {
  std::string time;
  std::string where;
};

// The refusal of `result` in `lang` for an edit of `kind`; none for done.
Outcome refusal(Language lang, EditResult result, EditKind kind, const About& about = {});

// "מעכשיו החגים היהודיים אינם ימי חופשה אלא החגים המוסלמיים; נוספו 9 ימי חופשה ובוטלו 12 ימי
// חופשה בשנת הלימודים הזאת": the computed days of this school year the change adds and drops.
std::string calendar_change_notice(Language lang, const Settings& before, const Settings& after,
                                   Date today);
// "2027-04-01" as "01.04.2027", the page's form of a date.
std::string dotted_text(const std::string& date);
// "של יום ראשון" for a weekday, the profile's name for a profile.
std::string timetable_name(Language lang, const Settings& s, const TimetableRef& where);
// "א, ב ו-ג": the language's list of `items`.
std::string listed(Language lang, const std::vector<std::string>& items);
// "ליום ג׳", "לימים ב׳–ה׳", "לימים א׳, ג׳", "ללוח יום קצר" and mixes of them.
std::string copy_targets(Language lang, const Settings& s, const std::vector<TimetableRef>& dests);
// "יום א׳" for a weekday, "הלוח יום קצר" for a profile: where a copy's times came from.
std::string copy_source(Language lang, const Settings& s, const TimetableRef& source);
// A date of the form dddd-dd-dd that the calendar does not have: "אין 31 בפברואר" for a day its
// month lacks, the plain refusal for a month or day that no month has; none for a real date or
// one of another form (the store's own rules answer those).
std::optional<std::string> impossible_date(Language lang, const std::string& text);

}  // namespace veltano
