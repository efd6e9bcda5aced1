// Local time from the system's own clock and zone.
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

}  // namespace veltano
