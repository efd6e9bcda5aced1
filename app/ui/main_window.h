// The controller that ties the control interface together: the hidden window and its loop, the
// control server, the browser window, and the operations that the tray and the page ask for.
//
// Its facets live in separate files: main_window.cpp (constructor, ring, pause, sync, quit and
// the loop's members), state.cpp (build_state), actions.cpp (handle_action), control_server.cpp
// (the server), browser_window*.cpp (the control window).
//
// Threads: construct, mainloop, quit_app, _show_now, _launch_browser, _stop_browser and the
// timers belong to the main thread. build_state, handle_action, ring_now, set_paused,
// _sync_holidays, after and show_window may be called from any thread (the server's request
// threads call them). _call_tk must not be called on the main thread.
// The destructor stops the server and waits for its request threads and for running sync
// workers, so tests end clean; the program ends its process instead of destroying it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/ui/event_loop.h"

namespace veltano {

class AudioPlayer;
class Config;
class HolidayStore;
class ControlServer;
class BrowserProcess;
struct Handler;

// The only address the control server listens on, and the first of its twelve ports.
inline constexpr std::string_view UI_HOST = "127.0.0.1";
inline constexpr int UI_PORT = 47352;

// Seams for tests. Every member left at its default means the real thing.
struct MainWindowSeams {
  Clock clock;                                   // "now" of build_state; local_now when empty
  std::function<bool()> sync;                    // the workers' sync; holidays.sync() when empty
  std::function<void(bool)> set_autostart;       // the registry change; set_autostart when empty
  std::function<std::string()> pick_audio_file;  // the dialog, run on the main thread
  double pick_timeout_s = 180.0;                 // how long pick_file waits for the dialog
  bool arm_timers = true;                        // show, first sync, daily sync
  int first_port = UI_PORT;                      // 0 lets the system choose (tests)
  std::optional<std::filesystem::path> resource_root;  // holds web/ and assets/
  std::chrono::milliseconds request_timeout{30000};    // per connection of the server
};

class MainWindow {
 public:
  // Main thread. Sets up the hidden window, the player's hook, the server (throws
  // "לא נמצא פורט פנוי לממשק" when none of the twelve ports is free) and the three timers.
  MainWindow(Config& config, HolidayStore& holidays, AudioPlayer& audio,
             MainWindowSeams seams = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Config& config;
  HolidayStore& holidays;
  AudioPlayer& audio;
  // Called after every change of the pause setting through set_paused, on the caller's thread.
  // Set once by start-up before anything can call set_paused.
  std::function<void()> on_pause_changed;

  // The loop (delegating to `_root`).
  void after(double delay_ms, std::function<void()> fn);
  // Returns once quit_app has destroyed the window; true when an interrupt ended it instead.
  bool mainloop();
  // Ends mainloop from any thread (the console break); start-up then shuts down.
  void interrupt();
  template <class T>
  std::optional<T> _call_tk(std::function<T()> fn, double timeout_s = 180.0) {
    return _root->call<T>(std::move(fn), timeout_s);
  }
  std::string _pick_audio_file();

  // The control page's address: http://127.0.0.1:<port>/
  std::string url() const;
  // Rings at once with the configured sound, duration and volume; the player's text or absent.
  std::optional<std::string> ring_now();
  // Stores the setting (the file is rewritten even when unchanged), then on_pause_changed.
  void set_paused(bool paused);
  // Main thread: ends the browser it started, stops the server on "ui-shutdown" and destroys
  // the window, so mainloop returns.
  void quit_app();
  // Any thread: sets the in-progress text and starts a "holiday-sync" worker; returns at once.
  void _sync_holidays();
  // Main thread, by its timer: a sync and the timer again, unless closing.
  void _daily_sync();
  // The synchronisation status line (empty until the first sync starts).
  std::string sync_message() const;
  // Blocks until no sync worker runs (the destructor's wait; tests use it too).
  void _wait_for_sync_workers();
  bool closing() const { return _closing; }

  // The state document, built afresh.
  Json build_state() const;
  // The action reply for an action request (a JSON object); throws when a field cannot be
  // converted, the settings file cannot be written or the dialog fails.
  Json handle_action(const Json& request);

  // The first port from `first` to `first` + 11 that binds on UI_HOST; throws
  // std::runtime_error("לא נמצא פורט פנוי לממשק") when none does.
  static int _pick_free_port(int first);
  void _start_server();
  Handler _make_handler();
  int port() const { return _port; }

  // The control window.
  void show_window();  // any thread: posts _show_now
  void _show_now();
  void _launch_browser();
  void _stop_browser();
  // Whether the browser this instance started last still runs, and that process (for tests).
  bool browser_running() const;
  BrowserProcess* browser() const { return _browser.get(); }

 private:
  void _sync_worker();
  void _set_sync_message(std::string text);
  std::filesystem::path _resource(std::string_view folder) const;

  MainWindowSeams _seams;
  std::atomic<bool> _closing{false};
  mutable std::mutex _sync_message_lock;  // guards _sync_message only, for one read or write
  std::string _sync_message;
  std::unique_ptr<BrowserProcess> _browser;
  std::shared_ptr<ControlServer> _server;
  int _port = UI_PORT;
  std::unique_ptr<EventLoop> _root;

  std::mutex _sync_run_lock;  // one worker inside sync at a time
  std::mutex _workers_lock;
  std::condition_variable _workers_done;
  int _workers = 0;
  std::thread _shutdown_thread;
};

// The text shown for the configured sound: the default bell's text for "", else the path's last
// component ('/' and '\' both separate, trailing separators ignored).
std::string _file_display_name(const std::string& path);

}  // namespace veltano
