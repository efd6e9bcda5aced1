// The controller: the state document the page shows and the actions it posts, over the stores,
// the player and the holiday synchronisation.
//
// Threads: state_text, build_state, handle_action, ring_now and set_paused may be called from any
// thread (the control server's requests call them); the seams say where they run.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/base/clock.h"
#include "app/base/json.h"

namespace veltano {

class AudioPlayer;
class RingLog;
class HolidayStore;
class HolidaySync;
class KeepAwake;
class SettingsStore;

struct ControllerSeams {
  Clock clock;                              // "now" of the state document; local_now when empty
  std::function<void(bool)> set_autostart;  // the registry change; set_autostart when empty
  // The file dialog: the chosen path, "" when cancelled, none when it did not answer in time.
  std::function<std::optional<std::string>()> pick_audio_file;
};

class Controller {
 public:
  Controller(SettingsStore& settings, HolidayStore& holidays, AudioPlayer& audio, HolidaySync& sync,
             ControllerSeams seams);

  // The state document, built afresh from one copy of the settings: as its one-line JSON text
  // (exactly dump_json_compact of build_state()), and as a value.
  std::string state_text() const;
  Json build_state() const;
  // The action reply for an action request (a JSON object). A change the settings file could
  // not take is refused in the reply (nothing changed; the state's alert says so until a save
  // works); throws when a field cannot be converted or the dialog fails.
  Json handle_action(const Json& request);

  // The settings file as it stands on disk, and the name a backup of it gets
  // ("merovin-settings-2024-09-02.json").
  std::pair<std::string, std::string> export_settings() const;
  // A restore from a backup: an action reply. A document that is not an object, or one the
  // settings file could not take, is refused with nothing changed; otherwise it replaces the
  // settings (one undo step; see SettingsStore).
  Json import_settings(const Json& document);

  // Rings at once with the configured sound, duration and volume; the player's text or absent.
  // Logged as a manual ring, or as a test.
  std::optional<std::string> ring_now(bool test = false);
  // Stores the setting (the file is rewritten even when unchanged), then on_pause_changed.
  void set_paused(bool paused);
  // Called after every change of the pause setting, on the caller's thread. Set once by
  // start-up before anything can call set_paused.
  std::function<void()> on_pause_changed;

  // The seams, for the actions: the dialog's answer and the registry change.
  std::optional<std::string> pick_audio_file();
  void apply_autostart(bool on);
  // Today by the controller's clock, as dddd-dd-dd.
  std::string today_text() const;

  SettingsStore& settings;
  HolidayStore& holidays;
  AudioPlayer& audio;
  HolidaySync& sync;
  // Where manual rings and tests are logged, and what the page's log and alerts read. Set once
  // by start-up before the server answers; none shows an empty log.
  RingLog* ring_log = nullptr;
  // What the page's `awake` and its alert read. Set once by the main window before the server
  // answers; none shows nothing held.
  const KeepAwake* keep_awake = nullptr;

 private:
  ControllerSeams seams_;
};

// The text shown for the configured sound: the default bell's text for "", else the path's last
// component ('/' and '\' both separate, trailing separators ignored).
std::string file_display_name(const std::string& path);

}  // namespace veltano
