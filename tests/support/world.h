// One test world for unit tests, fuzz targets and benchmarks: the real stores in a folder of
// their own, a fixed clock, feeds that are offline, a player whose device plays nothing, and
// the control interface over them with its timers unarmed. No test framework needed.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/base/fileio.h"
#include "app/bells/player.h"
#include "app/bells/sound_device.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "app/ui/main_window.h"

namespace veltano::testing {

// A device that accepts every command and plays nothing.
class SilentDevice : public SoundDevice {
 public:
  std::optional<std::string> open(const std::string&, SoundKind) override { return std::nullopt; }
  void set_volume(int) override {}
  std::optional<std::string> play(long long) override { return std::nullopt; }
  void close() override {}
};

// Monday 2 September 2024, 07:00: before the first bell of a school day.
inline LocalTime world_now() {
  using namespace std::chrono;
  return at_time(year_month_day{2024y / September / 2}, 7, 0);
}

struct World {
  // `dir` is made (its resources folder too) and left for the caller to remove. A holiday
  // cache or settings file written there before the world is made is read.
  explicit World(std::filesystem::path folder, LocalTime at = world_now(),
                 std::chrono::milliseconds request_timeout = std::chrono::milliseconds(3000))
      : dir(std::move(folder)), now(at) {
    std::filesystem::create_directories(dir / "resources" / "web");
    std::filesystem::create_directories(dir / "resources" / "assets");
    settings = std::make_unique<SettingsStore>(dir / "config.json");
    holidays = std::make_unique<HolidayStore>(
        dir / "holidays_cache.json",
        [](const std::string&) -> Json { throw FetchError(FetchErrorKind::network, "offline"); },
        [this] { return now; });
    audio = std::make_unique<AudioPlayer>(std::make_unique<SilentDevice>(), "");
    MainWindowSeams s;
    s.clock = [this] { return now; };
    s.sync = [] { return false; };
    s.set_autostart = [](bool) {};
    s.pick_audio_file = [] { return std::string(); };
    s.pick_timeout = std::chrono::milliseconds(1);  // nobody runs the loop: the wait runs out
    s.arm_timers = false;
    s.first_port = 0;
    s.resource_root = dir / "resources";
    s.request_timeout = request_timeout;
    window = std::make_unique<MainWindow>(*settings, *holidays, *audio, s);
  }
  ~World() {
    window.reset();
    audio.reset();
    holidays.reset();
    settings.reset();
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Controller& controller() { return window->controller(); }

  std::filesystem::path dir;
  LocalTime now;
  std::unique_ptr<SettingsStore> settings;
  std::unique_ptr<HolidayStore> holidays;
  std::unique_ptr<AudioPlayer> audio;
  std::unique_ptr<MainWindow> window;
};

}  // namespace veltano::testing
