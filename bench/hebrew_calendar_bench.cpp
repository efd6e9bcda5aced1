// Google Benchmark figures of the Hebrew calendar: one civil year's Israeli days off computed
// from nothing (what the holiday store pays once per year it is asked about), and one date
// converted each way.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/sector_calendars.h"

using namespace veltano;
using namespace std::chrono;

// A different year each time, over the years a school may ask about.
static void BM_israeli_holidays_of_a_year(benchmark::State& state) {
  int y = 2000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(israeli_holidays(year{y}));
    y = y == 2100 ? 2000 : y + 1;
  }
}
BENCHMARK(BM_israeli_holidays_of_a_year)->Unit(benchmark::kMicrosecond);

static void BM_civil_to_hebrew(benchmark::State& state) {
  sys_days d{2024y / September / 2};
  for (auto _ : state) {
    benchmark::DoNotOptimize(to_hebrew(d));
    d += days{37};
    if (d > sys_days{2100y / January / 1}) d = sys_days{2000y / January / 1};
  }
}
BENCHMARK(BM_civil_to_hebrew)->Unit(benchmark::kMicrosecond);

static void BM_hebrew_to_civil(benchmark::State& state) {
  int y = 5760;
  for (auto _ : state) {
    benchmark::DoNotOptimize(to_sys_days({y, HebrewMonth::sivan, 6}));
    y = y == 5860 ? 5760 : y + 1;
  }
}
BENCHMARK(BM_hebrew_to_civil)->Unit(benchmark::kMicrosecond);

// One civil year's days off of each sector calendar (the argument is the SchoolCalendar), as the
// holiday store computes them once per calendar and year: the names come from the catalogue.
static void BM_sector_days_of_a_year(benchmark::State& state) {
  const auto c = static_cast<SchoolCalendar>(state.range(0));
  state.SetLabel(std::string(calendar_text(c)));
  int y = 2000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sector_days_off(c, year{y}));
    y = y == 2100 ? 2000 : y + 1;
  }
}
BENCHMARK(BM_sector_days_of_a_year)
    ->Arg(static_cast<int>(SchoolCalendar::muslim))
    ->Arg(static_cast<int>(SchoolCalendar::christian_latin))
    ->Arg(static_cast<int>(SchoolCalendar::christian_orthodox))
    ->Arg(static_cast<int>(SchoolCalendar::druze))
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
