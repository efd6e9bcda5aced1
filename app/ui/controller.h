// The controller: the state document the page shows and the actions it posts, over the stores,
// the player and the holiday synchronisation.
//
// Threads: state_text, build_state, handle_action, ring_now and set_paused may be called from any
// thread (the control server's requests call them); the seams say where they run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/messages.h"

namespace veltano {

class AudioPlayer;
class RingLog;
class HolidayStore;
class HolidaySync;
class KeepAwake;
class FollowService;
class BellDelegation;
class SettingsStore;
struct Settings;

struct ControllerSeams {
  Clock clock;                              // "now" of the state document; local_now when empty
  std::function<void(bool)> set_autostart;  // the registry change; set_autostart when empty
  // The file dialog: the chosen path, "" when cancelled, none when it did not answer in time.
  std::function<std::optional<std::string>()> pick_audio_file;
};

// What the controller reaches beyond its stores, given whole at construction: the control
// server answers from its start, so nothing may be wired in later.
struct ControllerLinks {
  // Where manual rings and tests are logged, and what the page's log and alerts read; none
  // shows an empty log.
  RingLog* ring_log = nullptr;
  // What the page's `awake` and its alert read; none shows nothing held. Only read once a
  // request comes, so it may point at an object still being built.
  const KeepAwake* keep_awake = nullptr;
  // Called after every change of the pause setting, on the caller's thread; may be empty.
  std::function<void()> on_pause_changed;
  // What the page's `follow` reads and the follow actions wake; none: following is not offered
  // (set_follow still stores the path, and nothing reads it).
  FollowService* follow = nullptr;
  // Called after an action or a restore changed the language (the tray's words follow it), on
  // the caller's thread; may be empty.
  std::function<void()> on_language_changed;
  // The computer's service only: the bells it hands to the users' trays. The state then ends
  // with `service` (the next bell's moment and the bell on offer) and the op bell_taken is
  // answered; none: a per-user copy, whose document and ops are as they were.
  BellDelegation* delegation = nullptr;
};

class Controller {
 public:
  Controller(SettingsStore& settings, HolidayStore& holidays, AudioPlayer& audio, HolidaySync& sync,
             ControllerSeams seams, ControllerLinks links = {});

  // The state document from one copy of the settings: as its one-line JSON text (exactly
  // dump_json_compact of build_state()), and as a value, built afresh.
  // The text is kept ready: it is written again only when the whole second of the clock has
  // moved on or one of its sources has changed since (their change counters), so every poll of
  // one second shares one text, and a change shows in the very next one.
  std::string state_text() const;
  std::shared_ptr<const std::string> shared_state_text() const;
  // The text kept ready when it is still current, else none; never writes it, and waits on
  // nothing but a lock held to copy a pointer (for the server's I/O thread).
  std::shared_ptr<const std::string> ready_state_text() const;
  Json build_state() const;
  // The action reply for an action request (a JSON object). A field missing or of another kind
  // than the operation reads (action_fields.h), and a change the settings file could not take,
  // are refused in the reply with nothing changed (for the latter the state's alert says so
  // until a save works); throws only when the dialog fails.
  Json handle_action(const Json& request);

  // The settings file as it stands on disk, and the name a backup of it gets
  // ("merovin-settings-2024-09-02.json").
  std::pair<std::string, std::string> export_settings() const;
  // A restore from a backup: an action reply. A document that is no settings document
  // (is_settings_document), one with timetable entries that cannot be read (named in the
  // reply), or one the settings file could not take, is refused with nothing changed; otherwise
  // it replaces the
  // settings (one undo step; see SettingsStore).
  Json import_settings(const Json& document);

  // Rings at once with the configured sound, duration and volume, and waits (bounded) for the
  // device to start it; the player's text or absent. A chosen file that cannot be played rings
  // the built-in bell: `notice`, when given, then gets the player's note saying so. Logged as a
  // manual ring, or as a test.
  std::optional<std::string> ring_now(bool test = false,
                                      std::optional<std::string>* notice = nullptr);
  // Stores the setting (the file is rewritten even when unchanged), then on_pause_changed. A
  // pause until the end of the day ends by itself at the next midnight; any other pause, and
  // resuming, clear that end.
  void set_paused(bool paused, bool until_end_of_day = false);
  const std::function<void()> on_pause_changed;
  const std::function<void()> on_language_changed;

  // The seams, for the actions: the dialog's answer and the registry change.
  std::optional<std::string> pick_audio_file();
  void apply_autostart(bool on);
  // Today by the controller's clock, as dddd-dd-dd.
  std::string today_text() const;

  SettingsStore& settings;
  HolidayStore& holidays;
  AudioPlayer& audio;
  HolidaySync& sync;
  // As the links gave them (see ControllerLinks).
  RingLog* const ring_log;
  const KeepAwake* const keep_awake;
  FollowService* const follow;
  BellDelegation* const delegation;

 private:
  // on_language_changed when the language is no longer `before`.
  void words_maybe_changed(Language before);
  // What the text kept ready was written for: the whole second of the clock, and the sum of
  // the sources' change counters read before it was written (each only grows).
  struct StateKey {
    LocalTime second{};
    std::uint64_t changes = 0;
    bool operator==(const StateKey&) const = default;
  };
  StateKey state_key(LocalTime now) const;

  ControllerSeams seams_;
  mutable std::mutex build_lock_;  // one writing of the text at a time
  mutable std::mutex ready_lock_;  // held only to copy or replace the two below
  mutable std::shared_ptr<const std::string> ready_text_;
  mutable StateKey ready_key_;
};

// Every sound file the settings name: the general one and each bell's own, once each, in that
// order.
std::vector<std::string> configured_sounds(const Settings& s);

// The text shown for the configured sound: the default bell's text for "", else the path's last
// component ('/' and '\' both separate, trailing separators ignored).
std::string file_display_name(const std::string& path, Language lang = Language::he);

}  // namespace veltano
