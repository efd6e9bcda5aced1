// The state document: everything the control page shows, built afresh on every call.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>

#include "app/app.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/bells/scheduler.h"
#include "app/bells/timetable.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "app/ui/controller.h"
#include "app/ui/holiday_sync.h"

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
    out.push_back(Json::object({{"time", time_text(e.time)},
                                {"enabled", e.enabled},
                                {"label", e.label},
                                {"soundName", e.sound.empty() ? std::string() : file_display_name(e.sound)}}));
  return out;
}

// A local day off shows its own name when it was given one.
std::string summary_of(const HolidayRange& r, const Settings& s) {
  if (r.source == RangeSource::extra) {
    if (auto it = s.extra_off_day_names.find(date_text(r.start)); it != s.extra_off_day_names.end())
      return it->second;
  }
  return r.summary;
}

const char* outcome_text(RingOutcome o) {
  switch (o) {
    case RingOutcome::rang: return "rang";
    case RingOutcome::failed: return "failed";
    case RingOutcome::missed: return "missed";
    case RingOutcome::skipped: return "skipped";
  }
  return "";
}

// Today's bells as they went: the log's outcome for each, "upcoming" for the rest.
Json today_json(const Settings& s, const HolidayStore& holidays, const std::vector<RingEvent>& log,
                Date today) {
  Json out = Json::array();
  for (const TimeEntry& bell : times_on(s, today, holidays).bells) {
    const std::string planned = planned_text(today, bell.time.hour, bell.time.minute);
    std::string outcome = "upcoming";
    for (const RingEvent& e : log)
      if (e.kind == RingKind::scheduled && e.planned == planned) outcome = outcome_text(e.outcome);
    out.push_back(Json::object(
        {{"time", time_text(bell.time)}, {"label", bell.label}, {"outcome", std::move(outcome)}}));
  }
  return out;
}

// What the page must show at the top: bells of today that did not ring, and a log that cannot
// be written.
Json alerts_json(const std::vector<RingEvent>& today_log, const std::string& log_error,
                 const std::optional<HolidayStore::ClockReading>& clock) {
  Json out = Json::array();
  // A minute or more either way moves every bell; without a network nothing is claimed.
  if (clock && (clock->offset >= std::chrono::seconds(60) || clock->offset <= std::chrono::seconds(-60))) {
    const bool ahead = clock->offset < std::chrono::seconds(0);
    const long long minutes = (std::llabs(clock->offset.count()) + 30) / 60;
    out.push_back(Json::object(
        {{"kind", "clock"},
         {"text", std::string("שעון המחשב ") + (ahead ? "מקדים" : "מאחר") + " ב-" +
                      std::to_string(minutes) + " דקות: הצלצולים יישמעו " +
                      (ahead ? "מוקדם" : "באיחור") + ". כוונו את השעון ב-Windows."}}));
  }
  for (const RingEvent& e : today_log) {
    if (e.kind != RingKind::scheduled || !e.planned) continue;
    const std::string time = e.planned->substr(11);
    if (e.outcome == RingOutcome::missed)
      out.push_back(Json::object(
          {{"kind", "missed"}, {"text", "הצלצול של " + time + " לא נשמע: " + e.detail}}));
    if (e.outcome == RingOutcome::failed)
      out.push_back(Json::object(
          {{"kind", "failed"}, {"text", "הצלצול של " + time + " נכשל: " + e.detail}}));
  }
  if (!log_error.empty())
    out.push_back(Json::object(
        {{"kind", "log"}, {"text", "לא ניתן לכתוב ביומן הצלצולים: " + log_error}}));
  return out;
}

Json status_of(const NextBellInfo& info, LocalTime now) {
  Json status = Json::object({{"kicker", "הצלצול הבא"},
                              {"day", ""},
                              {"time", "--:--"},
                              {"eta", ""},
                              {"warn", false},
                              {"muted", false}});
  switch (info.kind) {
    case NextBellKind::paused:
      status["kicker"] = "מצב";
      status["time"] = "מושהה";
      status["eta"] = "הצלצולים מושהים";
      status["warn"] = true;
      break;
    case NextBellKind::no_audio:
      status["eta"] = "בחרו קובץ שיר";
      status["muted"] = true;
      break;
    case NextBellKind::holiday:
      status["kicker"] = "היום חופשה";
      status["time"] = info.name.empty() ? std::string("חופשה") : info.name;
      status["eta"] = "אין צלצולים היום";
      status["warn"] = true;
      break;
    case NextBellKind::empty:
      status["eta"] = "אין צלצולים בלוח השבועי";
      status["muted"] = true;
      break;
    case NextBellKind::bell: {
      const auto bell_day = std::chrono::floor<std::chrono::days>(info.when);
      const auto today = std::chrono::floor<std::chrono::days>(now);
      std::string day = "יום " + std::string(DAY_LABELS[static_cast<size_t>(info.day)]);
      if (bell_day == today) day = "היום";
      if (bell_day == today + std::chrono::days(1)) day = "מחר";
      // Two spaces, a middle dot and two spaces between today's day off and the bell's day.
      if (info.today_holiday) day = "היום חופשה: " + *info.today_holiday + "  \xC2\xB7  " + day;
      status["day"] = day;
      status["time"] = time_text(info.time);
      status["eta"] = format_delta(info.when, now);
      break;
    }
  }
  status["label"] = info.label;
  status["profileName"] = info.profile_name;
  return status;
}

}  // namespace

std::string file_display_name(const std::string& path) {
  if (path.empty()) return "צלצול מובנה (ברירת מחדל)";
  return sound_name(path);
}

Json Controller::build_state() const {
  // One copy of the record serves the whole document, so its parts agree with each other.
  const Settings s = settings.settings();
  const LocalTime now = seams_.clock();
  const bool has_sound = !resolve_audio_file(s.audio_file).empty();
  Json status = status_of(next_bell(s, holidays, now, has_sound), now);

  std::set<std::string> ignored(s.ignored_holidays.begin(), s.ignored_holidays.end());
  Json holiday_list = Json::array();
  for (const HolidayRange& r : holidays.upcoming(s.extra_off_days, 500)) {
    std::string span = dotted_date(r.start);
    if (r.start != r.end) span += " \xE2\x80\x93 " + dotted_date(r.end);
    std::string id = r.key();
    bool is_ignored = ignored.count(id) != 0;
    holiday_list.push_back(Json::object({{"id", std::move(id)},
                                         {"summary", summary_of(r, s)},
                                         {"span", std::move(span)},
                                         {"local", r.source == RangeSource::extra},
                                         {"date", date_text(r.start)},
                                         {"ignored", is_ignored},
                                         {"computed", r.source == RangeSource::computed}}));
  }

  Json days = Json::array();
  for (size_t i = 0; i < DAY_KEYS.size(); ++i) {
    const DaySchedule& day = s.week[i];
    days.push_back(Json::object({{"key", DAY_KEYS[i]},
                                 {"label", DAY_LABELS[i]},
                                 {"enabled", day.enabled},
                                 {"times", times_json(day.times)}}));
  }

  Json profiles = Json::array();
  for (const Profile& p : s.profiles)
    profiles.push_back(
        Json::object({{"id", p.id}, {"name", p.name}, {"times", times_json(p.times)}}));

  // The overrides are kept by date text, so they come in date order.
  Json special_days = Json::array();
  const std::string today = date_text(date_of(now));
  for (auto it = s.date_overrides.lower_bound(today);
       it != s.date_overrides.end() && special_days.size() < 500; ++it) {
    const Profile* p = s.profile(it->second);
    std::string span = it->first.substr(8, 2) + "." + it->first.substr(5, 2) + "." + it->first.substr(0, 4);
    special_days.push_back(Json::object({{"date", it->first},
                                         {"span", std::move(span)},
                                         {"profile", it->second},
                                         {"profileName", p ? p->name : std::string()}}));
  }

  const std::string undo_what = settings.undo_what();
  std::vector<RingEvent> today_log;
  Json ring_log_json = Json::array();
  std::string log_error;
  if (ring_log) {
    today_log = ring_log->on_date(date_of(now));
    for (const RingEvent& e : ring_log->latest(200)) ring_log_json.push_back(e);
    log_error = ring_log->write_error();
  }
  std::string sync_label = sync.message();
  if (sync_label.empty()) sync_label = "עודכן לאחרונה ב-" + holidays.updated_label();

  return Json::object({{"audioName", file_display_name(s.audio_file)},
                       {"volume", round_half_even(s.volume * 100.0)},
                       {"duration", s.duration_seconds},
                       {"paused", s.paused},
                       {"autostart", s.autostart},
                       {"locked", s.schedule_locked},
                       {"skipHolidays", s.skip_holidays},
                       {"playing", audio.is_playing()},
                       {"status", std::move(status)},
                       {"days", std::move(days)},
                       {"holidays", std::move(holiday_list)},
                       {"syncLabel", std::move(sync_label)},
                       {"version", std::string(APP_VERSION)},
                       {"eulaAccepted", s.eula_accepted},
                       {"profiles", std::move(profiles)},
                       {"specialDays", std::move(special_days)},
                       {"undo", Json::object({{"available", !undo_what.empty()}, {"what", undo_what}})},
                       {"syncDetail", sync.detail()},
                       {"today", today_json(s, holidays, today_log, date_of(now))},
                       {"ringLog", std::move(ring_log_json)},
                       {"alerts", alerts_json(today_log, log_error, holidays.clock_reading())}});
}

}  // namespace veltano
