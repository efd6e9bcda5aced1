// What one state document costs with 0, 40, 500 and 5,000 cached holiday ranges (microseconds
// per call): as the text GET /api/state answers (the page asks every second), written anew or
// kept ready within the second, and as the value every action reply carries.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/bells/player.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "app/ui/main_window.h"
#include "support/world.h"

namespace veltano {
namespace {

using namespace std::chrono;

// A data folder and resource root of the benchmark's own, removed afterwards.
struct Scratch {
  std::filesystem::path root;
  Scratch() {
    std::random_device rd;
    root = std::filesystem::temp_directory_path() / ("veltano-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(root / "res" / "assets");
    std::filesystem::create_directories(root / "res" / "web");
    write_file(root / "res" / "assets" / "default_bell.wav", "RIFF");
    set_env_var("APPDATA", path_to_utf8(root / "appdata"));
    set_resource_root_for_testing(root / "res");
  }
  ~Scratch() {
    set_resource_root_for_testing(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// A school week of ten bells a day, Sunday to Thursday.
void school_week(Settings& s) {
  for (int day = 0; day < 5; ++day) {
    s.day(day).times.clear();
    for (int h = 8; h < 13; ++h) {
      s.day(day).times.push_back({{h, 0}});
      s.day(day).times.push_back({{h, 45}});
    }
  }
  s.extra_off_days = {"2024-09-20", "2024-10-01"};
  s.ignored_holidays = {"2024-09-05|2024-09-05|חג 2"};
}

void write_cache(const std::filesystem::path& file, int ranges) {
  Json list = Json::array();
  for (int i = 0; i < ranges; ++i) {
    // Spread over the coming years, most of them one day long, some a week.
    std::string start = date_text(year_month_day{sys_days{2024y / September / 3} + days(i)});
    std::string end =
        date_text(year_month_day{sys_days{2024y / September / 3} + days(i + (i % 7 == 0 ? 6 : 0))});
    list.push_back(Json::object({{"start", start},
                                 {"end", end},
                                 {"summary", "חג " + std::to_string(i)},
                                 {"source", i % 3 == 0 ? "vacation" : "hebcal"}}));
  }
  write_json_file(file, Json::object({{"updated_at", "2024-09-01T07:30:05"}, {"ranges", list}}));
}

// The benchmark's world: a school week over a cache of `ranges` holidays.
struct StateWorld {
  Scratch scratch;
  std::unique_ptr<testing::World> world;
  explicit StateWorld(int ranges) {
    const LocalTime now = at_time(year_month_day{2024y / September / 2}, 7, 0);
    auto world_dir = scratch.root / "world";
    std::filesystem::create_directories(world_dir);
    write_cache(world_dir / "holidays_cache.json", ranges);
    world = std::make_unique<testing::World>(world_dir, now);
    world->settings->update(school_week);
  }
};

// The text written anew: each call a second later, as the first poll of every second finds it.
void BM_state_text(benchmark::State& state) {
  StateWorld w(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    w.world->now += seconds(1);
    std::string text = w.world->controller().state_text();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The text kept ready, as every further poll of the same second takes it.
void BM_ready_state_text(benchmark::State& state) {
  StateWorld w(static_cast<int>(state.range(0)));
  w.world->controller().shared_state_text();
  for (auto _ : state) {
    auto text = w.world->controller().ready_state_text();
    if (!text) state.SkipWithError("the text kept ready was not current");
    benchmark::DoNotOptimize(text);
  }
}

void BM_build_state(benchmark::State& state) {
  StateWorld w(static_cast<int>(state.range(0)));
  size_t listed = 0;
  for (auto _ : state) {
    Json doc = w.world->controller().build_state();
    listed = doc["holidays"].size();
    benchmark::DoNotOptimize(doc);
  }
  state.counters["listed"] = static_cast<double>(listed);
}

BENCHMARK(BM_state_text)->Arg(0)->Arg(40)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ready_state_text)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_build_state)->Arg(0)->Arg(40)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltano

BENCHMARK_MAIN();
