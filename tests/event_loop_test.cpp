// The main-thread loop: ordering of posted functions, failures, and calls that wait for results.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/ui/event_loop.h"

namespace veltano {
namespace {

using std::chrono::milliseconds;

TEST(TimerQueue, ANegativeDelayCountsAsZero) {
  TimerQueue q;
  auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  std::vector<std::string> ran;
  q.post(t0, milliseconds(299), [&] { ran.push_back("299"); });
  q.post(t0, milliseconds(-5), [&] { ran.push_back("-5"); });
  q.post(t0, milliseconds(0), [&] { ran.push_back("0"); });
  auto run_due = [&](std::chrono::steady_clock::time_point now) {
    while (auto fn = q.pop_due(now)) (*fn)();
  };
  run_due(t0);
  EXPECT_EQ(ran, (std::vector<std::string>{"-5", "0"}));  // -5 behaves as 0, in posting order
  run_due(t0 + milliseconds(298));
  EXPECT_EQ(ran.size(), 2u);
  run_due(t0 + milliseconds(299));
  EXPECT_EQ(ran.back(), "299");
  EXPECT_TRUE(q.empty());
}

TEST(TimerQueue, DueTimeFirstThenPostingOrder) {
  TimerQueue q;
  auto t0 = std::chrono::steady_clock::time_point{};
  std::string order;
  q.post(t0, milliseconds(20), [&] { order += 'c'; });
  q.post(t0 + milliseconds(10), milliseconds(0), [&] { order += 'a'; });  // due at 10
  q.post(t0, milliseconds(10), [&] { order += 'b'; });  // also due at 10, posted later
  while (auto fn = q.pop_due(t0 + milliseconds(100))) (*fn)();
  EXPECT_EQ(order, "abc");
  EXPECT_EQ(q.next_due(), std::nullopt);
}

TEST(EventLoop, TwoThreadsPostingWithDelayZeroRunInPostingOrder) {
  EventLoop loop("Merovin", {});
  std::vector<int> ran;  // touched only on the loop's thread
  std::atomic<int> ticket{0};
  std::vector<int> posted(200, -1);
  auto poster = [&](int base) {
    for (int i = 0; i < 100; ++i) {
      // The ticket taken under the loop's own ordering: post from inside a critical section
      // so the ticket order is the posting order.
      static std::mutex m;
      std::lock_guard<std::mutex> g(m);
      int t = ticket++;
      posted[t] = base + i;
      loop.post_after(milliseconds(0), [&ran, t] { ran.push_back(t); });
    }
  };
  std::thread a(poster, 0), b(poster, 1000);
  a.join();
  b.join();
  loop.post_after(milliseconds(0), [&] { loop.destroy(); });
  EXPECT_FALSE(loop.run());
  ASSERT_EQ(ran.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ran[i], i);
}

TEST(EventLoop, AFailingFunctionLeavesTheLoopRunning) {
  EventLoop loop("Merovin", {});
  bool next_ran = false;
  loop.post_after(milliseconds(0), [] { throw std::runtime_error("boom"); });
  loop.post_after(milliseconds(0), [&] { next_ran = true; });
  loop.post_after(milliseconds(0), [&] { loop.destroy(); });
  ::testing::internal::CaptureStderr();
  loop.run();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(next_ran);
  EXPECT_NE(err.find("boom"), std::string::npos);
}

TEST(EventLoop, InterruptEndsRunAndSaysSo) {
  EventLoop loop("Merovin", {});
  std::thread t([&] { loop.interrupt(); });
  EXPECT_TRUE(loop.run());
  t.join();
}

TEST(EventLoop, AfterDestroyIsIgnored) {
  EventLoop loop("Merovin", {});
  loop.post_after(milliseconds(0), [&] { loop.destroy(); });
  loop.run();
  bool ran = false;
  loop.post_after(milliseconds(0), [&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(CallOnMainThread, ReturnsTheValuePassesTheFailureAndTimesOut) {
  EventLoop loop("Merovin", {});
  std::optional<std::string> value;
  std::string failure;
  std::optional<int> late;
  std::atomic<bool> late_effect{false};
  std::atomic<bool> release{false};
  std::thread caller([&] {
    value = loop.call_on_main_thread<std::string>([] { return std::string("שלום"); });
    try {
      loop.call_on_main_thread<int>([]() -> int { throw std::runtime_error("dialog failed"); });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    // The main thread is kept busy past the time-out: the caller gets absent at once and the
    // function's later result has no effect.
    loop.post_after(milliseconds(0), [&] {
      while (!release) std::this_thread::yield();
    });
    late = loop.call_on_main_thread<int>(
        [&] {
          late_effect = true;
          return 7;
        },
        milliseconds(50));
    release = true;
    loop.post_after(milliseconds(0), [&] { loop.destroy(); });
  });
  loop.run();
  caller.join();
  EXPECT_EQ(value, "שלום");
  EXPECT_EQ(failure, "dialog failed");
  EXPECT_EQ(late, std::nullopt);
  // The wrapper is not withdrawn: it ran later, but its result went nowhere.
  EXPECT_TRUE(late_effect);
}

}  // namespace
}  // namespace veltano
