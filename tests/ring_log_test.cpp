// The ring log: its line form, what survives a power cut and a year, and the scheduler
// accounting for every bell (rung, failed, skipped while paused, missed) under a fake clock.
#include "app/bells/ring_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "app/base/fileio.h"
#include "app/bells/scheduler.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

// Drives RingLog and Scheduler on files in a sandbox folder. The RingLog tests append events or
// write raw bytes, open a log on them and compare its answers and often the exact bytes on disk; a
// second log opened on the same file shows what a restart would see. The scheduler tests set a
// fake clock, call tick by hand and read the outcomes from the log. Both kinds use this date, 2
// September 2024, as their usual today.
constexpr Date kMonday = 2024y / September / 2;

LocalTime at(int h, int m, int s = 0, int ms = 0, Date d = kMonday) {
  return at_time(d, h, m) + seconds(s) + milliseconds(ms);
}

// No date is off and no reason is given, so a day off never explains a silent bell in the
// scheduler tests.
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
    // The file does not exist yet, so opening must cope with that and append must create it. The
    // scope closes this log before the bytes are read.
    RingLog log(file(), kMonday);
    log.append(e);
    EXPECT_EQ(log.write_error(), "");
  }
  // Compared byte for byte, which fixes the member order, the three-digit milliseconds and the
  // line end. The kind was never set above, so scheduled is its default.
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

// Manual events here have no planned minute. They differ only in time, which is enough to tell
// them apart when order or survival is checked.
RingEvent manual_at(Date d, int minute = 0) {
  RingEvent e;
  e.at = at(8, minute, 0, 0, d);
  e.kind = RingKind::manual;
  return e;
}

std::string lines_of(const std::vector<RingEvent>& events) {
  std::string out;
  for (const RingEvent& e : events) out += Json(e).dump() + std::string(NEWLINE);
  return out;
}

TEST_F(RingLogTest, ALineThatCannotBeReadIsDroppedAloneAndTheFileRewritten) {
  const RingEvent a = manual_at(kMonday, 1), b = manual_at(kMonday, 2), c = manual_at(kMonday, 3);
  const std::string torn = R"({"at":"2024-09-02T08:00:00.0)";  // the power went mid-line
  struct Case {
    const char* name;
    std::string text;
  };
  // In each row a, b and c must survive. Where b is glued behind one or two torn starts, dropping
  // the whole line would lose it, so the reader has to find the complete object at the line's end.
  // One row also ends a line with CR LF, which must read like a plain LF.
  const Case cases[] = {
      {"a torn last line",
       Json(a).dump() + "\n" + Json(b).dump() + "\n" + Json(c).dump() + "\n" + torn},
      // As older versions wrote the next event onto the torn line's end.
      {"a torn line with the next one glued on",
       Json(a).dump() + "\n" + torn + Json(b).dump() + "\n" + Json(c).dump() + "\n"},
      {"two torn lines glued on each other",
       Json(a).dump() + "\n" + torn + torn + Json(b).dump() + "\r\n" + Json(c).dump() + "\n"},
      {"a line that is no JSON",
       Json(a).dump() + "\nnot a line\n" + Json(b).dump() + "\n" + Json(c).dump() + "\n"},
      {"a line of another shape",
       Json(a).dump() + "\n{\"at\":5}\n" + Json(b).dump() + "\n" + Json(c).dump() + "\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    testing::write_bytes(file(), k.text);
    {
      RingLog log(file(), kMonday);
      EXPECT_EQ(log.latest(10), (std::vector<RingEvent>{c, b, a}));
      // Nothing has been appended yet, so the cleaning does not wait for the next write.
      EXPECT_EQ(testing::read_bytes(file()), lines_of({a, b, c}));
    }
  }
}

TEST_F(RingLogTest, OldLinesGoByTheirAgeBeforeTheNewestLine) {
  const Date long_ago{local_days{kMonday} - days{RING_LOG_DAYS + 50}};
  const Date recent{local_days{kMonday} - days{10}};
  const Date far_ahead = 2100y / January / 1;
  struct Case {
    const char* name;
    Date today;
    std::vector<Date> lines, kept;
  };
  // The rows fit a limit counted back from the earlier of today and the newest line. With the
  // clock at 2100 it counts from the line of kMonday, so a wrong clock does not empty the file.
  // With a line dated 2100 it counts from today, so the recent line stays. With the clock at 2000
  // nothing is old enough to go.
  const Case cases[] = {
      {"today", kMonday, {long_ago, recent, kMonday}, {recent, kMonday}},
      {"a start with the clock far ahead",
       far_ahead,
       {long_ago, recent, kMonday},
       {recent, kMonday}},
      {"a line written while the clock was far ahead",
       kMonday,
       {long_ago, recent, far_ahead},
       {recent, far_ahead}},
      {"a start with the clock far behind",
       2000y / January / 1,
       {long_ago, kMonday},
       {long_ago, kMonday}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RingEvent> lines, kept;
    for (Date d : c.lines) lines.push_back(manual_at(d));
    for (Date d : c.kept) kept.push_back(manual_at(d));
    testing::write_bytes(file(), lines_of(lines));
    RingLog log(file(), c.today);
    EXPECT_EQ(log.on_date(c.kept.front()).size(), 1u);
    EXPECT_EQ(testing::read_bytes(file()), lines_of(kept));
  }
}

TEST_F(RingLogTest, TheIndexTellsARungMinuteFromOneOnlyAccountedFor) {
  struct Case {
    RingKind kind;
    RingOutcome outcome;
    bool logged, rung;
  };
  // A failed bell counts as rung, while missed and skipped ones are only logged. A manual ring
  // stays out of the index even when planned is set, as it is here.
  const Case cases[] = {
      {RingKind::scheduled, RingOutcome::rang, true, true},
      {RingKind::scheduled, RingOutcome::failed, true, true},
      {RingKind::scheduled, RingOutcome::missed, true, false},
      {RingKind::scheduled, RingOutcome::skipped, true, false},
      {RingKind::manual, RingOutcome::rang, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    // Otherwise 08:00 from an earlier row would still be in the file, and the manual row would
    // find it logged.
    std::filesystem::remove(file());
    RingEvent e;
    e.at = at(8, 0, 3);
    e.planned = "2024-09-02T08:00";
    e.kind = c.kind;
    e.outcome = c.outcome;
    RingLog log(file(), kMonday);
    log.append(e);
    RingLog again(file(), kMonday);
    // The first log learned the minute from append, the second from reading the file; both must
    // answer alike.
    for (const RingLog* l : {&log, &again}) {
      EXPECT_EQ(l->has_planned(kMonday, 8, 0), c.logged);
      EXPECT_EQ(l->has_planned("2024-09-02T08:00"), c.logged);
      EXPECT_EQ(l->was_rung(kMonday, 8, 0), c.rung);
      EXPECT_FALSE(l->has_planned(kMonday, 8, 1));
      EXPECT_FALSE(l->was_rung(Date{local_days{kMonday} + days{1}}, 8, 0));
    }
  }
}

// A write seam that fails as told: refusing every byte, or writing a part and then failing.
struct FlakyWrite {
  // How many more calls fail. Each failing call lowers it, and at zero the writes go through.
  int failures = 0;
  bool torn = false;
  int calls = 0;
  // The returned function points back at this object, so the object must be alive whenever the log
  // writes. A change to failures takes effect on the log's next write.
  RingLog::AppendFile fn() {
    return [this](const std::filesystem::path& path, std::string_view bytes) {
      ++calls;
      if (failures == 0) return append_to_file(path, bytes);
      --failures;
      if (torn) append_to_file(path, bytes.substr(0, bytes.size() / 2));
      throw std::runtime_error("disk full");
    };
  }
};

TEST_F(RingLogTest, AFailedAppendIsKeptAndWrittenLaterOnALineOfItsOwn) {
  const RingEvent first = manual_at(kMonday, 1), second = manual_at(kMonday, 2);
  struct Case {
    const char* name;
    bool torn;
    bool retried_by_append;  // else by retry_pending, as a tick does
  };
  const Case cases[] = {
      {"refused, then another append", false, true},
      {"torn, then another append", true, true},
      {"refused, then a tick", false, false},
      {"torn, then a tick", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    FlakyWrite write{1, c.torn};
    {
      RingLog log(file(), kMonday, write.fn());
      log.append(first);
      EXPECT_EQ(log.write_error(), "disk full");
      EXPECT_EQ(log.pending(), 1u);
      EXPECT_EQ(log.latest(5).size(), 1u) << "the page still sees it";
      if (c.retried_by_append) {
        log.append(second);
      } else {
        log.retry_pending();
        log.append(second);
      }
      EXPECT_EQ(log.write_error(), "");
      EXPECT_EQ(log.pending(), 0u);
      log.retry_pending();
      // Two calls when append does the retry: the refused one, then one that writes both events
      // together. Three when retry_pending writes the first event and append the second. The
      // retry_pending just above must add none.
      EXPECT_EQ(write.calls, c.retried_by_append ? 2 : 3) << "nothing left to retry";
    }
    // The torn part keeps a line of its own, and the retried lines follow whole.
    const std::string first_line = lines_of({first});
    const std::string torn_part = c.torn ? first_line.substr(0, first_line.size() / 2) : "";
    // The line end after torn_part is expected even when the first write was refused whole. That
    // leaves an empty first line, which the log opened next must pass over.
    EXPECT_EQ(testing::read_bytes(file()),
              torn_part + std::string(NEWLINE) + lines_of({first, second}));
    RingLog again(file(), kMonday);
    EXPECT_EQ(again.latest(5), (std::vector<RingEvent>{second, first}));
  }
}

TEST_F(RingLogTest, AFileEndingInsideALineGetsTheNextLineOnALineOfItsOwn) {
  const RingEvent first = manual_at(kMonday, 1), second = manual_at(kMonday, 2);
  testing::write_bytes(file(), Json(first).dump());  // whole, but with no line end
  {
    RingLog log(file(), kMonday);
    log.append(second);
  }
  RingLog again(file(), kMonday);
  EXPECT_EQ(again.latest(5), (std::vector<RingEvent>{second, first}));
}

TEST_F(RingLogTest, TheLinesWaitingForAWriteAreBounded) {
  FlakyWrite write{1 << 30};
  std::vector<RingEvent> events;
  for (size_t i = 0; i < RingLog::MAX_PENDING + 3; ++i) {
    RingEvent e = manual_at(kMonday);
    // One millisecond apart, so the events are distinct and the checks at the end can tell which
    // were dropped.
    e.at += milliseconds(i);
    events.push_back(e);
  }
  {
    RingLog log(file(), kMonday, write.fn());
    // One batch, three over the limit: the bound must hold within a single append too.
    log.append(events);
    EXPECT_EQ(log.pending(), RingLog::MAX_PENDING);
    write.failures = 0;
    log.retry_pending();
    EXPECT_EQ(log.pending(), 0u);
  }
  // The oldest three went.
  RingLog again(file(), kMonday);
  const std::vector<RingEvent> written = again.latest(RingLog::MAX_PENDING + 3);
  ASSERT_EQ(written.size(), RingLog::MAX_PENDING);
  // latest answers newest first, so back is the oldest event that was kept.
  EXPECT_EQ(written.back(), events[3]);
  EXPECT_EQ(written.front(), events.back());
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
    // Clock, uptime and bell sink read the fixture's members, so a test changes now, up or answer
    // and the next tick sees it.
    scheduler = std::make_unique<Scheduler>(
        *store, days_off,
        [this](const std::string&, long long, double) -> Scheduler::BellStart {
          ++plays;
          // The device reports its start 5 ms after the tick; a refused bell never starts.
          if (answer) return {answer, std::nullopt};
          return {std::nullopt, now + milliseconds(5)};
        },
        [this] { return now; }, Scheduler::Wait{}, [this] { return up; });
    // A plain pointer: the fixture owns the log, so the scheduler must be gone or be given another
    // log before this one is destroyed. TearDown keeps to that order.
    scheduler->ring_log = log.get();
  }
  void TearDown() override {
    scheduler.reset();
    log.reset();
    store.reset();
    Sandbox::TearDown();
  }

  // Turns the newest-first list around, so that expectations can be written in the order of the
  // bells. An event with no planned minute shows as a dash.
  std::vector<std::pair<std::string, RingOutcome>> outcomes() {
    std::vector<std::pair<std::string, RingOutcome>> out;
    auto events = log->latest(100);
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      out.emplace_back(it->planned.value_or("-"), it->outcome);
    return out;
  }

  NoDaysOff days_off;
  LocalTime now{};
  // Moved only where a test says: these ticks are moments apart on the uptime.
  Uptime up{hours(3), hours(3)};
  // Empty lets the bell start; a text refuses it and becomes the detail of the failed event.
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
  // The logged time is the device's start, the tick's 12 ms plus the sink's 5, and not the moment
  // of the tick.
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
  // The wall clock jumps by 1 h 29 min 5 s, and since_boot grows by as much while the other uptime
  // value stands still. That difference is what marks the gap as sleep.
  up.since_boot += at(10, 20, 5) - at(8, 51);
  scheduler->tick();
  now = at(10, 20, 6);
  scheduler->tick();  // an ordinary second later: nothing new
  // Bells found late are logged and not played: at 10:20 the 10:15 bell is past its minute.
  EXPECT_EQ(plays, 0);
  using P = std::pair<std::string, RingOutcome>;
  EXPECT_EQ(outcomes(), (std::vector<P>{{"2024-09-02T08:00", RingOutcome::missed},
                                        {"2024-09-02T08:45", RingOutcome::missed},
                                        {"2024-09-02T09:30", RingOutcome::missed},
                                        {"2024-09-02T10:15", RingOutcome::missed}}));
  auto events = log->latest(10);
  EXPECT_EQ(events[3].detail, MISSED_NOT_RUNNING);
  EXPECT_EQ(events[2].detail, MISSED_NOT_RUNNING);
  EXPECT_EQ(events[1].detail, MISSED_ASLEEP);
  EXPECT_EQ(events[0].detail, MISSED_ASLEEP);
}

TEST_F(LoggedSchedulerTest, ATickRetriesTheLinesTheLogCouldNotWrite) {
  FlakyWrite write{1};
  // This destroys the log the scheduler points at, so ring_log must be set again before the next
  // tick.
  log = std::make_unique<RingLog>(root / "flaky.jsonl", kMonday, write.fn());
  scheduler->ring_log = log.get();
  now = at(8, 0);
  scheduler->tick();
  EXPECT_EQ(log->pending(), 1u);
  now = at(8, 0, 1);
  // The bell of 08:00 does not ring again, yet the tick still writes the waiting line.
  scheduler->tick();
  EXPECT_EQ(log->pending(), 0u);
  EXPECT_EQ(plays, 1);
  RingLog again(root / "flaky.jsonl", kMonday);
  EXPECT_TRUE(again.was_rung(kMonday, 8, 0));
}

TEST_F(LoggedSchedulerTest, ABellStillInItsMinuteRingsInsteadOfBeingMissedAndARestartKeepsTheLog) {
  now = at(8, 0, 20);  // started within 08:00's half minute
  scheduler->tick();
  EXPECT_EQ(plays, 1);
  // A second program start later that morning finds 08:00 in the log and misses only 08:45.
  scheduler.reset();
  // Plays a new program run: the old scheduler's memory is gone, and the log is what still knows
  // that 08:00 rang. Without it 08:00 would be taken for a missed bell.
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
  // A tick before the bell, so that 08:00 comes due under the pause and does not count as passed
  // before the start.
  now = at(7, 0);
  scheduler->tick();
  // Four ticks, at 0, 10, 20 and 30 seconds, fall within 08:00. Together they must leave one
  // skipped event, not four.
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
