// A controller over real stores in a scratch folder, for the benchmarks: settings with a
// school's timetable, a holiday cache of a chosen size, a player that plays nothing.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/bells/player.h"
#include "app/settings/settings.h"
#include "app/holidays/store.h"
#include "app/base/json.h"
#include "app/ui/main_window.h"

namespace veltano::bench {

class SilentBackend : public SoundDevice {
 public:
  std::optional<std::string> open(const std::string&, SoundKind) override { return std::nullopt; }
  void set_volume(int) override {}
  std::optional<std::string> play(long long) override { return std::nullopt; }
  void close() override {}
};

// Monday 2 September 2024, 07:00: before the first bell of a school day.
inline LocalTime bench_now() {
  using namespace std::chrono;
  return at_time(year_month_day{2024y / September / 2}, 7, 0);
}

// Eight lessons a day, Sunday to Thursday, and a short Friday.
inline Json school_timetable() {
  Json schedule = Json::object();
  const char* times[] = {"08:00", "08:45", "09:45", "10:30", "11:30", "12:15", "13:15", "14:00"};
  for (auto day : DAY_KEYS) {
    Json list = Json::array();
    int n = day == "saturday" ? 0 : day == "friday" ? 4 : 8;
    for (int i = 0; i < n; ++i)
      list.push_back(Json::object({{"time", times[i]}, {"enabled", true}}));
    schedule[std::string(day)] = list;
  }
  return schedule;
}

// `count` one-day ranges every third day from the day after bench_now, none covering today.
inline Json cache_document(int count) {
  using namespace std::chrono;
  Json ranges = Json::array();
  sys_days first{year_month_day{2024y / September / 3}};
  for (int i = 0; i < count; ++i) {
    Date d{first + days{3 * i}};
    ranges.push_back(Json(HolidayRange{d, d, "חג " + std::to_string(i), RangeSource::hebcal}));
  }
  return Json::object({{"updated_at", "2024-09-01T07:30:05"}, {"ranges", ranges}});
}

struct BenchWorld {
  std::filesystem::path dir;
  std::unique_ptr<Config> config;
  std::unique_ptr<HolidayStore> holidays;
  std::unique_ptr<AudioPlayer> audio;
  std::unique_ptr<MainWindow> window;

  explicit BenchWorld(int ranges, const std::string& name = "world") {
    dir = std::filesystem::temp_directory_path() /
          ("veltano-bench-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "resources" / "web");
    std::filesystem::create_directories(dir / "resources" / "assets");
    write_json_file(dir / "holidays_cache.json", cache_document(ranges));
    config = std::make_unique<Config>(dir / "config.json");
    config->update(Json::object({{"schedule", school_timetable()},
                                 {"extra_off_days", Json::array({"2024-09-20", "2024-10-01"})}}));
    const LocalTime now = bench_now();
    holidays = std::make_unique<HolidayStore>(
        dir / "holidays_cache.json",
        [](const std::string&) -> Json { throw FetchError(FetchErrorKind::network, "offline"); },
        [now] { return now; });
    audio = std::make_unique<AudioPlayer>(std::make_unique<SilentBackend>(), "");
    MainWindowSeams s;
    s.clock = [now] { return now; };
    s.sync = [] { return false; };
    s.set_autostart = [](bool) {};
    s.arm_timers = false;
    s.first_port = 0;
    s.resource_root = dir / "resources";
    window = std::make_unique<MainWindow>(*config, *holidays, *audio, s);
  }
  ~BenchWorld() {
    window.reset();
    audio.reset();
    holidays.reset();
    config.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace veltano::bench
