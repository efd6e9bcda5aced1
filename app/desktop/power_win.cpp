// Windows half of keeping awake: SetThreadExecutionState on the calling thread, and a waitable
// timer that may resume the computer, checked against the power plan's wake-timer setting.
#include "app/desktop/power_win.h"

#include <chrono>

#include "app/base/messages.h"
#include "app/base/win_util.h"

namespace veltano {

namespace {

// The power plan's "Allow wake timers" setting, in its sleep group.
constexpr GUID SLEEP_SUBGROUP = {
    0x238c9fa8, 0x0aad, 0x41ed, {0x83, 0xf4, 0x97, 0xbe, 0x24, 0x2c, 0x8f, 0x20}};
constexpr GUID ALLOW_WAKE_TIMERS = {
    0xbd3b718a, 0x0680, 0x4d9d, {0x8a, 0xb2, 0xe1, 0xd2, 0xb4, 0xac, 0x80, 0x6d}};
constexpr DWORD WAKE_TIMERS_ENABLED = 1;  // 0 is off, 2 "important wake timers only"
// What a system that cannot resume for a timer leaves in the last error of a SetWaitableTimer
// that succeeded: ERROR_NOT_SUPPORTED as documented, or the plain mapping of the timer's
// STATUS_TIMER_RESUME_IGNORED (Wine gives this one).
constexpr DWORD TIMER_RESUME_IGNORED = 722;

// What the active plan says for the power source in use: allowed or not, none when it cannot
// be read (an older system, or one without power plans).
std::optional<bool> plan_allows_wake_timers() {
  // From the system folder only, never a powrprof.dll planted beside the program.
  HMODULE lib = LoadLibraryExW(L"powrprof.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) return std::nullopt;
  using GetActiveScheme = DWORD(WINAPI*)(HKEY, GUID**);
  using ReadValueIndex = DWORD(WINAPI*)(HKEY, const GUID*, const GUID*, const GUID*, DWORD*);
  SYSTEM_POWER_STATUS power{};
  bool on_battery = GetSystemPowerStatus(&power) && power.ACLineStatus == 0;
  auto get_active = reinterpret_cast<GetActiveScheme>(
      reinterpret_cast<void*>(GetProcAddress(lib, "PowerGetActiveScheme")));
  auto read = reinterpret_cast<ReadValueIndex>(reinterpret_cast<void*>(
      GetProcAddress(lib, on_battery ? "PowerReadDCValueIndex" : "PowerReadACValueIndex")));
  std::optional<bool> allowed;
  GUID* scheme = nullptr;
  if (get_active && read && get_active(nullptr, &scheme) == ERROR_SUCCESS && scheme) {
    DWORD value = 0;
    if (read(nullptr, scheme, &SLEEP_SUBGROUP, &ALLOW_WAKE_TIMERS, &value) == ERROR_SUCCESS)
      allowed = value == WAKE_TIMERS_ENABLED;
    LocalFree(scheme);
  }
  FreeLibrary(lib);
  return allowed;
}

// The absolute due time of a waitable timer: 100 ns units of UTC since 1601.
std::optional<LARGE_INTEGER> due_time(LocalTime when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> tod{when - day};
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
  local.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
  local.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
  local.wHour = static_cast<WORD>(tod.hours().count());
  local.wMinute = static_cast<WORD>(tod.minutes().count());
  local.wSecond = static_cast<WORD>(tod.seconds().count());
  local.wMilliseconds = static_cast<WORD>(duration_cast<milliseconds>(tod.subseconds()).count());
  // The zone's rule for that date, so a wake across a change of summer time comes out right.
  SYSTEMTIME utc{};
  FILETIME ft{};
  if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) || !SystemTimeToFileTime(&utc, &ft))
    return std::nullopt;
  LARGE_INTEGER due;
  due.LowPart = ft.dwLowDateTime;
  due.HighPart = static_cast<LONG>(ft.dwHighDateTime);
  return due;
}

}  // namespace

WindowsPowerCalls::~WindowsPowerCalls() {
  if (timer_) CloseHandle(timer_);
}

std::optional<std::string> WindowsPowerCalls::hold() {
  if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
    return WinError(GetLastError(), "SetThreadExecutionState").what();
  return std::nullopt;
}

void WindowsPowerCalls::release() { SetThreadExecutionState(ES_CONTINUOUS); }

WakeTimerAnswer WindowsPowerCalls::set_wake_timer(LocalTime when) {
  if (!timer_) {
    timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    if (!timer_)
      return {WakeTimerState::failed, WinError(GetLastError(), "CreateWaitableTimerW").what()};
  }
  auto due = due_time(when);
  if (!due)
    return {WakeTimerState::failed,
            WinError(GetLastError(), "TzSpecificLocalTimeToSystemTime").what()};
  SetLastError(ERROR_SUCCESS);
  if (!SetWaitableTimer(timer_, &*due, 0, nullptr, nullptr, TRUE))
    return {WakeTimerState::failed, WinError(GetLastError(), "SetWaitableTimer").what()};
  // A system that cannot resume for a timer still arms it, and says so only here.
  if (DWORD said = GetLastError(); said == ERROR_NOT_SUPPORTED || said == TIMER_RESUME_IGNORED)
    return {WakeTimerState::cannot_wake, WinError(said, "SetWaitableTimer").what()};
  if (plan_allows_wake_timers() == false)
    return {WakeTimerState::cannot_wake, say(Language::he, "state.power.wake_timers_off")};
  return {WakeTimerState::set, ""};
}

void WindowsPowerCalls::cancel_wake_timer() {
  if (timer_) CancelWaitableTimer(timer_);
}

std::unique_ptr<PowerCalls> make_system_power_calls() {
  return std::make_unique<WindowsPowerCalls>();
}

}  // namespace veltano
