// The actions on the timetables: the days' switches, the times and their labels and sounds,
// copies, the special timetables and their days, and undo.
#include <algorithm>
#include <map>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/ui/action_handlers.h"
#include "app/ui/action_phrases.h"

namespace veltano {

namespace {

// A day-keyed edit: the named day's index, or the bad-day refusal.
template <class F>
Outcome with_day(Language lang, const std::string& name, F&& edit) {
  auto day = day_index(name);
  if (!day) return Outcome::refused(say(lang, "actions.bad_day"));
  return edit(*day);
}

// The timetable a time edit names: `profile` (an id) when given, else `day` (a day key).
std::optional<TimetableRef> timetable_field(const ActionFields& request) {
  if (std::string id = request.text("profile"); !id.empty()) return TimetableRef{id};
  if (auto day = day_index(request.text("day"))) return TimetableRef{*day};
  return std::nullopt;
}

// `source` and `dest` of a copy: day keys or the ids of existing profiles.
std::optional<TimetableRef> copy_end(const Settings& s, const std::string& name) {
  if (auto day = day_index(name)) return TimetableRef{*day};
  if (s.profile(name)) return TimetableRef{name};
  return std::nullopt;
}

template <class F>
Outcome with_timetable(Language lang, const ActionFields& request, F&& edit) {
  auto where = timetable_field(request);
  if (!where) return Outcome::refused(say(lang, "actions.bad_day"));
  return edit(*where);
}

}  // namespace

Outcome toggle_day_action(Controller& c, const ActionFields& r) {
  bool enabled = r.on("enabled");
  // A name that is no day key would only leave a stray entry in the settings file.
  return with_day(lang_of(c), r.text("day"), [&](int day) -> Outcome {
    c.settings.set_day_enabled(day, enabled);
    return std::nullopt;
  });
}

Outcome add_time_action(Controller& c, const ActionFields& r) {
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    const std::string time = r.text("time");
    EditResult result = c.settings.add_time(where, time);
    About about{trimmed(time), timetable_name(lang_of(c), c.settings.settings(), where)};
    if (auto parsed = parse_time(time)) about.time = time_text(*parsed);
    return refusal(lang_of(c), result, EditKind::time_edit, about);
  });
}

Outcome remove_time_action(Controller& c, const ActionFields& r) {
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    const std::string time = r.text("time");
    const std::string what = say(lang_of(c), "actions.time_removed", {{"time", time}});
    const Settings s = c.settings.settings();
    const std::vector<TimeEntry>* times = nullptr;
    if (const int* day = std::get_if<int>(&where))
      times = &s.day(*day).times;
    else if (const Profile* p = s.profile(std::get<std::string>(where)))
      times = &p->times;
    bool present = times && std::any_of(times->begin(), times->end(), [&](const TimeEntry& e) {
                     return time_text(e.time) == time;
                   });
    Outcome out =
        refusal(lang_of(c), c.settings.remove_time(where, time, what), EditKind::time_delete);
    // Told only when a time was there to remove, so the page offers its undo.
    if (!out.error && present) out.notice = what;
    return out;
  });
}

Outcome toggle_time_action(Controller& c, const ActionFields& r) {
  bool enabled = r.on("enabled");
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    return refusal(lang_of(c), c.settings.set_time_enabled(where, r.text("time"), enabled),
                   EditKind::time_edit);
  });
}

Outcome copy_day_action(Controller& c, const ActionFields& r) {
  // A source that names no timetable would empty the destination's times.
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  const std::string bad_day = say(lang, "actions.bad_day");
  auto source = copy_end(s, r.text("source"));
  if (!source) return Outcome::refused(bad_day);
  // One destination as before, or several at once (one undo step).
  std::vector<TimetableRef> dests;
  const Json& dest_field = r.value("dest");
  if (dest_field.is_array()) {
    for (const Json& d : dest_field) {
      auto end = copy_end(s, text_of(d));
      if (!end) return Outcome::refused(bad_day);
      if (*end != *source) dests.push_back(*end);
    }
  } else {
    auto end = copy_end(s, r.text("dest"));
    if (!end) return Outcome::refused(bad_day);
    if (*end == *source)
      return refusal(lang, c.settings.copy_day(*source, *end), EditKind::time_edit);
    dests.push_back(*end);
  }
  if (dests.empty()) return std::nullopt;
  const std::string what =
      say(lang, "actions.copied",
          {{"source", copy_source(lang, s, *source)}, {"targets", copy_targets(lang, s, dests)}});
  Outcome out = refusal(lang, c.settings.copy_to(*source, dests, what), EditKind::time_edit);
  if (!out.error) out.notice = what;
  return out;
}

Outcome copy_all_action(Controller& c, const ActionFields& r) {
  // A source that names no day would empty the times of all seven days.
  const Language lang = lang_of(c);
  return with_day(lang, r.text("source"), [&](int day) -> Outcome {
    const std::string what = say(lang, "actions.copied_all");
    Outcome out = refusal(lang, c.settings.copy_day_to_all(day, what), EditKind::time_edit);
    if (!out.error) out.notice = what;
    return out;
  });
}

Outcome add_profile_action(Controller& c, const ActionFields& r) {
  return refusal(lang_of(c), c.settings.add_profile(r.text("name")).first, EditKind::profile_name);
}

Outcome rename_profile_action(Controller& c, const ActionFields& r) {
  return refusal(lang_of(c), c.settings.rename_profile(r.text("id"), r.text("name")),
                 EditKind::profile_name);
}

Outcome remove_profile_action(Controller& c, const ActionFields& r) {
  const std::string id = r.text("id");
  const Settings s = c.settings.settings();
  const Profile* p = s.profile(id);
  const std::string what = say(s.language, "actions.profile_removed", {{"name", p ? p->name : id}});
  Outcome out = refusal(s.language, c.settings.remove_profile(id, what), EditKind::profile_name);
  if (!out.error) out.notice = what;
  return out;
}

Outcome set_label_action(Controller& c, const ActionFields& r) {
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    return refusal(lang_of(c), c.settings.set_label(where, r.text("time"), r.text("label")),
                   EditKind::label);
  });
}

Outcome pick_bell_sound_action(Controller& c, const ActionFields& r) {
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    // Said before the dialog opens: choosing a file that cannot be kept helps nobody.
    if (c.settings.settings().schedule_locked)
      return refusal(lang_of(c), EditResult::locked, EditKind::time_edit);
    auto chosen = c.pick_audio_file();
    if (!chosen || chosen->empty()) return std::nullopt;
    Outcome out = refusal(lang_of(c), c.settings.set_bell_sound(where, r.text("time"), *chosen),
                          EditKind::time_edit);
    if (!out.error) c.audio.check(*chosen);
    return out;
  });
}

Outcome clear_bell_sound_action(Controller& c, const ActionFields& r) {
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    return refusal(lang_of(c), c.settings.set_bell_sound(where, r.text("time"), ""),
                   EditKind::time_edit);
  });
}

Outcome set_special_day_action(Controller& c, const ActionFields& r) {
  if (auto wrong = impossible_date(lang_of(c), r.text("date"))) return Outcome::refused(*wrong);
  return refusal(lang_of(c),
                 c.settings.set_special_day(r.text("date"), r.text("profile"), c.today_text()),
                 EditKind::special_day);
}

Outcome add_times_action(Controller& c, const ActionFields& r) {
  return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
    const Language lang = lang_of(c);
    const std::vector<std::string> times = time_list(r.value("times"));
    if (times.empty()) return refusal(lang, EditResult::invalid, EditKind::time_edit);
    auto result = c.settings.add_times(where, times, say(lang, "actions.times_added_step"),
                                       time_labels(r.value("labels"), times));
    const std::string where_name = timetable_name(lang, c.settings.settings(), where);
    About about{result.refused, where_name};
    if (auto parsed = parse_time(result.refused)) about.time = time_text(*parsed);
    Outcome out = refusal(
        lang, result.result,
        result.result == EditResult::bad_name ? EditKind::label : EditKind::time_edit, about);
    const long long existed = static_cast<long long>(result.existed.size());
    const std::string existed_list = listed(lang, result.existed);
    if (result.added > 0) {
      // One notice for the paste: what was added, and which of its times were there.
      std::string added = say_count(lang, "actions.times_added", result.added);
      if (existed > 0)
        added = say(lang, "actions.added_and_existed",
                    {{"added", added},
                     {"existed", say_count(lang, "actions.times_existed", existed,
                                           {{"times", existed_list}})}});
      out.notice = added;
    } else if (existed > 0 && !out.error) {
      // Nothing new at all: the paste changed nothing, so it is refused as a single time is.
      out = Outcome::refused(existed == 1 ? say(lang, "actions.time_listed",
                                                {{"time", existed_list}, {"where", where_name}})
                                          : say(lang, "actions.times_listed",
                                                {{"times", existed_list}, {"where", where_name}}));
    }
    return out;
  });
}

Outcome undo_action(Controller& c, const ActionFields&) {
  const Language lang = lang_of(c);
  Outcome out = refusal(lang, c.settings.undo(), EditKind::time_edit);
  // In the language the undo leaves: it may take a restored language back.
  if (!out.error) out.notice = say(lang_of(c), "actions.undone");
  return out;
}

}  // namespace veltano
