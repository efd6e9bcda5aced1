// Local time from the system's own clock and zone, and its two uptime counters.
#include <windows.h>

#include "app/base/clock.h"

namespace veltano {

LocalTime local_now() {
  SYSTEMTIME st{};
  GetLocalTime(&st);
  using namespace std::chrono;
  auto d = local_days{year{st.wYear} / month{st.wMonth} / day{st.wDay}};
  return LocalTime{d} + hours(st.wHour) + minutes(st.wMinute) + seconds(st.wSecond) +
         milliseconds(st.wMilliseconds);
}

// The unbiased interrupt time leaves out sleep and hibernation; the tick count takes them in.
Uptime uptime_now() {
  ULONGLONG unbiased = 0;  // in 100 ns units
  QueryUnbiasedInterruptTime(&unbiased);
  const ULONGLONG ticks = GetTickCount64();  // in ms
  return Uptime{std::chrono::microseconds(static_cast<long long>(unbiased / 10)),
                std::chrono::milliseconds(static_cast<long long>(ticks))};
}

}  // namespace veltano
