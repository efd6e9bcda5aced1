// The control interface put together: construction in order, the timers, quit, and the
// server's start.
#include "app/ui/main_window.h"

#include <utility>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "app/ui/control_server.h"

namespace veltano {

namespace {

using namespace std::chrono_literals;
// The implicit conversion from hours gives 86,400,000 ms. The same span arms the first daily sync
// and every later one.
constexpr std::chrono::milliseconds DAY = 24h;

}  // namespace

// Members are built in their declared order: seams_ comes first because resource() already reads
// it while loop_ is being made. The controller gets the address of keep_awake_ before that member
// exists, so its constructor may store the pointer but not use it.
MainWindow::MainWindow(SettingsStore& settings, HolidayStore& holidays, AudioPlayer& audio,
                       MainWindowSeams seams, MainWindowLinks links)
    : seams_(std::move(seams)),
      loop_(std::make_unique<EventLoop>(std::string(APP_NAME), resource("assets") / "icon.ico")),
      sync_(holidays, seams_.sync),
      controller_(
          settings, holidays, audio, sync_,
          ControllerSeams{seams_.clock, seams_.set_autostart,
                          [this] {
                            // Actions reach the controller on request threads, while the dialog
                            // belongs to the main thread; the calling thread waits there for the
                            // chosen path, at most pick_timeout.
                            return loop_->call_on_main_thread<std::string>(
                                [this] {
                                  return seams_.pick_audio_file
                                             ? seams_.pick_audio_file()
                                             : loop_->pick_audio_file(language());
                                },
                                seams_.pick_timeout);
                          }},
          ControllerLinks{links.ring_log, &keep_awake_,
                          [this, told = std::move(links.on_pause_changed)] {
                            // The outside listener hears first, on the caller's thread; the waking
                            // hours are only posted for evaluation, so this returns without
                            // waiting for them.
                            if (told) told();
                            refresh_keep_awake();
                          },
                          links.follow, std::move(links.on_language_changed), links.delegation}),
      keep_awake_(settings, holidays, seams_.clock,
                  seams_.power_calls ? seams_.power_calls() : make_system_power_calls()) {
  // This comes last of the construction, once all members exist, because requests may run the
  // handler's lambdas as soon as the server starts.
  start_server();
  if (seams_.arm_timers) {
    if (seams_.show_at_start) post_after(300ms, [this] { show_window(); });
    post_after(400ms, [this] { sync_.start(); });
    post_after(DAY, [this] { daily_sync(); });
    keep_awake_.start([this](std::chrono::milliseconds delay, std::function<void()> fn) {
      // The wrapper drops a wake-up that falls due after quit_app, so keep_awake_ is not worked
      // again once it has been stopped.
      post_after(delay, [this, fn = std::move(fn)] {
        if (!closing_) fn();
      });
    });
  }
}

MainWindow::~MainWindow() {
  // Requests call into the controller; the server's destruction waits for them.
  if (auto server = std::move(server_)) server->stop();
  // After quit_app server_ is already empty, and the stop runs on this thread instead. Joining it
  // keeps the handlers' captured `this` valid until the server is gone, and a std::thread
  // destroyed while joinable would end the program.
  if (shutdown_thread_.joinable()) shutdown_thread_.join();
  sync_.wait_for_workers();
}

std::filesystem::path MainWindow::resource(std::string_view folder) const {
  if (seams_.resource_root) return *seams_.resource_root / utf8_to_path(folder);
  return resource_path({folder});
}

void MainWindow::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  loop_->post_after(delay, std::move(fn));
}

bool MainWindow::run() { return loop_->run(); }

void MainWindow::interrupt() { loop_->interrupt(); }

std::string MainWindow::url() const {
  return "http://" + std::string(UI_HOST) + ":" + std::to_string(port_) + "/";
}

Language MainWindow::language() const { return controller_.settings.settings().language; }

void MainWindow::show_window() {
  post_after(0ms, [this] { show_now(); });
}

void MainWindow::show_now() {
  // quit_app may have run between the posting in show_window and this call; without the check a
  // browser would be started again during shutdown.
  if (closing_) return;
  browser_.show(url(), language());
}

void MainWindow::quit_app() {
  // Set before anything is stopped, so that timers still queued find it and do nothing.
  closing_ = true;
  // No sleep request or wake timer outlives the program's bells.
  keep_awake_.stop();
  browser_.stop();
  // Moving the pointer out leaves server_ null, so neither the destructor nor a second call stops
  // the server again or assigns over a thread that is still joinable.
  std::shared_ptr<ControlServer> server = std::move(server_);
  if (server) {
    // The stop blocks until the accept loop has noticed; quitting does not wait for it.
    shutdown_thread_ = start_named_thread("ui-shutdown", [server = std::move(server)]() mutable {
      server->stop();
      server.reset();
    });
  }
  loop_->destroy();
}

void MainWindow::refresh_keep_awake() {
  // Without armed timers keep_awake_ was never started, so it is not evaluated either.
  if (!seams_.arm_timers) return;
  post_after(0ms, [this] {
    if (!closing_) keep_awake_.evaluate();
  });
}

void MainWindow::daily_sync() {
  if (closing_) return;
  sync_.start();
  // Each run arms the next, a day after itself rather than at a fixed hour; the check of closing_
  // above ends the chain.
  post_after(DAY, [this] { daily_sync(); });
}

int pick_ui_port(int first) { return pick_free_port(std::string(UI_HOST), first); }

void MainWindow::start_server() {
  port_ = pick_ui_port(seams_.first_port);
  PeerCheck peers;
  if (seams_.peer_policy) peers.policy = seams_.peer_policy;
  auto server =
      std::make_shared<ControlServer>(std::string(UI_HOST), port_, make_handler(),
                                      seams_.request_timeout, MAX_CONNECTIONS, std::move(peers));
  // The port is read back from the server, so url() names the one it reports even when first_port
  // was 0.
  port_ = server->port();
  server_ = server;
  server->start();
}

// The lambdas capture `this`, so a handler must not be used after the window is gone.
Handler MainWindow::make_handler() {
  Handler h;
  h.build_state = [this] { return controller_.build_state(); };
  h.state_text = [this] { return controller_.state_text(); };
  h.ready_state_text = [this] { return controller_.ready_state_text(); };
  h.handle_action = [this](const Json& request) {
    Json reply = controller_.handle_action(request);
    // Pausing, the switch or the timetable may have moved the waking hours.
    refresh_keep_awake();
    return reply;
  };
  h.export_settings = [this] { return controller_.export_settings(); };
  h.import_settings = [this](const Json& document) {
    Json reply = controller_.import_settings(document);
    refresh_keep_awake();
    return reply;
  };
  h.language = [this] { return language(); };
  h.web_dir = resource("web");
  h.assets_dir = resource("assets");
  return h;
}

}  // namespace veltano
