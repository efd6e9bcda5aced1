// The controller's core: construction, ring, pause, holiday synchronisation, quit, the server's
// start, and the members that hand work to the main-thread loop.
#include "app/ui/main_window.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "app/app.h"
#include "app/bells/player.h"
#include "app/desktop/autostart.h"
#include "app/settings/settings.h"
#include "app/holidays/store.h"
#include "app/base/paths.h"
#include "app/base/startup.h"
#include "app/ui/browser_window.h"
#include "app/ui/control_server.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

constexpr double DAY_MS = 86400000;
const char* const SYNC_RUNNING = "מעדכן לוח חופשות...";

}  // namespace

MainWindow::MainWindow(Config& config_store, HolidayStore& holiday_store, AudioPlayer& player,
                       MainWindowSeams seams)
    : config(config_store), holidays(holiday_store), audio(player), _seams(std::move(seams)) {
  if (!_seams.clock) _seams.clock = [] { return local_now(); };
  if (!_seams.sync) _seams.sync = [this] { return holidays.sync(); };
  if (!_seams.set_autostart) _seams.set_autostart = [](bool on) { set_autostart(on); };

  _root = std::make_unique<EventLoop>(std::string(APP_NAME), _resource("assets") / "icon.ico");
  _start_server();
  if (_seams.arm_timers) {
    after(300, [this] { show_window(); });
    after(400, [this] { _sync_holidays(); });
    after(DAY_MS, [this] { _daily_sync(); });
  }
}

MainWindow::~MainWindow() {
  // Request threads call into this object; the server's destruction waits for them.
  if (auto server = std::move(_server)) server->stop();
  if (_shutdown_thread.joinable()) _shutdown_thread.join();
  _wait_for_sync_workers();
}

void MainWindow::_wait_for_sync_workers() {
  std::unique_lock<std::mutex> lk(_workers_lock);
  _workers_done.wait(lk, [this] { return _workers == 0; });
}

std::filesystem::path MainWindow::_resource(std::string_view folder) const {
  if (_seams.resource_root) return *_seams.resource_root / utf8_to_path(folder);
  return resource_path({folder});
}

void MainWindow::after(double delay_ms, std::function<void()> fn) {
  _root->after(delay_ms, std::move(fn));
}

bool MainWindow::mainloop() { return _root->run(); }

void MainWindow::interrupt() { _root->interrupt(); }

std::string MainWindow::_pick_audio_file() {
  if (_seams.pick_audio_file) return _seams.pick_audio_file();
  return _root->pick_audio_file();
}

std::string MainWindow::url() const {
  return "http://" + std::string(UI_HOST) + ":" + std::to_string(_port) + "/";
}

std::optional<std::string> MainWindow::ring_now() {
  Json setting = config.get("audio_file", "");
  std::optional<std::string> configured;
  if (!setting.is_null()) configured = text_of(setting);
  std::string path = resolve_audio_file(configured);
  long long duration = whole_number(config.get("duration_seconds", 12)).value_or(12);
  double volume = real_number(config.get("volume", 0.85)).value_or(0.85);
  return audio.play(path, duration, volume);
}

void MainWindow::set_paused(bool paused) {
  config.update(Json::object({{"paused", paused}}));
  if (on_pause_changed) on_pause_changed();
}

void MainWindow::quit_app() {
  _closing = true;
  _stop_browser();
  std::shared_ptr<ControlServer> server = std::move(_server);
  if (server) {
    // The stop blocks until the accept loop has noticed; quitting does not wait for it.
    _shutdown_thread = start_named_thread("ui-shutdown", [server = std::move(server)]() mutable {
      server->stop();
      server.reset();
    });
  }
  _root->destroy();
}

void MainWindow::_set_sync_message(std::string text) {
  std::lock_guard<std::mutex> g(_sync_message_lock);
  _sync_message = std::move(text);
}

std::string MainWindow::sync_message() const {
  std::lock_guard<std::mutex> g(_sync_message_lock);
  return _sync_message;
}

void MainWindow::_sync_holidays() {
  _set_sync_message(SYNC_RUNNING);
  {
    std::lock_guard<std::mutex> g(_workers_lock);
    ++_workers;
  }
  try {
    start_named_thread("holiday-sync", [this] { _sync_worker(); }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> g(_workers_lock);
    --_workers;
    _workers_done.notify_all();
    throw;
  }
}

void MainWindow::_sync_worker() {
  struct Leave {
    MainWindow* self;
    ~Leave() {
      std::lock_guard<std::mutex> g(self->_workers_lock);
      --self->_workers;
      self->_workers_done.notify_all();
    }
  } leave{this};

  // One worker inside sync at a time; the message is written before the next one may start,
  // so the texts follow the order in which the synchronisations ended.
  std::lock_guard<std::mutex> running(_sync_run_lock);
  std::string message;
  try {
    bool ok = _seams.sync();
    std::string stamp = holidays.updated_label();
    std::string error = holidays.last_error();
    if (ok) {
      message = "עודכן לאחרונה ב-" + stamp;
      if (!error.empty()) message += " \xC2\xB7 " + error;
    } else {
      message = "לא ניתן לעדכן מהרשת. מטמון: " + stamp + ". " + error;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "holiday sync failed: %s\n", e.what());
    std::fflush(stderr);
    // Leaving the in-progress text would claim for a whole day that a sync is running.
    message = std::string("לא ניתן לשמור את מטמון החופשות: ") + e.what();
  } catch (...) {
    std::fprintf(stderr, "holiday sync failed: unknown failure\n");
    std::fflush(stderr);
    message = "לא ניתן לשמור את מטמון החופשות: unknown failure";
  }
  _set_sync_message(std::move(message));
}

void MainWindow::_daily_sync() {
  if (_closing) return;
  _sync_holidays();
  after(DAY_MS, [this] { _daily_sync(); });
}

int MainWindow::_pick_free_port(int first) { return pick_free_port(std::string(UI_HOST), first); }

void MainWindow::_start_server() {
  _port = _pick_free_port(_seams.first_port);
  auto server = std::make_shared<ControlServer>(std::string(UI_HOST), _port, _make_handler(),
                                                _seams.request_timeout);
  _port = server->port();
  _server = server;
  server->start();
}

Handler MainWindow::_make_handler() {
  Handler h;
  h.build_state = [this] { return build_state(); };
  h.handle_action = [this](const Json& request) { return handle_action(request); };
  h.web_dir = _resource("web");
  h.assets_dir = _resource("assets");
  return h;
}

}  // namespace veltano
