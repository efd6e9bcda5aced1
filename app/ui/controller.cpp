// The controller's own members: construction with its seams, ringing now, the pause, an action's
// request and its reply, and the settings file's backup and restore. The action table is in
// actions.cpp (its handlers in the *_actions.cpp files), the state document in state_document.cpp.
#include "app/ui/controller.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/desktop/autostart.h"
#include "app/settings/store.h"
#include "app/ui/action_reply.h"
#include "app/ui/actions.h"

namespace veltano {

Controller::Controller(SettingsStore& settings_store, HolidayStore& holiday_store,
                       AudioPlayer& player, HolidaySync& holiday_sync, ControllerSeams seams,
                       ControllerLinks links)
    : on_pause_changed(std::move(links.on_pause_changed)),
      on_language_changed(std::move(links.on_language_changed)),
      settings(settings_store),
      holidays(holiday_store),
      audio(player),
      sync(holiday_sync),
      ring_log(links.ring_log),
      keep_awake(links.keep_awake),
      follow(links.follow),
      delegation(links.delegation),
      seams_(std::move(seams)) {
  if (!seams_.clock) seams_.clock = [] { return local_now(); };
  if (!seams_.set_autostart) seams_.set_autostart = [](bool on) { set_autostart(on); };
  if (!seams_.pick_audio_file) seams_.pick_audio_file = [] { return std::optional<std::string>(); };
}

std::vector<std::string> configured_sounds(const Settings& s) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& path) {
    if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  add(trimmed(s.audio_file));
  for (const DaySchedule& day : s.week)
    for (const TimeEntry& e : day.times) add(e.sound);
  for (const Profile& p : s.profiles)
    for (const TimeEntry& e : p.times) add(e.sound);
  return out;
}

std::optional<std::string> Controller::ring_now(bool test, std::optional<std::string>* notice) {
  const Settings s = settings.settings();
  // The chosen file as set, even when it is gone: the player then rings the built-in bell and
  // says so, where resolve_audio_file would swap it silently.
  std::string path = trimmed(s.audio_file);
  if (path.empty()) path = resolve_audio_file(s.audio_file);
  // Waited for (bounded), so that the answer and the log tell what the device did.
  const AudioPlayer::Started r = audio.play_and_wait(path, s.duration_seconds, s.volume);
  if (notice) *notice = r.note;
  if (ring_log) {
    RingEvent e;
    e.at = seams_.clock();
    e.kind = test ? RingKind::test : RingKind::manual;
    e.outcome = r.error ? RingOutcome::failed : RingOutcome::rang;
    e.detail = r.error ? *r.error : r.note.value_or("");
    e.sound = sound_name(path);
    ring_log->append(e);
  }
  return r.error;
}

std::optional<std::string> Controller::pick_audio_file() { return seams_.pick_audio_file(); }

std::string Controller::today_text() const { return date_text(date_of(seams_.clock())); }

void Controller::apply_autostart(bool on) { seams_.set_autostart(on); }

void Controller::words_maybe_changed(Language before) {
  if (on_language_changed && settings.settings().language != before) on_language_changed();
}

void Controller::set_paused(bool paused, bool until_end_of_day) {
  // The pause's last date is today by the controller's clock: the scheduler ends it at the
  // midnight after, or a start once its day is over for good (pause_over_for_good).
  settings.set_paused(paused, paused && until_end_of_day ? today_text() : std::string());
  if (on_pause_changed) on_pause_changed();
}

Json Controller::handle_action(const Json& request) {
  const Language before = settings.settings().language;
  Outcome outcome;
  try {
    outcome = carry_out_action(*this, request, before);
  } catch (const SettingsNotSaved&) {
    // A full or read-only disk is no fault of the request: the page is told in its words, and
    // the state's alert stays until a save works.
    outcome = Outcome::refused(say(before, "actions.not_saved"));
  }
  words_maybe_changed(before);

  return reply_of(outcome, build_state());
}

std::pair<std::string, std::string> Controller::export_settings() const {
  return {read_file(settings.path, SETTINGS_FILE_MAX_BYTES),
          "merovin-settings-" + today_text() + ".json"};
}

Json Controller::import_settings(const Json& document) {
  Outcome outcome;
  const Language before = settings.settings().language;
  // A document that holds nothing the settings know (any JSON the page was handed) would reset
  // every setting to its default.
  const UnreadEntries unread = unread_entries(document);
  if (!is_settings_document(document)) {
    outcome = Outcome::refused(say(before, "actions.not_a_backup"));
  } else if (unread.count > 0) {
    // Whole or not at all: a backup whose bells would be dropped in silence is no backup to
    // restore, and the settings in use stay as they are.
    outcome = Outcome::refused(
        say(before, "actions.restore_unread", {{"entries", unread_entries_text(before, unread)}}));
  } else {
    try {
      settings.import_settings(document, say(before, "actions.restored"));
      // In the restored language, which the page shows from this reply on.
      outcome = Outcome::told(say(settings.settings().language, "actions.restored"));
      // The restored sounds may be ones this computer cannot play; a device that does not
      // answer in time leaves the rest to be looked at without waiting.
      std::chrono::milliseconds bound = START_WAIT;
      for (const std::string& path : configured_sounds(settings.settings()))
        if (!audio.check(path, bound)) bound = std::chrono::milliseconds(0);
    } catch (const SettingsNotSaved&) {
      outcome = Outcome::refused(say(before, "actions.not_saved"));
    }
  }
  words_maybe_changed(before);
  return reply_of(outcome, build_state());
}

Json reply_of(const Outcome& outcome, Json state) {
  Json reply = Json::object();
  reply["ok"] = !outcome.error.has_value();
  reply["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  reply["state"] = std::move(state);
  reply["notice"] = outcome.notice ? Json(*outcome.notice) : Json(nullptr);
  return reply;
}

}  // namespace veltano
