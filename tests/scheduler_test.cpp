// The scheduler's tick and loop under a fake clock and a fake wait, and its bells prepared
// ahead, through a recording sink and through the player: nothing here sleeps.
#include "app/bells/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <set>

#include "app/base/unicode.h"
#include "app/bells/timetable.h"
#include "player_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

// The settings count weekdays from Sunday as 0, so day(0) is this date's timetable and the date n
// days later, for n up to 6, has day(n).
constexpr Date kSunday = 2024y / September / 1;  // a Sunday

// The part below a second is given separately in microseconds: at(8, 0, 30, 999999) is the last
// microsecond of second 30.
LocalTime at(int h, int m, int s = 0, long long us = 0, Date d = kSunday) {
  return at_time(d, h, m) + seconds(s) + microseconds(us);
}

// Days off by date text, each with the key "<date>|key" that the settings may ignore; the
// settings' own days off are off too.
class FakeDaysOff : public DayOffTest {
 public:
  std::set<std::string> off;  // date texts
  // How many of the next calls throw before the test answers normally again. It is mutable, like
  // the records below, because is_off_day is const.
  mutable int failures_left = 0;
  // The lists as passed to the latest call that did not throw.
  mutable std::vector<std::string> extra_seen, ignored_seen;
  mutable int calls = 0;

  // A failing call is counted in calls but leaves the seen lists alone. The second member of the
  // answer stays empty in this fake.
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra,
      const std::vector<std::string>& ignored) const override {
    ++calls;
    if (failures_left > 0) {
      --failures_left;
      throw std::runtime_error("cache unreadable");
    }
    extra_seen = extra;
    ignored_seen = ignored;
    const std::string text = date_text(date);
    const bool ignored_key =
        std::find(ignored.begin(), ignored.end(), text + "|key") != ignored.end();
    // An ignored key cancels a day in off but not one in extra: with 2024-09-01 in off and
    // "2024-09-01|key" ignored the day is on, and adding the date to extra makes it off again.
    bool is_off = (off.count(text) && !ignored_key) ||
                  std::find(extra.begin(), extra.end(), text) != extra.end();
    return {is_off, std::nullopt};
  }
};

// One call of the play callback. The moment is the fake clock's at the call, not the bell's
// planned minute.
struct Played {
  std::string path;
  long long duration;
  double volume;
  LocalTime at;
};

// The scheduler made here works on the fixture's own store, days_off and now, so a test steers it
// by changing those between ticks. A scheduler must be gone before its store is replaced, which is
// why the loops make one per row after the store.
class SchedulerTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // A bare RIFF tag is enough content, as the recording callbacks note the path and do not open
    // the file.
    testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
    store = std::make_unique<SettingsStore>(root / "config.json");
    store->update([](Settings& r) { r.day(0).times = {{{8, 0}}, {{8, 45}}}; });
  }

  // The play callback answers with an error text, or nothing when the bell started. Without a wait
  // argument the scheduler is meant to be ticked by hand.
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
    // A tick counts as having rung when the play callback was called, so a play that answers with
    // an error counts too. The moments need not ascend: tests use this to set the clock back.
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
  // What the next plays answer: empty for started, a text for the reason they failed.
  std::optional<std::string> answer;
};

// The tick one microsecond before 08:00 is silent, the one at 08:00 rings, and the later ones in
// the same minute do not ring again. The 12 seconds and the volume 0.85 come from the record as a
// new store has it, the test having set neither.
TEST_F(SchedulerTest, RingsOnceInItsMinuteWithTheRecordsSound) {
  auto s = make();
  EXPECT_EQ(ticks(*s, {at(7, 59, 59, 999999), at(8, 0), at(8, 0, 1), at(8, 0, 30), at(8, 1)}),
            (std::vector<bool>{false, true, false, false, false}));
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].path, builtin_bell());
  EXPECT_EQ(played[0].duration, 12);
  EXPECT_DOUBLE_EQ(played[0].volume, 0.85);
  // The key is the bell's date and minute; the second at which the tick came is not part of it.
  EXPECT_EQ(s->last_fired, "2024-09-01 08:00");

  // The same scheduler goes on after this update, so it has to read the sound settings when a bell
  // rings and not when it is made.
  store->update([](Settings& r) {
    r.duration_seconds = 30;
    r.volume = 0.4;
  });
  EXPECT_EQ(ticks(*s, {at(8, 45, 0, 3000)}), std::vector<bool>{true});
  EXPECT_EQ(played.back().duration, 30);
  EXPECT_DOUBLE_EQ(played.back().volume, 0.4);
  EXPECT_EQ(s->last_fired, "2024-09-01 08:45");
}

// A chosen file that is gone rings the built-in bell, and the log says that it did; a bell's own
// file that is gone falls back to the general sound first, which is no stand-in to tell.
TEST_F(SchedulerTest, AChosenFileThatIsGoneRingsTheBuiltInBellAndTheLogSaysSo) {
  const std::string general = path_to_utf8(root / "general.wav");
  testing::write_bytes(root / "general.wav", "RIFF");
  struct Case {
    const char* name;
    std::string general, own;
    std::string played;
    std::string detail;
  };
  const Case cases[] = {
      {"no file chosen", "", "", builtin_bell(), ""},
      {"the general file is gone", path_to_utf8(root / "gone.wav"), "", builtin_bell(),
       BUILTIN_RANG_INSTEAD},
      {"the bell's own file is gone, the general one is there", general,
       path_to_utf8(root / "gone.wav"), general, ""},
      {"both are gone", path_to_utf8(root / "gone.wav"), path_to_utf8(root / "gone-too.wav"),
       builtin_bell(), BUILTIN_RANG_INSTEAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->update([&](Settings& r) {
      r.audio_file = c.general;
      r.day(0).times = {{{8, 0}}};
      r.day(0).times[0].sound = c.own;
    });
    // Both the log and the scheduler are new for each row. An 08:00 already rung, whether
    // remembered by the scheduler or found in the log, would keep the next row silent. The row's
    // index makes the file name distinct.
    RingLog ring_log(root / (std::string("gone-") + std::to_string(&c - cases) + ".jsonl"),
                     kSunday);
    auto s = make();
    s->ring_log = &ring_log;
    played.clear();
    ticks(*s, {at(8, 0)});
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].path, c.played);
    const std::vector<RingEvent> logged = ring_log.on_date(kSunday);
    ASSERT_EQ(logged.size(), 1u);
    // The outcome is rang even when the built-in bell stood in; the detail alone tells that it
    // did.
    EXPECT_EQ(logged[0].outcome, RingOutcome::rang);
    EXPECT_EQ(logged[0].detail, c.detail);
  }
}

// The window is measured in whole seconds with 30 included: 08:00:30.999999 rings and 08:00:31
// does not. A computer that wakes at second 40 therefore stays silent instead of ringing well into
// the lesson.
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

// A minute that had a bell is decided at the first tick that meets it. A minute without one stays
// open, so a bell added to it can still ring while second 30 has not passed.
TEST_F(SchedulerTest, ChangesDuringTheMinuteCountFromTheNextTick) {
  auto s = make();
  store->update([](Settings& r) { r.paused = true; });
  EXPECT_EQ(ticks(*s, {at(8, 0), at(8, 0, 1)}), (std::vector<bool>{false, false}));
  store->update([](Settings& r) { r.paused = false; });
  // The minute was decided silent at its second 0: lifting the pause does not decide it again.
  EXPECT_EQ(ticks(*s, {at(8, 0, 2)}), std::vector<bool>{false}) << "pause lifted at second 1";

  // No bell is set for 08:10 yet, so this tick settles nothing, and the time added next rings one
  // second later. The paused 08:00 above differs in that its bell was there and was decided
  // silent.
  EXPECT_EQ(ticks(*s, {at(8, 10, 5)}), std::vector<bool>{false});
  store->add_time(0, "08:10");
  EXPECT_EQ(ticks(*s, {at(8, 10, 6)}), std::vector<bool>{true}) << "time added at second 5";

  // Second 35 is past the window, so 08:20 cannot ring any more although it is added within its
  // own minute; 08:21, added at the same time, rings as usual.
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
         // skip_holidays governs the school's own days off as well as the fetched holidays: with
         // it off, a date in extra_off_days rings.
         s.extra_off_days = {"2024-09-01"};
         s.skip_holidays = false;
       },
       {},
       true},
      {"holiday on another date", [](Settings&) {}, {"2024-09-02"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changes stay in a store, so each row gets a fresh one; otherwise a pause or a switched-off
    // day would carry over into the rows after it.
    store = std::make_unique<SettingsStore>(
        root / (std::string("config-") + std::to_string(&c - cases) + ".json"));
    store->update([&](Settings& r) {
      // The timetable is set before the row's change, because one of the changes switches off
      // times[0].
      r.day(0).times = {{{8, 0}}};
      c.change(r);
    });
    days_off.off = c.off;
    played.clear();
    auto s = make();
    EXPECT_EQ(ticks(*s, {at(8, 0, 0, 1000)}), std::vector<bool>{c.rings});
  }
}

// Neither list names the date being ticked, so this shows that the day-off test receives them
// whole and unfiltered, and judges them itself.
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

// A refused bell is not tried again a second later: the attempt marks the minute. The first true
// means that the callback was called, not that a sound came out.
TEST_F(SchedulerTest, AFailingPlayStillMarksTheMinute) {
  answer = "לא נמצא קובץ שיר";
  auto s = make();
  EXPECT_EQ(ticks(*s, {at(8, 0), at(8, 0, 1), at(8, 0, 2)}),
            (std::vector<bool>{true, false, false}));
  EXPECT_EQ(s->last_fired, "2024-09-01 08:00");
}

// The opposite of a failing play: the day-off test throws before the minute is marked, the
// exception leaves tick, and last_fired stays empty. The tick at second 1 then asks again and
// rings, so one unreadable moment does not cost the bell.
TEST_F(SchedulerTest, AFailingDayOffTestLeavesTheMinuteOpen) {
  days_off.failures_left = 1;
  auto s = make();
  now = at(8, 0);
  EXPECT_THROW(s->tick(), std::runtime_error);
  EXPECT_EQ(s->last_fired, std::nullopt);
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(ticks(*s, {at(8, 0, 1)}), std::vector<bool>{true});
}

TEST_F(SchedulerTest, ARungMinuteNeverRingsAgainWhateverTheClockDoes) {
  auto s = make();
  EXPECT_EQ(ticks(*s, {at(8, 0)}), std::vector<bool>{true});
  // Clock set back within the rung minute.
  EXPECT_EQ(ticks(*s, {at(8, 0, 10)}), std::vector<bool>{false});
  EXPECT_EQ(ticks(*s, {at(8, 45)}), std::vector<bool>{true});
  // Back to 08:00 after 08:45 rang: both minutes are remembered, not only the last.
  EXPECT_EQ(ticks(*s, {at(8, 0, 5), at(8, 45, 1)}), (std::vector<bool>{false, false}));
  // The silent ticks at 08:00:05 and 08:45:01 do not move it: it names the latest minute that
  // rang, while the minutes rung earlier are remembered apart from it.
  EXPECT_EQ(s->last_fired, "2024-09-01 08:45");
  // The same time on another date is another minute.
  store->update([](Settings& r) { r.day(1).times = {{{8, 0}}}; });
  EXPECT_EQ(ticks(*s, {at(8, 0, 0, 0, Date{local_days{kSunday} + days{1}})}),
            std::vector<bool>{true});
}

TEST_F(SchedulerTest, TheFirstMinuteThatRingsIsTheMinuteNextBellNames) {
  // Both ask times_on, so from any moment the next bell the page shows is the first minute the
  // scheduler rings; where the page shows none, nothing rings within its 21 days.
  auto day = [](int n) { return Date{local_days{kSunday} + days{n}}; };
  // The first count dates from Sunday 1 September. A count of 20 leaves 21 September, the last day
  // of the 21-day window, free for a bell; a count of 21 fills the window.
  auto off_run = [&](int count) {
    std::set<std::string> out;
    for (int i = 0; i < count; ++i) out.insert(date_text(day(i)));
    return out;
  };
  // A new store has Saturday switched off. 21 September, the window's last day, is a Saturday, so
  // the rows that reach it need the whole week on.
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
      // The 10:00 bell is switched off on each day, so a search that overlooked the switch would
      // stop there instead of going on to 12:30.
      for (auto& d : r.week) d.times = {{{8, 0}}, {{10, 0}, false}, {{12, 30}}};
      c.change(r);
    });
    days_off.off = c.off;
    const NextBellInfo info = next_bell(store->settings(), days_off, c.from, true);
    ASSERT_EQ(info.kind, c.kind);

    played.clear();
    auto s = make();
    std::optional<LocalTime> first_ring;
    // The window counts calendar days from the start of the day of c.from: from 1 September it
    // ends as 22 September begins, which is itself outside.
    const LocalTime window_end = floor<days>(c.from) + days{21};
    // The search starts with the minute after the present one, as the next bell does: from 08:00,
    // or from 08:00:10, the first ring found is 12:30. One tick at second 0 of each minute is
    // enough to ring what is due in it.
    for (LocalTime t = floor<minutes>(c.from) + 1min; t < window_end && !first_ring; t += 1min) {
      now = t;
      s->tick();
      if (!played.empty()) first_ring = t;
    }
    if (c.kind == K::bell) {
      EXPECT_EQ(first_ring, info.when)
          << "next_bell names " << date_text(date_of(info.when)) << " " << time_text(info.time);
    } else {
      // For a holiday, an empty week or a pause the scheduler has to stay silent to the end of the
      // window, not just name no bell.
      EXPECT_EQ(first_ring, std::nullopt);
    }
  }
}

// --- bells prepared ahead ---

std::string clock_text(LocalTime t) {
  // The time of day is cut down to whole seconds, so a tick at 07:59:57.002 is recorded as
  // 07:59:57.
  const hh_mm_ss<seconds> hms{floor<seconds>(t - floor<days>(t))};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return buf;
}

// The three callbacks write into one list, so comparing it checks what was called, in which order
// and at which second, all at once.
class PreparingSchedulerTest : public SchedulerTest {
 protected:
  // A sink that records every prepare, close and play as "<hh:mm:ss> <what>"; a play answers
  // with `play_error`, or as started `start_after` after the moment it was called.
  std::unique_ptr<Scheduler> make_preparing() {
    auto text = [](const std::string& path, double volume) {
      char v[16];
      std::snprintf(v, sizeof v, "%.2f", volume);
      return sound_name(path) + " " + v;
    };
    // The callbacks hold text by copy, because they run long after make_preparing has returned and
    // its local is gone.
    Scheduler::BellSink sink{[this, text](const std::string& path, long long, double volume) {
                               events.push_back(clock_text(now) + " play " + text(path, volume));
                               std::optional<LocalTime> started;
                               // Without start_after the start stays empty, as when a player
                               // cannot tell when its sound began.
                               if (start_after) started = now + *start_after;
                               return Scheduler::BellStart(play_error, started);
                             },
                             [this, text](const std::string& path, double volume) {
                               events.push_back(clock_text(now) + " prepare " + text(path, volume));
                             },
                             [this] { events.push_back(clock_text(now) + " close"); }};
    return std::make_unique<Scheduler>(
        *store, days_off, std::move(sink), [this] { return now; }, Scheduler::Wait{});
  }

  // Ticks 2 ms after each whole second from `from` to `to`; `before` runs ahead of each tick.
  // A tick that fails is passed over, as the loop does.
  void tick_seconds(Scheduler& s, LocalTime from, LocalTime to,
                    const std::function<void(LocalTime)>& before = {}) {
    // The clock is moved before the hook runs, and the hook gets the whole second without the 2
    // ms, so it can be compared with a row's moment exactly. A change made in it is seen by that
    // same second's tick.
    for (LocalTime t = from; t <= to; t += 1s) {
      now = t + 2ms;
      if (before) before(t);
      try {
        s.tick();
      } catch (const std::runtime_error&) {
      }
    }
  }

  std::vector<std::string> events;
  // Empty for a bell that starts; otherwise the reason the play gives for refusing.
  std::optional<std::string> play_error;
  std::optional<microseconds> start_after = 0us;
};

// The prepare comes three seconds ahead and once, although the ticks at seconds 58 and 59 find the
// same bell. A scheduler started later prepares at its first tick, and one started in the bell's
// minute plays at once. The midnight row needs Monday's timetable while it is still Sunday.
TEST_F(PreparingSchedulerTest, TheBellIsPreparedAtSecond57AndThenPlayed) {
  const Date monday{local_days{kSunday} + days{1}};
  struct Case {
    const char* name;
    LocalTime from, to;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"ticking all along",
       at(7, 59, 50),
       at(8, 0, 40),
       {"07:59:57 prepare default_bell.wav 0.85", "08:00:00 play default_bell.wav 0.85"}},
      {"started at second 58",
       at(7, 59, 58),
       at(8, 0, 5),
       {"07:59:58 prepare default_bell.wav 0.85", "08:00:00 play default_bell.wav 0.85"}},
      {"started in the bell's minute",
       at(8, 0, 0),
       at(8, 0, 5),
       {"08:00:00 play default_bell.wav 0.85"}},
      {"a bell at midnight, prepared the day before",
       at(23, 59, 50),
       at(0, 0, 5, 0, monday),
       {"23:59:57 prepare default_bell.wav 0.85", "00:00:00 play default_bell.wav 0.85"}},
  };
  store->update([](Settings& r) { r.day(1).times = {{{0, 0}}}; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    auto s = make_preparing();
    tick_seconds(*s, c.from, c.to);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(PreparingSchedulerTest, APreparedBellThatDoesNotComeIsClosed) {
  auto other = root / "other.wav";
  testing::write_bytes(other, "RIFF");
  struct Case {
    const char* name;
    // The earliest change is at second 58, after the prepare at 57 that the rows have in common.
    LocalTime change_at;  // before this second's tick
    std::function<void()> change;
    std::vector<std::string> events;  // after the prepare at 07:59:57
  };
  // Ticks after the prepare look again at what is to ring. A bell that will not come is closed at
  // the next tick, so the device is not left open; one that only changed is prepared anew. In the
  // failing row, 1000 failures outlast seconds 0 to 30, and the close at 08:00:31 shows that
  // letting go of the bell does not depend on the day-off test.
  const Case cases[] = {
      {"paused at second 58",
       at(7, 59, 58),
       [&] { store->update([](Settings& r) { r.paused = true; }); },
       {"07:59:58 close"}},
      {"paused just before second 0",
       at(8, 0, 0),
       [&] { store->update([](Settings& r) { r.paused = true; }); },
       {"08:00:00 close"}},
      {"the time switched off",
       at(7, 59, 59),
       [&] { store->update([](Settings& r) { r.day(0).times[0].enabled = false; }); },
       {"07:59:59 close"}},
      {"today made a day off",
       at(7, 59, 58),
       [&] { store->update([](Settings& r) { r.extra_off_days = {"2024-09-01"}; }); },
       {"07:59:58 close"}},
      {"ticks failing through the bell's seconds: closed once they are over",
       at(8, 0, 0),
       [&] { days_off.failures_left = 1000; },
       {"08:00:31 close"}},
      {"the play refused",
       at(8, 0, 0),
       [&] { play_error = "לא נמצא קובץ שיר"; },
       {"08:00:00 play default_bell.wav 0.85", "08:00:00 close"}},
      // Changes that still ring the bell prepare it over, without a close.
      {"another volume",
       at(7, 59, 58),
       [&] { store->update([](Settings& r) { r.volume = 0.4; }); },
       {"07:59:58 prepare default_bell.wav 0.40", "08:00:00 play default_bell.wav 0.40"}},
      {"the bell's own sound",
       at(7, 59, 59),
       [&] { store->update([&](Settings& r) { r.day(0).times[0].sound = path_to_utf8(other); }); },
       {"07:59:59 prepare other.wav 0.85", "08:00:00 play other.wav 0.85"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store = std::make_unique<SettingsStore>(
        root / (std::string("prepared-") + std::to_string(&c - cases) + ".json"));
    store->update([](Settings& r) { r.day(0).times = {{{8, 0}}}; });
    // Rows change these shared members as well as the store, so they are put back before the next
    // scheduler is made.
    days_off.failures_left = 0;
    play_error.reset();
    events.clear();
    auto s = make_preparing();
    tick_seconds(*s, at(7, 59, 55), at(8, 0, 45), [&](LocalTime t) {
      if (t == c.change_at) c.change();
    });
    std::vector<std::string> expected = {"07:59:57 prepare default_bell.wav 0.85"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(events, expected);
  }
}

TEST_F(PreparingSchedulerTest, TheLogsOnsetIsTheDevicesStart) {
  struct Case {
    const char* name;
    LocalTime tick;
    std::optional<microseconds> start_after;
    std::optional<std::string> error;
    RingOutcome outcome;
    // Milliseconds from the start of the planned minute to the sound, cut to a whole number.
    std::optional<long long> onset_ms;
    LocalTime logged_at;
  };
  // The onset adds the tick's lag to the device's delay: 2 ms and 37.9 ms make 39.9 ms, logged as
  // 39, and a tick at second 5 with a 1 ms delay gives 5001. The event's own time is the start
  // when it is known and the tick's moment otherwise; a start that was not seen still counts as
  // rang, without an onset.
  const Case cases[] = {
      {"started 37.9 ms after the tick", at(8, 0, 0, 2000), 37900us, std::nullopt,
       RingOutcome::rang, 39, at(8, 0, 0, 39900)},
      {"a late tick", at(8, 0, 5), 1000us, std::nullopt, RingOutcome::rang, 5001,
       at(8, 0, 5, 1000)},
      {"a start the player could not see in time", at(8, 0, 0, 2000), std::nullopt, std::nullopt,
       RingOutcome::rang, std::nullopt, at(8, 0, 0, 2000)},
      {"a bell that could not start", at(8, 0, 0, 2000), std::nullopt, "לא ניתן להפעיל שמע",
       RingOutcome::failed, std::nullopt, at(8, 0, 0, 2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RingLog ring_log(root / (std::string("ring-") + std::to_string(&c - cases) + ".jsonl"),
                     kSunday);
    start_after = c.start_after;
    play_error = c.error;
    auto s = make_preparing();
    s->ring_log = &ring_log;
    now = c.tick;
    s->tick();
    const std::vector<RingEvent> logged = ring_log.on_date(kSunday);
    ASSERT_EQ(logged.size(), 1u);
    // The planned minute stays 08:00 however late the tick came; the lateness shows in the onset.
    EXPECT_EQ(logged[0].planned, "2024-09-01T08:00");
    EXPECT_EQ(logged[0].outcome, c.outcome);
    EXPECT_EQ(logged[0].detail, c.error.value_or(""));
    EXPECT_EQ(logged[0].onset_ms, c.onset_ms);
    EXPECT_EQ(logged[0].at, c.logged_at);
  }
}

// The scheduler over the real player and a recording device: the prepare opens at second 57,
// second 0 sends the play alone, and the log's onset is when the device's play returned.
TEST_F(SchedulerTest, WithThePlayerSecondZeroSendsOnlyThePlay) {
  // The device is told the resolved path, so the expected one is resolved too. canonical needs the
  // file to exist, which SetUp has seen to.
  const std::string bell = path_to_utf8(std::filesystem::canonical(builtin_bell()));
  // The device takes volume in thousandths and length in milliseconds, so 0.85 becomes 850 and 12
  // seconds 12000. The last call is the play, and the four before it are what a prepare can do
  // ahead.
  const std::vector<std::string> start = {"close", "close", "open " + bell + " as mpeg_video",
                                          "volume 850", "play 12000"};
  struct Case {
    const char* name;
    LocalTime from;
    std::vector<std::string> ahead;    // the device's calls before second 0
    std::vector<std::string> at_zero;  // and from then on
    long long onset_ms;                // each call takes 3 ms, the tick comes 2 ms late
  };
  // With the bell prepared, second 0 costs the tick's 2 ms and one call of 3 ms, an onset of 5.
  // Unprepared, five calls make 15 ms and the onset 17.
  const Case cases[] = {
      {"prepared", at(7, 59, 56), {start.begin(), start.end() - 1}, {"play 12000"}, 5},
      {"started in its minute", at(8, 0, 0), {}, start, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<testing::DeviceLog>();
    // The device's calls take time on the scheduler's clock.
    std::atomic<long long> device_us{0};
    // The total is atomic so that calls made on another thread can add to it while the scheduler's
    // clock reads it.
    log->on_call = [&](const std::string&) { device_us += 3000; };
    AudioPlayer player(std::make_unique<testing::RecordingDevice>(log), "",
                       std::make_shared<testing::FakeWorkerTimer>());
    RingLog ring_log(root / (std::string("ring-") + std::to_string(&c - cases) + ".jsonl"),
                     kSunday);
    Scheduler s(*store, days_off, player, [&] { return now + microseconds(device_us.load()); });
    s.ring_log = &ring_log;
    // For the row that starts at 08:00 this loop does not run, which matches its empty list of
    // calls ahead.
    for (LocalTime t = c.from; t < at(8, 0); t += 1s) {
      now = t + 2ms;
      s.tick();
    }
    // The prepare's calls must have arrived before the device time is cleared: one that came later
    // would add its 3 ms to the measured onset.
    EXPECT_EQ(log->wait_for(c.ahead.size()), c.ahead);
    // Drops the 12 ms that the four prepare calls took. Left in, they would make the prepared
    // onset 17, the same as the unprepared one, and the rows would no longer tell the two apart.
    device_us = 0;
    now = at(8, 0, 0, 2000);
    // The calls are read straight after this tick without waiting, so the play has to be sent by
    // the time tick returns.
    s.tick();
    std::vector<std::string> sent = log->calls();
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(c.ahead.size()));
    EXPECT_EQ(sent, c.at_zero);
    const std::vector<RingEvent> logged = ring_log.on_date(kSunday);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].outcome, RingOutcome::rang);
    EXPECT_EQ(logged[0].onset_ms, c.onset_ms);
  }
}

// --- the clock stepped, the computer asleep, the ticks held up ---

// The wall clock and the two uptimes: time passing moves all three, a clock step the wall
// clock alone, a sleep the wall clock and the uptime that counts sleep.
struct FakeTime {
  LocalTime wall;
  // The members are, in order, the uptime without sleep and the one that counts it.
  Uptime up{hours(5), hours(5)};
  void pass(microseconds d) {
    wall += d;
    up.awake += d;
    up.since_boot += d;
  }
  // A negative step puts the clock back.
  void step(microseconds d) { wall += d; }
  void sleep(microseconds d) {
    wall += d;
    up.since_boot += d;
  }
};

// Schedulers made by make_logged read time, not the base fixture's now, so setting now or using
// ticks() does not move them. played, store and days_off are still the base's.
class ClockJumpTest : public SchedulerTest {
 protected:
  void SetUp() override {
    SchedulerTest::SetUp();
    // The log belongs to the fixture and not to the scheduler, so making a second scheduler on it
    // plays the part of a restart.
    log = std::make_unique<RingLog>(root / "ring_log.jsonl", kSunday);
  }

  std::unique_ptr<Scheduler> make_logged() {
    auto s = std::make_unique<Scheduler>(
        *store, days_off,
        [this](const std::string& path, long long duration, double volume) {
          played.push_back({path, duration, volume, time.wall});
          // The start is reported as the moment of the tick, so a logged onset is exactly how far
          // into the planned minute the tick came.
          return Scheduler::BellStart(std::nullopt, time.wall);
        },
        [this] { return time.wall; }, Scheduler::Wait{}, [this] { return time.up; });
    // The scheduler gets a plain pointer, so a test that replaces the log makes a new scheduler
    // after it.
    s->ring_log = log.get();
    return s;
  }

  // Ticks now and after each second that passes until the wall clock reaches `to`.
  void tick_until(Scheduler& s, LocalTime to) {
    // The first tick comes before time passes, so a jump made just ahead of this call is met at
    // once. If the jump went beyond `to`, that is the single tick made.
    s.tick();
    while (time.wall < to) {
      time.pass(1s);
      s.tick();
    }
  }

  // The scheduled events of a date as "<planned time> <outcome> <detail>".
  std::vector<std::string> logged(Date d = kSunday) {
    // Indexed by the value of RingOutcome, so this list has to follow the order of that enum.
    static const char* const names[] = {"rang", "failed", "missed", "skipped"};
    std::vector<std::string> out;
    for (const RingEvent& e : log->on_date(d)) {
      // substr(11) cuts the date and the T from a text like 2024-09-01T08:00.
      std::string line =
          e.planned.value_or("-").substr(11) + " " + names[static_cast<int>(e.outcome)];
      if (!e.detail.empty()) line += " " + e.detail;
      out.push_back(line);
    }
    return out;
  }

  FakeTime time{at(7, 0)};
  std::unique_ptr<RingLog> log;
};

TEST_F(ClockJumpTest, AJumpOverABellRingsItLateOrLogsWhyItWasMissed) {
  const std::string moved = std::string("08:00 missed ") + MISSED_CLOCK_MOVED;
  const std::string asleep = std::string("08:00 missed ") + MISSED_ASLEEP;
  const std::string held_up = std::string("08:00 missed ") + MISSED_NOT_RUNNING;
  struct Case {
    const char* name;
    LocalTime from;
    std::function<void(FakeTime&)> jump;
    std::string outcome;
    std::optional<long long> onset_ms;  // when it rang
  };
  // What counts is where the jump lands. 07:59:45 plus 40 s is 08:00:25, inside the window, and
  // rings with an onset of 25000 ms; 07:59:55 plus 40 s is 08:00:35, too late, and is logged
  // missed with its cause. A jump of 65 s behaves alike, although it can pass over a minute's
  // first seconds entirely: 07:59:20 lands on 08:00:25, 07:59:50 on 08:00:55. The sleep with a
  // correction lands on 08:09:30 and still counts as a sleep.
  const Case cases[] = {
      {"40 s step into the half minute", at(7, 59, 45), [](FakeTime& t) { t.step(40s); },
       "08:00 rang", 25000},
      {"40 s step past it", at(7, 59, 55), [](FakeTime& t) { t.step(40s); }, moved},
      {"65 s step into the half minute", at(7, 59, 20), [](FakeTime& t) { t.step(65s); },
       "08:00 rang", 25000},
      {"65 s step past it", at(7, 59, 50), [](FakeTime& t) { t.step(65s); }, moved},
      {"40 s asleep", at(7, 59, 55), [](FakeTime& t) { t.sleep(40s); }, asleep},
      {"65 s asleep", at(7, 59, 50), [](FakeTime& t) { t.sleep(65s); }, asleep},
      {"asleep, the clock set right on waking", at(7, 59, 50),
       [](FakeTime& t) {
         t.sleep(10min);
         t.step(-20s);
       },
       asleep},
      {"ten minutes asleep into the half minute", at(7, 50, 10),
       [](FakeTime& t) { t.sleep(10min); }, "08:00 rang", 10000},
      {"a tick held up for 65 s", at(7, 59, 50), [](FakeTime& t) { t.pass(65s); }, held_up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log = std::make_unique<RingLog>(
        root / (std::string("jump-") + std::to_string(&c - cases) + ".jsonl"), kSunday);
    played.clear();
    // The scheduler first ticks for three seconds of ordinary time, so the jump has an earlier
    // tick to be measured from. The uptimes are not reset between rows, as their differences are
    // what matters.
    time.wall = c.from - 3s;
    auto s = make_logged();
    tick_until(*s, c.from);
    c.jump(time);
    tick_until(*s, at(8, 2));
    EXPECT_EQ(logged(), std::vector<std::string>{c.outcome});
    EXPECT_EQ(played.size(), c.onset_ms ? 1u : 0u);
    if (c.onset_ms) {
      EXPECT_EQ(log->on_date(kSunday)[0].onset_ms, c.onset_ms);
    }
    // Nothing stays "upcoming": the page finds the minute in the log.
    EXPECT_TRUE(log->has_planned(kSunday, 8, 0));
  }
}

// At 08:01:40 a step of 80 s leads back to 08:00:20, inside the window of 08:00 and ahead of
// 08:01, so both would be due again. The scheduler's memory of rung minutes holds them back here.
TEST_F(ClockJumpTest, AStepBackOverRungBellsRingsThemNoMore) {
  store->update([](Settings& r) { r.day(0).times = {{{8, 0}}, {{8, 1}}, {{8, 45}}}; });
  time.wall = at(7, 59, 58);
  auto s = make_logged();
  tick_until(*s, at(8, 1, 40));
  ASSERT_EQ(played.size(), 2u);
  // A fast clock corrected by 80 s: 08:00:20 and 08:01 come round again.
  time.step(-80s);
  tick_until(*s, at(8, 1, 45));
  EXPECT_EQ(played.size(), 2u);
  // A restart in the repeated span has only the log to go by.
  time.step(-80s);
  // From 08:01:45 the step led to 08:00:25, again inside the window of 08:00. This scheduler
  // remembers nothing, so it must find both minutes in the log it is given.
  s = make_logged();
  tick_until(*s, at(8, 1, 45));
  EXPECT_EQ(played.size(), 2u);
  EXPECT_EQ(logged(), (std::vector<std::string>{"08:00 rang", "08:01 rang"}));
}

// Logging a minute as missed settles it for good. Were it to ring after the clock came back, the
// log would hold two outcomes for one bell.
TEST_F(ClockJumpTest, AMinuteLoggedMissedStaysMissedWhenTheClockComesBack) {
  time.wall = at(7, 59, 50);
  auto s = make_logged();
  tick_until(*s, at(7, 59, 55));
  time.step(60s);  // 08:00:55: past the half minute
  tick_until(*s, at(8, 1));
  time.step(-55s);  // 08:00:05, inside it again
  tick_until(*s, at(8, 0, 40));
  EXPECT_TRUE(played.empty());
  EXPECT_EQ(logged(), std::vector<std::string>{std::string("08:00 missed ") + MISSED_CLOCK_MOVED});
}

TEST_F(ClockJumpTest, TheChangesToAndFromSummerTimeInJerusalem) {
  // As the wall clock shows them: on 27.10.2024 it goes from 01:59:59 back to 01:00:00, on
  // 29.03.2024 from 01:59:59 on to 03:00:00; the uptimes run on as ever.
  const Date autumn = 2024y / October / 27;  // a Sunday
  const Date spring = 2024y / March / 29;    // a Friday
  struct Case {
    const char* name;
    Date date;
    int weekday;
    microseconds change;
    std::vector<std::string> logged;
    size_t played;
  };
  // In autumn 01:15 and 01:45 ring on the first pass and stay silent on the second, so four bells
  // are logged once each. In spring the clock skips over 02:30, which is logged as missed because
  // the clock moved, and 03:00 rings on landing.
  const Case cases[] = {
      {"autumn: the hour from 01:00 twice",
       autumn,
       0,
       -1h,
       {"01:15 rang", "01:45 rang", "02:30 rang", "03:00 rang"},
       4},
      {"spring: the hour from 02:00 skipped",
       spring,
       5,
       1h,
       {std::string("02:30 missed ") + MISSED_CLOCK_MOVED, "03:00 rang"},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->update([&](Settings& r) {
      r.day(c.weekday).enabled = true;
      r.day(c.weekday).times = {{{1, 15}}, {{1, 45}}, {{2, 30}}, {{3, 0}}};
    });
    log = std::make_unique<RingLog>(
        root / (std::string("dst-") + std::to_string(&c - cases) + ".jsonl"), c.date);
    played.clear();
    time.wall = at(0, 59, 50, 2000, c.date);
    auto s = make_logged();
    tick_until(*s, at(1, 59, 59, 2000, c.date));
    // The second and the change pass together without a tick between them, so the scheduler goes
    // straight from 01:59:59 to 01:00:00 or 03:00:00 and does not see 02:00:00, which the wall
    // clock does not show.
    time.pass(1s);
    time.step(c.change);
    tick_until(*s, at(3, 0, 10, 0, c.date));
    // The spring day's 01:15 and 01:45 rang before the change, as any day's.
    std::vector<std::string> expected = c.logged;
    // The spring row lists what follows the change, so the two earlier bells are added here and
    // counted below: 1 and 2 make 3 plays. The autumn row has them already.
    if (c.change > 0us) expected.insert(expected.begin(), {"01:15 rang", "01:45 rang"});
    EXPECT_EQ(logged(c.date), expected);
    EXPECT_EQ(played.size(), c.played + (c.change > 0us ? 2 : 0));
  }
}

TEST_F(ClockJumpTest, AYearsJumpIsAccountedForOverItsLastDaysOnly) {
  // One bell a day shows the days walked; forty a day, more than is logged for one gap.
  struct Case {
    int bells_a_day;
    size_t logged;
    std::string newest;  // today's last bell whose window is over
  };
  // 366 days after 1 September 2024 is 2 September 2025.
  const Date later{local_days{kSunday} + days{366}};
  const Case cases[] = {
      {1, Scheduler::CATCH_UP_DAYS, planned_text(later, 7, 0)},
      {40, Scheduler::MAX_MISSED_LOGGED, planned_text(later, 11, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bells_a_day);
    store->update([&](Settings& r) {
      for (auto& d : r.week) {
        d.enabled = true;
        d.times.clear();
        // Bells come every ten minutes from 07:00, six to the hour. With forty the last is at
        // 13:30, and at 11:05 the latest one whose window has passed is 11:00.
        for (int i = 0; i < c.bells_a_day; ++i) d.times.push_back({{7 + i / 6, (i % 6) * 10}});
      }
    });
    log = std::make_unique<RingLog>(root / ("year-" + std::to_string(c.bells_a_day) + ".jsonl"),
                                    kSunday);
    time.wall = at(6, 0);
    auto s = make_logged();
    s->tick();
    // Moves the wall clock alone, so the gap is put down to the clock and not to a sleep.
    time.step(at(11, 5, 0, 0, later) - time.wall);
    days_off.calls = 0;
    s->tick();
    // The bound does not grow with the number of bells: a walked day is asked about once, whether
    // it has one bell or forty.
    EXPECT_LE(days_off.calls, Scheduler::CATCH_UP_DAYS + 2) << "the days walked, and this tick's";
    const std::vector<RingEvent> events = log->latest(1000);
    ASSERT_EQ(events.size(), c.logged);
    // The latest ones, in order: today's last passed bell is the newest line.
    EXPECT_EQ(events.front().planned, c.newest);
    // Today is one of the days walked, hence the minus one.
    const Date first_day{local_days{later} - days{Scheduler::CATCH_UP_DAYS - 1}};
    for (size_t i = 0; i < events.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(events[i].outcome, RingOutcome::missed);
      EXPECT_EQ(events[i].detail, MISSED_CLOCK_MOVED);
      // Planned texts have a fixed width, so comparing them as text compares the moments. latest
      // gives the newest first, so they must fall strictly from one entry to the next, which also
      // rules out duplicates.
      EXPECT_GE(*events[i].planned, planned_text(first_day, 0, 0));
      if (i > 0) {
        EXPECT_LT(*events[i].planned, *events[i - 1].planned);
      }
    }
  }
}

// Sleep shows as the uptime with sleep running ahead of the one without, a step as the wall clock
// leaving the uptime that counts sleep. What is neither is held_up, an ordinary tick included.
TEST(GapCause, TellsASleepFromAStep) {
  const Uptime before{hours(1), hours(1)};
  struct Case {
    const char* name;
    microseconds wall;
    Uptime after;
    GapCause cause;
  };
  // In the sleep row the uptimes grow by 10 minutes and by 1 s, so about 599 s were slept. With a
  // correction the wall clock is a minute off as well, but the sleep goes first. The jitter row
  // has 2.5 s of wall time against 1 s of uptime, and that 1.5 s is not yet a step.
  const Case cases[] = {
      {"an ordinary tick", 1s, {hours(1) + 1s, hours(1) + 1s}, GapCause::held_up},
      {"a held-up tick", 65s, {hours(1) + 65s, hours(1) + 65s}, GapCause::held_up},
      {"a step forward", 41s, {hours(1) + 1s, hours(1) + 1s}, GapCause::clock_moved},
      {"a step back", -79s, {hours(1) + 1s, hours(1) + 1s}, GapCause::clock_moved},
      {"a sleep", 10min, {hours(1) + 1s, hours(1) + 10min}, GapCause::slept},
      {"a sleep and a correction", 9min, {hours(1) + 1s, hours(1) + 10min}, GapCause::slept},
      {"jitter within the slack", 2500ms, {hours(1) + 1s, hours(1) + 1s}, GapCause::held_up},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gap_cause(c.wall, before, c.after), c.cause);
  }
  EXPECT_EQ(gap_cause(41s, std::nullopt, std::nullopt), GapCause::slept) << "no uptime known";

  // The real readings: the uptime without sleep never runs ahead of the one with it (the tick
  // count's coarse steps aside).
  const Uptime real = uptime_now();
  EXPECT_GT(real.awake, 0us);
  EXPECT_LE(real.awake, real.since_boot + 50ms);
}

// On an exact second the wait is a full second, not zero, so a loop that has just ticked at
// 08:00:00 does not come round again at once. The results stay above zero and at most one second.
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
  // Takes the place of the real wait: the loop goes on while this returns false and ends when it
  // returns true, here at the fortieth wait.
  auto s = make([&](StopEvent& stop, microseconds timeout) {
    waits.push_back(timeout);
    now += timeout + 2ms;
    woke.push_back(now);
    if (waits.size() == 40) stop.set();
    return stop.is_set();
  });
  ::testing::internal::CaptureStderr();
  // run does the loop on the test's own thread, so the vectors need no lock and it has returned
  // before they are checked.
  s->run();
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The failed tick must leave its reason on stderr, as the loop passes over the exception and
  // nothing else would tell of it.
  EXPECT_NE(err.find("cache unreadable"), std::string::npos) << err;
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].at, at(8, 0, 1, 2000)) << "rings at the tick after the failed one";
  // From 07:59:58.400 to the next second is 600 ms. With the 2 ms lag the loop wakes at
  // 07:59:59.002, and from then on it asks for 998 ms each time, so the lag does not add up over
  // the ticks.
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
  // The clock as found after each wait. 08:00:00.001 rings, 07:59:59.301 is the clock put back,
  // and the second 08:00:00.001 meets the same minute again and must stay silent.
  std::vector<LocalTime> script = {at(8, 0, 0, 1000), at(7, 59, 59, 301000), at(8, 0, 0, 1000),
                                   at(8, 0, 1, 1000)};
  size_t step = 0;
  std::vector<microseconds> waits;
  auto s = make([&](StopEvent& stop, microseconds timeout) {
    waits.push_back(timeout);
    // Ends the loop once the script is used up, without the stop event being set.
    if (step == script.size()) return true;
    now = script[step++];
    return stop.is_set();
  });
  s->run();
  EXPECT_EQ(played.size(), 1u);
  for (auto w : waits) EXPECT_LE(w, microseconds(1s));
  // From the set-back 07:59:59.301 it is 699 ms to the whole second: the wait is worked out afresh
  // from the clock as it stands, not from when the last tick was due.
  EXPECT_EQ(waits[2], 699000us);
}

TEST_F(SchedulerTest, StartStopAndTheRealWait) {
  StopEvent e;
  // A wait that runs out answers false, a set event true; the loop uses this to tell a tick from a
  // stop.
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
  // The loop's waits last up to a second, so a stop that only left a mark could hold up the
  // joining destructor for that long. Finishing within half a second shows that the waiting thread
  // was woken.
  const auto t0 = steady_clock::now();
  s.reset();
  EXPECT_LT(steady_clock::now() - t0, 500ms);
}

}  // namespace
}  // namespace veltano
