// The action protocol: one request from the control page, carried out by its handler from the
// table below, answered with a fresh state document.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/services/holiday_sync.h"
#include "app/settings/store.h"
#include "app/ui/action_reply.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

const char* const BAD_DAY = "יום לא תקין";
const char* const UNKNOWN_CALENDAR = "לוח השנה שנבחר אינו מוכר. רעננו את הדף ובחרו לוח מהרשימה.";
const char* const CALENDAR_CHANGED = "לוח ימי החופשה של בית הספר הוחלף";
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
    case EditResult::range_reversed:
    case EditResult::range_too_long:
    case EditResult::range_overlaps:
      // Only a range's edit gives these, and add_range_action words them itself.
      return Outcome::refused("יש לבחור תאריך תקין");
  }
  return std::nullopt;
}

// "2027-04-01" as "01.04.2027", the page's form of a date.
std::string dotted_text(const std::string& date) {
  return date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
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

// set_paused: `until` "end_of_day" pauses until the coming midnight; missing, empty or
// "resumed" until resumed. Any other word is refused with nothing changed: a page that meant
// "until tonight" must not silence the school for good.
Outcome pause_action(Controller& c, const Json& r) {
  const bool paused = truthy_field(r, "value");
  const std::string until = trimmed(text_or_empty(r, "until"));
  if (paused && !until.empty() && until != "end_of_day" && until != "resumed")
    return Outcome::refused(say(c.settings.settings().language, "pause.unknown_until"));
  c.set_paused(paused, until == "end_of_day");
  return std::nullopt;
}

// add_holiday with an `end` (yyyy-mm-dd): a local range from `date` to `end`.
Outcome add_range_action(Controller& c, const Json& r) {
  const std::string start = trimmed(text_or_empty(r, "date"));
  const std::string end = trimmed(text_or_empty(r, "end"));
  const EditResult result =
      c.settings.add_extra_off_range(start, end, text_or_empty(r, "name"), c.today_text());
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  switch (result) {
    case EditResult::invalid:
      return Outcome::refused(say(lang, "days_off.range_invalid"));
    case EditResult::range_reversed:
      return Outcome::refused(say(lang, "days_off.range_reversed"));
    case EditResult::range_too_long:
      return Outcome::refused(say(lang, "days_off.range_too_long"));
    case EditResult::past_date:
      // A one-day range is a single day, refused in a single day's words.
      if (start == end) break;
      return Outcome::refused(say(lang, "days_off.range_past"));
    case EditResult::duplicate:
      if (start == end) break;
      return Outcome::refused(say(lang, "days_off.range_duplicate"));
    case EditResult::range_overlaps:
      for (const OffRange& o : s.extra_off_ranges) {
        if (!(o.start <= end && start <= o.end)) continue;
        const std::string span = dotted_text(o.start) + " \xE2\x80\x93 " + dotted_text(o.end);
        const std::string name = o.name.empty() ? say(lang, "days_off.range_unnamed") : o.name;
        return Outcome::refused(
            say(lang, "days_off.range_overlaps", {{"name", name}, {"span", span}}));
      }
      return Outcome::refused(say(lang, "days_off.range_duplicate"));
    default:
      break;
  }
  return refusal(result, EditKind::off_day);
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
    {"set_paused", pause_action},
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
       if (!text_or_empty(r, "end").empty()) return add_range_action(c, r);
       return refusal(c.settings.add_extra_off_day(text_or_empty(r, "date"),
                                                   text_or_empty(r, "name"), c.today_text()),
                      EditKind::off_day);
     }},
    {"remove_holiday",
     [](Controller& c, const Json& r) -> Outcome {
       // With an `end`, the local range of exactly those dates.
       if (const std::string end = text_or_empty(r, "end"); !end.empty()) {
         c.settings.remove_extra_off_range(text_or_empty(r, "date"), end);
         return std::nullopt;
       }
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
       const bool changes = c.settings.settings().school_calendar != name;
       if (c.settings.set_school_calendar(name, CALENDAR_CHANGED) == EditResult::invalid)
         return Outcome::refused(UNKNOWN_CALENDAR);
       // Told only for a change, so the page offers its undo.
       Outcome out;
       if (changes) out.notice = CALENDAR_CHANGED;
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
    if (auto it = ACTIONS.find(op); it != ACTIONS.end())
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
