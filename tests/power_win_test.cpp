// Windows keeping awake, with the system's own calls: the thread's execution state set and
// ended, the waitable timer made, armed at the right moment and replaced; and the driver over
// a day on an injected clock making those real calls at the right moments.
#include <windows.h>

#include <gtest/gtest.h>

#include <iostream>

#include "app/desktop/power_win.h"
#include "app/holidays/store.h"
#include "app/services/keep_awake.h"
#include "app/settings/store.h"
#include "support/power_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::RecordingPowerCalls;
using Calls = std::vector<std::string>;

// The thread's execution state as it stands: setting the same state again answers the one
// before, and leaves it as it was.
EXECUTION_STATE state_after_setting(EXECUTION_STATE expected) {
  return SetThreadExecutionState(expected);
}

// How long until the timer falls due, from ntdll (Win32 has no query of a timer).
std::optional<milliseconds> time_to_due(HANDLE timer) {
  struct BasicInformation {
    LARGE_INTEGER remaining;  // 100 ns units
    BOOLEAN signalled;
  };
  using QueryTimer = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  auto query = reinterpret_cast<QueryTimer>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryTimer")));
  if (!query) return std::nullopt;
  BasicInformation info{};
  if (query(timer, 0, &info, sizeof info, nullptr) != 0) return std::nullopt;
  return duration_cast<milliseconds>(
      duration<long long, std::ratio<1, 10000000>>(info.remaining.QuadPart));
}

const char* state_name(WakeTimerState s) {
  switch (s) {
    case WakeTimerState::set:
      return "set";
    case WakeTimerState::cannot_wake:
      return "cannot_wake";
    case WakeTimerState::not_available:
      return "not_available";
    case WakeTimerState::failed:
      return "failed";
  }
  return "?";
}

TEST(WindowsPower, HoldSetsTheThreadsExecutionStateAndReleaseEndsIt) {
  WindowsPowerCalls calls;
  EXPECT_EQ(calls.hold(), std::nullopt);
  EXPECT_EQ(state_after_setting(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
            static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
  EXPECT_EQ(calls.check(), std::nullopt);
  calls.release();
  EXPECT_EQ(state_after_setting(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
}

TEST(WindowsPower, TheWakeTimerIsArmedForTheLocalMomentAndReplaced) {
  WindowsPowerCalls calls;
  EXPECT_EQ(calls.timer(), nullptr);  // made only when first wanted
  const LocalTime now = local_now();

  WakeTimerAnswer answer = calls.set_wake_timer(now + hours(2));
  std::cout << "wake timer: " << state_name(answer.state) << " " << answer.detail << "\n";
  ASSERT_TRUE(answer.state == WakeTimerState::set || answer.state == WakeTimerState::cannot_wake)
      << answer.detail;
  HANDLE timer = calls.timer();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  auto due = time_to_due(timer);
  ASSERT_TRUE(due);
  // The local moment in the computer's zone: two hours from now, give or take the test's time.
  EXPECT_GT(*due, hours(2) - minutes(1));
  EXPECT_LE(*due, hours(2));

  // A moment already past falls due at once: the due time is absolute.
  calls.set_wake_timer(now - minutes(1));
  EXPECT_EQ(calls.timer(), timer);  // the same timer, replaced
  EXPECT_EQ(WaitForSingleObject(timer, 10000), static_cast<DWORD>(WAIT_OBJECT_0));

  calls.set_wake_timer(now + hours(3));
  EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  due = time_to_due(timer);
  ASSERT_TRUE(due);
  EXPECT_GT(*due, hours(3) - minutes(1));
  calls.cancel_wake_timer();
  EXPECT_EQ(WaitForSingleObject(timer, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

class NoDaysOff : public DayOffTest {
 public:
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return {false, std::nullopt};
  }
};

class WindowsKeepAwakeTest : public testing::Sandbox {};

TEST_F(WindowsKeepAwakeTest, TheDriverMakesTheRealCallsAtTheRightMoments) {
  SettingsStore store(root / "config.json");
  store.update([](Settings& s) { s.day(1).times = {{{8, 0}}, {{13, 0}}}; });
  NoDaysOff days_off;
  const Date monday = 2024y / September / 2;
  LocalTime now = at_time(monday, 7, 0);
  auto script = std::make_shared<RecordingPowerCalls::Script>();
  KeepAwake driver(
      store, days_off, [&] { return now; },
      std::make_unique<RecordingPowerCalls>(script, std::make_unique<WindowsPowerCalls>()));
  struct Look {
    LocalTime at;
    bool held;
  };
  for (const Look& look : std::vector<Look>{{at_time(monday, 7, 44) + seconds(59), false},
                                            {at_time(monday, 7, 45), true},
                                            {at_time(monday, 13, 1) + seconds(59), true},
                                            {at_time(monday, 13, 2), false}}) {
    now = look.at;
    driver.evaluate();
    SCOPED_TRACE(testing::moment_text(now));
    EXPECT_EQ(driver.status().held, look.held);
    if (look.held) {
      EXPECT_EQ(state_after_setting(ES_CONTINUOUS | ES_SYSTEM_REQUIRED),
                static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    } else if (!script->real_holds.empty()) {
      EXPECT_EQ(state_after_setting(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
    }
  }
  store.update([](Settings& s) { s.paused = true; });
  now = at_time(Date{local_days{monday} + days{7}}, 9, 0);
  driver.evaluate();
  EXPECT_EQ(script->calls, (Calls{"wake 2024-09-02T07:50:00", "hold", "check",
                                  "wake 2024-09-09T07:50:00", "release", "cancel"}));
  ASSERT_EQ(script->real_holds.size(), 1u);
  EXPECT_EQ(script->real_holds[0], std::nullopt);  // SetThreadExecutionState answered
  ASSERT_EQ(script->real_wakes.size(), 2u);
  for (const WakeTimerAnswer& w : script->real_wakes)
    EXPECT_TRUE(w.state == WakeTimerState::set || w.state == WakeTimerState::cannot_wake)
        << w.detail;
}

}  // namespace
}  // namespace veltano
