// Local time from the C library's zone rules, and the two uptime clocks of the kernel.
#include <sys/time.h>

#include <time.h>

#include <ctime>

#include "app/base/clock.h"

namespace veltano {

LocalTime local_now() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  using namespace std::chrono;
  auto d = local_days{year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} /
                      static_cast<unsigned>(tm.tm_mday)};
  return LocalTime{d} + hours(tm.tm_hour) + minutes(tm.tm_min) + seconds(tm.tm_sec) +
         microseconds(tv.tv_usec);
}

namespace {

std::chrono::microseconds read(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::nanoseconds(ts.tv_nsec));
}

}  // namespace

// Linux stops CLOCK_MONOTONIC during a suspend and keeps CLOCK_BOOTTIME going.
Uptime uptime_now() { return Uptime{read(CLOCK_MONOTONIC), read(CLOCK_BOOTTIME)}; }

}  // namespace veltano
