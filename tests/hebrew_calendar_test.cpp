// The Hebrew calendar: the dates that break naive arithmetic, the calendar's own invariants over
// many centuries, and the Israeli days off of a civil year. The child mode `holiday_list` prints
// those days off for a span of years, for tests/hebrew_calendar/run.sh to hold against an
// independent calendar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/holidays/feeds.h"
#include "app/holidays/hebrew_calendar.h"
#include "holiday_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::described;
using testing::ymd;
using M = HebrewMonth;

// VELTANO_HOLIDAY_YEARS=FIRST-LAST: one line "YYYY-MM-DD<TAB>name" per computed day off.
VELTANO_CHILD_MODE(holiday_list) {
  // Starting with last below first means the values stand for no years until sscanf has filled
  // both.
  int first = 0, last = -1;
  auto span = env_var("VELTANO_HOLIDAY_YEARS").value_or("");
  // An unset variable becomes an empty text, for which sscanf returns EOF, and a lone "2024" fills
  // one number. Both end with code 2, as does a span that runs backwards. In "2024-2030" the
  // format consumes the dash, so the second number reads as 2030, not as a negative.
  if (std::sscanf(span.c_str(), "%d-%d", &first, &last) != 2 || first > last) return 2;
  // Both ends are included. A year outside 1 to 9999 adds no lines, because israeli_holidays gives
  // an empty list for it.
  for (int y = first; y <= last; ++y)
    for (const auto& r : israeli_holidays(year{y}))
      std::printf("%s\t%s\n", date_text(r.start).c_str(), r.summary.c_str());
  // Output to a pipe or file is buffered, so a failed write may show up only at the flush. Code 3
  // keeps a list cut short from passing as a complete one.
  return std::fflush(stdout) == 0 ? 0 : 3;
}

// Day, month number and year, for failure messages. The month is printed as the number of its
// enumerator.
std::string text(const HebrewDate& h) {
  return std::to_string(h.day) + "/" + std::to_string(static_cast<unsigned>(h.month)) + "/" +
         std::to_string(h.year);
}

TEST(HebrewCalendar, DatesThatBreakNaiveArithmetic) {
  struct Case {
    const char* name;
    HebrewDate hebrew;
    Date civil;
  };
  const Case cases[] = {
      // 5784 is a leap year: Adar I of 30 days, then Adar II of 29 with Purim in it.
      {"1 Adar I 5784", {5784, M::adar, 1}, ymd(2024, 2, 10)},
      {"30 Adar I 5784", {5784, M::adar, 30}, ymd(2024, 3, 10)},
      {"1 Adar II 5784", {5784, M::adar_ii, 1}, ymd(2024, 3, 11)},
      {"Purim 14 Adar II 5784", {5784, M::adar_ii, 14}, ymd(2024, 3, 24)},
      {"Purim 14 Adar 5785, a common year", {5785, M::adar, 14}, ymd(2025, 3, 14)},
      // Marheshvan long only in a complete year, Kislev short only in a deficient one.
      {"30 Marheshvan 5785 (355 days)", {5785, M::marheshvan, 30}, ymd(2024, 12, 1)},
      {"1 Kislev 5785", {5785, M::kislev, 1}, ymd(2024, 12, 2)},
      {"29 Marheshvan 5781 (353 days)", {5781, M::marheshvan, 29}, ymd(2020, 11, 16)},
      {"29 Kislev 5781", {5781, M::kislev, 29}, ymd(2020, 12, 15)},
      {"1 Tevet 5781", {5781, M::tevet, 1}, ymd(2020, 12, 16)},
      {"30 Kislev 5786 (354 days)", {5786, M::kislev, 30}, ymd(2025, 12, 20)},
      {"30 Marheshvan 5787 (385 days)", {5787, M::marheshvan, 30}, ymd(2026, 11, 10)},
      // The year's turn at Tishri, inside a civil year.
      {"29 Elul 5784", {5784, M::elul, 29}, ymd(2024, 10, 2)},
      {"1 Tishri 5785", {5785, M::tishri, 1}, ymd(2024, 10, 3)},
      {"1 Tevet 5784, across the civil new year", {5784, M::tevet, 1}, ymd(2023, 12, 13)},
      {"20 Tevet 5784", {5784, M::tevet, 20}, ymd(2024, 1, 1)},
      // The epoch, a Monday, and far years.
      {"1 Tishri 1", {1, M::tishri, 1}, Date{year{-3760}, September, day{7}}},
      {"1 Nisan 3761", {3761, M::nisan, 1}, ymd(1, 3, 13)},
      {"1 Tishri 9999", {9999, M::tishri, 1}, ymd(6238, 10, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(is_valid(c.hebrew));
    EXPECT_EQ(to_civil(c.hebrew), c.civil);
    EXPECT_EQ(to_hebrew(c.civil), c.hebrew) << text(to_hebrew(c.civil));
  }
  // The chrono calendar has a year 0, so the epoch row's year -3760 is 3761 BCE.
  EXPECT_EQ(weekday{hebrew_new_year(1)}, Monday);
}

// A common year has 353, 354 or 355 days and a leap year 30 more. The rows 5784 to 5787 check each
// other: 16 September 2023 plus 383 days is 3 October 2024, the new year of 5785, and 355 days
// after that is 23 September 2025, the new year of 5786.
TEST(HebrewCalendar, TheSixYearLengthsAndTheNewYearsWeekdays) {
  struct Case {
    int year;
    bool leap;
    int days;
    Date new_year;
    weekday new_year_day;
  };
  const Case cases[] = {
      {5781, false, 353, ymd(2020, 9, 19), Saturday}, {5786, false, 354, ymd(2025, 9, 23), Tuesday},
      {5785, false, 355, ymd(2024, 10, 3), Thursday}, {5784, true, 383, ymd(2023, 9, 16), Saturday},
      {5782, true, 384, ymd(2021, 9, 7), Tuesday},    {5787, true, 385, ymd(2026, 9, 12), Saturday},
      {5777, false, 353, ymd(2016, 10, 3), Monday},   {5760, true, 385, ymd(1999, 9, 11), Saturday},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(is_hebrew_leap_year(c.year), c.leap);
    EXPECT_EQ(days_in_hebrew_year(c.year), c.days);
    EXPECT_EQ(Date{hebrew_new_year(c.year)}, c.new_year);
    EXPECT_EQ(weekday{hebrew_new_year(c.year)}, c.new_year_day);
    unsigned sum = 0;
    // The loop asks for thirteen months in common years too, so the month such a year lacks has to
    // count as zero days or the sum would exceed the year's length.
    for (unsigned m = 1; m <= 13; ++m) sum += days_in_hebrew_month(c.year, M{m});
    EXPECT_EQ(static_cast<int>(sum), c.days);
  }
  // One refusal for each limit: 5785 is a common year without Adar II, 5781 has 353 days and so a
  // Kislev of 29, 5786 has 354 and so a Marheshvan of 29, days count from 1, and so do years.
  EXPECT_FALSE(is_valid({5785, M::adar_ii, 1}));
  EXPECT_FALSE(is_valid({5781, M::kislev, 30}));
  EXPECT_FALSE(is_valid({5786, M::marheshvan, 30}));
  EXPECT_FALSE(is_valid({5785, M::nisan, 0}));
  EXPECT_FALSE(is_valid({0, M::nisan, 1}));
}

// The checks are ASSERTs so that a broken rule stops at its first year, which the message names,
// instead of failing thousands of times.
TEST(HebrewCalendar, RulesHoldForTenThousandYears) {
  int leap_in_cycle = 0;
  for (int y = 1; y <= 10000; ++y) {
    const int length = days_in_hebrew_year(y);
    const bool leap = is_hebrew_leap_year(y);
    ASSERT_TRUE(leap ? (length >= 383 && length <= 385) : (length >= 353 && length <= 355)) << y;
    // Lo ADU Rosh: the new year never falls on Sunday, Wednesday or Friday; so Pesach never on
    // Monday, Wednesday or Friday.
    const weekday rosh{hebrew_new_year(y)};
    ASSERT_TRUE(rosh != Sunday && rosh != Wednesday && rosh != Friday) << y;
    // 15 Nisan comes 163 days before the next new year, which is 23 weeks and 2 days. Pesach of
    // 5784 on a Tuesday therefore puts the new year of 5785 on a Thursday, and the three barred
    // weekdays follow from those of year y + 1.
    const weekday pesach{to_sys_days({y, M::nisan, 15})};
    ASSERT_TRUE(pesach != Monday && pesach != Wednesday && pesach != Friday) << y;
    // Ties the stated length to the real distance between new years. In the last round this needs
    // the new year of 10001.
    ASSERT_EQ(hebrew_new_year(y + 1) - hebrew_new_year(y), days{length}) << y;
    if (leap) ++leap_in_cycle;
    // Leap years are counted in blocks of 19 that start at year 1. The last full block ends at
    // 9994, so the six years after it get no count check.
    if (y % 19 == 0) {
      ASSERT_EQ(leap_in_cycle, 7) << y;
      leap_in_cycle = 0;
    }
  }
}

TEST(HebrewCalendar, EveryDayReadsBackAndFollowsTheDayBefore) {
  const sys_days first{ymd(1800, 1, 1)}, last{ymd(2400, 12, 31)};
  // The eve of the span gives the first round a day to compare with.
  HebrewDate before = to_hebrew(first - days{1});
  for (sys_days d = first; d <= last; d += days{1}) {
    const HebrewDate h = to_hebrew(d);
    ASSERT_TRUE(is_valid(h)) << text(h);
    ASSERT_EQ(to_sys_days(h), d) << text(h);
    if (h.day == 1) {
      // A new month may begin only after the previous one has run its full length, so a month cut
      // short or skipped days show up here.
      ASSERT_EQ(before.day, days_in_hebrew_month(before.year, before.month)) << text(h);
      // The year number goes up at Tishri and at no other month: 29 Elul 5784 is followed by 1
      // Tishri 5785.
      ASSERT_EQ(h.year, before.year + (h.month == M::tishri ? 1 : 0)) << text(h);
    } else {
      // The parentheses are needed: without them the preprocessor would split the braced list at
      // its commas into extra macro arguments.
      ASSERT_EQ(h, (HebrewDate{before.year, before.month, before.day + 1})) << text(h);
    }
    before = h;
  }
}

TEST(IsraeliHolidays, OneCivilYear) {
  // A civil year takes its spring days from one Hebrew year and its autumn days from the next,
  // here 5784 and 5785. The first day of Rosh Hashana carries the year in its name, the second
  // does not.
  std::vector<std::string> expected = {
      "2024-04-23|2024-04-23|פסח א׳|computed",        "2024-04-29|2024-04-29|פסח ז׳|computed",
      "2024-05-14|2024-05-14|יום העצמאות|computed",   "2024-06-12|2024-06-12|שבועות|computed",
      "2024-10-03|2024-10-03|ראש השנה 5785|computed", "2024-10-04|2024-10-04|ראש השנה ב׳|computed",
      "2024-10-12|2024-10-12|יום כיפור|computed",     "2024-10-17|2024-10-17|סוכות א׳|computed",
      "2024-10-24|2024-10-24|שמיני עצרת|computed",
  };
  EXPECT_EQ(described(israeli_holidays(2024y)), expected);
  // The geresh of the service's names, not an apostrophe.
  EXPECT_EQ(israeli_holidays(2024y)[0].summary, "\xD7\xA4\xD7\xA1\xD7\x97 \xD7\x90\xD7\xB3");
}

TEST(IsraeliHolidays, CivilYearBoundaries) {
  struct Case {
    const char* name;
    int civil_year;
    std::string key;
  };
  const Case cases[] = {
      {"Pesach in March", 2013, "2013-03-26|2013-03-26|פסח א׳"},
      {"Pesach in April", 2024, "2024-04-23|2024-04-23|פסח א׳"},
      {"Rosh Hashana in late September", 2025, "2025-09-23|2025-09-23|ראש השנה 5786"},
      {"Rosh Hashana in early October", 2027, "2027-10-02|2027-10-02|ראש השנה 5788"},
      {"Rosh Hashana on a Monday in October", 2016, "2016-10-03|2016-10-03|ראש השנה 5777"},
      {"Shmini Atzeret late in October", 2035, "2035-10-25|2035-10-25|שמיני עצרת"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> keys;
    // A key holds start, end and name but not the source, so a match means the right name on the
    // right date.
    for (const auto& r : israeli_holidays(year{c.civil_year})) keys.push_back(r.key());
    EXPECT_NE(std::find(keys.begin(), keys.end(), c.key), keys.end());
  }
}

TEST(IsraeliHolidays, IndependenceDayMoves) {
  struct Case {
    const char* name;
    int civil_year;
    Date fifth_of_iyyar;
    Date observed;
  };
  const Case cases[] = {
      {"Wednesday stays, 1999", 1999, ymd(1999, 4, 21), ymd(1999, 4, 21)},
      {"Friday to Thursday, 1998", 1998, ymd(1998, 5, 1), ymd(1998, 4, 30)},
      {"Saturday to Thursday, 2001", 2001, ymd(2001, 4, 28), ymd(2001, 4, 26)},
      {"Monday stays before 2004, 1997", 1997, ymd(1997, 5, 12), ymd(1997, 5, 12)},
      {"Monday to Tuesday from 2004, 2004", 2004, ymd(2004, 4, 26), ymd(2004, 4, 27)},
      {"Monday to Tuesday, 2024", 2024, ymd(2024, 5, 13), ymd(2024, 5, 14)},
      {"Friday to Thursday, 2012", 2012, ymd(2012, 4, 27), ymd(2012, 4, 26)},
      {"Saturday to Thursday, 2025", 2025, ymd(2025, 5, 3), ymd(2025, 5, 1)},
      {"Wednesday stays, 2026", 2026, ymd(2026, 4, 22), ymd(2026, 4, 22)},
      {"Saturday to Thursday, 1950", 1950, ymd(1950, 4, 22), ymd(1950, 4, 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spring of a civil year lies in the Hebrew year 3760 higher, so 2024 gives 5784. Checking
    // the unmoved 5 Iyyar first separates a calendar error from an error in the moving rule.
    EXPECT_EQ(to_civil({c.civil_year + 3760, M::iyyar, 5}), c.fifth_of_iyyar);
    std::vector<Date> days_of_independence;
    for (const auto& r : israeli_holidays(year{c.civil_year}))
      if (r.summary == "יום העצמאות") days_of_independence.push_back(r.start);
    // Comparing whole lists demands exactly one entry: keeping 13 May 2024 beside the moved 14 May
    // would fail.
    EXPECT_EQ(days_of_independence, std::vector<Date>{c.observed});
  }
  // Before the state there was none.
  for (const auto& r : israeli_holidays(1947y)) EXPECT_NE(r.summary, "יום העצמאות");
  EXPECT_EQ(israeli_holidays(1947y).size(), 8u);
}

TEST(IsraeliHolidays, EveryYearHasItsDaysInOrderWithinTheYear) {
  for (int y = 1; y <= 9999; ++y) {
    const auto list = israeli_holidays(year{y});
    // Eight religious days, plus Independence Day from 1948 on.
    ASSERT_EQ(list.size(), y >= 1948 ? 9u : 8u) << y;
    for (size_t i = 0; i < list.size(); ++i) {
      // Each entry is a single day; the two days of Rosh Hashana are two entries.
      ASSERT_EQ(list[i].start, list[i].end) << y;
      ASSERT_EQ(list[i].start.year(), year{y}) << y;
      ASSERT_EQ(list[i].source, RangeSource::computed) << y;
      if (i) {
        // Strictly less, so two entries on one date fail as well as a wrong order.
        ASSERT_LT(list[i - 1].start, list[i].start) << y;
      }
    }
  }
  EXPECT_TRUE(israeli_holidays(0y).empty());
  EXPECT_TRUE(israeli_holidays(10000y).empty());
}

// The shared Hebcal fixture holds two days off. Its Independence Day is Israel's and matches
// the computed one key for key. Its Shavuot was answered for the diaspora ("Shavuot I", two
// days): the date is Israel's one day of Shavuot, the name is not the one Israel's answer has.
TEST(IsraeliHolidays, AgreeWithTheSharedHebcalFixture) {
  const Json doc = Json::parse(testing::read_bytes(veltano::testing::source_dir() / "tests" /
                                                   "fixtures" / "hebcal-items.json"));
  const auto fetched = fetch_hebcal(testing::answering(nullptr, doc));
  // This must stop the test on a mismatch: the loop below indexes cases by the position in
  // fetched, and a third item would read past the array.
  ASSERT_EQ(fetched.size(), 2u);
  struct Case {
    std::string fetched_key;
    std::string computed_key;
  };
  const Case cases[] = {
      {"2020-05-29|2020-05-29|שבועות א׳", "2020-05-29|2020-05-29|שבועות"},
      {"2026-04-22|2026-04-22|יום העצמאות", "2026-04-22|2026-04-22|יום העצמאות"},
  };
  for (size_t i = 0; i < fetched.size(); ++i) {
    SCOPED_TRACE(cases[i].fetched_key);
    EXPECT_EQ(fetched[i].key(), cases[i].fetched_key);
    std::vector<std::string> same_day;
    for (const auto& r : israeli_holidays(fetched[i].start.year()))
      if (r.start == fetched[i].start) same_day.push_back(r.key());
    // The computed list must hold exactly one entry on the fetched date, compared by its own
    // expected key because the names may differ.
    EXPECT_EQ(same_day, std::vector<std::string>{cases[i].computed_key});
  }
}

TEST(HebrewYearLetters, AsASchoolOfficeWritesThem) {
  struct Case {
    int year;
    const char* letters;
  };
  // Within 5001 to 5999 the thousands are dropped: 5787 is written as 400, 300, 80 and 7. The tens
  // and units 15 and 16 become 9 and 6, 9 and 7. A single letter takes a geresh, several take
  // gershayim before the last, and a year outside the range gives an empty text.
  const Case cases[] = {
      {5787, "תשפ״ז"}, {5785, "תשפ״ה"}, {5770, "תש״ע"}, {5775, "תשע״ה"}, {5715, "תשט״ו"},
      {5716, "תשט״ז"}, {5800, "ת״ת"},   {5400, "ת׳"},   {5001, "א׳"},    {5999, "תתקצ״ט"},
      {5000, "ה׳"},    {0, ""},         {10000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hebrew_year_letters(c.year), c.letters) << c.year;
}

TEST(HebrewYearLetters, TheHebrewPageNamesRoshHashanasYearInLetters) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"ראש השנה 5787", "ראש השנה תשפ״ז"},  // the program's name and the holiday service's
      {"ראש השנה", "ראש השנה"},             // a vacation list's name without a year
      {"ראש השנה 578", "ראש השנה 578"},     // not a Hebrew year of four digits
      {"ראש השנה 57a7", "ראש השנה 57a7"},
      {"ראש השנה ב׳", "ראש השנה ב׳"},
      {"חופשת ראש השנה 5787", "חופשת ראש השנה 5787"},
  };
  // Letters replace the number only where the whole name is the holiday followed by four digits; a
  // longer name that merely ends that way stays as it is.
  for (const auto& c : cases) EXPECT_EQ(hebrew_page_name(c.name), c.shown) << c.name;
  // The Arabic page keeps the digits.
  EXPECT_EQ(computed_holiday_name(Language::ar, "ראש השנה 5787"), "رأس السنة العبرية 5787");
}

}  // namespace
}  // namespace veltano
