// The state document: everything the control page shows, built as one JSON value from one copy
// of the settings; its text is kept ready for the second it was made in.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/bells/bell_delegation.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/bells/scheduler.h"
#include "app/bells/timetable.h"
#include "app/holidays/dates.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/store.h"
#include "app/services/follow.h"
#include "app/services/holiday_sync.h"
#include "app/services/keep_awake.h"
#include "app/services/school_choice.h"
#include "app/settings/store.h"
#include "app/ui/alerts.h"
#include "app/ui/controller.h"
#include "app/ui/holiday_rows.h"

namespace veltano {

namespace {

// Nearest whole number with halves going to the even neighbour (12.5 gives 12, 37.5 gives 38),
// independent of the floating-point rounding mode.
long long round_half_even(double x) {
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return static_cast<long long>(r);
}

// A timetable's entries as the page shows them: the file's members and the sound's file name.
Json times_json(const std::vector<TimeEntry>& times) {
  Json out = Json::array();
  for (const TimeEntry& e : times)
    out.push_back(Json::object(
        {{"time", time_text(e.time)},
         {"enabled", e.enabled},
         {"label", e.label},
         {"soundName", e.sound.empty() ? std::string() : file_display_name(e.sound)}}));
  return out;
}

// What the users' trays read of the computer's service: the next bell's moment (local time,
// "2024-09-02T08:00:00", null when none is due) for their tooltips, and the bell the service
// asks one of them to play (null when none).
Json service_json(const Settings& s, const Controller& c, LocalTime now, bool has_sound) {
  const NextBellInfo next = next_bell(s, c.holidays, now, has_sound);
  Json out = Json::object(
      {{"nextBellAt", next.kind == NextBellKind::bell ? Json(moment_text(next.when)) : Json()}});
  if (const auto bell = c.delegation->offered())
    out["playFor"] = Json::object({{"id", static_cast<long long>(bell->id)},
                                   {"path", bell->path},
                                   {"seconds", bell->seconds},
                                   {"volume", bell->volume}});
  else
    out["playFor"] = nullptr;
  return out;
}

// The overrides are kept by date text, so they come in date order: the first 500 from today.
Json special_days_json(const Settings& s, const std::string& today) {
  Json out = Json::array();
  size_t count = 0;
  for (auto it = s.date_overrides.lower_bound(today); it != s.date_overrides.end() && count < 500;
       ++it, ++count) {
    const Profile* p = s.profile(it->second);
    const std::string& date = it->first;
    std::string span = date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
    out.push_back(Json::object({{"date", date},
                                {"span", std::move(span)},
                                {"profile", it->second},
                                {"profileName", p ? p->name : std::string()}}));
  }
  return out;
}

const char* outcome_text(RingOutcome o) {
  switch (o) {
    case RingOutcome::rang:
      return "rang";
    case RingOutcome::failed:
      return "failed";
    case RingOutcome::missed:
      return "missed";
    case RingOutcome::skipped:
      return "skipped";
    case RingOutcome::taken:
      return "taken";
  }
  return "";
}

// Today's bells as they went: the log's outcome for each, "upcoming" for those still to come,
// "none" for one gone by that nothing was owed for (before the program's first start here, or
// of a timetable that came after it).
Json today_json(const Settings& s, const HolidayStore& holidays, const std::vector<RingEvent>& log,
                Date today, LocalTime now) {
  Json out = Json::array();
  for (const TimeEntry& bell : times_on(s, today, holidays).bells) {
    const bool gone =
        at_time(today, bell.time.hour, bell.time.minute) + Scheduler::RING_WINDOW <= now;
    const char* outcome = gone ? "none" : "upcoming";
    if (!log.empty()) {
      const std::string planned = planned_text(today, bell.time.hour, bell.time.minute);
      for (const RingEvent& e : log)
        if (e.kind == RingKind::scheduled && e.planned == planned)
          outcome = outcome_text(e.outcome);
    }
    out.push_back(Json::object(
        {{"time", time_text(bell.time)}, {"label", bell.label}, {"outcome", outcome}}));
  }
  return out;
}

// The sleep request and the wake timer as the latest look at the waking hours left them.
Json awake_json(const AwakeStatus& a, Language lang) {
  auto clock_time = [](LocalTime t) {
    const std::chrono::hh_mm_ss tod{t - std::chrono::floor<std::chrono::days>(t)};
    return TimeOfDay{static_cast<int>(tod.hours().count()),
                     static_cast<int>(tod.minutes().count())};
  };
  std::string until, wake_at;
  if (a.held && a.until) until = time_text(clock_time(*a.until));
  if (a.wake_at) {
    TimeOfDay t = clock_time(*a.wake_at);
    wake_at = planned_text(date_of(*a.wake_at), t.hour, t.minute);
  }
  Json out = Json::object({{"held", a.held},
                           {"until", std::move(until)},
                           {"wakeAt", std::move(wake_at)},
                           {"note", awake_note(a, lang)}});
  // The system's own words behind the note, for whoever looks after the computer; only when
  // there are any, so the member is new only where there is something new to say.
  if (std::string detail = awake_detail(a); !detail.empty()) out["detail"] = std::move(detail);
  return out;
}

// The card's words while paused: until when, when the pause ends by itself.
struct PauseWords {
  std::string kicker, time, eta;
};
PauseWords pause_words(const Settings& s) {
  const Language lang = s.language;
  return {say(lang, "pause.card_kicker"), say(lang, "pause.card_word"),
          s.paused_until.empty() ? say(lang, "pause.card_until_resumed")
                                 : say(lang, "pause.card_until_end_of_day", {{"time", "23:59"}})};
}

Json status_json(const NextBellInfo& info, LocalTime now, const Settings& s,
                 const std::function<std::string(const std::string&)>& day_off) {
  const Language lang = s.language;
  std::string kicker = say(lang, "state.status.next_bell");
  std::string day;
  std::string time = "--:--";
  std::string eta;
  bool warn = false;
  bool muted = false;
  switch (info.kind) {
    case NextBellKind::paused: {
      PauseWords words = pause_words(s);
      kicker = std::move(words.kicker);
      time = std::move(words.time);
      eta = std::move(words.eta);
      warn = true;
      break;
    }
    case NextBellKind::no_audio:
      eta = say(lang, "state.status.choose_sound");
      muted = true;
      break;
    case NextBellKind::holiday:
      kicker = say(lang, "state.status.day_off_today");
      time = info.name.empty() ? say(lang, "state.status.day_off") : day_off(info.name);
      eta = say(lang, "state.status.no_bells_today");
      warn = true;
      break;
    case NextBellKind::empty:
      eta = say(lang, "state.status.no_bells_in_week");
      muted = true;
      break;
    case NextBellKind::bell: {
      const auto bell_day = std::chrono::floor<std::chrono::days>(info.when);
      const auto today = std::chrono::floor<std::chrono::days>(now);
      if (bell_day == today)
        day = say(lang, "state.day.today");
      else if (bell_day == today + std::chrono::days(1))
        day = say(lang, "state.day.tomorrow");
      else
        day = say(lang, "state.day.weekday", {{"day", weekday_name(lang, info.day)}});
      // Two spaces, a middle dot and two spaces between today's day off and the bell's day.
      if (info.today_holiday)
        day = say(lang, "state.day.after_day_off",
                  {{"name", day_off(*info.today_holiday)}, {"day", day}});
      time = time_text(info.time);
      eta = format_delta(info.when, now, lang);
      break;
    }
  }
  return Json::object({{"kicker", std::move(kicker)},
                       {"day", std::move(day)},
                       {"time", std::move(time)},
                       {"eta", std::move(eta)},
                       {"warn", warn},
                       {"muted", muted},
                       {"label", info.label},
                       {"profileName", info.profile_name}});
}

// The week, Sunday first: each day's switch and times.
Json days_json(const Settings& s) {
  Json out = Json::array();
  for (size_t i = 0; i < DAY_KEYS.size(); ++i)
    out.push_back(Json::object({{"key", DAY_KEYS[i]},
                                {"label", weekday_name(s.language, static_cast<int>(i))},
                                {"enabled", s.week[i].enabled},
                                {"times", times_json(s.week[i].times)}}));
  return out;
}

Json profiles_json(const Settings& s) {
  Json out = Json::array();
  for (const Profile& p : s.profiles)
    out.push_back(Json::object({{"id", p.id}, {"name", p.name}, {"times", times_json(p.times)}}));
  return out;
}

// The log's own JSON form of each event, so the page and the file show an event alike; only
// the program's own reasons are said in the page's language, and the built-in bell is named as
// the sound tab names it (`builtin_name` is its file's name, empty when a chosen sound has the
// same name and the two cannot be told apart).
Json ring_log_json(const std::vector<RingEvent>& latest, Language lang,
                   const std::string& builtin_name) {
  const std::string builtin_words = say(lang, "state.sound.builtin_name");
  Json out = Json::array();
  for (const RingEvent& e : latest) {
    std::string detail = ring_detail_text(lang, e.detail);
    const bool builtin = !builtin_name.empty() && e.sound == builtin_name;
    if (detail == e.detail && !builtin) {
      out.push_back(Json(e));
      continue;
    }
    RingEvent shown = e;
    shown.detail = std::move(detail);
    if (builtin) shown.sound = builtin_words;
    out.push_back(Json(shown));
  }
  return out;
}

const char* follow_reason_key(FollowProblem p) {
  switch (p) {
    case FollowProblem::none:
      break;
    case FollowProblem::missing:
      return "follow.reason.missing";
    case FollowProblem::folder:
      return "follow.reason.folder";
    case FollowProblem::unreachable:
      return "follow.reason.unreachable";
    case FollowProblem::too_big:
      return "follow.reason.too_big";
    case FollowProblem::broken:
      return "follow.reason.broken";
    case FollowProblem::not_settings:
      return "follow.reason.not_settings";
    case FollowProblem::other_office:
    case FollowProblem::older:
      break;  // said whole by refusal_text
    case FollowProblem::unread:
      return "follow.reason.unread";
  }
  return "";
}

// "08:02" for a moment of today, with the date before it for another day.
std::string shown_moment(LocalTime t, LocalTime now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::chrono::hh_mm_ss hms{secs - std::chrono::floor<std::chrono::days>(secs)};
  std::string time = time_text(
      TimeOfDay{static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count())});
  if (date_of(t) != date_of(now)) time = dotted_date(date_of(t)) + " " + time;
  return time;
}

// A followed file refused for where it comes from, naming it and the one taken last: the
// office's computer and the start of its identity, or the two numbers and their times.
std::string refusal_text(const FollowStatus& st, Language lang, LocalTime now) {
  auto computer = [&](const Publication& p) {
    return p.computer.empty() ? say(lang, "follow.computer_unnamed") : p.computer;
  };
  auto office = [](const Publication& p) { return p.office.substr(0, 8); };
  auto when = [&](const Publication& p) {
    const auto t = parse_moment(p.at);
    return t ? shown_moment(*t, now) : say(lang, "follow.time_unknown");
  };
  if (st.problem == FollowProblem::older)
    return say(lang, "follow.refused_older",
               {{"sequence", std::to_string(st.refused.sequence)},
                {"time", when(st.refused)},
                {"trusted_sequence", std::to_string(st.trusted.sequence)},
                {"trusted_time", when(st.trusted)}});
  if (st.refused.office.empty())
    return say(
        lang, "follow.refused_unnamed_office",
        {{"trusted_computer", computer(st.trusted)}, {"trusted_office", office(st.trusted)}});
  return say(lang, "follow.refused_other_office",
             {{"computer", computer(st.refused)},
              {"office", office(st.refused)},
              {"trusted_computer", computer(st.trusted)},
              {"trusted_office", office(st.trusted)}});
}

// Where the timetable comes from and how the latest read went; only written for a computer that
// follows or publishes, so that the document of any other is as it was. The service's status
// is of the path it last looked at: until it has looked at the one set now, nothing is read.
void add_follow(Json& doc, const Settings& s, const FollowService* follow, LocalTime now) {
  if (s.follow_settings_from.empty() && s.publish_settings_to.empty()) return;
  FollowStatus st = follow ? follow->status() : FollowStatus{};
  if (st.path != s.follow_settings_from) st = FollowStatus{};
  const std::string& path = s.follow_settings_from;
  std::string text, problem, read_at;
  if (st.read_at) {
    read_at = moment_text(*st.read_at);
    text = say(s.language, "follow.following",
               {{"path", path}, {"time", shown_moment(*st.read_at, now)}});
  } else if (!path.empty()) {
    text = say(s.language, "follow.following_unread", {{"path", path}});
  }
  const bool refused =
      st.problem == FollowProblem::other_office || st.problem == FollowProblem::older;
  if (refused)
    problem = refusal_text(st, s.language, now);
  else if (st.problem != FollowProblem::none)
    problem = say(s.language, st.read_at ? "follow.problem" : "follow.problem_no_copy",
                  {{"reason", say(s.language, follow_reason_key(st.problem),
                                  {{"entries", unread_entries_text(s.language, st.unread)}})}});
  std::string published;
  if (follow && !s.publish_settings_to.empty()) {
    const PublishStatus pub = follow->publisher().status();
    if (pub.published_at && pub.published_to == s.publish_settings_to)
      published =
          say(s.language, "follow.published_at", {{"time", shown_moment(*pub.published_at, now)}});
  }
  auto text_or_null = [](std::string t) { return t.empty() ? Json(nullptr) : Json(std::move(t)); };
  // "published": when this computer last published to publishTo ("פורסם ב-08:02"), null
  // before that; "canAccept": whether the latest read was a good file refused for its office,
  // which "take this file" accepts.
  doc["follow"] = Json::object({{"path", path},
                                {"readAt", text_or_null(std::move(read_at))},
                                {"text", std::move(text)},
                                {"problem", text_or_null(std::move(problem))},
                                {"publishTo", s.publish_settings_to},
                                {"published", text_or_null(std::move(published))},
                                {"canAccept", refused}});
}

// The whole document, its members in the page's order; new ones go at the end.
Json state_at(const Controller& c, LocalTime now) {
  // One copy of the record serves the whole document, so its parts agree with each other.
  const std::shared_ptr<const Settings> record = c.settings.snapshot();
  const Settings& s = *record;
  const Date today = date_of(now);
  const bool has_sound = !resolve_audio_file(s.audio_file).empty();
  const std::string builtin = resolve_audio_file(std::nullopt);
  const std::vector<std::string> bad_sounds = unusable_sounds(s, c.audio, builtin);
  const std::vector<HolidayRange> upcoming =
      with_local_ranges(c.holidays.upcoming(s.extra_off_days, 500), local_ranges(s), today, 500);
  std::vector<RingEvent> today_log;
  std::vector<RingEvent> latest_log;
  std::string log_error;
  if (c.ring_log) {
    today_log = c.ring_log->on_date(today);
    latest_log = c.ring_log->latest(200);
    log_error = c.ring_log->write_error();
  }
  const std::string undo_what = c.settings.undo_what();
  const AwakeStatus awake = c.keep_awake ? c.keep_awake->status() : AwakeStatus{};
  const Language lang = s.language;
  std::string sync_label = c.sync.message(lang);
  if (sync_label.empty()) {
    const std::optional<LocalTime> stamp = c.holidays.updated_at();
    sync_label = stamp ? say(lang, "state.sync.done", {{"stamp", stamp_label(*stamp)}})
                       : say(lang, "state.sync.never");
  }
  std::string builtin_name = builtin.empty() ? std::string() : sound_name(builtin);
  for (const std::string& path : configured_sounds(s))
    if (sound_name(path) == builtin_name) builtin_name.clear();
  // A pause in force today: one kept past its date (a clock that may be a day ahead) is not.
  const bool paused = s.paused && paused_on(s, date_text(today));
  const AlertFacts facts{.today_log = today_log,
                         .log_error = log_error,
                         .clock = c.holidays.clock_reading(),
                         .awake = awake,
                         .awake_asked = s.keep_awake,
                         .not_saved = c.settings.save_failure().has_value(),
                         .load_problem = c.settings.load_problem(),
                         .left_out = c.settings.left_out(),
                         .bad_sounds = bad_sounds,
                         .builtin = builtin,
                         .publish_failure = publish_failure_text(s, c.follow, lang),
                         .service_device_error = c.delegation ? c.audio.error() : std::string(),
                         .vacations = vacations_alert(s, c.holidays, today)};

  Json doc = Json::object({
      {"audioName", file_display_name(s.audio_file, lang)},
      {"volume", round_half_even(s.volume * 100.0)},
      {"duration", s.duration_seconds},
      {"paused", paused},
      {"autostart", s.autostart},
      {"locked", s.schedule_locked},
      {"skipHolidays", s.skip_holidays},
      {"playing", c.audio.is_playing()},
      {"status", status_json(next_bell(s, c.holidays, now, has_sound), now, s,
                             [&](const std::string& name) {
                               return shown_day_off(name, s, upcoming, today, lang);
                             })},
      {"days", days_json(s)},
      {"holidays", holidays_json(s, upcoming, lang, school_choice(s))},
      {"syncLabel", std::move(sync_label)},
      {"version", APP_VERSION},
      {"eulaAccepted", s.eula_accepted},
      {"profiles", profiles_json(s)},
      {"specialDays", special_days_json(s, date_text(today))},
      {"undo", Json::object({{"available", !undo_what.empty()}, {"what", undo_what}})},
      {"syncDetail", c.sync.detail(lang)},
      {"today", today_json(s, c.holidays, today_log, today, now)},
      {"ringLog", ring_log_json(latest_log, lang, builtin_name)},
      {"alerts", state_alerts(facts, lang)},
      {"keepAwake", s.keep_awake},
      {"awake", awake_json(awake, lang)},
  });
  // Written only for another language than Hebrew, so a Hebrew page's document is as it was.
  if (s.language != Language::he) doc["language"] = language_code(s.language);
  add_follow(doc, s, c.follow, now);
  // The last date of a pause that ends by itself at the midnight after it; no key otherwise.
  if (paused && !s.paused_until.empty()) doc["pausedUntil"] = s.paused_until;
  // The school's calendar and its own vacation feed, for the settings tab's choices; no key for
  // the default calendar and the built-in address, so a Hebrew school's document is as it was.
  if (s.school_calendar != SCHOOL_CALENDARS[0]) doc["schoolCalendar"] = s.school_calendar;
  if (!s.vacation_feed_url.empty()) doc["vacationFeedUrl"] = s.vacation_feed_url;
  if (c.delegation) doc["service"] = service_json(s, c, now, has_sound);
  // What decides the year's estimate and the western church's Easter; each only when it is not
  // the default. The usual weekdays with lessons of the calendar's schools, when the week's
  // switches differ from them, for the page to offer once a calendar is chosen.
  if (s.school_level != SCHOOL_LEVELS[0]) doc["schoolLevel"] = s.school_level;
  if (s.jerusalem) doc["jerusalem"] = true;
  if (s.easter != EASTER_RECKONINGS[0]) doc["easter"] = s.easter;
  if (const auto offer = usual_week_offer(s)) {
    Json days = Json::array();
    for (size_t i = 0; i < DAY_KEYS.size(); ++i)
      if (offer->days[i]) days.push_back(DAY_KEYS[i]);
    doc["usualWeek"] = Json::object({{"days", std::move(days)}, {"text", offer->text}});
  }
  return doc;
}

}  // namespace

std::string file_display_name(const std::string& path, Language lang) {
  if (path.empty()) return say(lang, "state.sound.builtin");
  return sound_name(path);
}

Controller::StateKey Controller::state_key(LocalTime now) const {
  std::uint64_t changes =
      settings.generation() + holidays.generation() + audio.changes() + sync.changes();
  if (ring_log) changes += ring_log->changes();
  if (keep_awake) changes += keep_awake->changes();
  if (follow) changes += follow->changes() + follow->publisher().changes();
  if (delegation) changes += delegation->changes();
  return {std::chrono::floor<std::chrono::seconds>(now), changes};
}

std::shared_ptr<const std::string> Controller::ready_state_text() const {
  const StateKey key = state_key(seams_.clock());
  std::lock_guard<std::mutex> g(ready_lock_);
  return ready_text_ && ready_key_ == key ? ready_text_ : nullptr;
}

std::shared_ptr<const std::string> Controller::shared_state_text() const {
  if (auto text = ready_state_text()) return text;
  std::lock_guard<std::mutex> one_at_a_time(build_lock_);
  // The clock and the counters before the sources are read: a change that lands while the
  // text is written leaves it under the older key, so the next request writes it again.
  const LocalTime now = seams_.clock();
  const StateKey key = state_key(now);
  {
    std::lock_guard<std::mutex> g(ready_lock_);
    // Written meanwhile by the request this one waited for.
    if (ready_text_ && ready_key_ == key) return ready_text_;
  }
  auto text = std::make_shared<const std::string>(dump_json_compact(state_at(*this, now)));
  std::lock_guard<std::mutex> g(ready_lock_);
  ready_text_ = text;
  ready_key_ = key;
  return text;
}

std::string Controller::state_text() const { return *shared_state_text(); }

Json Controller::build_state() const { return state_at(*this, seams_.clock()); }

}  // namespace veltano
