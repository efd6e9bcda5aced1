// The page's words for what an action did or refused, in the user's language.
#include "app/ui/action_phrases.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include "app/base/text.h"
#include "app/holidays/school_year.h"
#include "app/holidays/sector_calendars.h"
#include "app/services/school_choice.h"

namespace veltano {

Outcome refusal(Language lang, EditResult result, EditKind kind, const About& about) {
  const bool dates = kind == EditKind::off_day || kind == EditKind::special_day;
  auto refused = [lang](std::string_view key, Slots slots = {}) {
    return Outcome::refused(say(lang, key, slots));
  };
  switch (result) {
    case EditResult::done:
      return std::nullopt;
    case EditResult::locked:
      return refused(kind == EditKind::time_delete ? "actions.locked_delete"
                                                   : "actions.locked_edit");
    case EditResult::invalid:
      return refused(dates ? "actions.bad_date" : "actions.bad_time");
    case EditResult::out_of_range:
      return refused("actions.no_such_time", {{"time", about.time}});
    case EditResult::duplicate:
      if (dates) return refused("actions.date_listed");
      return refused("actions.time_listed", {{"time", about.time}, {"where", about.where}});
    case EditResult::no_profile:
      return refused("actions.no_profile");
    case EditResult::no_time:
      return refused("actions.no_time");
    case EditResult::name_taken:
      return refused("actions.name_taken");
    case EditResult::bad_name:
      if (kind == EditKind::label) return refused("actions.label_too_long");
      if (kind == EditKind::off_day) return refused("actions.name_too_long");
      return refused("actions.profile_name_length");
    case EditResult::past_date:
      return refused("actions.past_date");
    case EditResult::nothing_to_undo:
      return refused("actions.nothing_to_undo");
    case EditResult::range_reversed:
    case EditResult::range_too_long:
    case EditResult::range_overlaps:
      // Only a range's edit gives these, and add_range_action words them itself.
      return refused("actions.bad_date");
  }
  return std::nullopt;
}

namespace {

// The day's name ("שני"), and its letter as the page's short forms use it ("ב׳").
std::string day_name(Language lang, int day) {
  return say(lang, "actions.day_" + std::to_string(day));
}
std::string day_letter(Language lang, int day) {
  return say(lang, "actions.day_letter_" + std::to_string(day));
}

}  // namespace

// "מעכשיו החגים היהודיים אינם ימי חופשה אלא החגים המוסלמיים; נוספו 9 ימי חופשה ובוטלו 12 ימי
// חופשה בשנת הלימודים הזאת": the computed days of this school year the change adds and drops.
std::string calendar_change_notice(Language lang, const Settings& before, const Settings& after,
                                   Date today) {
  const auto [first, last] = school_year_of(today);
  const SchoolChoice was = school_choice(before), now = school_choice(after);
  const std::set<Date> old_days = computed_dates(was.calendar, first, last, was.moved, was.rules);
  const std::set<Date> new_days = computed_dates(now.calendar, first, last, now.moved, now.rules);
  long long added = 0, dropped = 0;
  for (const Date& d : new_days) added += old_days.count(d) == 0;
  for (const Date& d : old_days) dropped += new_days.count(d) == 0;
  auto holidays = [&](SchoolCalendar c) {
    return say(lang, "calendars.holidays." + std::string(calendar_text(c)));
  };
  const std::string changed =
      say(lang, "calendars.changed_to",
          {{"old", holidays(was.calendar)}, {"new", holidays(now.calendar)}});
  std::string counts;
  if (added && dropped)
    counts = say(lang, "calendars.two_counts",
                 {{"added", say_count(lang, "calendars.days_added", added)},
                  {"dropped", say_count(lang, "calendars.days_dropped", dropped)}});
  else if (added || dropped)
    counts = say(lang, "calendars.one_count",
                 {{"change", added ? say_count(lang, "calendars.days_added", added)
                                   : say_count(lang, "calendars.days_dropped", dropped)}});
  else
    counts = say(lang, "calendars.no_count");
  return say(lang, "calendars.notice", {{"changed", changed}, {"counts", counts}});
}

// "2027-04-01" as "01.04.2027", the page's form of a date.
std::string dotted_text(const std::string& date) {
  return date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
}

// "של יום ראשון" for a weekday, the profile's name for a profile.
std::string timetable_name(Language lang, const Settings& s, const TimetableRef& where) {
  if (const int* day = std::get_if<int>(&where))
    return say(lang, "actions.of_day", {{"day", day_name(lang, *day)}});
  const Profile* p = s.profile(std::get<std::string>(where));
  return p ? p->name : std::string();
}

// "א, ב ו-ג": the language's list of `items`.
std::string listed(Language lang, const std::vector<std::string>& items) {
  if (items.empty()) return {};
  std::string out = items[0];
  for (size_t i = 1; i < items.size(); ++i)
    out = say(lang, i + 1 == items.size() ? "actions.and_last" : "actions.comma",
              {{"first", out}, {"last", items[i]}, {"second", items[i]}});
  return out;
}

// "ליום ג׳", "לימים ב׳–ה׳", "לימים א׳, ג׳", "ללוח יום קצר" and mixes of them.
std::string copy_targets(Language lang, const Settings& s, const std::vector<TimetableRef>& dests) {
  std::vector<int> days;
  std::vector<std::string> profiles;
  for (const auto& d : dests) {
    if (const int* day = std::get_if<int>(&d))
      days.push_back(*day);
    else if (const Profile* p = s.profile(std::get<std::string>(d)))
      profiles.push_back(p->name);
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  auto comma = [lang](const std::string& a, const std::string& b) {
    return say(lang, "actions.comma", {{"first", a}, {"second", b}});
  };
  std::string runs;
  for (size_t i = 0; i < days.size();) {
    size_t j = i;
    while (j + 1 < days.size() && days[j + 1] == days[j] + 1) ++j;
    std::string run = day_letter(lang, days[i]);
    if (j >= i + 2)
      run = say(lang, "actions.day_range", {{"first", run}, {"last", day_letter(lang, days[j])}});
    else if (j == i + 1)
      run = comma(run, day_letter(lang, days[j]));
    runs = runs.empty() ? run : comma(runs, run);
    i = j + 1;
  }
  std::string out;
  if (!days.empty())
    out = say(lang, days.size() == 1 ? "actions.to_day" : "actions.to_days", {{"days", runs}});
  for (const auto& name : profiles) {
    std::string to = say(lang, "actions.to_profile", {{"name", name}});
    out = out.empty() ? to : say(lang, "actions.and_also", {{"first", out}, {"second", to}});
  }
  return out;
}

// "יום א׳" for a weekday, "הלוח יום קצר" for a profile: where a copy's times came from.
std::string copy_source(Language lang, const Settings& s, const TimetableRef& source) {
  if (const int* day = std::get_if<int>(&source))
    return say(lang, "actions.copy_source_day", {{"day", day_letter(lang, *day)}});
  const Profile* p = s.profile(std::get<std::string>(source));
  return say(lang, "actions.copy_source_profile", {{"name", p ? p->name : std::string()}});
}

// A date of the form dddd-dd-dd that the calendar does not have: "אין 31 בפברואר" for a day its
// month lacks, the plain refusal for a month or day that no month has; none for a real date or
// one of another form (the store's own rules answer those).
std::optional<std::string> impossible_date(Language lang, const std::string& text) {
  const std::string date = trimmed(text);
  if (!is_date_text(date) || is_calendar_date(date)) return std::nullopt;
  const int month = std::stoi(date.substr(5, 2));
  const int day = std::stoi(date.substr(8, 2));
  if (month < 1 || month > 12 || day < 1 || day > 31) return say(lang, "actions.bad_date");
  return say(lang, "actions.no_such_date",
             {{"day", std::to_string(day)},
              {"month", say(lang, "actions.month_" + std::to_string(month))}});
}

}  // namespace veltano
