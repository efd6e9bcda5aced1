// The action protocol: one request from the control page, carried out by its handler from the
// table below, answered with a fresh state document.
#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/desktop/autostart.h"
#include "app/holidays/dates.h"
#include "app/holidays/sector_calendars.h"
#include "app/holidays/store.h"
#include "app/services/holiday_sync.h"
#include "app/services/school_choice.h"
#include "app/settings/store.h"
#include "app/ui/action_fields.h"
#include "app/ui/action_phrases.h"
#include "app/ui/action_reply.h"
#include "app/ui/controller.h"
#include "app/ui/follow_actions.h"

namespace veltano {

namespace {

// Whether `date` is the first day of a computed day off of calendar `c`, as computed.
bool is_computed_start(SchoolCalendar c, Date date) {
  for (const auto& r : computed_days_off(c, date.year()))
    if (r.start == date) return true;
  return false;
}

using Handler = Outcome (*)(Controller& c, const ActionFields& request);

// A field the operation cannot do without, and one it may be given.
FieldRule needs(std::string_view name, FieldKind kind) { return {name, kind, true}; }
FieldRule may(std::string_view name, FieldKind kind) { return {name, kind, false}; }

// The fields of an edit of one timetable: `day` or `profile` names it (with_timetable), then
// the operation's own.
FieldRules on_timetable(std::initializer_list<FieldRule> own) {
  FieldRules rules = {may("day", FieldKind::text), may("profile", FieldKind::text)};
  rules.insert(rules.end(), own.begin(), own.end());
  return rules;
}

// An operation: the fields it reads, checked before it runs, and what it does. The follow
// actions are carried out by follow_action and have no handler here.
struct Action {
  FieldRules fields;
  Handler run = nullptr;
};

// The language of the page's words now.
Language lang_of(const Controller& c) { return c.settings.settings().language; }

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

// A switch of the page: the request's `value` stored in one setting.
template <bool Settings::*member>
Outcome set_switch(Controller& c, const ActionFields& r) {
  bool on = r.on("value");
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
Outcome pause_action(Controller& c, const ActionFields& r) {
  const bool paused = r.on("value");
  const std::string until = trimmed(r.text("until"));
  if (paused && !until.empty() && until != "end_of_day" && until != "resumed")
    return Outcome::refused(say(c.settings.settings().language, "pause.unknown_until"));
  c.set_paused(paused, until == "end_of_day");
  return std::nullopt;
}

// add_holiday with an `end` (yyyy-mm-dd): a local range from `date` to `end`.
Outcome add_range_action(Controller& c, const ActionFields& r) {
  const std::string start = trimmed(r.text("date"));
  const std::string end = trimmed(r.text("end"));
  const EditResult result =
      c.settings.add_extra_off_range(start, end, r.text("name"), c.today_text());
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
  return refusal(lang, result, EditKind::off_day);
}

const std::map<std::string, Action, std::less<>> ACTIONS = {
    {"ring", {{}, [](Controller& c, const ActionFields&) -> Outcome { return rung(c, false); }}},
    {"toggle_test",
     {{},
      [](Controller& c, const ActionFields&) -> Outcome {
        if (!c.audio.is_playing()) return rung(c, true);
        c.audio.stop();
        return std::nullopt;
      }}},
    {"stop",
     {{},
      [](Controller& c, const ActionFields&) -> Outcome {
        // Only ever stops, so a press that comes after the bell ended rings nothing.
        c.audio.stop();
        return std::nullopt;
      }}},
    {"pick_file",
     {{},
      [](Controller& c, const ActionFields&) -> Outcome {
        auto chosen = c.pick_audio_file();
        if (chosen && !chosen->empty()) {
          c.settings.update([&](Settings& s) { s.audio_file = *chosen; });
          // The reply's state then tells at once when the device cannot play it.
          c.audio.check(trimmed(*chosen));
        }
        return std::nullopt;
      }}},
    {"set_volume",
     {{needs("value", FieldKind::number)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        long long asked = r.number("value", 0);
        long long percent = std::clamp(asked, 0LL, 100LL);
        c.settings.update([&](Settings& s) { s.volume = static_cast<double>(percent) / 100.0; });
        if (percent != asked)
          return Outcome::told(
              say(lang_of(c), "action.volume_limited", {{"percent", std::to_string(percent)}}));
        return std::nullopt;
      }}},
    {"set_duration",
     {{needs("value", FieldKind::number)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        long long asked = r.number("value", Settings{}.duration_seconds);
        c.settings.update([&](Settings& s) { s.duration_seconds = asked; });
        long long kept = c.settings.settings().duration_seconds;
        if (kept != asked)
          return Outcome::told(say_count(lang_of(c), "actions.duration_limited", kept));
        return std::nullopt;
      }}},
    {"set_paused",
     {{needs("value", FieldKind::on_off), may("until", FieldKind::text)}, pause_action}},
    {"set_autostart",
     {{needs("value", FieldKind::on_off)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        bool on = r.on("value");
        c.settings.update([&](Settings& s) { s.autostart = on; });
        try {
          c.apply_autostart(on);
        } catch (const MachineAutostart&) {
          // An all-users install starts it for everyone; the switch says what really happens.
          c.settings.update([&](Settings& s) { s.autostart = true; });
          return Outcome::refused(say(lang_of(c), "actions.autostart_all_users"));
        } catch (const std::exception& e) {
          // The setting keeps its new value; start-up applies it to the registry again.
          return Outcome::refused(
              say(lang_of(c), "actions.autostart_failed", {{"detail", e.what()}}));
        }
        return std::nullopt;
      }}},
    {"set_lock", {{needs("value", FieldKind::on_off)}, set_switch<&Settings::schedule_locked>}},
    {"set_skip", {{needs("value", FieldKind::on_off)}, set_switch<&Settings::skip_holidays>}},
    {"set_keep_awake", {{needs("value", FieldKind::on_off)}, set_switch<&Settings::keep_awake>}},
    {"toggle_day",
     {{needs("day", FieldKind::text), needs("enabled", FieldKind::on_off)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        bool enabled = r.on("enabled");
        // A name that is no day key would only leave a stray entry in the settings file.
        return with_day(lang_of(c), r.text("day"), [&](int day) -> Outcome {
          c.settings.set_day_enabled(day, enabled);
          return std::nullopt;
        });
      }}},
    {"add_time",
     {on_timetable({needs("time", FieldKind::text)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
        return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
          const std::string time = r.text("time");
          EditResult result = c.settings.add_time(where, time);
          About about{trimmed(time), timetable_name(lang_of(c), c.settings.settings(), where)};
          if (auto parsed = parse_time(time)) about.time = time_text(*parsed);
          return refusal(lang_of(c), result, EditKind::time_edit, about);
        });
      }}},
    {"remove_time",
     {on_timetable({needs("time", FieldKind::text)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
        return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
          const std::string time = r.text("time");
          const std::string what = say(lang_of(c), "actions.time_removed", {{"time", time}});
          const Settings s = c.settings.settings();
          const std::vector<TimeEntry>* times = nullptr;
          if (const int* day = std::get_if<int>(&where))
            times = &s.day(*day).times;
          else if (const Profile* p = s.profile(std::get<std::string>(where)))
            times = &p->times;
          bool present =
              times && std::any_of(times->begin(), times->end(),
                                   [&](const TimeEntry& e) { return time_text(e.time) == time; });
          Outcome out =
              refusal(lang_of(c), c.settings.remove_time(where, time, what), EditKind::time_delete);
          // Told only when a time was there to remove, so the page offers its undo.
          if (!out.error && present) out.notice = what;
          return out;
        });
      }}},
    {"toggle_time",
     {on_timetable({needs("time", FieldKind::text), needs("enabled", FieldKind::on_off)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
        bool enabled = r.on("enabled");
        return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
          return refusal(lang_of(c), c.settings.set_time_enabled(where, r.text("time"), enabled),
                         EditKind::time_edit);
        });
      }}},
    {"copy_day",
     {{needs("source", FieldKind::text), needs("dest", FieldKind::texts)},
      [](Controller& c, const ActionFields& r) -> Outcome {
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
        const std::string what = say(
            lang, "actions.copied",
            {{"source", copy_source(lang, s, *source)}, {"targets", copy_targets(lang, s, dests)}});
        Outcome out = refusal(lang, c.settings.copy_to(*source, dests, what), EditKind::time_edit);
        if (!out.error) out.notice = what;
        return out;
      }}},
    {"copy_all",
     {{needs("source", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        // A source that names no day would empty the times of all seven days.
        const Language lang = lang_of(c);
        return with_day(lang, r.text("source"), [&](int day) -> Outcome {
          const std::string what = say(lang, "actions.copied_all");
          Outcome out = refusal(lang, c.settings.copy_day_to_all(day, what), EditKind::time_edit);
          if (!out.error) out.notice = what;
          return out;
        });
      }}},
    {"add_holiday",
     {{needs("date", FieldKind::text), may("end", FieldKind::text), may("name", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        // The store takes any date of the right form; one the calendar lacks is refused here.
        for (const char* member : {"date", "end"})
          if (auto wrong = impossible_date(lang_of(c), r.text(member)))
            return Outcome::refused(*wrong);
        if (!r.text("end").empty()) return add_range_action(c, r);
        return refusal(lang_of(c),
                       c.settings.add_extra_off_day(r.text("date"), r.text("name"), c.today_text()),
                       EditKind::off_day);
      }}},
    {"remove_holiday",
     {{needs("date", FieldKind::text), may("end", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        // With an `end`, the local range of exactly those dates.
        if (const std::string end = r.text("end"); !end.empty()) {
          c.settings.remove_extra_off_range(r.text("date"), end);
          return std::nullopt;
        }
        c.settings.remove_extra_off_day(r.text("date"));
        return std::nullopt;
      }}},
    {"ignore_holiday",
     {{needs("id", FieldKind::text), needs("ignored", FieldKind::on_off)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        c.settings.set_holiday_ignored(r.text("id"), r.on("ignored"));
        return std::nullopt;
      }}},
    {"sync",
     {{},
      [](Controller& c, const ActionFields&) -> Outcome {
        c.sync.start();
        return std::nullopt;
      }}},
    {"add_profile",
     {{needs("name", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        return refusal(lang_of(c), c.settings.add_profile(r.text("name")).first,
                       EditKind::profile_name);
      }}},
    {"rename_profile",
     {{needs("id", FieldKind::text), needs("name", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        return refusal(lang_of(c), c.settings.rename_profile(r.text("id"), r.text("name")),
                       EditKind::profile_name);
      }}},
    {"remove_profile",
     {{needs("id", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        const std::string id = r.text("id");
        const Settings s = c.settings.settings();
        const Profile* p = s.profile(id);
        const std::string what =
            say(s.language, "actions.profile_removed", {{"name", p ? p->name : id}});
        Outcome out =
            refusal(s.language, c.settings.remove_profile(id, what), EditKind::profile_name);
        if (!out.error) out.notice = what;
        return out;
      }}},
    {"set_label",
     {on_timetable({needs("time", FieldKind::text), needs("label", FieldKind::text)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
        return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
          return refusal(lang_of(c), c.settings.set_label(where, r.text("time"), r.text("label")),
                         EditKind::label);
        });
      }}},
    {"pick_bell_sound",
     {on_timetable({needs("time", FieldKind::text)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
        return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
          // Said before the dialog opens: choosing a file that cannot be kept helps nobody.
          if (c.settings.settings().schedule_locked)
            return refusal(lang_of(c), EditResult::locked, EditKind::time_edit);
          auto chosen = c.pick_audio_file();
          if (!chosen || chosen->empty()) return std::nullopt;
          Outcome out =
              refusal(lang_of(c), c.settings.set_bell_sound(where, r.text("time"), *chosen),
                      EditKind::time_edit);
          if (!out.error) c.audio.check(*chosen);
          return out;
        });
      }}},
    {"clear_bell_sound",
     {on_timetable({needs("time", FieldKind::text)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
        return with_timetable(lang_of(c), r, [&](const TimetableRef& where) -> Outcome {
          return refusal(lang_of(c), c.settings.set_bell_sound(where, r.text("time"), ""),
                         EditKind::time_edit);
        });
      }}},
    {"set_special_day",
     {{needs("date", FieldKind::text), needs("profile", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        if (auto wrong = impossible_date(lang_of(c), r.text("date")))
          return Outcome::refused(*wrong);
        return refusal(
            lang_of(c),
            c.settings.set_special_day(r.text("date"), r.text("profile"), c.today_text()),
            EditKind::special_day);
      }}},
    {"add_times",
     {on_timetable({needs("times", FieldKind::texts), may("labels", FieldKind::object)}),
      [](Controller& c, const ActionFields& r) -> Outcome {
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
            out = Outcome::refused(existed == 1
                                       ? say(lang, "actions.time_listed",
                                             {{"time", existed_list}, {"where", where_name}})
                                       : say(lang, "actions.times_listed",
                                             {{"times", existed_list}, {"where", where_name}}));
          }
          return out;
        });
      }}},
    {"undo",
     {{},
      [](Controller& c, const ActionFields&) -> Outcome {
        const Language lang = lang_of(c);
        Outcome out = refusal(lang, c.settings.undo(), EditKind::time_edit);
        // In the language the undo leaves: it may take a restored language back.
        if (!out.error) out.notice = say(lang_of(c), "actions.undone");
        return out;
      }}},
    {"set_school_calendar",
     {{needs("value", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        const std::string name = trimmed(r.text("value"));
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
      }}},
    {"set_vacation_feed_url",
     {{needs("value", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        const Language lang = c.settings.settings().language;
        const std::string address = trimmed(r.text("value"));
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
      }}},
    {"move_holiday",
     {{needs("date", FieldKind::text), needs("by", FieldKind::number)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        const Settings s = c.settings.settings();
        const Language lang = s.language;
        const Json& by = r.value("by");
        if (!by.is_number_integer() || (by.get<long long>() != -1 && by.get<long long>() != 1))
          return Outcome::refused(say(lang, "calendars.move_bad_step"));
        const SchoolCalendar calendar = calendar_or_default(s.school_calendar);
        // The Hebrew calendar's days are exact, and the holiday feed takes their place anyway.
        if (calendar == SchoolCalendar::jewish)
          return Outcome::refused(say(lang, "calendars.move_jewish"));
        const std::string text = trimmed(r.text("date"));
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
      }}},
    {"set_language",
     {{needs("value", FieldKind::text)},
      [](Controller& c, const ActionFields& r) -> Outcome {
        const auto lang = language_from_code(trimmed(r.text("value")));
        // Refused in the language the page shows now, since the asked one is unknown.
        if (!lang)
          return Outcome::refused(say(c.settings.settings().language, "action.unknown_language"));
        c.settings.update([&](Settings& s) { s.language = *lang; });
        return std::nullopt;
      }}},
    {"accept_eula",
     {{},
      [](Controller& c, const ActionFields&) -> Outcome {
        c.settings.update([](Settings& s) { s.eula_accepted = true; });
        return std::nullopt;
      }}},
    // Carried out by follow_action; their fields are checked here, as every other's.
    {"set_follow", {{needs("value", FieldKind::text)}, nullptr}},
    {"publish_settings", {{needs("value", FieldKind::text)}, nullptr}},
    {"check_follow", {{}, nullptr}},
    {"follow_accept", {{}, nullptr}},
};

// The operation's name: the text of `op` without blanks around it, empty when its truth is false.
std::string op_of(const Json& request) {
  auto it = request.find("op");
  return it != request.end() && is_truthy(*it) ? trimmed(text_of(*it)) : std::string();
}

}  // namespace

const std::vector<ActionShape>& action_shapes() {
  static const std::vector<ActionShape> shapes = [] {
    std::vector<ActionShape> out;
    for (const auto& [op, action] : ACTIONS) out.push_back({op, action.fields});
    return out;
  }();
  return shapes;
}

Json reply_of(const Outcome& outcome, Json state) {
  Json reply = Json::object();
  reply["ok"] = !outcome.error.has_value();
  reply["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  reply["state"] = std::move(state);
  reply["notice"] = outcome.notice ? Json(*outcome.notice) : Json(nullptr);
  return reply;
}

Json Controller::handle_action(const Json& request) {
  const std::string op = op_of(request);
  const Language before = lang_of(*this);
  Outcome outcome;
  try {
    const auto it = ACTIONS.find(op);
    if (it == ACTIONS.end())
      outcome = Outcome::refused(say(before, "actions.unknown_op"));
    else if (auto wrong = field_refusal(before, request, it->second.fields))
      // Before anything is carried out: a request with a field it cannot read changes nothing.
      outcome = Outcome::refused(std::move(*wrong));
    else if (auto followed = follow_action(*this, op, request))
      outcome = std::move(*followed);
    else if (it->second.run)
      outcome = it->second.run(*this, ActionFields(request, it->second.fields));
    else
      outcome = Outcome::refused(say(before, "actions.unknown_op"));
  } catch (const SettingsNotSaved&) {
    // A full or read-only disk is no fault of the request: the page is told in its words, and
    // the state's alert stays until a save works.
    outcome = Outcome::refused(say(before, "actions.not_saved"));
  }
  words_maybe_changed(before);

  return reply_of(outcome, build_state());
}

}  // namespace veltano
