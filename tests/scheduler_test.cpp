// The scheduler's tick and loop under a fake clock and a fake wait: nothing here sleeps.
#include "app/bells/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "app/base/unicode.h"
#include "app/bells/timetable.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

constexpr Date kSunday = 2024y / September / 1;  // a Sunday

LocalTime at(int h, int m, int s = 0, long long us = 0, Date d = kSunday) {
  return at_time(d, h, m) + seconds(s) + microseconds(us);
}

// Days off by date text, each with the key "<date>|key" that the settings may ignore; the
// settings' own days off are off too.
class FakeDaysOff : public DayOffTest {
 public:
  std::set<std::string> off;  // date texts
  mutable int failures_left = 0;
  mutable std::vector<std::string> extra_seen, ignored_seen;

  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra,
      const std::vector<std::string>& ignored) const override {
    if (failures_left > 0) {
      --failures_left;
      throw std::runtime_error("cache unreadable");
    }
    extra_seen = extra;
    ignored_seen = ignored;
    const std::string text = date_text(date);
    const bool ignored_key =
        std::find(ignored.begin(), ignored.end(), text + "|key") != ignored.end();
    bool is_off = (off.count(text) && !ignored_key) ||
                  std::find(extra.begin(), extra.end(), text) != extra.end();
    return {is_off, std::nullopt};
  }
};

struct Played {
  std::string path;
  long long duration;
  double volume;
  LocalTime at;
};

class SchedulerTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
    store = std::make_unique<SettingsStore>(root / "config.json");
    store->update([](Settings& r) { r.day(0).times = {{{8, 0}}, {{8, 45}}}; });
  }

  std::unique_ptr<Scheduler> make(Scheduler::Wait wait = {}) {
    return std::make_unique<Scheduler>(
        *store, days_off,
        [this](const std::string& path, long long duration, double volume) {
          played.push_back({path, duration, volume, now});
          return answer;
        },
        [this] { return now; }, std::move(wait));
  }

  // Ticks once at each moment; returns which of them rang.
  std::vector<bool> ticks(Scheduler& s, std::initializer_list<LocalTime> moments) {
    std::vector<bool> rang;
    for (LocalTime t : moments) {
      size_t before = played.size();
      now = t;
      s.tick();
      rang.push_back(played.size() > before);
    }
    return rang;
  }

  std::string builtin_bell() const {
    return path_to_utf8(resources / "assets" / "default_bell.wav");
  }

  std::unique_ptr<SettingsStore> store;
  FakeDaysOff days_off;
  LocalTime now = at(7, 0);
  std::vector<Played> played;
  std::optional<std::string> answer;
};

TEST_F(SchedulerTest, RingsOnceInItsMinuteWithTheRecordsSound) {
  auto s = make();
  EXPECT_EQ(ticks(*s, {at(7, 59, 59, 999999), at(8, 0), at(8, 0, 1), at(8, 0, 30), at(8, 1)}),
            (std::vector<bool>{false, true, false, false, false}));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].path, builtin_bell());
  EXPECT_EQ(played[0].duration, 12);
  EXPECT_DOUBLE_EQ(played[0].volume, 0.85);
  EXPECT_EQ(s->last_fired, "2024-09-01 08:00");

  store->update([](Settings& r) {
    r.duration_seconds = 30;
    r.volume = 0.4;
  });
  EXPECT_EQ(ticks(*s, {at(8, 45, 0, 3000)}), std::vector<bool>{true});
  EXPECT_EQ(played.back().duration, 30);
  EXPECT_DOUBLE_EQ(played.back().volume, 0.4);
  EXPECT_EQ(s->last_fired, "2024-09-01 08:45");
}

TEST_F(SchedulerTest, OnlySecondsZeroToThirtyCanRing) {
  struct Case {
    const char* name;
    LocalTime first_tick;
    bool rings;
  };
  const Case cases[] = {
      {"on time", at(8, 0), true},
      {"woken at :20", at(8, 0, 20), true},
      {"last moment of second 30", at(8, 0, 30, 999999), true},
      {"second 31", at(8, 0, 31), false},
      {"woken at :40", at(8, 0, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    played.clear();
    auto s = make();
    EXPECT_EQ(ticks(*s, {c.first_tick}), std::vector<bool>{c.rings});
    // A missed minute is not made up later.
    EXPECT_EQ(ticks(*s, {at(8, 1), at(8, 1, 10)}), (std::vector<bool>{false, false}));
  }
}

TEST_F(SchedulerTest, ChangesDuringTheMinuteCountFromTheNextTick) {
  auto s = make();
  store->update([](Settings& r) { r.paused = true; });
  EXPECT_EQ(ticks(*s, {at(8, 0), at(8, 0, 1)}), (std::vector<bool>{false, false}));
  store->update([](Settings& r) { r.paused = false; });
  EXPECT_EQ(ticks(*s, {at(8, 0, 2)}), std::vector<bool>{true}) << "pause lifted at second 1";

  EXPECT_EQ(ticks(*s, {at(8, 10, 5)}), std::vector<bool>{false});
  store->add_time(0, "08:10");
  EXPECT_EQ(ticks(*s, {at(8, 10, 6)}), std::vector<bool>{true}) << "time added at second 5";

  EXPECT_EQ(ticks(*s, {at(8, 20, 35)}), std::vector<bool>{false});
  store->add_time(0, "08:20");
  store->add_time(0, "08:21");
  EXPECT_EQ(ticks(*s, {at(8, 20, 36), at(8, 21, 0)}), (std::vector<bool>{false, true}))
      << "a change after second 30 first counts in the next minute";
}

TEST_F(SchedulerTest, WhatKeepsAMinuteSilent) {
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::set<std::string> off;
    bool rings;
  };
  const Case cases[] = {
      {"plain", [](Settings&) {}, {}, true},
      {"time switched off", [](Settings& s) { s.day(0).times[0].enabled = false; }, {}, false},
      {"day switched off", [](Settings& s) { s.day(0).enabled = false; }, {}, false},
      {"paused", [](Settings& s) { s.paused = true; }, {}, false},
      {"holiday", [](Settings&) {}, {"2024-09-01"}, false},
      {"holiday not skipped", [](Settings& s) { s.skip_holidays = false; }, {"2024-09-01"}, true},
      {"holiday ignored",
       [](Settings& s) { s.ignored_holidays = {"2024-09-01|key"}; },
       {"2024-09-01"},
       true},
      {"own day off", [](Settings& s) { s.extra_off_days = {"2024-09-01"}; }, {}, false},
      {"own day off not skipped",
       [](Settings& s) {
         s.extra_off_days = {"2024-09-01"};
         s.skip_holidays = false;
       },
       {},
       true},
      {"holiday on another date", [](Settings&) {}, {"2024-09-02"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_unique<SettingsStore>(
        root / (std::string("config-") + std::to_string(&c - cases) + ".json"));
    store->update([&](Settings& r) {
      r.day(0).times = {{{8, 0}}};
      c.change(r);
    });
    days_off.off = c.off;
    played.clear();
    auto s = make();
    EXPECT_EQ(ticks(*s, {at(8, 0, 0, 1000)}), std::vector<bool>{c.rings});
  }
}

TEST_F(SchedulerTest, TheRecordsListsReachTheDayOffTest) {
  store->update([](Settings& r) {
    r.extra_off_days = {"2024-12-25"};
    r.ignored_holidays = {"2024-10-02|2024-10-04|ראש השנה"};
  });
  auto s = make();
  ticks(*s, {at(8, 0)});
  EXPECT_EQ(days_off.extra_seen, std::vector<std::string>{"2024-12-25"});
  EXPECT_EQ(days_off.ignored_seen, std::vector<std::string>{"2024-10-02|2024-10-04|ראש השנה"});
}

TEST_F(SchedulerTest, AFailingPlayStillMarksTheMinute) {
  answer = "לא נמצא קובץ שיר";
  auto s = make();
  EXPECT_EQ(ticks(*s, {at(8, 0), at(8, 0, 1), at(8, 0, 2)}),
            (std::vector<bool>{true, false, false}));
  EXPECT_EQ(s->last_fired, "2024-09-01 08:00");
}

TEST_F(SchedulerTest, AFailingDayOffTestLeavesTheMinuteOpen) {
  days_off.failures_left = 1;
  auto s = make();
  now = at(8, 0);
  EXPECT_THROW(s->tick(), std::runtime_error);
  EXPECT_EQ(s->last_fired, std::nullopt);
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(ticks(*s, {at(8, 0, 1)}), std::vector<bool>{true});
}

TEST_F(SchedulerTest, TheFireKeyHoldsOneMinute) {
  auto s = make();
  EXPECT_EQ(ticks(*s, {at(8, 0)}), std::vector<bool>{true});
  // Clock set back within the rung minute: still that minute's key.
  EXPECT_EQ(ticks(*s, {at(8, 0, 10)}), std::vector<bool>{false});
  EXPECT_EQ(ticks(*s, {at(8, 45)}), std::vector<bool>{true});
  // Back to 08:00 after 08:45 rang: one key only, so 08:00 rings again.
  EXPECT_EQ(ticks(*s, {at(8, 0, 5)}), std::vector<bool>{true});
  // The same time on another date is another minute.
  store->update([](Settings& r) { r.day(1).times = {{{8, 0}}}; });
  EXPECT_EQ(ticks(*s, {at(8, 0, 0, 0, Date{local_days{kSunday} + days{1}})}),
            std::vector<bool>{true});
}

TEST_F(SchedulerTest, TheFirstMinuteThatRingsIsTheMinuteNextBellNames) {
  // Both ask times_on, so from any moment the next bell the page shows is the first minute the
  // scheduler rings; where the page shows none, nothing rings within its 21 days.
  auto day = [](int n) { return Date{local_days{kSunday} + days{n}}; };
  auto off_run = [&](int count) {
    std::set<std::string> out;
    for (int i = 0; i < count; ++i) out.insert(date_text(day(i)));
    return out;
  };
  const auto all_days_on = [](Settings& s) {
    for (auto& d : s.week) d.enabled = true;
  };
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    std::set<std::string> off;
    LocalTime from;
    NextBellKind kind;
  };
  using K = NextBellKind;
  const Case cases[] = {
      {"a plain morning", [](Settings&) {}, {}, at(7, 0), K::bell},
      {"on a bell's minute", [](Settings&) {}, {}, at(8, 0), K::bell},
      {"inside a bell's ringing seconds", [](Settings&) {}, {}, at(8, 0, 10), K::bell},
      {"evening", [](Settings&) {}, {}, at(20, 0), K::bell},
      {"today off", [](Settings&) {}, {"2024-09-01"}, at(7, 0), K::bell},
      {"today off, not skipped",
       [](Settings& s) { s.skip_holidays = false; },
       {"2024-09-01"},
       at(7, 0),
       K::bell},
      {"ignored holiday",
       [](Settings& s) { s.ignored_holidays = {"2024-09-02|key"}; },
       {"2024-09-02"},
       at(20, 0),
       K::bell},
      {"own day off tomorrow",
       [](Settings& s) { s.extra_off_days = {"2024-09-02"}; },
       {},
       at(20, 0),
       K::bell},
      {"friday evening, saturday switched off",
       [](Settings&) {},
       {},
       at(20, 0, 0, 0, day(5)),
       K::bell},
      {"saturday on but a holiday", all_days_on, {"2024-09-07"}, at(20, 0, 0, 0, day(5)), K::bell},
      {"only switched-off times today",
       [](Settings& s) {
         for (auto& e : s.day(0).times) e.enabled = false;
       },
       {},
       at(7, 0),
       K::bell},
      {"the window's last day", all_days_on, off_run(20), at(7, 0), K::bell},
      {"days off past the window", all_days_on, off_run(21), at(7, 0), K::holiday},
      {"every day switched off",
       [](Settings& s) {
         for (auto& d : s.week) d.enabled = false;
       },
       {},
       at(7, 0),
       K::empty},
      {"paused", [](Settings& s) { s.paused = true; }, {}, at(7, 0), K::paused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_unique<SettingsStore>(
        root / (std::string("agree-") + std::to_string(&c - cases) + ".json"));
    store->update([&](Settings& r) {
      for (auto& d : r.week) d.times = {{{8, 0}}, {{10, 0}, false}, {{12, 30}}};
      c.change(r);
    });
    days_off.off = c.off;
    const NextBellInfo info = next_bell(store->settings(), days_off, c.from, true);
    ASSERT_EQ(info.kind, c.kind);

    played.clear();
    auto s = make();
    std::optional<LocalTime> first_ring;
    const LocalTime window_end = floor<days>(c.from) + days{21};
    for (LocalTime t = floor<minutes>(c.from) + 1min; t < window_end && !first_ring; t += 1min) {
      now = t;
      s->tick();
      if (!played.empty()) first_ring = t;
    }
    if (c.kind == K::bell) {
      EXPECT_EQ(first_ring, info.when)
          << "next_bell names " << date_text(date_of(info.when)) << " " << time_text(info.time);
    } else {
      EXPECT_EQ(first_ring, std::nullopt);
    }
  }
}

TEST(WaitToNextSecond, EndsAtTheNextWholeSecond) {
  const LocalTime base = at(8, 0, 0);
  struct Case {
    microseconds into_second;
    microseconds expected;
  };
  const Case cases[] = {
      {0us, 1s}, {1us, 999999us}, {2000us, 998000us}, {500000us, 500000us}, {999999us, 1us}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.into_second.count());
    EXPECT_EQ(wait_to_next_second(base + c.into_second), c.expected);
  }
}

TEST_F(SchedulerTest, TheLoopTicksJustAfterEachSecondAndSurvivesAFailingTick) {
  // The fake wait moves the clock by what the loop asked for plus 2 ms of wake-up lag.
  std::vector<microseconds> waits;
  std::vector<LocalTime> woke;
  now = at(7, 59, 58, 400000);
  days_off.failures_left = 1;  // the first tick that asks (08:00:00) fails
  auto s = make([&](StopEvent& stop, microseconds timeout) {
    waits.push_back(timeout);
    now += timeout + 2ms;
    woke.push_back(now);
    if (waits.size() == 40) stop.set();
    return stop.is_set();
  });
  ::testing::internal::CaptureStderr();
  s->run();
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("cache unreadable"), std::string::npos) << err;
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].at, at(8, 0, 1, 2000)) << "rings at the tick after the failed one";
  EXPECT_EQ(waits.front(), 600000us);
  for (size_t i = 1; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(waits[i], 998000us);
    EXPECT_EQ(woke[i] - floor<seconds>(woke[i]), 2ms);
  }
}

TEST_F(SchedulerTest, AClockSetBackDuringAWaitDoesNotRingTwice) {
  // After ringing at 08:00:00 the clock is put back by 0.7 s: the next wait still ends by the
  // next whole second and the minute's key keeps it silent.
  now = at(7, 59, 59, 500000);
  std::vector<LocalTime> script = {at(8, 0, 0, 1000), at(7, 59, 59, 301000), at(8, 0, 0, 1000),
                                   at(8, 0, 1, 1000)};
  size_t step = 0;
  std::vector<microseconds> waits;
  auto s = make([&](StopEvent& stop, microseconds timeout) {
    waits.push_back(timeout);
    if (step == script.size()) return true;
    now = script[step++];
    return stop.is_set();
  });
  s->run();
  EXPECT_EQ(played.size(), 1u);
  for (auto w : waits) EXPECT_LE(w, microseconds(1s));
  EXPECT_EQ(waits[2], 699000us);
}

TEST_F(SchedulerTest, StartStopAndTheRealWait) {
  StopEvent e;
  EXPECT_FALSE(e.wait(1us));
  e.set();
  EXPECT_TRUE(e.wait(hours(1))) << "a set event ends the wait at once";

  // The real thread with the real wait: stop wakes it, the destructor joins it.
  auto s = std::make_unique<Scheduler>(
      *store, days_off,
      [](const std::string&, long long, double) { return std::optional<std::string>{}; }, Clock{},
      Scheduler::Wait{});
  s->start();
  s->start();  // a second start does nothing
  s->stop();
  const auto t0 = steady_clock::now();
  s.reset();
  EXPECT_LT(steady_clock::now() - t0, 500ms);
}

}  // namespace
}  // namespace veltano
