// How long after each whole second of the wall clock the scheduler's tick runs: the real thread,
// the real wait and the real clock over a minute and more; prints the median and the largest lag.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/bells/scheduler.h"
#include "app/holidays/ranges.h"
#include "app/settings/store.h"

using namespace std::chrono;

namespace {

struct NoDaysOff : veltano::DayOffTest {
  std::pair<bool, std::optional<std::string>> is_off_day(
      veltano::Date, const std::vector<std::string>&,
      const std::vector<std::string>&) const override {
    return {false, std::nullopt};
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(60, std::atoi(argv[1])) : 65;
  const auto dir =
      std::filesystem::temp_directory_path() /
      ("veltano-lag-" + std::to_string(steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  {
    veltano::SettingsStore config(dir / "config.json");
    NoDaysOff days_off;

    // The wait marks the next reading of the clock as the tick's own first step.
    std::mutex m;
    bool armed = false;
    std::vector<microseconds> lags;
    std::promise<void> done;
    bool finished = false;

    veltano::Clock clock = [&] {
      const veltano::LocalTime now = veltano::local_now();
      std::lock_guard<std::mutex> g(m);
      if (armed && !finished) {
        armed = false;
        microseconds into = now - floor<seconds>(now);
        // A wake just before a second counts as a negative lag, not as almost a whole second.
        lags.push_back(into > 500ms ? into - seconds(1) : into);
        if (static_cast<int>(lags.size()) == ticks) {
          finished = true;
          done.set_value();
        }
      }
      return now;
    };
    veltano::Scheduler::Wait wait = [&](veltano::StopEvent& stop, microseconds timeout) {
      bool stopped = stop.wait(timeout);
      std::lock_guard<std::mutex> g(m);
      armed = true;
      return stopped;
    };
    veltano::Scheduler scheduler(
        config, days_off,
        [](const std::string&, long long, double) { return std::optional<std::string>{}; }, clock,
        wait);

    std::printf("measuring %d ticks...\n", ticks);
    std::fflush(stdout);
    scheduler.start();
    done.get_future().wait();
    scheduler.stop();

    std::lock_guard<std::mutex> g(m);
    std::vector<microseconds> sorted = lags;
    std::sort(sorted.begin(), sorted.end());
    const microseconds median = sorted[sorted.size() / 2];
    const microseconds largest = sorted.back();
    std::printf("ticks: %zu\nmedian lag: %.3f ms\nlargest lag: %.3f ms\nsmallest lag: %.3f ms\n",
                sorted.size(), median.count() / 1000.0, largest.count() / 1000.0,
                sorted.front().count() / 1000.0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
