// The action protocol: one request from the control page, carried out by its handler from the
// table below, answered with a fresh state document.
#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/desktop/autostart.h"
#include "app/settings/store.h"
#include "app/ui/controller.h"
#include "app/ui/holiday_sync.h"

namespace veltano {

namespace {

using Error = std::optional<std::string>;

const char* const BAD_DAY = "יום לא תקין";

// What the page is told when the store refuses an edit, by the kind of edit: the one table of
// refusal texts.
enum class EditKind { time_edit, time_delete, off_day, profile_name, label, special_day };

Error refusal(EditResult result, EditKind kind) {
  switch (result) {
    case EditResult::done:
      return std::nullopt;
    case EditResult::locked:
      return kind == EditKind::time_delete ? "הלוח נעול. בטלו את הנעילה כדי למחוק שעות."
                                           : "הלוח נעול. בטלו את הנעילה כדי לערוך שעות.";
    case EditResult::invalid:
    case EditResult::duplicate:
      if (kind == EditKind::off_day || kind == EditKind::special_day) return "יש לבחור תאריך תקין";
      return "השעה כבר קיימת או שהפורמט אינו תקין";
    case EditResult::no_profile:
      return "הלוח המיוחד לא נמצא. רעננו את הדף ונסו שוב.";
    case EditResult::no_time:
      return "השעה לא נמצאה בלוח. רעננו את הדף ונסו שוב.";
    case EditResult::name_taken:
      return "כבר יש לוח מיוחד בשם הזה. בחרו שם אחר.";
    case EditResult::bad_name:
      if (kind == EditKind::label) return "התווית ארוכה מדי: עד 40 תווים.";
      return "יש לתת ללוח שם של 1 עד 40 תווים.";
    case EditResult::past_date:
      return "התאריך כבר עבר. בחרו את היום או תאריך עתידי.";
  }
  return std::nullopt;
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
  return truth(v) ? text_of(v) : std::string();
}

bool truth_field(const Json& request, const char* name) { return truth(field(request, name)); }

// The whole number of a field whose truth is true, or `fallback`; a value that is no whole
// number fails the action before anything has changed.
long long whole_field(const Json& request, const char* name, long long fallback) {
  const Json& v = field(request, name);
  if (!truth(v)) return fallback;
  auto n = whole_number(v);
  if (!n)
    throw std::invalid_argument(std::string("not a whole number in '") + name + "': " + text_of(v));
  return *n;
}

using Handler = Error (*)(Controller& c, const Json& request);

// A day-keyed edit: the named day's index, or the bad-day refusal.
template <class F>
Error with_day(const std::string& name, F&& edit) {
  auto day = day_index(name);
  if (!day) return BAD_DAY;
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
Error with_timetable(const Json& request, F&& edit) {
  auto where = timetable_field(request);
  if (!where) return BAD_DAY;
  return edit(*where);
}

const std::map<std::string, Handler, std::less<>> ACTIONS = {
    {"ring", [](Controller& c, const Json&) { return c.ring_now(); }},
    {"toggle_test",
     [](Controller& c, const Json&) -> Error {
       if (!c.audio.is_playing()) return c.ring_now();
       c.audio.stop();
       return std::nullopt;
     }},
    {"pick_file",
     [](Controller& c, const Json&) -> Error {
       auto chosen = c.pick_audio_file();
       if (chosen && !chosen->empty())
         c.settings.update([&](Settings& s) { s.audio_file = *chosen; });
       return std::nullopt;
     }},
    {"set_volume",
     [](Controller& c, const Json& r) -> Error {
       long long percent = std::clamp(whole_field(r, "value", 0), 0LL, 100LL);
       c.settings.update([&](Settings& s) { s.volume = static_cast<double>(percent) / 100.0; });
       return std::nullopt;
     }},
    {"set_duration",
     [](Controller& c, const Json& r) -> Error {
       long long seconds = whole_field(r, "value", Settings{}.duration_seconds);
       c.settings.update([&](Settings& s) { s.duration_seconds = seconds; });
       return std::nullopt;
     }},
    {"set_paused",
     [](Controller& c, const Json& r) -> Error {
       c.set_paused(truth_field(r, "value"));
       return std::nullopt;
     }},
    {"set_autostart",
     [](Controller& c, const Json& r) -> Error {
       bool on = truth_field(r, "value");
       c.settings.update([&](Settings& s) { s.autostart = on; });
       try {
         c.apply_autostart(on);
       } catch (const std::exception& e) {
         // The setting keeps its new value; start-up applies it to the registry again.
         return std::string("לא ניתן לעדכן הפעלה עם Windows: ") + e.what();
       }
       return std::nullopt;
     }},
    {"set_lock",
     [](Controller& c, const Json& r) -> Error {
       bool on = truth_field(r, "value");
       c.settings.update([&](Settings& s) { s.schedule_locked = on; });
       return std::nullopt;
     }},
    {"set_skip",
     [](Controller& c, const Json& r) -> Error {
       bool on = truth_field(r, "value");
       c.settings.update([&](Settings& s) { s.skip_holidays = on; });
       return std::nullopt;
     }},
    {"toggle_day",
     [](Controller& c, const Json& r) {
       bool enabled = truth_field(r, "enabled");
       // A name that is no day key would only leave a stray entry in the settings file.
       return with_day(text_field(r, "day"), [&](int day) -> Error {
         c.settings.set_day_enabled(day, enabled);
         return std::nullopt;
       });
     }},
    {"add_time",
     [](Controller& c, const Json& r) {
       return with_timetable(r, [&](const TimetableRef& where) {
         return refusal(c.settings.add_time(where, text_or_empty(r, "time")), EditKind::time_edit);
       });
     }},
    {"remove_time",
     [](Controller& c, const Json& r) {
       return with_timetable(r, [&](const TimetableRef& where) {
         return refusal(c.settings.remove_time(where, text_or_empty(r, "time")),
                        EditKind::time_delete);
       });
     }},
    {"toggle_time",
     [](Controller& c, const Json& r) {
       bool enabled = truth_field(r, "enabled");
       return with_timetable(r, [&](const TimetableRef& where) {
         return refusal(c.settings.set_time_enabled(where, text_or_empty(r, "time"), enabled),
                        EditKind::time_edit);
       });
     }},
    {"copy_day",
     [](Controller& c, const Json& r) -> Error {
       // A source that names no timetable would empty the destination's times.
       const Settings s = c.settings.settings();
       auto source = copy_end(s, text_field(r, "source"));
       auto dest = copy_end(s, text_field(r, "dest"));
       if (!source || !dest) return BAD_DAY;
       return refusal(c.settings.copy_day(*source, *dest), EditKind::time_edit);
     }},
    {"copy_all",
     [](Controller& c, const Json& r) {
       // A source that names no day would empty the times of all seven days.
       return with_day(text_or_empty(r, "source"), [&](int day) {
         return refusal(c.settings.copy_day_to_all(day), EditKind::time_edit);
       });
     }},
    {"add_holiday",
     [](Controller& c, const Json& r) {
       return refusal(c.settings.add_extra_off_day(text_or_empty(r, "date")), EditKind::off_day);
     }},
    {"remove_holiday",
     [](Controller& c, const Json& r) -> Error {
       c.settings.remove_extra_off_day(text_or_empty(r, "date"));
       return std::nullopt;
     }},
    {"ignore_holiday",
     [](Controller& c, const Json& r) -> Error {
       c.settings.set_holiday_ignored(text_or_empty(r, "id"), truth_field(r, "ignored"));
       return std::nullopt;
     }},
    {"sync",
     [](Controller& c, const Json&) -> Error {
       c.sync.start();
       return std::nullopt;
     }},
    {"add_profile",
     [](Controller& c, const Json& r) {
       return refusal(c.settings.add_profile(text_or_empty(r, "name")).first,
                      EditKind::profile_name);
     }},
    {"rename_profile",
     [](Controller& c, const Json& r) {
       return refusal(c.settings.rename_profile(text_or_empty(r, "id"), text_or_empty(r, "name")),
                      EditKind::profile_name);
     }},
    {"remove_profile",
     [](Controller& c, const Json& r) {
       return refusal(c.settings.remove_profile(text_or_empty(r, "id")), EditKind::profile_name);
     }},
    {"set_label",
     [](Controller& c, const Json& r) {
       return with_timetable(r, [&](const TimetableRef& where) {
         return refusal(
             c.settings.set_label(where, text_or_empty(r, "time"), text_or_empty(r, "label")),
             EditKind::label);
       });
     }},
    {"pick_bell_sound",
     [](Controller& c, const Json& r) {
       return with_timetable(r, [&](const TimetableRef& where) -> Error {
         // Said before the dialog opens: choosing a file that cannot be kept helps nobody.
         if (c.settings.settings().schedule_locked)
           return refusal(EditResult::locked, EditKind::time_edit);
         auto chosen = c.pick_audio_file();
         if (!chosen || chosen->empty()) return std::nullopt;
         return refusal(c.settings.set_bell_sound(where, text_or_empty(r, "time"), *chosen),
                        EditKind::time_edit);
       });
     }},
    {"clear_bell_sound",
     [](Controller& c, const Json& r) {
       return with_timetable(r, [&](const TimetableRef& where) {
         return refusal(c.settings.set_bell_sound(where, text_or_empty(r, "time"), ""),
                        EditKind::time_edit);
       });
     }},
    {"set_special_day",
     [](Controller& c, const Json& r) {
       return refusal(c.settings.set_special_day(text_or_empty(r, "date"),
                                                 text_or_empty(r, "profile"), c.today_text()),
                      EditKind::special_day);
     }},
    {"accept_eula",
     [](Controller& c, const Json&) -> Error {
       c.settings.update([](Settings& s) { s.eula_accepted = true; });
       return std::nullopt;
     }},
};

}  // namespace

Controller::Controller(SettingsStore& settings_store, HolidayStore& holiday_store,
                       AudioPlayer& player, HolidaySync& holiday_sync, ControllerSeams seams)
    : settings(settings_store),
      holidays(holiday_store),
      audio(player),
      sync(holiday_sync),
      seams_(std::move(seams)) {
  if (!seams_.clock) seams_.clock = [] { return local_now(); };
  if (!seams_.set_autostart) seams_.set_autostart = [](bool on) { set_autostart(on); };
  if (!seams_.pick_audio_file) seams_.pick_audio_file = [] { return std::optional<std::string>(); };
}

std::optional<std::string> Controller::ring_now() {
  const Settings s = settings.settings();
  return audio.play(resolve_audio_file(s.audio_file), s.duration_seconds, s.volume);
}

std::optional<std::string> Controller::pick_audio_file() { return seams_.pick_audio_file(); }

std::string Controller::today_text() const { return date_text(date_of(seams_.clock())); }

void Controller::apply_autostart(bool on) { seams_.set_autostart(on); }

void Controller::set_paused(bool paused) {
  settings.update([&](Settings& s) { s.paused = paused; });
  if (on_pause_changed) on_pause_changed();
}

Json Controller::handle_action(const Json& request) {
  const std::string op = trimmed(text_or_empty(request, "op"));
  Error error;
  if (auto it = ACTIONS.find(op); it != ACTIONS.end())
    error = it->second(*this, request);
  else
    error = "פעולה לא מוכרת";

  Json reply = Json::object();
  reply["ok"] = !error.has_value();
  reply["error"] = error ? Json(*error) : Json(nullptr);
  reply["state"] = build_state();
  return reply;
}

}  // namespace veltano
