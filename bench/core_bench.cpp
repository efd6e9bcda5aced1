// Google Benchmark figures of the work behind every page answer and every edit: the next bell,
// the day-off test, a settings change with its file write, and an action with its reply.
#include <benchmark/benchmark.h>

#include "app/bells/timetable.h"
#include "bench_world.h"

using namespace veltano;
using namespace veltano::bench;

// The next bell from a Monday morning, with a cache of 0 and 5,000 ranges.
static void BM_next_bell(benchmark::State& state) {
  BenchWorld w(static_cast<int>(state.range(0)), "next");
  const Settings s = w.settings().settings();
  const LocalTime now = bench_now();
  for (auto _ : state) benchmark::DoNotOptimize(next_bell(s, w.holidays(), now, true));
}
BENCHMARK(BM_next_bell)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

// The day-off test for a date that no range covers: a scan of all 5,000 ranges.
static void BM_is_off_day(benchmark::State& state) {
  BenchWorld w(5000, "offday");
  const std::vector<std::string> extra = {"2024-09-20", "2024-10-01"};
  const std::vector<std::string> ignored = {"2024-09-03|2024-09-03|חג 0"};
  const Date today = date_of(bench_now());
  for (auto _ : state) benchmark::DoNotOptimize(w.holidays().is_off_day(today, extra, ignored));
}
BENCHMARK(BM_is_off_day)->Unit(benchmark::kMicrosecond);

// One settings change: the lock, the normalisation and the atomic rewrite of config.json.
static void BM_config_update(benchmark::State& state) {
  BenchWorld w(0, "update");
  long long i = 0;
  for (auto _ : state) w.settings().update([&](Settings& s) { s.volume = (++i % 100) / 100.0; });
}
BENCHMARK(BM_config_update)->Unit(benchmark::kMicrosecond);

// The add_time action as the page sends it, reply with a fresh state included. The time is
// taken out again outside the measured part, so every measured call adds.
static void BM_handle_action_add_time(benchmark::State& state) {
  BenchWorld w(500, "action");
  const Json request = Json::object({{"op", "add_time"}, {"day", "monday"}, {"time", "7:05"}});
  for (auto _ : state) {
    Json reply = w.controller().handle_action(request);
    state.PauseTiming();
    if (!reply.at("ok").get<bool>()) state.SkipWithError("add_time was refused");
    w.settings().remove_time(1, "07:05");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_handle_action_add_time)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
