// The control interface put together: the main-thread loop with its hidden window, the control
// server, the holiday synchronisation, the controller, the browser window and the timers.
//
// Threads: construct, run, quit_app and the timers belong to the main thread; show_window,
// post_after and interrupt may be called from any thread. The destructor stops the server and
// waits for its requests and for running sync workers, so tests end clean.
//
// Folder app/ui/: the controller (state document, actions), the browser window, the event loop,
// the control server and its routes, and this window. It may use every folder below it,
// services/ included; nothing below includes ui/.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/base/clock.h"
#include "app/services/holiday_sync.h"
#include "app/services/keep_awake.h"
#include "app/ui/browser_window.h"
#include "app/ui/controller.h"
#include "app/ui/event_loop.h"
#include "app/ui/peer_policy.h"

namespace veltano {

class AudioPlayer;
class HolidayStore;
class SettingsStore;
class ControlServer;
class RingLog;
class FollowService;
struct Handler;

// The only address the control server listens on, and the first of its twelve ports.
inline constexpr std::string_view UI_HOST = "127.0.0.1";
inline constexpr int UI_PORT = 47352;

// Seams for tests. Every member left at its default means the real thing.
struct MainWindowSeams {
  Clock clock;                                   // "now" of the state document
  std::function<bool()> sync;                    // the workers' sync; holidays.sync() when empty
  std::function<void(bool)> set_autostart;       // the registry change; set_autostart when empty
  std::function<std::string()> pick_audio_file;  // the dialog, run on the main thread
  std::chrono::milliseconds pick_timeout = std::chrono::minutes(3);  // the wait for the dialog
  bool arm_timers = true;                                            // show, first sync, daily sync
  bool show_at_start = true;  // false: a start at log-on, the show timer is not armed
  int first_port = UI_PORT;   // 0 lets the system choose (tests)
  std::optional<std::filesystem::path> resource_root;        // holds web/ and assets/
  std::chrono::milliseconds request_timeout{30000};          // per connection of the server
  std::function<std::unique_ptr<PowerCalls>()> power_calls;  // the system's when empty
  // Who may do what on the control server; none: the per-user rule (OwnUserPolicy).
  std::shared_ptr<const PeerPolicy> peer_policy;
};

// What the window's controller is wired to beyond the stores and the player. Given at
// construction, since the server the constructor starts answers at once.
struct MainWindowLinks {
  RingLog* ring_log = nullptr;  // none: manual rings go unlogged and the page's log is empty
  // After every change of the pause setting (the tray's menu), on the caller's thread: the
  // main thread or a request thread. The window looks at the waking hours again itself.
  std::function<void()> on_pause_changed;
  FollowService* follow = nullptr;  // see ControllerLinks
  // After an action or a restore changed the language (the tray's words), on the same threads.
  std::function<void()> on_language_changed;
  BellDelegation* delegation = nullptr;  // see ControllerLinks
};

class MainWindow {
 public:
  // Main thread. Sets up the hidden window, the controller with its links, then the server
  // (throws "לא נמצא פורט פנוי לממשק" when none of the twelve ports is free) and the timers
  // (show, syncs, keep awake). Nothing is wired in after: the server answers from here on.
  MainWindow(SettingsStore& settings, HolidayStore& holidays, AudioPlayer& audio,
             MainWindowSeams seams = {}, MainWindowLinks links = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  Controller& controller() { return controller_; }
  HolidaySync& holiday_sync() { return sync_; }
  KeepAwake& keep_awake() { return keep_awake_; }
  // Any thread: the waking hours looked at again soon on the main thread (after a change of
  // the settings), when the timers are armed.
  void refresh_keep_awake();
  EventLoop& loop() { return *loop_; }

  void post_after(std::chrono::milliseconds delay, std::function<void()> fn);
  // Returns once quit_app has destroyed the window; true when an interrupt ended it instead.
  bool run();
  // Ends run from any thread (the console break); start-up then shuts down.
  void interrupt();
  // Main thread: ends the browser it started, stops the server on "ui-shutdown" and destroys
  // the window, so run returns.
  void quit_app();
  bool closing() const { return closing_; }

  // The control page's address: http://127.0.0.1:<port>/
  std::string url() const;
  int port() const { return port_; }

  // Any thread: brings the control window forward or starts it, on the main thread.
  void show_window();
  // Main thread: the same at once.
  void show_now();
  BrowserWindow& browser() { return browser_; }
  // The routes the server answers with (for feeding requests to them in-process).
  Handler make_handler();

 private:
  // The language of the settings now: of the file dialog and the message boxes.
  Language language() const;
  void daily_sync();
  void start_server();
  std::filesystem::path resource(std::string_view folder) const;

  MainWindowSeams seams_;
  std::unique_ptr<EventLoop> loop_;
  HolidaySync sync_;
  Controller controller_;
  KeepAwake keep_awake_;
  BrowserWindow browser_;
  std::atomic<bool> closing_{false};
  std::shared_ptr<ControlServer> server_;
  int port_ = UI_PORT;
  std::thread shutdown_thread_;
};

// The first port from `first` to `first` + 11 that binds on UI_HOST; throws
// std::runtime_error("לא נמצא פורט פנוי לממשק") when none does.
int pick_ui_port(int first);

}  // namespace veltano
