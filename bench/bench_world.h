// A controller over real stores in a scratch folder, for the benchmarks: settings with a
// school's timetable, a holiday cache of a chosen size, a player that plays nothing.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "app/base/json.h"
#include "app/bells/player.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "app/ui/main_window.h"
#include "support/world.h"

namespace veltano::bench {

// Monday 2 September 2024, 07:00: before the first bell of a school day.
inline LocalTime bench_now() { return testing::world_now(); }

// Eight lessons a day, Sunday to Thursday, and a short Friday.
inline void school_timetable(Settings& s) {
  const TimeOfDay times[] = {{8, 0},   {8, 45},  {9, 45},  {10, 30},
                             {11, 30}, {12, 15}, {13, 15}, {14, 0}};
  for (int day = 0; day < 7; ++day) {
    int n = day == 6 ? 0 : day == 5 ? 4 : 8;
    s.day(day).times.clear();
    for (int i = 0; i < n; ++i) s.day(day).times.push_back({times[i]});
  }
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

// The shared test world over a cache of `ranges` holidays and a school's week.
struct BenchWorld {
  std::filesystem::path dir;
  std::unique_ptr<testing::World> world;

  explicit BenchWorld(int ranges, const std::string& name = "world") {
    dir = std::filesystem::temp_directory_path() /
          ("veltano-bench-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    write_json_file(dir / "holidays_cache.json", cache_document(ranges));
    world = std::make_unique<testing::World>(dir, bench_now());
    world->settings->update([](Settings& s) {
      school_timetable(s);
      s.extra_off_days = {"2024-09-20", "2024-10-01"};
    });
  }
  ~BenchWorld() {
    world.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  SettingsStore& settings() { return *world->settings; }
  HolidayStore& holidays() { return *world->holidays; }
  Controller& controller() { return world->controller(); }
};

}  // namespace veltano::bench
