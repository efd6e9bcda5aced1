// Power calls that record what the program asks of the system, answer as the test says, and
// may pass each call on to the real ones (under Wine, to see the system's own answers).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/desktop/power.h"

namespace veltano::testing {

// "2024-09-03T07:50:00" for the log.
inline std::string moment_text(LocalTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const hh_mm_ss<seconds> tod{floor<seconds>(t - day)};
  auto two = [](long long n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return date_text(Date{day}) + "T" + two(tod.hours().count()) + ":" + two(tod.minutes().count()) +
         ":" + two(tod.seconds().count());
}

class RecordingPowerCalls : public PowerCalls {
 public:
  struct Script {
    std::vector<std::string> calls;  // "hold", "check", "release", "wake <moment>", "cancel"
    std::optional<std::string> refuse_hold;  // hold answers this when set
    std::optional<std::string> ended;        // check answers this when set
    WakeTimerAnswer wake_answer{WakeTimerState::set, ""};
    bool failures_for_office = true;  // as Windows' refusals; the Linux inhibitor's are not
    // The answers the real calls gave, when there are any.
    std::vector<std::optional<std::string>> real_holds;
    std::vector<WakeTimerAnswer> real_wakes;
  };

  explicit RecordingPowerCalls(std::shared_ptr<Script> script,
                               std::unique_ptr<PowerCalls> real = nullptr)
      : script_(std::move(script)), real_(std::move(real)) {}

  std::optional<std::string> hold() override {
    script_->calls.push_back("hold");
    if (real_) script_->real_holds.push_back(real_->hold());
    return script_->refuse_hold;
  }
  bool failures_for_office() const override { return script_->failures_for_office; }
  std::optional<std::string> check() override {
    script_->calls.push_back("check");
    if (real_) (void)real_->check();
    return script_->ended;
  }
  void release() override {
    script_->calls.push_back("release");
    if (real_) real_->release();
  }
  WakeTimerAnswer set_wake_timer(LocalTime when) override {
    script_->calls.push_back("wake " + moment_text(when));
    if (real_) script_->real_wakes.push_back(real_->set_wake_timer(when));
    return script_->wake_answer;
  }
  void cancel_wake_timer() override {
    script_->calls.push_back("cancel");
    if (real_) real_->cancel_wake_timer();
  }

 private:
  std::shared_ptr<Script> script_;
  std::unique_ptr<PowerCalls> real_;
};

}  // namespace veltano::testing
