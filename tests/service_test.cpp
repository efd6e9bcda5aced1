// The service's bookkeeping between the control side and the engine: a stop asked before the
// engine listens, during, or twice; RUNNING told once and never after a stop; the argument.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/desktop/service.h"

namespace veltano {
namespace {

using namespace std::chrono_literals;

TEST(ServiceArgument, OnlyTheExactArgumentMakesTheService) {
  EXPECT_TRUE(is_service_start({"--service"}));
  EXPECT_TRUE(is_service_start({"--background", "--service"}));
  EXPECT_FALSE(is_service_start({}));
  EXPECT_FALSE(is_service_start({"--background"}));
  EXPECT_FALSE(is_service_start({"--services"}));
  EXPECT_FALSE(is_service_start({"service"}));
}

// The stop reaches the engine once, whichever comes first: the ask or the engine's hook.
TEST(ServiceControl, AStopReachesTheEngineOnceWhateverTheOrder) {
  struct Case {
    const char* name;
    int asks_before_hook;
    int asks_after_hook;
  };
  const Case cases[] = {
      {"asked while the engine starts", 1, 0},
      {"asked once it listens", 0, 1},
      {"asked twice before", 2, 0},
      {"asked before and after", 1, 2},
      {"never asked", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceControl control;
    int stops = 0;
    for (int i = 0; i < c.asks_before_hook; ++i) control.ask_stop("test");
    control.on_stop([&stops] { ++stops; });
    for (int i = 0; i < c.asks_after_hook; ++i) control.ask_stop("test");
    const bool asked = c.asks_before_hook + c.asks_after_hook > 0;
    EXPECT_EQ(stops, asked ? 1 : 0);
    EXPECT_EQ(control.stop_asked(), asked);
    EXPECT_EQ(control.wait_for_stop(0ms), asked);
  }
}

TEST(ServiceControl, RunningIsToldOnceAndNeverAfterAStop) {
  int told = 0;
  ServiceControl control([&told] { ++told; });
  control.running();
  control.running();
  EXPECT_EQ(told, 1);

  int late = 0;
  ServiceControl stopped([&late] { ++late; });
  stopped.ask_stop("test");
  stopped.running();  // the manager has heard STOP_PENDING; RUNNING would undo it
  EXPECT_EQ(late, 0);

  ServiceControl by_hand;  // nobody to tell: harmless
  by_hand.running();
}

TEST(ServiceControl, AResumeReachesOnlyAHookThatIsThere) {
  ServiceControl control;
  int resumes = 0;
  control.resumed();  // before the engine listens: logged only
  control.suspended();
  control.on_resume([&resumes] { ++resumes; });
  control.resumed();
  control.resumed();
  EXPECT_EQ(resumes, 2);
  EXPECT_FALSE(control.stop_asked());  // sleep and resume are no stop
}

// The guard's wait ends as soon as the stop comes from the control side's thread.
TEST(ServiceControl, TheWaitEndsAtTheStop) {
  ServiceControl control;
  EXPECT_FALSE(control.wait_for_stop(0ms));
  EXPECT_FALSE(control.wait_for_stop(-5ms));
  std::atomic<bool> waiting{false};
  std::thread asker([&] {
    while (!waiting) std::this_thread::yield();
    control.ask_stop("test");
  });
  waiting = true;
  // Far longer than the ask takes: a wait that missed it would fail the test by its length.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(control.wait_for_stop(60s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  asker.join();
}

}  // namespace
}  // namespace veltano
