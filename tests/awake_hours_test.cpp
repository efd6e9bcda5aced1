// The waking hours of a date and the next wake moment, over a table of days: no bells, one
// bell, special days, paused, days off, and spans that reach over midnight.
#include "app/bells/awake_hours.h"

#include <gtest/gtest.h>

#include <map>

namespace veltano {
namespace {

using namespace std::chrono;

// 2024-09-02 is a Monday.
constexpr Date kMonday = 2024y / September / 2;

// The detour through local_days carries over month and year ends, and n may be negative: 2
// September and -2 give 31 August.
Date plus_days(Date d, int n) { return Date{local_days{d} + days{n}}; }
LocalTime at(Date d, int h, int m, int s = 0) { return at_time(d, h, m) + seconds(s); }

// Days off by date, as the holiday store answers for them.
class DaysOff : public DayOffTest {
 public:
  std::map<std::string, std::string> off;
  // The days listed in the settings are looked at before the store's, so a date in both gets the
  // local name. The third argument plays no part here.
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra,
      const std::vector<std::string>&) const override {
    const std::string text = date_text(date);
    for (const auto& e : extra)
      if (e == text) return {true, std::string("יום חופש")};
    if (auto it = off.find(text); it != off.end()) return {true, it->second};
    return {false, std::nullopt};
  }
};

// Each text must parse, as value() throws otherwise. `enabled` applies to the whole list; a test
// that wants a mixture changes single entries afterwards.
std::vector<TimeEntry> bells(std::initializer_list<const char*> texts, bool enabled = true) {
  std::vector<TimeEntry> out;
  for (const char* t : texts) out.push_back({parse_time(t).value(), enabled});
  return out;
}

// Sunday to Friday 08:00, 10:00 and 13:00 (10:00 switched off on Monday); Saturday off.
Settings school_week() {
  // Day 0 is Sunday, so the loop stops before 6, Saturday. Entry 1 of day 1 is Monday's 10:00.
  // Profile p1, the short day, gets no date here; rows assign it through date_overrides.
  Settings s;
  for (int d = 0; d < 6; ++d) s.day(d).times = bells({"08:00", "10:00", "13:00"});
  s.day(1).times[1].enabled = false;
  s.profiles = {{"p1", "יום קצר", bells({"09:30", "11:00"})}};
  return s;
}

// Each row changes the ordinary school week in one respect and gives the span expected for its
// date, or nullopt when the program need not be awake for that date at all.
TEST(AwakeSpan, FromFifteenMinutesBeforeTheFirstBellToTwoAfterTheLast) {
  struct Row {
    const char* name;
    std::function<void(Settings&, DaysOff&)> setup;
    Date date;
    std::optional<std::pair<LocalTime, LocalTime>> span;
  };
  const Date tue = plus_days(kMonday, 1);
  const Date sat = plus_days(kMonday, 5);
  // Monday's bells at 08:00 and 13:00 give 07:45 to 13:02. Profile p1, with 09:30 and 11:00, gives
  // 09:15 to 11:02. The rows also fix the precedence: a special day beats both a holiday and a
  // switched-off weekday, but a pause beats a special day.
  const std::vector<Row> rows = {
      {"a school day", {}, kMonday, std::pair{at(kMonday, 7, 45), at(kMonday, 13, 2)}},
      {"no bells at all",
       [](Settings& s, DaysOff&) {
         for (auto& d : s.week) d.times.clear();
       },
       kMonday, std::nullopt},
      {"only switched-off bells",
       [](Settings& s, DaysOff&) {
         for (auto& t : s.day(1).times) t.enabled = false;
       },
       kMonday, std::nullopt},
      {"one bell", [](Settings& s, DaysOff&) { s.day(2).times = bells({"12:30"}); }, tue,
       std::pair{at(tue, 12, 15), at(tue, 12, 32)}},
      {"a switched-off weekday", {}, sat, std::nullopt},
      {"paused", [](Settings& s, DaysOff&) { s.paused = true; }, kMonday, std::nullopt},
      {"a holiday", [](Settings&, DaysOff& off) { off.off["2024-09-02"] = "חג"; }, kMonday,
       std::nullopt},
      {"a holiday with days off not skipped",
       [](Settings& s, DaysOff& off) {
         s.skip_holidays = false;
         off.off["2024-09-02"] = "חג";
       },
       kMonday, std::pair{at(kMonday, 7, 45), at(kMonday, 13, 2)}},
      {"a local day off", [](Settings& s, DaysOff&) { s.extra_off_days = {"2024-09-02"}; }, kMonday,
       std::nullopt},
      {"a special day", [](Settings& s, DaysOff&) { s.date_overrides["2024-09-02"] = "p1"; },
       kMonday, std::pair{at(kMonday, 9, 15), at(kMonday, 11, 2)}},
      {"a special day on a holiday",
       [](Settings& s, DaysOff& off) {
         off.off["2024-09-02"] = "חג";
         s.date_overrides["2024-09-02"] = "p1";
       },
       kMonday, std::pair{at(kMonday, 9, 15), at(kMonday, 11, 2)}},
      {"a special day on a switched-off Saturday",
       [](Settings& s, DaysOff&) { s.date_overrides["2024-09-07"] = "p1"; }, sat,
       std::pair{at(sat, 9, 15), at(sat, 11, 2)}},
      {"a special day while paused",
       [](Settings& s, DaysOff&) {
         s.paused = true;
         s.date_overrides["2024-09-02"] = "p1";
       },
       kMonday, std::nullopt},
      {"bells near midnight reach into the days around",
       [](Settings& s, DaysOff&) {
         s.day(1).times = bells({"00:05", "23:59"});
       },
       kMonday, std::pair{at(plus_days(kMonday, -1), 23, 50), at(tue, 0, 1)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Settings and days off are built anew for each row, so no change leaks into the next one.
    Settings s = school_week();
    DaysOff off;
    // A row without changes has an empty function, and calling that would throw.
    if (row.setup) row.setup(s, off);
    auto span = awake_span(s, row.date, off);
    // This must stop the test on a mismatch, because the lines below read row.span whenever there
    // is a span.
    ASSERT_EQ(span.has_value(), row.span.has_value());
    if (span) {
      EXPECT_EQ(span->from, row.span->first);
      EXPECT_EQ(span->until, row.span->second);
    }
  }
}

// The span is half-open: 07:45:00 is inside, 13:01:59 still is, and 13:02:00 is not.
TEST(AwakeSpanAt, HoldsFromTheFirstMomentUpToButNotIncludingTheEnd) {
  Settings s = school_week();
  DaysOff off;
  const Date tue = plus_days(kMonday, 1);
  struct Row {
    LocalTime now;
    bool inside;
  };
  for (const Row& row : std::vector<Row>{
           {at(kMonday, 7, 44, 59), false},
           {at(kMonday, 7, 45), true},
           {at(kMonday, 10, 0), true},  // the switched-off bell does not split the day
           {at(kMonday, 13, 1, 59), true},
           {at(kMonday, 13, 2), false},
           {at(kMonday, 23, 0), false},
       }) {
    SCOPED_TRACE(row.now.time_since_epoch().count());
    auto span = awake_span_at(s, row.now, off);
    EXPECT_EQ(span.has_value(), row.inside);
    if (span) {
      EXPECT_EQ(span->until, at(kMonday, 13, 2));
    }
  }
  // A span that began the evening before, or ends after midnight, holds there too.
  s.day(2).times = bells({"00:05", "23:59"});
  // Monday's own span ended at 13:02. The one found is Tuesday's, whose 00:05 bell less fifteen
  // minutes begins at 23:50 on Monday, so looking only at the current date would miss it.
  auto early = awake_span_at(s, at(kMonday, 23, 55), off);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->from, at(kMonday, 23, 50));
  // The opposite case: it is already Wednesday, but Tuesday's 23:59 bell keeps its span open until
  // 00:01. Wednesday's own does not begin until 07:45.
  auto late = awake_span_at(s, at(plus_days(tue, 1), 0, 0, 30), off);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->until, at(plus_days(tue, 1), 0, 1));
}

// The wake moment lies inside the awake span, five minutes after its start: for a bell at 08:00
// the span begins at 07:45 and the wake is at 07:50.
TEST(NextWake, TenMinutesBeforeTheFirstBellOfTheNextDayWithBells) {
  struct Row {
    const char* name;
    std::function<void(Settings&, DaysOff&)> setup;
    LocalTime now;
    std::optional<LocalTime> wake;
  };
  const Date tue = plus_days(kMonday, 1);
  const Date fri = plus_days(kMonday, 4);
  const Date sun = plus_days(kMonday, 6);
  // The result must be later than `now`, not equal to it: asked at 07:50 exactly, the answer is
  // the next day's 07:50. Days without bells are stepped over, so Friday afternoon leads to
  // Sunday. The last row shows that a wake can fall on the date before its bell: 00:05 on Tuesday
  // gives 23:55 on Monday.
  const std::vector<Row> rows = {
      {"early today", {}, at(kMonday, 6, 0), at(kMonday, 7, 50)},
      {"today's moment itself has passed", {}, at(kMonday, 7, 50), at(tue, 7, 50)},
      {"after the last bell", {}, at(kMonday, 13, 2), at(tue, 7, 50)},
      {"over the weekend", {}, at(fri, 14, 0), at(sun, 7, 50)},
      {"past a holiday", [](Settings&, DaysOff& off) { off.off["2024-09-03"] = "חג"; },
       at(kMonday, 14, 0), at(plus_days(tue, 1), 7, 50)},
      {"to a special day", [](Settings& s, DaysOff&) { s.date_overrides["2024-09-03"] = "p1"; },
       at(kMonday, 14, 0), at(tue, 9, 20)},
      {"paused", [](Settings& s, DaysOff&) { s.paused = true; }, at(kMonday, 14, 0), std::nullopt},
      {"no bells in the fortnight",
       [](Settings& s, DaysOff&) {
         // The weekly bells are cleared so that only the special day could supply an answer.
         for (auto& d : s.week) d.times.clear();
         s.date_overrides["2024-09-18"] = "p1";  // sixteen days on: too far
       },
       at(kMonday, 14, 0), std::nullopt},
      {"the fourteenth day is still looked at",
       [](Settings& s, DaysOff&) {
         // 16 September is exactly fourteen days after the Monday and still counts. Its first bell
         // at 09:30 gives 09:20.
         for (auto& d : s.week) d.times.clear();
         s.date_overrides["2024-09-16"] = "p1";
       },
       at(kMonday, 14, 0), at(2024y / September / 16, 9, 20)},
      {"a first bell just after midnight wakes the evening before",
       [](Settings& s, DaysOff&) { s.day(2).times = bells({"00:05"}); }, at(kMonday, 14, 0),
       at(kMonday, 23, 55)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Settings s = school_week();
    DaysOff off;
    if (row.setup) row.setup(s, off);
    // Two empty optionals compare equal, so the rows that expect no wake need no check of their
    // own.
    EXPECT_EQ(next_wake(s, row.now, off), row.wake);
  }
}

}  // namespace
}  // namespace veltano
