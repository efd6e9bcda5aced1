// Local time from the C library's zone rules.
#include <sys/time.h>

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

}  // namespace veltano
