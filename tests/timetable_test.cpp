// Weekdays, the bells of a date, spans in words and the next bell, on fixed wall-clock moments.
#include "app/bells/timetable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>

#include "app/settings/settings.h"

namespace veltano {

// Pins the timetable functions to written-out answers, with each moment passed in rather than read
// from a clock. FakeDaysOff takes the place of the holiday store behind DayOffTest and counts how
// often each date is asked, so the tests fix both the answers and which dates are looked up. Most
// tests build a Settings record, change one thing in it, and call day_off_name, times_on or
// next_bell with the fake. The format_delta and weekday_name tests need neither and compare
// wording alone.
void PrintTo(NextBellKind k, std::ostream* os) {
  // Indexed by the enum's value, so the names must stay in the enumerators' order; a new kind
  // needs a name here too.
  const char* names[] = {"paused", "no_audio", "bell", "holiday", "empty"};
  *os << names[static_cast<int>(k)];
}

namespace {

using namespace std::chrono;

// 2024-09-01 is a Sunday.
constexpr Date kSunday = 2024y / September / 1;

// Seconds and microseconds are added to the whole minute, so at(kSunday, 7, 59, 59, 999999) is one
// microsecond before 08:00.
LocalTime at(Date d, int h, int m, int s = 0, long long us = 0) {
  return at_time(d, h, m) + seconds(s) + microseconds(us);
}

// Counts on the day line rather than in the day field, so month ends roll over: 1 September plus
// 30 is 1 October.
Date plus_days(Date d, int n) { return Date{local_days{d} + days{n}}; }

// Days off by date text; a date in `extra_off_days` is off too, and a date whose key is in
// `ignored_keys` is not, as with the real store. Counts its calls per date.
class FakeDaysOff : public DayOffTest {
 public:
  struct Entry {
    std::optional<std::string> name;
    // What ignored_holidays is matched against; add() builds it from the date, as in
    // "2024-09-01|key".
    std::string key;
  };
  std::map<std::string, Entry> off;
  // Mutable because is_off_day is const yet has to count. Dates that were not asked have no entry
  // until a test reads them with [], which gives 0.
  mutable std::map<std::string, int> calls;

  // A missing name still makes the date a day off; it is the entry, not the name, that counts.
  void add(Date d, std::optional<std::string> name) {
    off[date_text(d)] = {std::move(name), date_text(d) + "|key"};
  }
  int total_calls() const {
    int n = 0;
    for (const auto& [date, count] : calls) n += count;
    return n;
  }

  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra,
      const std::vector<std::string>& ignored) const override {
    // The ask is counted before any answer is chosen, so dates that turn out to be working days
    // are counted as well.
    const std::string text = date_text(date);
    ++calls[text];
    // The record's own days off come first, so a date listed there stays off even when its holiday
    // key is ignored.
    if (std::find(extra.begin(), extra.end(), text) != extra.end())
      return {true, std::string("יום חופש")};
    auto it = off.find(text);
    if (it == off.end()) return {false, std::nullopt};
    if (std::find(ignored.begin(), ignored.end(), it->second.key) != ignored.end())
      return {false, std::nullopt};
    // The name is passed on as stored, empty or missing; putting the generic word in its place is
    // left to the code under test.
    return {true, it->second.name};
  }
};

// Every day with 08:00 and 08:45, Saturday switched off.
Settings week_of_two_bells() {
  Settings s;
  // Only the times are set. Saturday's switch keeps the value a fresh Settings has, so a test that
  // needs Saturday bells must switch it on.
  for (auto& day : s.week) day.times = {{{8, 0}}, {{8, 45}}};
  return s;
}

TEST(WeekdayIndex, SundayIsZero) {
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(date_text(plus_days(kSunday, i)));
    EXPECT_EQ(weekday_index(plus_days(kSunday, i)), i);
  }
  // Two dates outside that week: a leap day, and the first day of a year divisible by 400.
  EXPECT_EQ(weekday_index(2024y / February / 29), 4);  // a Thursday
  EXPECT_EQ(weekday_index(2000y / January / 1), 6);    // a Saturday
}

TEST(DayOffName, OnlyWhenSkippingAndOff) {
  struct Case {
    const char* name;
    bool skip;
    // Whether the fake lists the date at all, which differs from listing it without a name: the
    // first gives no name, the second the generic one.
    bool off;
    std::optional<std::string> test_name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"named day off", true, true, "ראש השנה", "ראש השנה"},
      {"an empty name becomes the generic one", true, true, "", "חופשה"},
      {"a missing name too", true, true, std::nullopt, "חופשה"},
      {"no day off", true, false, std::nullopt, std::nullopt},
      {"not skipping", false, true, "ראש השנה", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaysOff test;
    if (c.off) test.add(kSunday, c.test_name);
    Settings s;
    s.skip_holidays = c.skip;
    EXPECT_EQ(day_off_name(s, kSunday, test), c.expected);
    // With skipping switched off the answer must come without asking the day-off test at all.
    EXPECT_EQ(test.total_calls(), c.skip ? 1 : 0);
  }
}

// Covers which rule wins for a date. Pause silences even a special day; a special day with a known
// profile replaces the weekday's times and passes over both its switch and any holiday; otherwise
// the weekday's switch is looked at before the day-off test. An override naming an unknown profile
// falls back to the weekday.
TEST(TimesOn, TheBellsOfADate) {
  using Times = std::vector<TimeOfDay>;
  struct Case {
    const char* name;
    std::function<void(Settings&)> change;
    // Puts a holiday on the date in the fake; the record's own day off is set through `change`
    // instead.
    bool sunday_off;
    Times expected;
    // How often the day-off test must be asked: 0 where pause, a special day, a switched-off
    // weekday or the skip setting settles the matter first. A day without times still asks once.
    int day_off_asks;
    const char* profile;  // the special day's profile name, or null
  };
  auto special = [](const char* id) {
    // Only the override is stored, without checking the id, which lets "p9" stand for a profile
    // that does not exist.
    return [id](Settings& s) { s.date_overrides["2024-09-01"] = id; };
  };
  const Case cases[] = {
      {"enabled entries in time order", [](Settings&) {}, false, Times{{7, 45}, {11, 0}}, 1},
      {"day switched off: the test is not asked", [](Settings& s) { s.day(0).enabled = false; },
       true, Times{}, 0},
      {"day off", [](Settings&) {}, true, Times{}, 1},
      {"day off not skipped", [](Settings& s) { s.skip_holidays = false; }, true,
       Times{{7, 45}, {11, 0}}, 0},
      {"own day off", [](Settings& s) { s.extra_off_days = {"2024-09-01"}; }, false, Times{}, 1},
      {"ignored holiday", [](Settings& s) { s.ignored_holidays = {"2024-09-01|key"}; }, true,
       Times{{7, 45}, {11, 0}}, 1},
      {"no times", [](Settings& s) { s.day(0).times.clear(); }, false, Times{}, 1},
      {"paused", [](Settings& s) { s.paused = true; }, false, Times{}, 0},
      {"a special day on a holiday", special("p1"), true, Times{{8, 0}, {10, 0}}, 0, "יום קצר"},
      {"a special day on a weekday switched off",
       [&](Settings& s) {
         special("p1")(s);
         s.day(0).enabled = false;
       },
       false, Times{{8, 0}, {10, 0}}, 0, "יום קצר"},
      {"a special day while paused",
       [&](Settings& s) {
         special("p1")(s);
         s.paused = true;
       },
       false, Times{}, 0},
      {"a special day of a profile that is gone", special("p9"), false, Times{{7, 45}, {11, 0}}, 1},
      {"a special day on another date", [](Settings& s) { s.date_overrides["2024-09-02"] = "p1"; },
       false, Times{{7, 45}, {11, 0}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    // The 09:00 entry is switched off and must be missing from the answer, leaving 07:45 and
    // 11:00. Monday's 06:00 below would show up if the wrong weekday were read.
    s.day(0).times = {{{7, 45}}, {{9, 0}, false}, {{11, 0}}};
    s.day(1).times = {{{6, 0}}};
    // The profile has a switched-off 09:00 too, so its bells are 08:00 and 10:00, which share no
    // time with Sunday's own.
    s.profiles = {{"p1", "יום קצר", {{{8, 0}}, {{9, 0}, false}, {{10, 0}, true, "סוף יום", ""}}}};
    // Applied after the base record is filled, so a case can clear or override what was just set.
    c.change(s);
    FakeDaysOff test;
    if (c.sunday_off) test.add(kSunday, "חג");
    const DayBells day = times_on(s, kSunday, test);
    Times times;
    for (const TimeEntry& e : day.bells) times.push_back(e.time);
    EXPECT_EQ(times, c.expected);
    EXPECT_EQ(test.total_calls(), c.day_off_asks);
    EXPECT_EQ(day.profile ? day.profile->name : std::string(), c.profile ? c.profile : "");
  }
}

TEST(FormatDelta, Boundaries) {
  // The quarter second shows that the span itself is measured, not the difference of two truncated
  // clock times: 999999 microseconds later it is 10:00:01.249999, a new clock second, yet the
  // answer is still "now".
  const LocalTime now = at(kSunday, 10, 0, 0, 250000);
  struct Case {
    const char* name;
    // Signed, so a moment already past can be tested. Parts of a unit are dropped, not rounded:
    // 59.9 seconds reads as 59 seconds and 3599 seconds as 59 minutes. From 48 hours on only whole
    // days are named, so 71 hours 59 minutes is still two days.
    microseconds span;
    const char* expected;
  };
  const Case cases[] = {
      {"equal", 0us, "עכשיו"},
      {"past", -hours(3), "עכשיו"},
      {"half a second back", -500000us, "עכשיו"},
      {"under a second", 999999us, "עכשיו"},
      {"one second", 1s, "בעוד שנייה"},
      {"two seconds", 2s, "בעוד 2 שניות"},
      {"59.9 seconds", 59900000us, "בעוד 59 שניות"},
      {"60 seconds", 60s, "בעוד דקה"},
      {"two minutes", 2min, "בעוד 2 דקות"},
      {"an hour less a second", 3599s, "בעוד 59 דקות"},
      {"one hour", 1h, "בעוד שעה"},
      {"an hour and a minute", 61min, "בעוד שעה ודקה"},
      {"an hour and five minutes", 65min, "בעוד שעה ו-5 דקות"},
      {"two hours", 2h, "בעוד שעתיים"},
      {"three hours", 3h, "בעוד 3 שעות"},
      {"47 hours 59 minutes", 47h + 59min, "בעוד 47 שעות ו-59 דקות"},
      {"47:59:59.9", 47h + 59min + 59900000us, "בעוד 47 שעות ו-59 דקות"},
      {"48 hours", 48h, "בעוד יומיים"},
      {"71 hours 59 minutes", 71h + 59min, "בעוד יומיים"},
      {"72 hours", 72h, "בעוד 3 ימים"},
      {"ten thousand days", hours(24 * 10000), "בעוד 10000 ימים"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called without a language, which must give the Hebrew wording.
    EXPECT_EQ(format_delta(now + c.span, now), c.expected);
  }
}

// Each language's words for the spans the card shows, written out here rather than computed:
// Hebrew's one and two have words of their own for hours and days, Arabic's number agreement
// has a form for one, two, 3 to 10, 11 to 99 and the hundreds.
TEST(FormatDelta, EachSpanInEachLanguage) {
  const LocalTime now = at(kSunday, 10, 0);
  struct Case {
    microseconds span;
    const char* he;
    // The last two digits choose the Arabic noun: 103 days takes the plural used for 3 to 10, 11
    // days the form for 11 to 99, and 100 days the bare singular. The same rule holds for the
    // minutes after an hour.
    const char* ar;
  };
  const Case cases[] = {
      {0s, "עכשיו", "الآن"},
      {1s, "בעוד שנייה", "بعد ثانية"},
      {2s, "בעוד 2 שניות", "بعد ثانيتين"},
      {3s, "בעוד 3 שניות", "بعد 3 ثوانٍ"},
      {10s, "בעוד 10 שניות", "بعد 10 ثوانٍ"},
      {11s, "בעוד 11 שניות", "بعد 11 ثانية"},
      {59s, "בעוד 59 שניות", "بعد 59 ثانية"},
      {1min, "בעוד דקה", "بعد دقيقة"},
      {2min, "בעוד 2 דקות", "بعد دقيقتين"},
      {3min, "בעוד 3 דקות", "بعد 3 دقائق"},
      {10min, "בעוד 10 דקות", "بعد 10 دقائق"},
      {11min, "בעוד 11 דקות", "بعد 11 دقيقة"},
      {59min, "בעוד 59 דקות", "بعد 59 دقيقة"},
      {1h, "בעוד שעה", "بعد ساعة"},
      {1h + 1min, "בעוד שעה ודקה", "بعد ساعة ودقيقة"},
      {1h + 2min, "בעוד שעה ו-2 דקות", "بعد ساعة ودقيقتين"},
      {1h + 11min, "בעוד שעה ו-11 דקות", "بعد ساعة و11 دقيقة"},
      {2h, "בעוד שעתיים", "بعد ساعتين"},
      {2h + 3min, "בעוד שעתיים ו-3 דקות", "بعد ساعتين و3 دقائق"},
      {3h, "בעוד 3 שעות", "بعد 3 ساعات"},
      {3h + 5min, "בעוד 3 שעות ו-5 דקות", "بعد 3 ساعات و5 دقائق"},
      {10h, "בעוד 10 שעות", "بعد 10 ساعات"},
      {11h, "בעוד 11 שעות", "بعد 11 ساعة"},
      {23h, "בעוד 23 שעות", "بعد 23 ساعة"},
      {24h, "בעוד 24 שעות", "بعد 24 ساعة"},  // a day: hours until two days
      {47h + 59min, "בעוד 47 שעות ו-59 דקות", "بعد 47 ساعة و59 دقيقة"},
      {48h, "בעוד יומיים", "بعد يومين"},
      {72h, "בעוד 3 ימים", "بعد 3 أيام"},
      {hours(24 * 10), "בעוד 10 ימים", "بعد 10 أيام"},
      {hours(24 * 11), "בעוד 11 ימים", "بعد 11 يومًا"},
      {hours(24 * 100), "בעוד 100 ימים", "بعد 100 يوم"},
      {hours(24 * 103), "בעוד 103 ימים", "بعد 103 أيام"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.he);
    EXPECT_EQ(format_delta(now + c.span, now, Language::he), c.he);
    EXPECT_EQ(format_delta(now + c.span, now, Language::ar), c.ar);
  }
}

TEST(FormatDelta, WeekdayNamesInEachLanguage) {
  const char* const he[] = {"ראשון", "שני", "שלישי", "רביעי", "חמישי", "שישי", "שבת"};
  const char* const ar[] = {"الأحد",  "الاثنين", "الثلاثاء", "الأربعاء",
                            "الخميس", "الجمعة",  "السبت"};
  // The same numbering as weekday_index, Sunday as 0 to Saturday as 6, so one result can be fed to
  // the other.
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(weekday_name(Language::he, d), he[d]);
    EXPECT_EQ(weekday_name(Language::ar, d), ar[d]);
  }
}

TEST(NextBell, PauseWinsOverAMissingSound) {
  FakeDaysOff test;
  Settings s = week_of_two_bells();
  s.paused = true;
  // The last argument says whether there is a sound to play. Without one the answer is no_audio,
  // but a pause is reported first in either case.
  EXPECT_EQ(next_bell(s, test, at(kSunday, 7, 0), false).kind, NextBellKind::paused);
  EXPECT_EQ(next_bell(s, test, at(kSunday, 7, 0), true).kind, NextBellKind::paused);
  s.paused = false;
  EXPECT_EQ(next_bell(s, test, at(kSunday, 7, 0), false).kind, NextBellKind::no_audio);
  EXPECT_EQ(next_bell(s, test, at(kSunday, 7, 0), true).kind, NextBellKind::bell);
  // The three queries that end in paused or no_audio must not reach the day-off test. The fourth
  // asks about Sunday once and finds its 08:00 bell.
  EXPECT_EQ(test.total_calls(), 1) << "only the query that looked for a bell asks";
}

TEST(NextBell, FindsTheEarliestLaterBell) {
  struct Case {
    const char* name;
    LocalTime now;
    LocalTime when;
    // The weekday index of the bell's date, not its distance from today: Friday evening's next
    // bell is two days ahead, on Sunday, and so has day 0.
    int day;
    TimeOfDay time;
  };
  const Date monday = plus_days(kSunday, 1);
  const Date friday = plus_days(kSunday, 5);
  const Case cases[] = {
      {"a second before 08:00", at(kSunday, 7, 59, 59), at(kSunday, 8, 0), 0, {8, 0}},
      {"last microsecond before 08:00",
       at(kSunday, 7, 59, 59, 999999),
       at(kSunday, 8, 0),
       0,
       {8, 0}},
      {"08:00 exactly is passed over", at(kSunday, 8, 0), at(kSunday, 8, 45), 0, {8, 45}},
      {"half a second into 08:00", at(kSunday, 8, 0, 0, 500000), at(kSunday, 8, 45), 0, {8, 45}},
      {"after the last bell of the day", at(kSunday, 9, 0), at(monday, 8, 0), 1, {8, 0}},
      {"friday evening skips the switched-off saturday",
       at(friday, 20, 0),
       at(plus_days(friday, 2), 8, 0),
       0,
       {8, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaysOff test;
    // A bell must lie strictly after now. One microsecond before 08:00 still finds 08:00, while
    // 08:00 exactly moves on to 08:45, so a bell that is due now is not announced again as the
    // next one.
    NextBellInfo info = next_bell(week_of_two_bells(), test, c.now, true);
    ASSERT_EQ(info.kind, NextBellKind::bell);
    EXPECT_EQ(info.when, c.when);
    EXPECT_EQ(info.day, c.day);
    EXPECT_EQ(info.time, c.time);
    EXPECT_EQ(info.today_holiday, std::nullopt);
  }
}

TEST(NextBell, SwitchedOffEntriesAndTimesOfSwitchedOffDaysAreNotBells) {
  FakeDaysOff test;
  Settings s = week_of_two_bells();
  // At 07:00 the switched-off 08:00 is passed over for 09:30. At 10:00 Sunday has nothing left and
  // Monday is off, so Tuesday's 07:15 is found.
  s.day(0).times = {{{8, 0}, false}, {{9, 30}}};
  s.day(1).enabled = false;
  s.day(2).times = {{{7, 15}}};
  EXPECT_EQ(next_bell(s, test, at(kSunday, 7, 0), true).time, (TimeOfDay{9, 30}));
  EXPECT_EQ(next_bell(s, test, at(kSunday, 10, 0), true).when, at(plus_days(kSunday, 2), 7, 15))
      << "monday is switched off";
}

TEST(NextBell, DaysOff) {
  const Date monday = plus_days(kSunday, 1);
  // Fills the `when` column of rows that expect no bell, where it is not compared.
  const LocalTime none{};
  struct Case {
    const char* name;
    bool skip;
    bool every_day_off_switch;  // every weekday switched off
    bool today_off;
    std::optional<std::string> off_name;  // today's name from the day-off test
    NextBellKind kind;
    LocalTime when;
    // Today's day-off name when a later bell was found. When there is no bell in reach the name is
    // expected in `name` instead, so the two columns are not both filled.
    std::optional<std::string> today_holiday;
    std::string name_member;
  };
  using K = NextBellKind;
  // clang-format off
  const Case cases[] = {
      {"today off: its later times are passed over",
       true, false, true, "ראש השנה", K::bell, at(monday, 8, 0), "ראש השנה", ""},
      {"an empty name becomes the generic one",
       true, false, true, "", K::bell, at(monday, 8, 0), "חופשה", ""},
      {"a missing name too",
       true, false, true, std::nullopt, K::bell, at(monday, 8, 0), "חופשה", ""},
      {"today off and nothing enabled",
       true, true, true, "סוכות", K::holiday, none, std::nullopt, "סוכות"},
      {"missing name in the holiday answer",
       true, true, true, std::nullopt, K::holiday, none, std::nullopt, "חופשה"},
      {"not skipping: today's times count",
       false, false, true, "ראש השנה", K::bell, at(kSunday, 8, 0), std::nullopt, ""},
      {"not skipping: never a holiday",
       false, true, true, "ראש השנה", K::empty, none, std::nullopt, ""},
      {"no day off and nothing enabled",
       true, true, false, std::nullopt, K::empty, none, std::nullopt, ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaysOff test;
    if (c.today_off) test.add(kSunday, c.off_name);
    Settings s = week_of_two_bells();
    s.skip_holidays = c.skip;
    // Today's own weekday is switched off as well, yet the holiday rows still expect its name:
    // naming today's day off does not depend on the weekday switch.
    if (c.every_day_off_switch)
      for (auto& day : s.week) day.enabled = false;
    NextBellInfo info = next_bell(s, test, at(kSunday, 7, 0), true);
    EXPECT_EQ(info.kind, c.kind);
    // The moment and today_holiday are compared for bells alone; the other rows rest on kind and
    // name.
    if (c.kind == K::bell) {
      EXPECT_EQ(info.when, c.when);
      EXPECT_EQ(info.today_holiday, c.today_holiday);
    }
    EXPECT_EQ(info.name, c.name_member);
    if (!c.skip) {
      EXPECT_EQ(test.total_calls(), 0) << "days off play no part";
    }
  }
}

// One record is queried three times with one change between queries, so each move of the answer
// has a single cause: Tuesday at first, then Monday, then Sunday itself.
TEST(NextBell, TheRecordsOwnDaysOffAndIgnoredKeysReachTheTest) {
  const Date monday = plus_days(kSunday, 1);
  FakeDaysOff test;
  test.add(monday, "צום גדליה");
  Settings s = week_of_two_bells();
  s.extra_off_days = {"2024-09-01"};
  NextBellInfo info = next_bell(s, test, at(kSunday, 7, 0), true);
  EXPECT_EQ(info.today_holiday, "יום חופש");
  // Sunday is off through the record's own list and Monday through the fake's holiday, which
  // leaves Tuesday 3 September at 08:00.
  EXPECT_EQ(info.when, at(plus_days(kSunday, 2), 8, 0));

  // Must have the form that FakeDaysOff::add gives its keys; a plain date would match nothing and
  // Monday would stay off.
  s.ignored_holidays = {date_text(monday) + "|key"};
  info = next_bell(s, test, at(kSunday, 7, 0), true);
  EXPECT_EQ(info.when, at(monday, 8, 0)) << "an ignored holiday rings after all";

  s.extra_off_days.clear();
  info = next_bell(s, test, at(kSunday, 7, 0), true);
  EXPECT_EQ(info.when, at(kSunday, 8, 0));
}

TEST(NextBell, TheWindowEndsWithTodayPlusTwentyAndAsksEachDateOnce) {
  // Days off from today through today+19; whether today+20 is off decides the answer, and a
  // bell on today+21 is never looked at.
  struct Case {
    const char* name;
    bool last_day_off;
    NextBellKind kind;
  };
  // Both rows have a bell waiting on today+21, Sunday 22 September. The second must answer holiday
  // all the same, which proves that the search stops at today+20.
  const Case cases[] = {{"last day of the window rings", false, NextBellKind::bell},
                        {"bell only on the day after the window", true, NextBellKind::holiday}};
  // Fridays (today+5, +12, +19) fall within the days off, so switching them off changes no
  // answer, only which dates are asked.
  for (const bool fridays_on : {true, false}) {
    Settings s = week_of_two_bells();
    // Today+20 is Saturday 21 September. Left switched off, it could not ring in the first case,
    // and it would not be asked about either.
    s.day(6).enabled = true;
    s.day(5).enabled = fridays_on;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (fridays_on ? "" : ", fridays switched off"));
      // A new fake for each case, so that the counts below start from nothing.
      FakeDaysOff test;
      for (int i = 0; i < 20; ++i) test.add(plus_days(kSunday, i), "חופש הגדול");
      if (c.last_day_off) test.add(plus_days(kSunday, 20), "חופש הגדול");
      NextBellInfo info = next_bell(s, test, at(kSunday, 7, 0), true);
      EXPECT_EQ(info.kind, c.kind);
      if (c.kind == NextBellKind::bell) {
        EXPECT_EQ(info.when, at(plus_days(kSunday, 20), 8, 0));
        EXPECT_EQ(info.today_holiday, "חופש הגדול");
      } else {
        // The name is today's, as the search began on a day off and found no bell before the
        // window ended.
        EXPECT_EQ(info.name, "חופש הגדול");
      }
      // Today is asked for its name and for its bells, yet only once; a switched-off
      // Friday is never asked; nothing past the window is.
      for (int i = 0; i <= 21; ++i) {
        const Date d = plus_days(kSunday, i);
        // Weekday 5 is Friday. With Fridays switched off, 6, 13 and 20 September must have no
        // calls, since a day that cannot ring needs no lookup.
        const bool asked = i <= 20 && (fridays_on || weekday_index(d) != 5);
        SCOPED_TRACE(date_text(d));
        EXPECT_EQ(test.calls[date_text(d)], asked ? 1 : 0);
      }
    }
  }
}

TEST(NextBell, AFailingDayOffTestReachesTheCaller) {
  struct Throwing : DayOffTest {
    std::pair<bool, std::optional<std::string>> is_off_day(
        Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
      // Thrown only if the test is asked, which holds here because days off are skipped by
      // default; with skip_holidays off nothing would throw.
      throw std::runtime_error("cache unreadable");
    }
  } throwing;
  EXPECT_THROW(next_bell(week_of_two_bells(), throwing, at(kSunday, 7, 0), true),
               std::runtime_error);
  // Checked on its own as well, since callers may use times_on directly: a failed lookup must not
  // pass for a working day or a day without bells.
  EXPECT_THROW(times_on(week_of_two_bells(), kSunday, throwing), std::runtime_error);
}

}  // namespace
}  // namespace veltano
