// The alerts of the state document: what went wrong that the person at the page must see.
#include "app/ui/alerts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/bells/player.h"
#include "app/services/follow.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

Json alert(const char* kind, std::string text) {
  return Json::object({{"kind", kind}, {"text", std::move(text)}});
}

// The settings file as loading found it: what was wrong, where it was put, what runs now.
std::string load_problem_text(const LoadProblem& p, Language lang) {
  return say(lang, "state.alert.config",
             {{"problem", say(lang, p.unreadable ? "state.alert.config_unreadable"
                                                 : "state.alert.config_damaged")},
              {"file", path_to_utf8(p.kept_as.filename())},
              {"runs", say(lang, p.from_last_good ? "state.alert.config_last_good"
                                                  : "state.alert.config_defaults")}});
}

// The entries loading left out of the settings file, and where the file was kept as it was.
std::string left_out_text(const LeftOut& left, Language lang) {
  return say(
      lang, "state.alert.unread",
      {{"entries", unread_entries_text(lang, left.entries)},
       {"kept", left.kept_as.empty() ? say(lang, "state.alert.unread_not_kept")
                                     : say(lang, "state.alert.unread_kept",
                                           {{"file", path_to_utf8(left.kept_as.filename())}})}});
}

// A sound file that the player found it cannot play, said where the page shows alerts.
std::string unusable_sound_text(const std::string& path, bool builtin, Language lang) {
  if (builtin) return say(lang, "state.alert.sound_builtin");
  return say(lang, "state.alert.sound_file", {{"name", sound_name(path)}});
}

// Today's bells of one outcome that did not ring: one alert for all of them, so that a morning
// the program did not run is one line to read and one to close, not one per bell.
struct BellGroup {
  const char* kind;
  const char* one_key;
  const char* morning_key;
  const char* day_key;
  std::vector<std::string> times;
  std::vector<std::string> reasons;  // each once, in the order they came
};

Json bell_group_alert(const BellGroup& g, Language lang) {
  std::string text;
  if (g.times.size() == 1) {
    text = say(lang, g.one_key, {{"time", g.times[0]}, {"reason", g.reasons[0]}});
  } else {
    std::string times, reasons;
    for (const std::string& t : g.times)
      times += (times.empty() ? "" : say(lang, "state.alert.times_separator")) + t;
    for (const std::string& r : g.reasons)
      reasons += (reasons.empty() ? "" : say(lang, "state.alert.reasons_separator")) + r;
    // "הבוקר" only when every bell of it was before noon: the text stays the same all day, so
    // an alert closed in the morning stays closed.
    const bool morning = std::all_of(g.times.begin(), g.times.end(),
                                     [](const std::string& t) { return t < "12:00"; });
    text =
        say_count(lang, morning ? g.morning_key : g.day_key, static_cast<long long>(g.times.size()),
                  {{"times", times}, {"reason", reasons}});
  }
  Json out = alert(g.kind, std::move(text));
  out["times"] = g.times;
  return out;
}

}  // namespace

Json state_alerts(const AlertFacts& f, Language lang) {
  Json out = Json::array();
  // A minute or more either way moves every bell; without a network nothing is claimed.
  if (f.clock && (f.clock->offset >= std::chrono::seconds(60) ||
                  f.clock->offset <= std::chrono::seconds(-60))) {
    const bool ahead = f.clock->offset < std::chrono::seconds(0);
    const long long minutes = (std::llabs(f.clock->offset.count()) + 30) / 60;
    out.push_back(alert(
        "clock",
        say_count(lang, ahead ? "state.alert.clock_ahead" : "state.alert.clock_behind", minutes)));
  }
  BellGroup groups[] = {
      {"missed",
       "state.alert.missed_one",
       "state.alert.missed_morning",
       "state.alert.missed_today",
       {},
       {}},
      {"failed",
       "state.alert.failed_one",
       "state.alert.failed_morning",
       "state.alert.failed_today",
       {},
       {}},
  };
  std::vector<const BellGroup*> order;  // the groups as their first bell came in the log
  for (const RingEvent& e : f.today_log) {
    if (e.kind != RingKind::scheduled || !e.planned) continue;
    BellGroup* g = e.outcome == RingOutcome::missed   ? &groups[0]
                   : e.outcome == RingOutcome::failed ? &groups[1]
                                                      : nullptr;
    if (!g) continue;
    if (g->times.empty()) order.push_back(g);
    g->times.push_back(e.planned->substr(11));
    std::string reason = ring_detail_text(lang, e.detail);
    if (std::find(g->reasons.begin(), g->reasons.end(), reason) == g->reasons.end())
      g->reasons.push_back(std::move(reason));
  }
  for (const BellGroup* g : order) out.push_back(bell_group_alert(*g, lang));
  if (!f.log_error.empty())
    out.push_back(alert("log", say(lang, "state.alert.log", {{"reason", f.log_error}})));
  // Only while the switch is on: turning it off ends the alert at once, not at the next look.
  // A refusal that is no matter for the office (the Linux inhibitor's) raises none.
  if (f.awake_asked && !f.awake.failure.empty() && f.awake.failure_for_office) {
    Json a = alert("awake", awake_note(f.awake, lang));
    a["detail"] = awake_detail(f.awake);
    out.push_back(std::move(a));
  }
  if (f.not_saved) out.push_back(alert("save", say(lang, "state.alert.not_saved")));
  if (f.load_problem) out.push_back(alert("config", load_problem_text(*f.load_problem, lang)));
  for (const std::string& path : f.bad_sounds)
    out.push_back(alert("sound", unusable_sound_text(path, path == f.builtin, lang)));
  if (!f.publish_failure.empty()) out.push_back(alert("publish", f.publish_failure));
  if (f.left_out) out.push_back(alert("unread", left_out_text(*f.left_out, lang)));
  if (!f.service_device_error.empty())
    out.push_back(alert("device", say(lang, "state.alert.service_no_device",
                                      {{"reason", f.service_device_error}})));
  // Its button adds the year's estimated vacations.
  if (f.vacations) {
    Json a = alert("vacations", f.vacations->text);
    a["action"] = "add_estimated_vacations";
    a["actionLabel"] = f.vacations->action;
    out.push_back(std::move(a));
  }
  return out;
}

std::vector<std::string> unusable_sounds(const Settings& s, const AudioPlayer& audio,
                                         const std::string& builtin) {
  std::vector<std::string> out;
  for (const std::string& path : configured_sounds(s))
    if (audio.found_unusable(path)) out.push_back(path);
  if (trimmed(s.audio_file).empty() && !builtin.empty() && audio.found_unusable(builtin))
    out.push_back(builtin);
  return out;
}

std::string publish_failure_text(const Settings& s, const FollowService* follow, Language lang) {
  if (!follow || s.publish_settings_to.empty()) return {};
  const PublishStatus st = follow->publisher().status();
  if (st.fault == PublishFault::none || st.failed_to != s.publish_settings_to) return {};
  const char* reason = st.fault == PublishFault::not_settings ? "follow.publish_reason.not_settings"
                       : st.fault == PublishFault::not_saved  ? "follow.publish_reason.not_saved"
                       : st.fault == PublishFault::followed   ? "follow.publish_reason.followed"
                                                              : "follow.publish_reason.unwritable";
  return say(lang, "follow.alert.publish_failed",
             {{"path", s.publish_settings_to}, {"reason", say(lang, reason)}});
}

}  // namespace veltano
