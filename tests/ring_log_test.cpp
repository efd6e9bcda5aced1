// The ring log: its line form, what survives a power cut and a year, and the scheduler
// accounting for every bell (rung, failed, skipped while paused, missed) under a fake clock.
#include "app/bells/ring_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/base/fileio.h"
#include "app/bells/scheduler.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

constexpr Date kMonday = 2024y / September / 2;

LocalTime at(int h, int m, int s = 0, int ms = 0, Date d = kMonday) {
  return at_time(d, h, m) + seconds(s) + milliseconds(ms);
}

class NoDaysOff : public DayOffTest {
 public:
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return {false, std::nullopt};
  }
};

class RingLogTest : public testing::Sandbox {
 protected:
  std::filesystem::path file() { return root / "ring_log.jsonl"; }
};

TEST_F(RingLogTest, ALineHoldsItsMembersInOrder) {
  RingEvent e;
  e.at = at(8, 0, 0, 7);
  e.planned = "2024-09-02T08:00";
  e.outcome = RingOutcome::failed;
  e.detail = "לא נמצא קובץ שיר";
  e.onset_ms = 7;
  e.label = "שיעור 1";
  e.sound = "bell.wav";
  {
    RingLog log(file(), kMonday);
    log.append(e);
    EXPECT_EQ(log.write_error(), "");
  }
  EXPECT_EQ(testing::read_bytes(file()),
            std::string(R"({"at":"2024-09-02T08:00:00.007","planned":"2024-09-02T08:00",)"
                        R"("kind":"scheduled","outcome":"failed","detail":"לא נמצא קובץ שיר",)"
                        R"("onset_ms":7,"label":"שיעור 1","sound":"bell.wav"})") +
                std::string(NEWLINE));
  RingLog again(file(), kMonday);
  ASSERT_EQ(again.latest(10).size(), 1u);
  EXPECT_EQ(again.latest(10)[0], e);
  EXPECT_TRUE(again.has_planned("2024-09-02T08:00"));
  EXPECT_FALSE(again.has_planned("2024-09-02T08:45"));
}

TEST_F(RingLogTest, ATornLastLineAndOldLinesAreDroppedAndTheFileRewritten) {
  RingEvent old_one;
  old_one.at = at(8, 0, 0, 0, Date{sys_days{kMonday} - days{401}});
  old_one.kind = RingKind::manual;
  RingEvent recent = old_one;
  recent.at = at(8, 0, 0, 0, Date{sys_days{kMonday} - days{399}});
  std::string text = Json(old_one).dump() + "\n" + Json(recent).dump() + "\n" +
                     R"({"at":"2024-09-02T08:00:00.0)";  // the power went mid-line
  testing::write_bytes(file(), text);
  RingLog log(file(), kMonday);
  ASSERT_EQ(log.latest(10).size(), 1u);
  EXPECT_EQ(log.latest(10)[0], recent);
  EXPECT_EQ(testing::read_bytes(file()), Json(recent).dump() + std::string(NEWLINE));
  // The next line starts on a line of its own.
  log.append(old_one);
  RingLog again(file(), kMonday);
  EXPECT_EQ(again.latest(10).size(), 1u);  // the appended one is older than a year and a month
}

TEST_F(RingLogTest, AFileThatCannotBeWrittenIsToldAndNothingThrows) {
  std::filesystem::create_directories(file());  // a folder where the file should be
  RingLog log(file(), kMonday);
  RingEvent e;
  e.at = at(8, 0);
  EXPECT_NO_THROW(log.append(e));
  EXPECT_NE(log.write_error(), "");
  EXPECT_EQ(log.latest(5).size(), 1u);  // still counted for the page
}

// The scheduler with its log, a fake clock and a bell sink that answers as the test says.
class LoggedSchedulerTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    store = std::make_unique<SettingsStore>(root / "config.json");
    store->update([](Settings& s) {
      s.day(1).times = {{{8, 0}, true, "שיעור 1", ""}, {{8, 45}}, {{9, 30}}, {{10, 15}}};
    });
    log = std::make_unique<RingLog>(root / "ring_log.jsonl", kMonday);
    scheduler = std::make_unique<Scheduler>(
        *store, days_off,
        [this](const std::string&, long long, double) -> Scheduler::BellStart {
          ++plays;
          // The device reports its start 5 ms after the tick; a refused bell never starts.
          if (answer) return {answer, std::nullopt};
          return {std::nullopt, now + milliseconds(5)};
        },
        [this] { return now; }, Scheduler::Wait{});
    scheduler->ring_log = log.get();
  }
  void TearDown() override {
    scheduler.reset();
    log.reset();
    store.reset();
    Sandbox::TearDown();
  }

  std::vector<std::pair<std::string, RingOutcome>> outcomes() {
    std::vector<std::pair<std::string, RingOutcome>> out;
    auto events = log->latest(100);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      out.emplace_back(it->planned.value_or("-"), it->outcome);
    return out;
  }

  NoDaysOff days_off;
  LocalTime now{};
  std::optional<std::string> answer;
  int plays = 0;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<RingLog> log;
  std::unique_ptr<Scheduler> scheduler;
};

TEST_F(LoggedSchedulerTest, RungAndFailedBellsAreLoggedWithTheirOnset) {
  now = at(7, 59, 59);
  scheduler->tick();
  now = at(8, 0, 0, 12);
  scheduler->tick();
  now = at(8, 0, 1);
  scheduler->tick();  // the same minute rings once and is logged once
  answer = "לא נמצא קובץ שיר";
  now = at(8, 45, 0, 3);
  scheduler->tick();
  EXPECT_EQ(plays, 2);
  auto events = log->latest(10);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].outcome, RingOutcome::rang);
  EXPECT_EQ(events[1].label, "שיעור 1");
  EXPECT_EQ(events[1].onset_ms, 17);  // second 0 to the device's own start
  EXPECT_EQ(events[1].at, at(8, 0, 0, 17));
  EXPECT_EQ(events[0].outcome, RingOutcome::failed);
  EXPECT_EQ(events[0].detail, "לא נמצא קובץ שיר");
  EXPECT_EQ(events[0].onset_ms, std::nullopt);
}

TEST_F(LoggedSchedulerTest, BellsBeforeTheStartAndAcrossASleepAreMissedWithTheirReason) {
  // Started at 08:50: 08:00 and 08:45 passed while the program did not run.
  now = at(8, 50);
  scheduler->tick();
  // Asleep from 08:51 to 10:20: 09:30 and 10:15 passed while the computer slept.
  now = at(8, 51);
  scheduler->tick();
  now = at(10, 20, 5);
  scheduler->tick();
  now = at(10, 20, 6);
  scheduler->tick();  // an ordinary second later: nothing new
  EXPECT_EQ(plays, 0);
  using P = std::pair<std::string, RingOutcome>;
  EXPECT_EQ(outcomes(), (std::vector<P>{{"2024-09-02T08:00", RingOutcome::missed},
                                        {"2024-09-02T08:45", RingOutcome::missed},
                                        {"2024-09-02T09:30", RingOutcome::missed},
                                        {"2024-09-02T10:15", RingOutcome::missed}}));
  auto events = log->latest(10);
  EXPECT_EQ(events[3].detail, "התוכנה לא פעלה");
  EXPECT_EQ(events[0].detail, "המחשב היה כבוי או במצב שינה");
}

TEST_F(LoggedSchedulerTest, ABellStillInItsMinuteRingsInsteadOfBeingMissedAndARestartKeepsTheLog) {
  now = at(8, 0, 20);  // started within 08:00's half minute
  scheduler->tick();
  EXPECT_EQ(plays, 1);
  // A second program start later that morning finds 08:00 in the log and misses only 08:45.
  scheduler.reset();
  scheduler = std::make_unique<Scheduler>(
      *store, days_off,
      [](const std::string&, long long, double) -> std::optional<std::string> {
        return std::nullopt;
      },
      [this] { return now; }, Scheduler::Wait{});
  scheduler->ring_log = log.get();
  now = at(9, 0);
  scheduler->tick();
  using P = std::pair<std::string, RingOutcome>;
  EXPECT_EQ(outcomes(), (std::vector<P>{{"2024-09-02T08:00", RingOutcome::rang},
                                        {"2024-09-02T08:45", RingOutcome::missed}}));
}

TEST_F(LoggedSchedulerTest, APausedBellIsSkippedOnceInItsMinute) {
  store->update([](Settings& s) { s.paused = true; });
  now = at(7, 0);
  scheduler->tick();
  for (int s = 0; s <= 30; s += 10) {
    now = at(8, 0, s);
    scheduler->tick();
  }
  EXPECT_EQ(plays, 0);
  auto events = log->latest(10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].outcome, RingOutcome::skipped);
  EXPECT_EQ(events[0].detail, "מושהה");
  EXPECT_EQ(events[0].planned, "2024-09-02T08:00");
}

}  // namespace
}  // namespace veltano
