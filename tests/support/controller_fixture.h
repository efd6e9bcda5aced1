// A controller over real stores in the test's sandbox: settings and holiday cache in its data
// folder, a player whose device only records commands, a clock the test sets, feeds the test
// answers, and recording seams for the registry and the file dialog.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/base/http_get.h"
#include "app/bells/mci_commands.h"
#include "app/bells/player.h"
#include "app/desktop/autostart.h"
#include "app/holidays/store.h"
#include "app/services/school_choice.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"
#include "app/ui/main_window.h"
#include "support/sandbox.h"

namespace veltano::testing {

// Records every MCI command string the player's device sends; every command succeeds.
class RecordingBackend : public MciSender {
 public:
  struct Log {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> commands;
    // MCI's answer per command; none: every command succeeds. Set it before the player starts.
    std::function<unsigned(const std::string&)> answer;
    // Waits (bounded) until a command equal to `c` has been sent.
    bool wait_for(const std::string& c) {
      std::unique_lock<std::mutex> lk(m);
      return cv.wait_for(lk, std::chrono::seconds(10), [&] {
        for (const auto& x : commands)
          if (x == c) return true;
        return false;
      });
    }
  };
  explicit RecordingBackend(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  unsigned send(const std::string& command, bool) override {
    std::lock_guard<std::mutex> g(log_->m);
    log_->commands.push_back(command);
    log_->cv.notify_all();
    return log_->answer ? log_->answer(command) : 0;
  }

 private:
  std::shared_ptr<Log> log_;
};

class ControllerTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    using namespace std::chrono;
    now = at_time(year_month_day{2024y / September / 2}, 7, 0);  // a Monday
  }
  void TearDown() override {
    window.reset();
    audio.reset();
    holidays.reset();
    config.reset();
    Sandbox::TearDown();
  }

  // Builds the stores and the controller; `tweak` may change the seams first.
  void make(const std::function<void(MainWindowSeams&)>& tweak = {}) {
    window.reset();
    audio.reset();
    holidays.reset();
    config.reset();
    SettingsStoreSeams store_seams;
    store_seams.clock = [this] { return now; };
    store_seams.sleep = [](std::chrono::milliseconds) {};
    // Fails a write when the test says so, the way a full disk would.
    store_seams.write_probe = [this](WriteStep, const std::filesystem::path&) {
      if (disk_full) throw std::system_error(ENOSPC, std::generic_category(), "write");
    };
    config = std::make_unique<SettingsStore>(std::nullopt, std::move(store_seams));
    holidays = std::make_unique<HolidayStore>(
        cache_path.empty() ? data_dir() / "holidays_cache.json" : cache_path,
        [this](const std::string& url) { return fetch(url); }, [this] { return now; },
        [this] { return school_choice(*config->snapshot()); });
    audio = std::make_unique<AudioPlayer>(
        std::make_unique<MciSoundDevice>(std::make_unique<RecordingBackend>(player_log)), "");
    MainWindowSeams s;
    s.clock = [this] { return now; };
    s.arm_timers = false;
    s.first_port = 0;
    s.set_autostart = [this](bool on) {
      autostart_calls.push_back(on);
      if (autostart_failure) throw std::runtime_error(*autostart_failure);
      if (machine_autostart && !on) throw MachineAutostart();
    };
    s.pick_audio_file = [this] {
      ++pick_calls;
      if (pick_failure) throw std::runtime_error(*pick_failure);
      return picked;
    };
    if (tweak) tweak(s);
    if (before_window) before_window();
    window = std::make_unique<MainWindow>(*config, *holidays, *audio, s, links);
  }

  Json fetch(const std::string& url) {
    bool vacation = url == VACATION_URL;
    const auto& failure = vacation ? vacation_failure : hebcal_failure;
    if (failure) throw FetchError(FetchErrorKind::network, *failure);
    return vacation ? vacation_doc : hebcal_doc;
  }

  // The built-in bell, so that a bell can ring without a configured file.
  void install_default_bell() { write_bytes(resources / "assets" / "default_bell.wav", "RIFF"); }

  void write_cache(const Json& ranges, const Json& stamp = "2024-09-01T07:30:05") {
    write_bytes(data_dir() / "holidays_cache.json",
                dump_json_file(Json::object({{"updated_at", stamp}, {"ranges", ranges}})));
  }

  Json act(const Json& request) { return window->controller().handle_action(request); }

  LocalTime now{};
  std::atomic<bool> disk_full{false};  // every file the settings store writes fails while set
  std::filesystem::path cache_path;    // empty: holidays_cache.json in the data folder
  Json vacation_doc = Json::array();
  Json hebcal_doc = Json::object({{"items", Json::array()}});
  std::optional<std::string> vacation_failure, hebcal_failure;
  std::vector<bool> autostart_calls;
  std::optional<std::string> autostart_failure;
  bool machine_autostart = false;  // the all-users Run value starts the program
  std::string picked;
  std::optional<std::string> pick_failure;
  int pick_calls = 0;
  std::shared_ptr<RecordingBackend::Log> player_log = std::make_shared<RecordingBackend::Log>();
  // The window's links as make() gives them; what they point at must outlive the window.
  MainWindowLinks links;
  // Called by make() once the stores are built, before the window: to build what `links`
  // points at over them.
  std::function<void()> before_window;

  std::unique_ptr<SettingsStore> config;
  std::unique_ptr<HolidayStore> holidays;
  std::unique_ptr<AudioPlayer> audio;
  std::unique_ptr<MainWindow> window;
};

}  // namespace veltano::testing
