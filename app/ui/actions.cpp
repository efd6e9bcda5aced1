// The action protocol: one request from the control page, carried out by its handler from the
// table below, answered with a fresh state document.
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/holidays/dates.h"
#include "app/holidays/sector_calendars.h"
#include "app/holidays/store.h"
#include "app/services/holiday_sync.h"
#include "app/services/school_choice.h"
#include "app/settings/store.h"
#include "app/ui/action_reply.h"
#include "app/ui/controller.h"
#include "app/ui/follow_actions.h"

namespace veltano {

namespace {

const char* const BAD_DAY = "יום לא תקין";
// What the page is told when the store refuses an edit, by the kind of edit: the one table of
// refusal texts. `time` is the time as typed and `where` the timetable's name ("יום ראשון").
enum class EditKind { time_edit, time_delete, off_day, profile_name, label, special_day };

struct About {
  std::string time;
  std::string where;
};

Outcome refusal(EditResult result, EditKind kind, const About& about = {}) {
  const bool dates = kind == EditKind::off_day || kind == EditKind::special_day;
  switch (result) {
    case EditResult::done:
      return std::nullopt;
    case EditResult::locked:
      return Outcome::refused(kind == EditKind::time_delete
                                  ? "הלוח נעול. בטלו את הנעילה כדי למחוק שעות."
                                  : "הלוח נעול. בטלו את הנעילה כדי לערוך שעות.");
    case EditResult::invalid:
      return Outcome::refused(dates ? "יש לבחור תאריך תקין" : "הקלידו שעה כמו 08:00");
    case EditResult::out_of_range:
      return Outcome::refused("אין שעה " + about.time);
    case EditResult::duplicate:
      if (dates) return Outcome::refused("התאריך כבר ברשימה");
      return Outcome::refused(about.time + " כבר בלוח " + about.where);
    case EditResult::no_profile:
      return Outcome::refused("הלוח המיוחד לא נמצא. רעננו את הדף ונסו שוב.");
    case EditResult::no_time:
      return Outcome::refused("השעה לא נמצאה בלוח. רעננו את הדף ונסו שוב.");
    case EditResult::name_taken:
      return Outcome::refused("כבר יש לוח מיוחד בשם הזה. בחרו שם אחר.");
    case EditResult::bad_name:
      if (kind == EditKind::label) return Outcome::refused("התווית ארוכה מדי: עד 40 תווים.");
      if (kind == EditKind::off_day) return Outcome::refused("השם ארוך מדי: עד 40 תווים.");
      return Outcome::refused("יש לתת ללוח שם של 1 עד 40 תווים.");
    case EditResult::past_date:
      return Outcome::refused("התאריך כבר עבר. בחרו את היום או תאריך עתידי.");
    case EditResult::nothing_to_undo:
      return Outcome::refused("אין מה לבטל");
  }
  return std::nullopt;
}

// The current school year, September to August, as its first and last day.
std::pair<Date, Date> school_year_of(Date today) {
  using namespace std::chrono;
  const year first = today.month() >= September ? today.year() : today.year() - years{1};
  return {first / September / 1, (first + years{1}) / August / 31};
}

// "מעכשיו החגים היהודיים אינם ימי חופשה אלא החגים המוסלמיים; נוספו 9 ימי חופשה ובוטלו 12 ימי
// חופשה בשנת הלימודים הזאת": the computed days of this school year the change adds and drops.
std::string calendar_change_notice(Language lang, const Settings& before, const Settings& after,
                                   Date today) {
  const auto [first, last] = school_year_of(today);
  const SchoolChoice was = school_choice(before), now = school_choice(after);
  const std::set<Date> old_days = computed_dates(was.calendar, first, last, was.moved);
  const std::set<Date> new_days = computed_dates(now.calendar, first, last, now.moved);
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

// Whether `date` is the first day of a computed day off of calendar `c`, as computed.
bool is_computed_start(SchoolCalendar c, Date date) {
  for (const auto& r : computed_days_off(c, date.year()))
    if (r.start == date) return true;
  return false;
}

// The letter of a weekday as the page's short forms use it ("ב׳").
const char* const DAY_LETTERS[7] = {"א׳", "ב׳", "ג׳", "ד׳", "ה׳", "ו׳", "ש׳"};

// "של יום ראשון" for a weekday, the profile's name for a profile.
std::string timetable_name(const Settings& s, const TimetableRef& where) {
  if (const int* day = std::get_if<int>(&where))
    return "של יום " + std::string(DAY_LABELS[static_cast<size_t>(*day)]);
  const Profile* p = s.profile(std::get<std::string>(where));
  return p ? p->name : std::string();
}

// "ליום ג׳", "לימים ב׳–ה׳", "לימים א׳, ג׳", "ללוח יום קצר" and mixes of them.
std::string copy_targets(const Settings& s, const std::vector<TimetableRef>& dests) {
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
  std::vector<std::string> parts;
  for (size_t i = 0; i < days.size();) {
    size_t j = i;
    while (j + 1 < days.size() && days[j + 1] == days[j] + 1) ++j;
    std::string run = DAY_LETTERS[days[i]];
    if (j >= i + 2)
      run += std::string("\xE2\x80\x93") + DAY_LETTERS[days[j]];
    else if (j == i + 1)
      run += std::string(", ") + DAY_LETTERS[days[j]];
    parts.push_back(run);
    i = j + 1;
  }
  std::string out;
  if (!days.empty()) {
    out = (days.size() == 1 ? "ליום " : "לימים ");
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  }
  for (const auto& name : profiles) out += (out.empty() ? "" : " ו") + std::string("ללוח ") + name;
  return out;
}

// The times of a pasted list: separated by blanks, commas, semicolons or line ends.
std::vector<std::string> time_list(const Json& value) {
  std::vector<std::string> out;
  auto add_text = [&](const std::string& text) {
    std::string item;
    for (char ch : text + " ") {
      if (is_ascii_blank(ch) || ch == ',' || ch == ';') {
        if (!item.empty()) out.push_back(std::move(item));
        item.clear();
      } else {
        item += ch;
      }
    }
  };
  if (value.is_array()) {
    for (const Json& v : value) add_text(text_of(v));
  } else if (is_truthy(value)) {
    add_text(text_of(value));
  }
  return out;
}

// A field's value; a missing field counts as null.
const Json& field(const Json& request, const char* name) {
  static const Json NONE = nullptr;
  auto it = request.find(name);
  return it == request.end() ? NONE : *it;
}

// "text of a field": the value's text unchanged (null gives a text that names nothing).
std::string text_field(const Json& request, const char* name) {
  return text_of(field(request, name));
}

// "text of a field or empty": empty for a missing field or one whose truth is false.
std::string text_or_empty(const Json& request, const char* name) {
  const Json& v = field(request, name);
  return is_truthy(v) ? text_of(v) : std::string();
}

bool truthy_field(const Json& request, const char* name) { return is_truthy(field(request, name)); }

// The whole number of a field whose truth is true, or `fallback`; a value that is no whole
// number fails the action before anything has changed.
long long whole_field(const Json& request, const char* name, long long fallback) {
  const Json& v = field(request, name);
  if (!is_truthy(v)) return fallback;
  auto n = whole_number(v);
  if (!n)
    throw std::invalid_argument(std::string("not a whole number in '") + name + "': " + text_of(v));
  return *n;
}

using Handler = Outcome (*)(Controller& c, const Json& request);

// A day-keyed edit: the named day's index, or the bad-day refusal.
template <class F>
Outcome with_day(const std::string& name, F&& edit) {
  auto day = day_index(name);
  if (!day) return Outcome::refused(BAD_DAY);
  return edit(*day);
}

// The timetable a time edit names: `profile` (an id) when given, else `day` (a day key).
std::optional<TimetableRef> timetable_field(const Json& request) {
  if (std::string id = text_or_empty(request, "profile"); !id.empty()) return TimetableRef{id};
  if (auto day = day_index(text_field(request, "day"))) return TimetableRef{*day};
  return std::nullopt;
}

// `source` and `dest` of a copy: day keys or the ids of existing profiles.
std::optional<TimetableRef> copy_end(const Settings& s, const std::string& name) {
  if (auto day = day_index(name)) return TimetableRef{*day};
  if (s.profile(name)) return TimetableRef{name};
  return std::nullopt;
}

template <class F>
Outcome with_timetable(const Json& request, F&& edit) {
  auto where = timetable_field(request);
  if (!where) return Outcome::refused(BAD_DAY);
  return edit(*where);
}

// A switch of the page: the request's `value` stored in one setting.
template <bool Settings::*member>
Outcome set_switch(Controller& c, const Json& r) {
  bool on = truthy_field(r, "value");
  c.settings.update([&](Settings& s) { s.*member = on; });
  return std::nullopt;
}

// A ring from the page: the player's failure, or what rang in the chosen sound's place.
Outcome rung(Controller& c, bool test) {
  Outcome out;
  out.error = c.ring_now(test, &out.notice);
  return out;
}

const std::map<std::string, Handler, std::less<>> ACTIONS = {
    {"ring", [](Controller& c, const Json&) -> Outcome { return rung(c, false); }},
    {"toggle_test",
     [](Controller& c, const Json&) -> Outcome {
       if (!c.audio.is_playing()) return rung(c, true);
       c.audio.stop();
       return std::nullopt;
     }},
    {"stop",
     [](Controller& c, const Json&) -> Outcome {
       // Only ever stops, so a press that comes after the bell ended rings nothing.
       c.audio.stop();
       return std::nullopt;
     }},
    {"pick_file",
     [](Controller& c, const Json&) -> Outcome {
       auto chosen = c.pick_audio_file();
       if (chosen && !chosen->empty()) {
         c.settings.update([&](Settings& s) { s.audio_file = *chosen; });
         // The reply's state then tells at once when the device cannot play it.
         c.audio.check(trimmed(*chosen));
       }
       return std::nullopt;
     }},
    {"set_volume",
     [](Controller& c, const Json& r) -> Outcome {
       long long asked = whole_field(r, "value", 0);
       long long percent = std::clamp(asked, 0LL, 100LL);
       c.settings.update([&](Settings& s) { s.volume = static_cast<double>(percent) / 100.0; });
       if (percent != asked) return Outcome::told("עוצמת הקול הוגבלה ל-" + std::to_string(percent));
       return std::nullopt;
     }},
    {"set_duration",
     [](Controller& c, const Json& r) -> Outcome {
       long long asked = whole_field(r, "value", Settings{}.duration_seconds);
       c.settings.update([&](Settings& s) { s.duration_seconds = asked; });
       long long kept = c.settings.settings().duration_seconds;
       if (kept != asked) return Outcome::told("המשך הוגבל ל-" + std::to_string(kept) + " שניות");
       return std::nullopt;
     }},
    {"set_paused",
     [](Controller& c, const Json& r) -> Outcome {
       c.set_paused(truthy_field(r, "value"));
       return std::nullopt;
     }},
    {"set_autostart",
     [](Controller& c, const Json& r) -> Outcome {
       bool on = truthy_field(r, "value");
       c.settings.update([&](Settings& s) { s.autostart = on; });
       try {
         c.apply_autostart(on);
       } catch (const std::exception& e) {
         // The setting keeps its new value; start-up applies it to the registry again.
         return Outcome::refused(std::string("לא ניתן לעדכן הפעלה עם Windows: ") + e.what());
       }
       return std::nullopt;
     }},
    {"set_lock", set_switch<&Settings::schedule_locked>},
    {"set_skip", set_switch<&Settings::skip_holidays>},
    {"set_keep_awake", set_switch<&Settings::keep_awake>},
    {"toggle_day",
     [](Controller& c, const Json& r) -> Outcome {
       bool enabled = truthy_field(r, "enabled");
       // A name that is no day key would only leave a stray entry in the settings file.
       return with_day(text_field(r, "day"), [&](int day) -> Outcome {
         c.settings.set_day_enabled(day, enabled);
         return std::nullopt;
       });
     }},
    {"add_time",
     [](Controller& c, const Json& r) -> Outcome {
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         const std::string time = text_or_empty(r, "time");
         EditResult result = c.settings.add_time(where, time);
         About about{trimmed(time), timetable_name(c.settings.settings(), where)};
         if (auto parsed = parse_time(time)) about.time = time_text(*parsed);
         return refusal(result, EditKind::time_edit, about);
       });
     }},
    {"remove_time",
     [](Controller& c, const Json& r) -> Outcome {
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         const std::string time = text_or_empty(r, "time");
         const std::string what = "השעה " + time + " נמחקה";
         const Settings s = c.settings.settings();
         const std::vector<TimeEntry>* times = nullptr;
         if (const int* day = std::get_if<int>(&where))
           times = &s.day(*day).times;
         else if (const Profile* p = s.profile(std::get<std::string>(where)))
           times = &p->times;
         bool present = times && std::any_of(times->begin(), times->end(), [&](const TimeEntry& e) {
                          return time_text(e.time) == time;
                        });
         Outcome out = refusal(c.settings.remove_time(where, time, what), EditKind::time_delete);
         // Told only when a time was there to remove, so the page offers its undo.
         if (!out.error && present) out.notice = what;
         return out;
       });
     }},
    {"toggle_time",
     [](Controller& c, const Json& r) -> Outcome {
       bool enabled = truthy_field(r, "enabled");
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         return refusal(c.settings.set_time_enabled(where, text_or_empty(r, "time"), enabled),
                        EditKind::time_edit);
       });
     }},
    {"copy_day",
     [](Controller& c, const Json& r) -> Outcome {
       // A source that names no timetable would empty the destination's times.
       const Settings s = c.settings.settings();
       auto source = copy_end(s, text_field(r, "source"));
       if (!source) return Outcome::refused(BAD_DAY);
       // One destination as before, or several at once (one undo step).
       std::vector<TimetableRef> dests;
       const Json& dest_field = field(r, "dest");
       if (dest_field.is_array()) {
         for (const Json& d : dest_field) {
           auto end = copy_end(s, text_of(d));
           if (!end) return Outcome::refused(BAD_DAY);
           if (*end != *source) dests.push_back(*end);
         }
       } else {
         auto end = copy_end(s, text_field(r, "dest"));
         if (!end) return Outcome::refused(BAD_DAY);
         if (*end == *source)
           return refusal(c.settings.copy_day(*source, *end), EditKind::time_edit);
         dests.push_back(*end);
       }
       if (dests.empty()) return std::nullopt;
       const std::string what = "הועתק " + copy_targets(s, dests);
       Outcome out = refusal(c.settings.copy_to(*source, dests, what), EditKind::time_edit);
       if (!out.error) out.notice = what;
       return out;
     }},
    {"copy_all",
     [](Controller& c, const Json& r) -> Outcome {
       // A source that names no day would empty the times of all seven days.
       return with_day(text_or_empty(r, "source"), [&](int day) -> Outcome {
         const std::string what = "הועתק לכל הימים";
         Outcome out = refusal(c.settings.copy_day_to_all(day, what), EditKind::time_edit);
         if (!out.error) out.notice = what;
         return out;
       });
     }},
    {"add_holiday",
     [](Controller& c, const Json& r) -> Outcome {
       return refusal(c.settings.add_extra_off_day(text_or_empty(r, "date"),
                                                   text_or_empty(r, "name"), c.today_text()),
                      EditKind::off_day);
     }},
    {"remove_holiday",
     [](Controller& c, const Json& r) -> Outcome {
       c.settings.remove_extra_off_day(text_or_empty(r, "date"));
       return std::nullopt;
     }},
    {"ignore_holiday",
     [](Controller& c, const Json& r) -> Outcome {
       c.settings.set_holiday_ignored(text_or_empty(r, "id"), truthy_field(r, "ignored"));
       return std::nullopt;
     }},
    {"sync",
     [](Controller& c, const Json&) -> Outcome {
       c.sync.start();
       return std::nullopt;
     }},
    {"add_profile",
     [](Controller& c, const Json& r) -> Outcome {
       return refusal(c.settings.add_profile(text_or_empty(r, "name")).first,
                      EditKind::profile_name);
     }},
    {"rename_profile",
     [](Controller& c, const Json& r) -> Outcome {
       return refusal(c.settings.rename_profile(text_or_empty(r, "id"), text_or_empty(r, "name")),
                      EditKind::profile_name);
     }},
    {"remove_profile",
     [](Controller& c, const Json& r) -> Outcome {
       const std::string id = text_or_empty(r, "id");
       const Settings s = c.settings.settings();
       const Profile* p = s.profile(id);
       const std::string what = "הלוח " + (p ? p->name : id) + " נמחק";
       Outcome out = refusal(c.settings.remove_profile(id, what), EditKind::profile_name);
       if (!out.error) out.notice = what;
       return out;
     }},
    {"set_label",
     [](Controller& c, const Json& r) -> Outcome {
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         return refusal(
             c.settings.set_label(where, text_or_empty(r, "time"), text_or_empty(r, "label")),
             EditKind::label);
       });
     }},
    {"pick_bell_sound",
     [](Controller& c, const Json& r) -> Outcome {
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         // Said before the dialog opens: choosing a file that cannot be kept helps nobody.
         if (c.settings.settings().schedule_locked)
           return refusal(EditResult::locked, EditKind::time_edit);
         auto chosen = c.pick_audio_file();
         if (!chosen || chosen->empty()) return std::nullopt;
         Outcome out = refusal(c.settings.set_bell_sound(where, text_or_empty(r, "time"), *chosen),
                               EditKind::time_edit);
         if (!out.error) c.audio.check(*chosen);
         return out;
       });
     }},
    {"clear_bell_sound",
     [](Controller& c, const Json& r) -> Outcome {
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         return refusal(c.settings.set_bell_sound(where, text_or_empty(r, "time"), ""),
                        EditKind::time_edit);
       });
     }},
    {"set_special_day",
     [](Controller& c, const Json& r) -> Outcome {
       return refusal(c.settings.set_special_day(text_or_empty(r, "date"),
                                                 text_or_empty(r, "profile"), c.today_text()),
                      EditKind::special_day);
     }},
    {"add_times",
     [](Controller& c, const Json& r) -> Outcome {
       return with_timetable(r, [&](const TimetableRef& where) -> Outcome {
         const std::vector<std::string> times = time_list(field(r, "times"));
         if (times.empty()) return refusal(EditResult::invalid, EditKind::time_edit);
         auto result = c.settings.add_times(where, times, "נוספו שעות");
         About about{result.refused, timetable_name(c.settings.settings(), where)};
         if (auto parsed = parse_time(result.refused)) about.time = time_text(*parsed);
         Outcome out = refusal(result.result, EditKind::time_edit, about);
         if (result.added > 0)
           out.notice = result.added == 1 ? std::string("נוספה שעה אחת")
                                          : "נוספו " + std::to_string(result.added) + " שעות";
         return out;
       });
     }},
    {"undo",
     [](Controller& c, const Json&) -> Outcome {
       Outcome out = refusal(c.settings.undo(), EditKind::time_edit);
       if (!out.error) out.notice = "השינוי בוטל";
       return out;
     }},
    {"set_school_calendar",
     [](Controller& c, const Json& r) -> Outcome {
       const std::string name = trimmed(text_or_empty(r, "value"));
       const Settings before = c.settings.settings();
       const Language lang = before.language;
       const bool changes = before.school_calendar != name;
       if (c.settings.set_school_calendar(name, say(lang, "calendars.changed")) ==
           EditResult::invalid)
         return Outcome::refused(say(lang, "calendars.unknown"));
       // Told only for a change, so the page offers its undo.
       Outcome out;
       if (changes) {
         const Date today = parse_date(c.today_text()).value_or(Date{});
         out.notice = calendar_change_notice(lang, before, c.settings.settings(), today);
       }
       return out;
     }},
    {"set_vacation_feed_url",
     [](Controller& c, const Json& r) -> Outcome {
       const Language lang = c.settings.settings().language;
       const Json& value = field(r, "value");
       if (!value.is_string() && !value.is_null())
         return Outcome::refused(say(lang, "calendars.feed_bad"));
       const std::string address =
           value.is_string() ? trimmed(value.get_ref<const std::string&>()) : std::string();
       if (auto fault = feed_address_fault(address)) {
         switch (*fault) {
           case FeedAddressFault::plain_http:
             return Outcome::refused(say(lang, "calendars.feed_plain_http"));
           case FeedAddressFault::too_long:
             return Outcome::refused(say(lang, "calendars.feed_too_long"));
           case FeedAddressFault::bad:
             break;
         }
         return Outcome::refused(say(lang, "calendars.feed_bad"));
       }
       if (c.settings.settings().vacation_feed_url == address) return std::nullopt;
       c.settings.update([&](Settings& s) { s.vacation_feed_url = address; });
       // Read the new feed at once: until it answers, the last good ranges count.
       c.sync.start();
       Outcome out;
       out.notice = say(lang, address.empty() ? "calendars.feed_cleared" : "calendars.feed_saved");
       return out;
     }},
    {"move_holiday",
     [](Controller& c, const Json& r) -> Outcome {
       const Settings s = c.settings.settings();
       const Language lang = s.language;
       const Json& by = field(r, "by");
       if (!by.is_number_integer() || (by.get<long long>() != -1 && by.get<long long>() != 1))
         return Outcome::refused(say(lang, "calendars.move_bad_step"));
       const SchoolCalendar calendar = calendar_or_default(s.school_calendar);
       // The Hebrew calendar's days are exact, and the holiday feed takes their place anyway.
       if (calendar == SchoolCalendar::jewish)
         return Outcome::refused(say(lang, "calendars.move_jewish"));
       const std::string text = trimmed(text_or_empty(r, "date"));
       const auto date = is_calendar_date(text) ? parse_date(text) : std::nullopt;
       if (!date || !is_computed_start(calendar, *date))
         return Outcome::refused(say(lang, "calendars.move_not_computed"));
       const auto it = s.moved_holidays.find(text);
       const int offset =
           (it == s.moved_holidays.end() ? 0 : it->second) + static_cast<int>(by.get<long long>());
       if (offset < -1 || offset > 1) return Outcome::refused(say(lang, "calendars.move_too_far"));
       std::string name;
       for (const auto& day : computed_days_off(calendar, date->year()))
         if (day.start == *date) name = lang == Language::ar ? day.arabic : day.summary;
       const Date at{std::chrono::sys_days{*date} + std::chrono::days{offset}};
       const std::string what = say(lang, offset == 0 ? "calendars.moved_back" : "calendars.moved",
                                    {{"name", name}, {"date", dotted_date(at)}});
       if (c.settings.move_holiday(text, offset, what) == EditResult::invalid)
         return Outcome::refused(say(lang, "calendars.move_not_computed"));
       Outcome out;
       out.notice = what;
       return out;
     }},
    {"set_language",
     [](Controller& c, const Json& r) -> Outcome {
       const auto lang = language_from_code(trimmed(text_or_empty(r, "value")));
       // Refused in the language the page shows now, since the asked one is unknown.
       if (!lang)
         return Outcome::refused(say(c.settings.settings().language, "action.unknown_language"));
       c.settings.update([&](Settings& s) { s.language = *lang; });
       return std::nullopt;
     }},
    {"accept_eula",
     [](Controller& c, const Json&) -> Outcome {
       c.settings.update([](Settings& s) { s.eula_accepted = true; });
       return std::nullopt;
     }},
};

}  // namespace

Json reply_of(const Outcome& outcome, Json state) {
  Json reply = Json::object();
  reply["ok"] = !outcome.error.has_value();
  reply["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  reply["state"] = std::move(state);
  reply["notice"] = outcome.notice ? Json(*outcome.notice) : Json(nullptr);
  return reply;
}

Json Controller::handle_action(const Json& request) {
  const std::string op = trimmed(text_or_empty(request, "op"));
  Outcome outcome;
  try {
    if (auto followed = follow_action(*this, op, request))
      outcome = std::move(*followed);
    else if (auto it = ACTIONS.find(op); it != ACTIONS.end())
      outcome = it->second(*this, request);
    else
      outcome = Outcome::refused("פעולה לא מוכרת");
  } catch (const SettingsNotSaved&) {
    // A full or read-only disk is no fault of the request: the page is told in its words, and
    // the state's alert stays until a save works.
    outcome = Outcome::refused(NOT_SAVED);
  }

  return reply_of(outcome, build_state());
}

}  // namespace veltano
