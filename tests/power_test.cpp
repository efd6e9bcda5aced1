// The sleep request and the wake timer as the program keeps them: the system is asked only
// when something changes, an ended request is asked afresh, and nothing outlives the object.
#include "app/desktop/power.h"

#include <gtest/gtest.h>

#include "support/power_fakes.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::RecordingPowerCalls;
using Calls = std::vector<std::string>;

constexpr Date kTuesday = 2024y / September / 3;

TEST(PowerRequest, HoldsOnceAndReleasesOnce) {
  auto script = std::make_shared<RecordingPowerCalls::Script>();
  PowerRequest power(std::make_unique<RecordingPowerCalls>(script));
  EXPECT_FALSE(power.held());
  power.release();  // nothing held: nothing asked
  EXPECT_EQ(power.hold(), std::nullopt);
  EXPECT_TRUE(power.held());
  EXPECT_EQ(power.hold(), std::nullopt);  // held and still standing
  power.release();
  power.release();
  EXPECT_FALSE(power.held());
  EXPECT_EQ(script->calls, (Calls{"hold", "check", "release"}));
}

TEST(PowerRequest, ARequestThatEndedIsAskedAfreshAndARefusalLeavesNothingHeld) {
  auto script = std::make_shared<RecordingPowerCalls::Script>();
  PowerRequest power(std::make_unique<RecordingPowerCalls>(script));
  ASSERT_EQ(power.hold(), std::nullopt);
  script->ended = "systemd-inhibit: Connection lost";
  script->refuse_hold = "systemd-inhibit: Access denied";
  EXPECT_EQ(power.hold(), "systemd-inhibit: Access denied");
  EXPECT_FALSE(power.held());
  power.release();  // the refused request is not released again
  EXPECT_EQ(script->calls, (Calls{"hold", "check", "release", "hold"}));
}

TEST(PowerRequest, TheWakeTimerIsSetAgainOnlyForAnotherMoment) {
  auto script = std::make_shared<RecordingPowerCalls::Script>();
  PowerRequest power(std::make_unique<RecordingPowerCalls>(script));
  const LocalTime first = at_time(kTuesday, 7, 50);
  const LocalTime second = at_time(Date{local_days{kTuesday} + days{1}}, 7, 50);
  EXPECT_EQ(power.wake_at(), std::nullopt);
  power.cancel_wake_timer();  // none set: nothing asked
  EXPECT_EQ(power.set_wake_timer(first).state, WakeTimerState::set);
  power.set_wake_timer(first);
  EXPECT_EQ(power.wake_at(), first);

  // A refusal is remembered for its moment: not asked again every look, nor shown as armed.
  script->wake_answer = {WakeTimerState::failed, "Access is denied. (5)"};
  EXPECT_EQ(power.set_wake_timer(second).detail, "Access is denied. (5)");
  EXPECT_EQ(power.set_wake_timer(second).state, WakeTimerState::failed);
  EXPECT_EQ(power.wake_at(), std::nullopt);

  // A timer that is armed but cannot wake the computer still counts as armed.
  script->wake_answer = {WakeTimerState::cannot_wake, ""};
  power.set_wake_timer(first);
  EXPECT_EQ(power.wake_at(), first);
  power.cancel_wake_timer();
  EXPECT_EQ(power.wake_at(), std::nullopt);
  EXPECT_EQ(power.wake_answer().state, WakeTimerState::not_available);
  EXPECT_EQ(script->calls, (Calls{"wake 2024-09-03T07:50:00", "wake 2024-09-04T07:50:00",
                                  "wake 2024-09-03T07:50:00", "cancel"}));
}

TEST(PowerRequest, DestructionReleasesTheRequestAndDisarmsTheTimer) {
  auto script = std::make_shared<RecordingPowerCalls::Script>();
  {
    PowerRequest power(std::make_unique<RecordingPowerCalls>(script));
    power.hold();
    power.set_wake_timer(at_time(kTuesday, 7, 50));
  }
  EXPECT_EQ(script->calls, (Calls{"hold", "wake 2024-09-03T07:50:00", "release", "cancel"}));
  script->calls.clear();
  { PowerRequest idle(std::make_unique<RecordingPowerCalls>(script)); }
  EXPECT_EQ(script->calls, Calls{});
}

}  // namespace
}  // namespace veltano
