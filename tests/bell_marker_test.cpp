// The bell marker: its file, what it makes of a hostile file and a refusing disk, and the
// scheduler going by it and the ring log across restarts (each minute one outcome, and only the
// bells the program should have rung missed), all under a fake clock.
#include "app/bells/bell_marker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "app/base/fileio.h"
#include "app/bells/scheduler.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

constexpr Date kMonday = 2024y / September / 2;

LocalTime at(int h, int m, int s = 0, Date d = kMonday) { return at_time(d, h, m) + seconds(s); }

class NoDaysOff : public DayOffTest {
 public:
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return {false, std::nullopt};
  }
};

class BellMarkerTest : public testing::Sandbox {
 protected:
  std::filesystem::path file() const { return root / "last_bell.json"; }
};

TEST_F(BellMarkerTest, AFirstStartIsRecordedOnlyInAFolderWithoutATrace) {
  {
    BellMarker m(file(), at(10, 0), /*first_start=*/false);
    EXPECT_TRUE(m.read_whole());
    EXPECT_EQ(m.marks(), BellMarks{});
    EXPECT_FALSE(std::filesystem::exists(file())) << "nothing to say yet";
  }
  {
    BellMarker m(file(), at(10, 0), /*first_start=*/true);
    EXPECT_EQ(m.marks().first_start, at(10, 0));
  }
  // The next start reads it back and keeps it, whatever it is told.
  BellMarker again(file(), at(11, 0), /*first_start=*/true);
  EXPECT_EQ(again.marks().first_start, at(10, 0));
  EXPECT_EQ(Json::parse(read_file(file(), 4096)),
            Json::parse(R"({"first_start": "2024-09-02T10:00:00.000"})"));
}

TEST_F(BellMarkerTest, EveryChangeIsWrittenWholeAndReadBackAtTheNextStart) {
  {
    BellMarker m(file(), at(7, 0), true);
    ASSERT_TRUE(m.decide(kMonday, {8, 0}, RingOutcome::rang));
    ASSERT_TRUE(m.set_timetable("0123456789abcdef", at(7, 30)));
    ASSERT_TRUE(m.decide(kMonday, {8, 45}, RingOutcome::skipped));
  }
  EXPECT_EQ(read_file(file(), 4096), dump_json_file(Json::parse(R"({
    "minute": "2024-09-02T08:45", "outcome": "skipped", "first_start": "2024-09-02T07:00:00.000",
    "timetable": "0123456789abcdef", "timetable_since": "2024-09-02T07:30:00.000"})")));
  BellMarker again(file(), at(9, 0), false);
  EXPECT_TRUE(again.holds(kMonday, {8, 45}));
  EXPECT_FALSE(again.holds(kMonday, {8, 0})) << "only the last minute is kept";
  EXPECT_FALSE(again.holds(Date{local_days{kMonday} + days{7}}, {8, 45}));
  EXPECT_EQ(again.marks().timetable_since, at(7, 30));
}

TEST_F(BellMarkerTest, AFileThatCannotBeReadWholeLeavesEveryDecisionUnknown) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    bool whole;
    BellMarks marks;
  };
  BellMarks minute_only;
  minute_only.minute = "2024-09-02T08:00";
  minute_only.outcome = RingOutcome::rang;
  const Case cases[] = {
      {"a folder in its place",
       [](const auto& p) { std::filesystem::create_directories(p); },
       false,
       {}},
      {"no JSON",
       [](const auto& p) { testing::write_bytes(p, "{\"minute\": \"2024-09"); },
       false,
       {}},
      {"an array", [](const auto& p) { testing::write_bytes(p, "[1, 2]"); }, false, {}},
      {"over its size",
       [](const auto& p) {
         testing::write_bytes(p, "{\"x\": \"" + std::string(BellMarker::MAX_BYTES, 'a') + "\"}");
       },
       false,
       {}},
      {"members of other types and forms",
       [](const auto& p) {
         testing::write_bytes(p, R"({"minute": 800, "outcome": "rang", "first_start": "today",
                                     "timetable": ["x"], "timetable_since": 5})");
       },
       true,
       {}},
      {"a minute with an unknown outcome",
       [](const auto& p) {
         testing::write_bytes(p, R"({"minute": "2024-09-02T08:00", "outcome": "maybe"})");
       },
       true,
       {}},
      {"a minute alone",
       [](const auto& p) {
         testing::write_bytes(p, R"({"minute": "2024-09-02T08:00", "outcome": "rang"})");
       },
       true, minute_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path p = root / (std::to_string(&c - cases) + ".json");
    c.make(p);
    BellMarker m(p, at(10, 0), true);
    EXPECT_EQ(m.read_whole(), c.whole);
    EXPECT_EQ(m.marks(), c.marks);
  }
}

TEST_F(BellMarkerTest, AWriteThatFailsIsToldAndTheRecordWaitsForTheNextOne) {
  bool full = true;
  BellMarker m(file(), at(7, 0), true,
               [&](const std::filesystem::path& target, std::string_view bytes) {
                 if (full) throw std::system_error(ENOSPC, std::generic_category(), "write");
                 replace_file_atomically(target, bytes);
               });
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(m.decide(kMonday, {8, 0}, RingOutcome::rang));
  EXPECT_NE(m.write_error(), "");
  EXPECT_TRUE(m.holds(kMonday, {8, 0})) << "this run still knows it";
  full = false;
  EXPECT_TRUE(m.set_timetable("f", std::nullopt));
  EXPECT_EQ(m.write_error(), "");
  BellMarker again(file(), at(9, 0), false);
  EXPECT_TRUE(again.holds(kMonday, {8, 0}));
  EXPECT_EQ(again.marks().first_start, at(7, 0));
}

TEST(TimetableFingerprint, ChangesWithWhatMakesTheBellsOnly) {
  const Settings base = [] {
    Settings s;
    s.day(1).times = {{{8, 0}}, {{9, 0}}};
    return s;
  }();
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    bool differs;
  };
  const Case cases[] = {
      {"nothing", [](Settings&) {}, false},
      {"a time added",
       [](Settings& s) {
         s.day(1).times.push_back({{10, 0}});
       },
       true},
      {"a time switched off", [](Settings& s) { s.day(1).times[0].enabled = false; }, true},
      {"a day switched off", [](Settings& s) { s.day(1).enabled = false; }, true},
      {"a day off", [](Settings& s) { s.extra_off_days = {"2024-09-09"}; }, true},
      {"a range off",
       [](Settings& s) {
         s.extra_off_ranges = {{"2024-09-09", "2024-09-12", ""}};
       },
       true},
      {"a special day",
       [](Settings& s) {
         s.profiles = {{"p1", "קצר", {{{8, 30}}}}};
         s.date_overrides = {{"2024-09-09", "p1"}};
       },
       true},
      {"holidays not skipped", [](Settings& s) { s.skip_holidays = false; }, true},
      {"another school calendar", [](Settings& s) { s.school_calendar = "druze"; }, true},
      {"the volume", [](Settings& s) { s.volume = 0.2; }, false},
      {"a pause", [](Settings& s) { s.paused = true; }, false},
      {"the language", [](Settings& s) { s.language = Language::ar; }, false},
  };
  const std::string before = timetable_fingerprint(base);
  EXPECT_EQ(before.size(), 16u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = base;
    c.change(s);
    EXPECT_EQ(timetable_fingerprint(s) != before, c.differs);
  }
}

// ---- the scheduler going by the marker and the log, run after run ----------------------------

// The wall clock and the uptimes, as in the scheduler's own tests.
struct FakeTime {
  LocalTime wall;
  Uptime up{hours(5), hours(5)};
  void pass(microseconds d) {
    wall += d;
    up.awake += d;
    up.since_boot += d;
  }
};

// Each run is a start of the program on one data folder: a ring log and a marker read from
// their files, and a scheduler over them. The disk can be made full (every write fails) and
// the log unreadable (a folder in its place).
class RunsTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
    store = std::make_unique<SettingsStore>(root / "config.json");
    store->update([](Settings& r) { r.day(1).times = {{{8, 0}}, {{9, 0}}, {{11, 0}}}; });
  }
  void TearDown() override {
    stop();
    store.reset();
    Sandbox::TearDown();
  }

  std::filesystem::path log_file() const { return root / "data" / "ring_log.jsonl"; }
  std::filesystem::path marker_file() const { return root / "data" / "last_bell.json"; }

  // A start at `when`, as main makes it (the first start when the folder has no ring log) and
  // as the scheduler's start() begins it.
  void start(LocalTime when) {
    stop();
    time.wall = when;
    const bool first = !std::filesystem::exists(log_file());
    log = std::make_unique<RingLog>(log_file(), date_of(when),
                                    [this](const std::filesystem::path& p, std::string_view b) {
                                      if (disk_full) throw_full();
                                      append_to_file(p, b);
                                    });
    marker = std::make_unique<BellMarker>(
        marker_file(), when, first, [this](const std::filesystem::path& p, std::string_view b) {
          if (disk_full) throw_full();
          replace_file_atomically(p, b);
        });
    scheduler = std::make_unique<Scheduler>(
        *store, days_off,
        [this](const std::string&, long long, double) -> Scheduler::BellStart {
          plays.push_back(time.wall);
          return {std::nullopt, time.wall};
        },
        [this] { return time.wall; }, Scheduler::Wait{}, [this] { return time.up; });
    scheduler->ring_log = log.get();
    scheduler->marker = marker.get();
    // What start() does before its thread runs.
    scheduler->account_since_last_run();
  }
  void stop() {
    scheduler.reset();
    marker.reset();
    log.reset();
  }
  [[noreturn]] static void throw_full() {
    throw std::system_error(ENOSPC, std::generic_category(), "write");
  }

  // Ticks now and once a second until the wall clock reaches `to`.
  void run_until(LocalTime to) {
    scheduler->tick();
    while (time.wall < to) {
      time.pass(1s);
      scheduler->tick();
    }
  }

  // This run's view of the day, "<time> <outcome>[ <detail>]", in the log's order.
  std::vector<std::string> day() const {
    static const char* const names[] = {"rang", "failed", "missed", "skipped", "taken"};
    std::vector<std::string> out;
    for (const RingEvent& e : log->on_date(kMonday)) {
      if (e.kind != RingKind::scheduled) continue;
      std::string line =
          e.planned.value_or("-").substr(11) + " " + names[static_cast<int>(e.outcome)];
      if (e.outcome != RingOutcome::rang) line += " " + e.detail;
      out.push_back(line);
    }
    return out;
  }

  NoDaysOff days_off;
  FakeTime time{at(7, 0)};
  bool disk_full = false;
  std::vector<LocalTime> plays;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<RingLog> log;
  std::unique_ptr<BellMarker> marker;
  std::unique_ptr<Scheduler> scheduler;
};

// Killed at 08:00:03 and started again at 08:00:05, inside the minute: the bell rings once, and
// where the program cannot tell whether the run before rang it, it is not rung again.
TEST_F(RunsTest, ARestartInsideAMinuteRingsItOnlyWhenItCanTellItDidNotRing) {
  const std::string may_have = "08:00 skipped " + SKIPPED_MAY_HAVE_RUNG;
  struct Case {
    const char* name;
    LocalTime first_run_ends;  // before 08:00: the first run did not ring it
    std::function<void()> before_first, before_second;
    size_t plays;                              // of 08:00, by both runs
    std::vector<std::string> second_run_sees;  // 08:00 as the second run's log holds it
  };
  auto full = [this] { disk_full = true; };
  auto log_folder = [this] { std::filesystem::create_directories(log_file()); };
  auto garbled_marker = [this] { testing::write_bytes(marker_file(), "{\"minu"); };
  auto nothing = [] {};
  const Case cases[] = {
      {"a healthy log and marker", at(8, 0, 3), nothing, nothing, 1, {"08:00 rang"}},
      {"the disk full before 08:00", at(8, 0, 3), full, nothing, 1, {may_have}},
      {"the disk full after the bell", at(8, 0, 3), nothing, full, 1, {"08:00 rang"}},
      // Only the marker knows: the log holds nothing for the page.
      {"the log a folder", at(8, 0, 3), log_folder, nothing, 1, {}},
      {"the marker garbled after the bell",
       at(8, 0, 3),
       nothing,
       garbled_marker,
       1,
       {"08:00 rang"}},
      // The run before stopped at 07:59:55.
      {"not rung, all healthy", at(7, 59, 55), nothing, nothing, 1, {"08:00 rang"}},
      {"not rung, the disk full", at(7, 59, 55), full, nothing, 0, {may_have}},
      {"not rung, the log a folder", at(7, 59, 55), log_folder, nothing, 0, {may_have}},
      {"not rung, the marker garbled", at(7, 59, 55), nothing, garbled_marker, 0, {may_have}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root / "data");
    disk_full = false;
    plays.clear();
    c.before_first();
    start(at(7, 59, 50));
    run_until(c.first_run_ends);
    EXPECT_EQ(plays.size(), c.first_run_ends > at(8, 0) ? 1u : 0u);
    c.before_second();
    start(at(8, 0, 5));
    run_until(at(8, 1));
    EXPECT_EQ(plays.size(), c.plays);
    EXPECT_EQ(day(), c.second_run_sees);
    // A later bell of the same run rings whatever the disk does.
    run_until(at(9, 0, 1));
    EXPECT_EQ(plays.back(), at(9, 0));
  }
}

// A pause before 08:00 lifted at 08:00:05: the minute was decided silent at its second 0, and
// neither the resume nor a restart inside the minute rings it.
TEST_F(RunsTest, AMinuteSkippedWhilePausedNeverRingsAfterwards) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "resumed after a restart" : "resumed");
    std::filesystem::remove_all(root / "data");
    plays.clear();
    store->update([](Settings& r) { r.paused = true; });
    start(at(7, 59, 50));
    run_until(at(8, 0, 4));
    if (restart) start(at(8, 0, 5));
    store->update([](Settings& r) { r.paused = false; });
    run_until(at(8, 1));
    EXPECT_TRUE(plays.empty());
    EXPECT_EQ(day(), std::vector<std::string>{"08:00 skipped " + SKIPPED_PAUSED});
  }
}

// A weekday's bell on a day off is decided once, as skipped with the day's name, so the log's
// tab lists it; a restart inside its minute does not log it again, and nothing rings.
TEST_F(RunsTest, ABellOnADayOffIsSkippedWithTheDaysName) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restarted inside the minute" : "one run");
    std::filesystem::remove_all(root / "data");
    plays.clear();
    store->update([](Settings& r) {
      r.extra_off_ranges = {{"2024-09-02", "2024-09-03", "יום כיפור"}};
    });
    start(at(7, 59, 50));
    run_until(at(8, 0, 4));
    if (restart) start(at(8, 0, 5));
    run_until(at(9, 0, 1));
    EXPECT_TRUE(plays.empty());
    const std::string skipped = " skipped " + SKIPPED_DAY_OFF + "יום כיפור";
    EXPECT_EQ(day(), (std::vector<std::string>{"08:00" + skipped, "09:00" + skipped}));
    EXPECT_EQ(ring_detail_text(Language::ar, SKIPPED_DAY_OFF + "يوم الغفران"),
              "يوم عطلة: يوم الغفران");
    EXPECT_EQ(ring_detail_text(Language::he, SKIPPED_DAY_OFF + "יום כיפור"),
              "יום חופשה: יום כיפור");
  }
  // A special day on a day off rings its own timetable, and the weekday's bells are not told.
  std::filesystem::remove_all(root / "data");
  plays.clear();
  store->update([](Settings& r) {
    r.profiles = {{"exam", "בחינות", {{{10, 0}}}}};
    r.date_overrides = {{"2024-09-02", "exam"}};
  });
  start(at(7, 59, 50));
  run_until(at(10, 0, 1));
  EXPECT_EQ(day(), std::vector<std::string>{"10:00 rang"});
}

// Missed means the program should have rung it: a start on a new data folder owes nothing from
// before it, nor does a timetable for the times before it came; a computer off over its bells
// still tells them, once.
TEST_F(RunsTest, OnlyTheBellsTheProgramShouldHaveRungAreMissed) {
  const std::string not_running = " missed " + MISSED_NOT_RUNNING;
  // The bells of the fixture's Monday are 08:00, 09:00 and 11:00; a timetable that comes
  // adds 06:00 and 07:00.
  auto add_early_bells = [this] {
    Settings copy = store->settings();
    copy.day(1).times.insert(copy.day(1).times.begin(), {{{6, 0}}, {{7, 0}}});
    store->update([](Settings& r) { r.follow_settings_from = "/share/office.json"; });
    ASSERT_TRUE(store->take_followed(copy, "/share/office.json"));
  };
  struct Case {
    const char* name;
    std::function<void()> before;  // the runs before the one at 10:00 that the test reads
    std::function<void()> while_off, at_start;  // before that run starts, and as it starts
    std::vector<std::string> logged;
  };
  auto first_run_at_seven = [this] {
    start(at(6, 30));
    run_until(at(7, 30));
  };
  auto older_version_log = [this] {
    // A log of an earlier version, from last week, and no marker beside it.
    RingEvent e;
    e.at = at(8, 0, 0, Date{local_days{kMonday} - days{7}});
    e.planned = planned_text(Date{local_days{kMonday} - days{7}}, 8, 0);
    std::filesystem::create_directories(log_file().parent_path());
    append_to_file(log_file(), Json(e).dump() + "\n");
  };
  auto nothing = [] {};
  const std::vector<std::string> off_hours = {"08:00" + not_running, "09:00" + not_running};
  const Case cases[] = {
      {"a first start at 10:00", nothing, nothing, nothing, {}},
      {"a first start at 10:00, its timetable followed at once",
       nothing,
       nothing,
       add_early_bells,
       {}},
      {"a start at 10:00 over a log of an older version", older_version_log, nothing, nothing,
       off_hours},
      {"off from 07:30 to 10:00", first_run_at_seven, nothing, nothing, off_hours},
      // The timetable it started with says what it owed.
      {"off from 07:30, a followed copy taken at the start", first_run_at_seven, nothing,
       add_early_bells, off_hours},
      // Which timetable held while it was off is unknown: none is told.
      {"off from 07:30, another timetable put in place meanwhile",
       first_run_at_seven,
       add_early_bells,
       nothing,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root / "data");
    // A record that follows keeps its followed parts from edits: the following ends first.
    store->update([](Settings& r) { r.follow_settings_from.clear(); });
    store->update([](Settings& r) { r.day(1).times = {{{8, 0}}, {{9, 0}}, {{11, 0}}}; });
    c.before();
    stop();
    c.while_off();
    start(at(10, 0));
    c.at_start();
    run_until(at(10, 0, 2));
    EXPECT_EQ(day(), c.logged);
  }
}

// A timetable that arrives at 10:00 (an edit, a restore, a followed copy) with bells at 06:00
// and 07:00 owes neither, at once or after a restart; the bells it shares with the timetable
// before it and the program's own off hours are told as ever, each once.
TEST_F(RunsTest, ATimetableThatCameLateOwesNoBellOfBeforeItsArrival) {
  const std::string not_running = " missed " + MISSED_NOT_RUNNING;
  auto with_early_bells = [](Settings r) {
    r.day(1).times.insert(r.day(1).times.begin(), {{{6, 0}}, {{7, 0}}});
    return r;
  };
  struct Case {
    const char* name;
    std::function<void()> arrive;
  };
  const Case cases[] = {
      {"an edit", [&] { store->update([&](Settings& r) { r = with_early_bells(r); }); }},
      {"a restore",
       [&] { store->import_settings(Json(with_early_bells(store->settings())), "restore"); }},
      {"a followed copy",
       [&] {
         store->update([](Settings& r) { r.follow_settings_from = "/share/office.json"; });
         ASSERT_TRUE(
             store->take_followed(with_early_bells(store->settings()), "/share/office.json"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root / "data");
    // A record that follows keeps its followed parts from edits: the following ends first.
    store->update([](Settings& r) { r.follow_settings_from.clear(); });
    store->update([](Settings& r) { r.day(1).times = {{{8, 0}}, {{9, 0}}, {{11, 0}}}; });
    // Running from 08:30: 08:00 passed while it did not run.
    start(at(7, 30));
    stop();
    start(at(8, 30));
    run_until(at(9, 50));
    c.arrive();
    run_until(at(10, 10));
    const std::vector<std::string> morning = {"08:00" + not_running, "09:00 rang"};
    EXPECT_EQ(day(), morning);
    // Off from 10:10 to 11:30, over 11:00.
    start(at(11, 30));
    run_until(at(11, 30, 2));
    start(at(11, 40));
    run_until(at(11, 40, 2));
    std::vector<std::string> all = morning;
    all.push_back("11:00" + not_running);
    EXPECT_EQ(day(), all);
  }
}

}  // namespace
}  // namespace veltano
