// Two school weeks of the real scheduler loop on a fake clock: a timetable, a vacation, holidays
// (one of them ignored), a local day off, pauses, late wakes, nights asleep and a clock set back
// by an hour. Every bell that rang is checked against a computation made here from the calendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/base/unicode.h"
#include "app/bells/scheduler.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

// Sunday 3 November 2024 to Saturday 16 November 2024.
constexpr Date kFirstDay = 2024y / November / 3;
constexpr int kDays = 14;

struct Bell {
  const char* time;
  bool enabled;
};

// The school's week, as this test knows it (independent of how the settings store keeps it).
const std::vector<Bell>& bells_of(weekday wd) {
  static const std::vector<Bell> school = {{"08:00", true},  {"08:45", true}, {"09:45", true},
                                           {"10:30", true},  {"11:30", true}, {"12:15", true},
                                           {"13:15", false}, {"14:00", true}};
  static const std::vector<Bell> friday = {{"08:00", true}, {"08:45", true}, {"09:45", true}};
  static const std::vector<Bell> none;
  if (wd == Friday) return friday;
  if (wd == Saturday) return none;  // Saturday has times but the day is switched off
  return school;
}
const std::vector<Bell> kSaturdayTimes = {{"09:00", true}};

// The calendar facts of the fortnight.
const std::set<Date> kDaysOff = {
    2024y / November / 6,   // vacation, first day
    2024y / November / 7,   // vacation, last day
    2024y / November / 11,  // a holiday
    2024y / November / 14,  // a local day off
    2024y / November / 9,   // a holiday on the Saturday (which is off anyway)
};
// A holiday in the cache that the user ignores: the bell rings on it.
constexpr Date kIgnoredHoliday = 2024y / November / 12;

LocalTime at(Date d, int h, int m, int s = 0) { return at_time(d, h, m) + seconds(s); }
Date day(int n) { return Date{sys_days{kFirstDay} + days{n}}; }

// One stretch of wall-clock time during which the computer is awake and the clock runs
// forward; between stretches it sleeps, or its clock is set.
struct Stretch {
  LocalTime from, to;
};

struct Change {
  LocalTime when;
  int stretch;  // the stretch in which it happens (the clock passes some moments twice)
  bool paused;
};

std::string fire_key(LocalTime t) {
  const hh_mm_ss<microseconds> hms{t - floor<days>(t)};
  char hhmm[8];
  std::snprintf(hhmm, sizeof hhmm, "%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()));
  return date_text(date_of(t)) + " " + hhmm;
}

class FortnightTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    bell_file = root / "school bell.wav";
    testing::write_bytes(bell_file, "RIFF");

    // The holiday cache as a synchronisation would have left it.
    Json ranges = Json::array();
    auto add = [&](Date from, Date to, const std::string& name, RangeSource source) {
      ranges.push_back(Json(HolidayRange{from, to, name, source}));
    };
    add(2024y / November / 6, 2024y / November / 7, "חופשת סתיו", RangeSource::vacation);
    add(2024y / November / 9, 2024y / November / 9, "חג בשבת", RangeSource::hebcal);
    add(2024y / November / 11, 2024y / November / 11, "חג", RangeSource::hebcal);
    add(kIgnoredHoliday, kIgnoredHoliday, "יום זיכרון", RangeSource::hebcal);
    add(2024y / December / 25, 2024y / December / 31, "חופשת חנוכה", RangeSource::vacation);
    write_json_file(root / "holidays_cache.json",
                    Json::object({{"updated_at", "2024-11-01T07:30:00"}, {"ranges", ranges}}));
    holidays = std::make_unique<HolidayStore>(
        root / "holidays_cache.json",
        [](const std::string&) -> Json { throw FetchError(FetchErrorKind::network, "offline"); },
        [this] { return now; });

    store = std::make_unique<SettingsStore>(root / "config.json");
    store->update([this](Settings& s) {
      for (int i = 0; i < 7; ++i) {
        weekday wd{static_cast<unsigned>(i)};
        for (const Bell& b : wd == Saturday ? kSaturdayTimes : bells_of(wd))
          s.day(i).times.push_back({*parse_time(b.time), b.enabled});
      }
      s.audio_file = path_to_utf8(bell_file);
      s.duration_seconds = 7;
      s.volume = 0.6;
      s.extra_off_days = {"2024-11-14"};
      s.ignored_holidays = {
          HolidayRange{kIgnoredHoliday, kIgnoredHoliday, "יום זיכרון", RangeSource::hebcal}.key()};
    });
  }

  // Runs the real loop from the first stretch to the end of the last. The fake wait moves the
  // clock on by the loop's own time-out plus a small lag; past a stretch's end it moves to the
  // next stretch's start, as a computer that wakes, or whose clock was set, would see it.
  void run(const std::vector<Stretch>& stretches, const std::vector<Change>& changes) {
    std::mt19937 lag_source(20241103);
    std::uniform_int_distribution<int> lag_us(500, 40000);
    size_t current = 0;
    size_t next_change = 0;
    now = stretches[0].from;
    Scheduler::Wait wait = [&](StopEvent&, microseconds timeout) {
      now += timeout + microseconds(lag_us(lag_source));
      if (now >= stretches[current].to) {
        if (++current == stretches.size()) return true;
        now = stretches[current].from;
      }
      while (next_change < changes.size() &&
             (changes[next_change].stretch < int(current) ||
              (changes[next_change].stretch == int(current) && changes[next_change].when <= now))) {
        const bool paused = changes[next_change].paused;
        store->update([paused](Settings& s) { s.paused = paused; });
        ++next_change;
      }
      ++ticks;
      return false;
    };
    Scheduler scheduler(
        *store, *holidays,
        [&](const std::string& path, long long duration, double volume) {
          rang.push_back(fire_key(now));
          ring_seconds.push_back(
              static_cast<int>(duration_cast<seconds>(now - floor<minutes>(now)).count()));
          EXPECT_EQ(path, path_to_utf8(bell_file));
          EXPECT_EQ(duration, 7);
          EXPECT_DOUBLE_EQ(volume, 0.6);
          return std::optional<std::string>();
        },
        [&] { return now; }, wait);
    scheduler.run();
  }

  // Which bells must ring, from the calendar alone: in each stretch, every enabled time of a
  // school day that is no day off, whose seconds 0 to 30 the stretch reaches, and that no
  // earlier stretch decided. The first tick in the window decides it: it rings unless ringing
  // is paused then, and a pause lifted later in the window does not bring it back. The loop
  // ticks at the very start of a stretch and then once in every second, so any part of a window
  // that a stretch reaches, whole seconds long, holds a tick. A change belongs to the stretch
  // in which, or before which, it is made.
  static std::vector<std::string> expected_bells(const std::vector<Stretch>& stretches,
                                                 const std::vector<Change>& changes) {
    std::vector<std::string> out;
    std::set<std::string> decided;
    for (size_t s = 0; s < stretches.size(); ++s) {
      const Stretch& st = stretches[s];
      for (int n = 0; n < kDays; ++n) {
        const Date d = day(n);
        if (kDaysOff.count(d)) continue;
        for (const Bell& b : bells_of(weekday{sys_days{d}})) {
          if (!b.enabled) continue;
          const int h = std::stoi(std::string(b.time).substr(0, 2));
          const int m = std::stoi(std::string(b.time).substr(3, 2));
          const LocalTime open = std::max(at(d, h, m), st.from);
          const LocalTime close = std::min(at(d, h, m, 31), st.to);
          // The pause state at the window's first tick, from the changes made in this stretch
          // or before.
          bool paused = false;
          for (const Change& c : changes) {
            if (c.stretch > int(s) || (c.stretch == int(s) && c.when > open)) break;
            paused = c.paused;
          }
          const std::string key = fire_key(at(d, h, m));
          if (open >= close || !decided.insert(key).second) continue;
          if (!paused) out.push_back(key);
        }
      }
    }
    return out;
  }

  std::filesystem::path bell_file;
  std::unique_ptr<SettingsStore> store;
  std::unique_ptr<HolidayStore> holidays;
  LocalTime now{};
  std::vector<std::string> rang;
  std::vector<int> ring_seconds;
  long long ticks = 0;
};

TEST_F(FortnightTest, EveryBellRingsOnceAndNoneOnADayOff) {
  // The computer wakes for each time of the week (a minute and a half either side of it) and
  // sleeps between them and at night; the clock jumps over the gaps as it would after a sleep.
  // Three days differ.
  const int kTimes[][2] = {{8, 0},   {8, 45},  {9, 0},   {9, 45}, {10, 30},
                           {11, 30}, {12, 15}, {13, 15}, {14, 0}};
  std::vector<Stretch> stretches;
  for (int n = 0; n < kDays; ++n) {
    const Date d = day(n);
    for (const auto& t : kTimes) {
      LocalTime from = at(d, t[0], t[1]) - seconds(90), to = at(d, t[0], t[1]) + seconds(90);
      // Wednesday: the computer wakes at 08:00:30, the last second in which the 08:00 bell can
      // still ring: it rings thirty seconds late.
      if (n == 10 && t[0] == 8 && t[1] == 0) from = at(d, 8, 0, 30);
      // Friday: it wakes at 08:00:31, too late for the 08:00 bell, which is not made up for.
      if (n == 12 && t[0] == 8 && t[1] == 0) from = at(d, 8, 0, 31);
      stretches.push_back({from, to});
      // Sunday of the second week: at 10:31:30 the clock is set back by an hour and the
      // computer stays awake through it, so the 09:45 and 10:30 bells come round again and
      // stay silent: a minute that rang never rings again.
      if (n == 7 && t[0] == 10 && t[1] == 30) stretches.push_back({from - hours(1), to});
    }
  }
  // A change made while the computer sleeps counts from the next stretch on.
  auto stretch_of = [&](LocalTime t) {
    for (size_t i = 0; i < stretches.size(); ++i)
      if (t < stretches[i].to) return int(i);
    return int(stretches.size());
  };
  std::vector<Change> changes;
  auto pause = [&](LocalTime from, LocalTime to) {
    changes.push_back({from, stretch_of(from), true});
    changes.push_back({to, stretch_of(to), false});
  };
  // Monday: paused from 09:30 to 11:00, so 09:45 and 10:30 stay silent and 11:30 rings.
  pause(at(day(1), 9, 30), at(day(1), 11, 0));
  // Tuesday: the pause is lifted at 12:15:10, within the 12:15 bell's window: the minute was
  // decided silent at its second 0 and stays so.
  pause(at(day(2), 12, 5), at(day(2), 12, 15, 10));
  // Tuesday of the second week (the ignored holiday): paused at 08:45:40, after the 08:45 bell
  // has rung, until 09:46, after the 09:45 bell's window.
  pause(at(day(9), 8, 45, 40), at(day(9), 9, 46));
  ASSERT_TRUE(std::is_sorted(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return a.stretch < b.stretch || (a.stretch == b.stretch && a.when < b.when);
  }));

  run(stretches, changes);

  const std::vector<std::string> expected = expected_bells(stretches, changes);
  EXPECT_EQ(rang, expected);
  // The calendar's own facts, said outright as well.
  auto count = [&](const std::string& key) { return std::count(rang.begin(), rang.end(), key); };
  EXPECT_EQ(count("2024-11-10 09:45"), 1) << "set back: not again";
  EXPECT_EQ(count("2024-11-10 10:30"), 1);
  EXPECT_EQ(count("2024-11-10 08:45"), 1) << "before the set-back hour: once";
  EXPECT_EQ(count("2024-11-04 10:30"), 0) << "paused";
  EXPECT_EQ(count("2024-11-04 11:30"), 1) << "pause lifted";
  EXPECT_EQ(count("2024-11-05 12:15"), 0) << "pause lifted within the window";
  EXPECT_EQ(count("2024-11-13 08:00"), 1) << "woke at second 30";
  EXPECT_EQ(count("2024-11-15 08:00"), 0) << "woke at second 31";
  EXPECT_EQ(count("2024-11-12 08:00"), 1) << "ignored holiday";
  EXPECT_EQ(count("2024-11-12 09:45"), 0) << "paused on the ignored holiday";
  EXPECT_EQ(count("2024-11-03 13:15"), 0) << "switched-off time";
  for (const char* off :
       {"2024-11-06", "2024-11-07", "2024-11-09", "2024-11-11", "2024-11-14", "2024-11-16"}) {
    SCOPED_TRACE(off);
    EXPECT_EQ(std::count_if(rang.begin(), rang.end(),
                            [&](const std::string& k) { return k.rfind(off, 0) == 0; }),
              0);
  }
  // On time: within the first second of the minute, except where a wake came later in the
  // window.
  int late = 0;
  for (size_t i = 0; i < rang.size(); ++i)
    if (ring_seconds[i] != 0) ++late;
  EXPECT_EQ(late, 1);
  RecordProperty("bells_checked", static_cast<int>(expected.size()));
  RecordProperty("ticks", static_cast<int>(ticks));
  std::printf("fortnight: %zu bells rang as computed, over %lld ticks\n", rang.size(), ticks);
}

}  // namespace
}  // namespace veltano
