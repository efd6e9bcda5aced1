// The Arab, Druze and Christian schools' days off: the dates that break naive arithmetic (an Eid
// over the new year, a feast twice in a year, Easter at the ends of its span), the Umm al-Qura
// table's edges, the store under each calendar, and the setting with its undo. The child mode
// `sector_list` prints every computed day off of a span of years, for
// tests/sector_calendars/run.sh to hold against ICU and dateutil.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/holidays/feeds.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/sector_calendars.h"
#include "app/holidays/store.h"
#include "app/holidays/umm_al_qura_table.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"
#include "holiday_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::answering;
using testing::at;
using testing::FakeFeeds;
using testing::ymd;
using C = SchoolCalendar;

constexpr C SECTORS[] = {C::muslim, C::christian_latin, C::christian_orthodox, C::druze};

// Each feast kept as its own days alone, Easter by the Gregorian computus: the arithmetic of the
// dates, without the spans schools keep (UsualSpans tests those).
CalendarRules own_days(EasterReckoning easter = EasterReckoning::western) {
  CalendarRules rules;
  rules.easter = easter;
  for (C c : SECTORS)
    for (auto feast : feasts_of(c)) rules.spans[std::string(feast)] = FeastSpan{0, 0};
  return rules;
}

// VELTANO_SECTOR_YEARS=FIRST-LAST: one line "YYYY-MM-DD<TAB>calendar<TAB>Hebrew<TAB>Arabic" for
// each day of each computed day off that begins in those years.
VELTANO_CHILD_MODE(sector_list) {
  int first = 0, last = -1;
  auto span = env_var("VELTANO_SECTOR_YEARS").value_or("");
  if (std::sscanf(span.c_str(), "%d-%d", &first, &last) != 2 || first > last) return 2;
  struct Listing {
    C calendar;
    CalendarRules rules;
    const char* name;
  };
  // Each calendar as the schools keep it by default, and the western church's Easter of
  // Jerusalem and Bethlehem under a name of its own.
  CalendarRules western;
  western.easter = EasterReckoning::western;
  const Listing listings[] = {{C::muslim, {}, "muslim"},
                              {C::christian_latin, {}, "christian_latin"},
                              {C::christian_orthodox, {}, "christian_orthodox"},
                              {C::druze, {}, "druze"},
                              {C::christian_latin, western, "christian_latin_western"}};
  for (const auto& l : listings)
    for (int y = first; y <= last; ++y)
      for (const auto& r : sector_days_off(l.calendar, year{y}, l.rules))
        for (sys_days d = r.start; d <= sys_days{r.end}; d += days{1})
          std::printf("%s\t%s\t%s\t%s\n", date_text(year_month_day{d}).c_str(), l.name,
                      r.summary.c_str(), r.arabic.c_str());
  return std::fflush(stdout) == 0 ? 0 : 3;
}

// "start..end name" of every range, for tables that read as the calendar does.
std::vector<std::string> spans(const std::vector<HolidayRange>& ranges) {
  std::vector<std::string> out;
  for (const auto& r : ranges)
    out.push_back(date_text(r.start) + ".." + date_text(r.end) + " " + r.summary);
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(SectorCalendars, HardCases) {
  struct Case {
    const char* what;
    C calendar;
    int year;
    std::string range;  // "start..end name"
    bool present;
  };
  const Case cases[] = {
      // 10 Dhu al-Hijja 1427 is the last day of 2006: the feast belongs to 2006 and runs on.
      {"Eid al-Adha over the new year", C::muslim, 2006, "2006-12-31..2007-01-03 עיד אל-אדחא",
       true},
      {"... not again in the year it ends in", C::muslim, 2007,
       "2006-12-31..2007-01-03 עיד אל-אדחא", false},
      {"... the Druze keep it too", C::druze, 2006, "2006-12-31..2007-01-03 עיד אל-אדחא", true},
      {"Eid al-Fitr twice in 2000, January", C::muslim, 2000, "2000-01-08..2000-01-10 עיד אל-פיטר",
       true},
      {"Eid al-Fitr twice in 2000, December", C::muslim, 2000, "2000-12-27..2000-12-29 עיד אל-פיטר",
       true},
      {"Ramadan 1446 ended on 29 March 2025", C::muslim, 2025, "2025-03-30..2025-04-01 עיד אל-פיטר",
       true},
      {"Hijri new year 1446", C::muslim, 2024, "2024-07-07..2024-07-07 ראש השנה ההיג'רית", true},
      // Easter at the ends of the Gregorian computus: 22 March and 25 April.
      {"western Easter earliest", C::christian_latin, 2285, "2285-03-20..2285-03-23 חג הפסחא",
       true},
      {"western Easter latest", C::christian_latin, 2038, "2038-04-23..2038-04-26 חג הפסחא", true},
      {"western Easter latest, 1943", C::christian_latin, 1943, "1943-04-23..1943-04-26 חג הפסחא",
       true},
      // The Julian computus's 22 March and 25 April, thirteen days on until February 2100 and
      // fourteen after it.
      {"orthodox Easter earliest", C::christian_orthodox, 2010, "2010-04-02..2010-04-05 חג הפסחא",
       true},
      {"orthodox Easter latest", C::christian_orthodox, 2078, "2078-05-06..2078-05-09 חג הפסחא",
       true},
      {"orthodox Easter earliest after 2100", C::christian_orthodox, 2105,
       "2105-04-03..2105-04-06 חג הפסחא", true},
      {"orthodox Easter latest after 2100", C::christian_orthodox, 2173,
       "2173-05-07..2173-05-10 חג הפסחא", true},
      {"orthodox Christmas in 2100", C::christian_orthodox, 2100, "2100-01-07..2100-01-07 חג המולד",
       true},
      {"orthodox Christmas a day later from 2101", C::christian_orthodox, 2101,
       "2101-01-08..2101-01-08 חג המולד", true},
      {"orthodox Epiphany", C::christian_orthodox, 2024, "2024-01-19..2024-01-19 חג ההתגלות", true},
      {"latin Christmas", C::christian_latin, 2024, "2024-12-25..2024-12-25 חג המולד", true},
      {"Nabi Shu'ayb", C::druze, 2024, "2024-04-25..2024-04-28 זיארת הנביא שועייב", true},
      // Independence Day as the Israeli computation moves it: 5 Iyyar 5784 was a Monday.
      {"Independence Day, moved off a Monday", C::christian_latin, 2024,
       "2024-05-14..2024-05-14 יום העצמאות", true},
      {"Independence Day for the Druze", C::druze, 2024, "2024-05-14..2024-05-14 יום העצמאות",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto list = spans(sector_days_off(c.calendar, year{c.year}, own_days()));
    EXPECT_EQ(has(list, c.range), c.present) << ::testing::PrintToString(list);
  }
}

// How long such schools keep their feasts, and the western church's two Easters: 2027 is a
// year the two are five weeks apart, 2025 one they fall together.
TEST(SectorCalendars, UsualSpansAndTheEasterOfTheWesternChurch) {
  const CalendarRules usual;
  CalendarRules western;
  western.easter = EasterReckoning::western;
  CalendarRules longer;
  longer.spans["eid_al_adha"] = {2, -1};
  longer.spans["easter"] = {-1, 0};
  longer.spans["new_year"] = {3, 0};
  CalendarRules unfitting;
  unfitting.spans["eid_al_adha"] = {-4, 0};  // would leave no day: the usual span counts
  unfitting.spans["christmas"] = {0, 15};    // beyond the limit
  struct Case {
    const char* what;
    C calendar;
    int year;
    const CalendarRules* rules;  // a table of maps warns of itself under GCC 12
    std::string range;
  };
  const Case cases[] = {
      {"Eid al-Fitr from its eve", C::muslim, 2025, &usual, "2025-03-29..2025-04-01 עיד אל-פיטר"},
      {"Eid al-Adha from the Day of Arafat", C::muslim, 2025, &usual,
       "2025-06-05..2025-06-09 עיד אל-אדחא"},
      {"... for the Druze as well", C::druze, 2025, &usual, "2025-06-05..2025-06-09 עיד אל-אדחא"},
      {"the Christmas vacation to 1 January", C::christian_latin, 2024, &usual,
       "2024-12-24..2025-01-01 חג המולד"},
      {"eastern Christmas from its eve", C::christian_orthodox, 2025, &usual,
       "2025-01-06..2025-01-07 חג המולד"},
      {"Easter by the Julian computus", C::christian_latin, 2027, &usual,
       "2027-04-30..2027-05-03 חג הפסחא"},
      {"... the western date of Jerusalem", C::christian_latin, 2027, &western,
       "2027-03-26..2027-03-29 חג הפסחא"},
      {"... both on 20 April 2025", C::christian_latin, 2025, &usual,
       "2025-04-18..2025-04-21 חג הפסחא"},
      {"... the Orthodox one is always Julian", C::christian_orthodox, 2027, &western,
       "2027-04-30..2027-05-03 חג הפסחא"},
      {"two days before, one less at the end", C::muslim, 2025, &longer,
       "2025-06-04..2025-06-08 עיד אל-אדחא"},
      {"shortened from its start", C::christian_latin, 2027, &longer,
       "2027-05-01..2027-05-03 חג הפסחא"},
      {"an eve in the December before", C::christian_orthodox, 2026, &longer,
       "2025-12-29..2026-01-01 ראש השנה האזרחית"},
      {"a span that leaves no day", C::muslim, 2025, &unfitting,
       "2025-06-05..2025-06-09 עיד אל-אדחא"},
      {"a span beyond the limit", C::christian_latin, 2024, &unfitting,
       "2024-12-24..2025-01-01 חג המולד"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto list = spans(sector_days_off(c.calendar, year{c.year}, *c.rules));
    EXPECT_TRUE(has(list, c.range)) << ::testing::PrintToString(list);
  }
  // Each range names its feast; Independence Day is the law's, whatever the rules.
  CalendarRules independence;
  independence.spans["independence_day"] = {1, 1};
  for (C c : SECTORS)
    for (const auto& r : sector_days_off(c, year{2027}, independence)) {
      EXPECT_FALSE(r.feast.empty()) << r.key();
      if (r.feast == INDEPENDENCE_DAY_FEAST) {
        EXPECT_EQ(r.start, r.end);
      }
    }
  EXPECT_FALSE(span_fits("independence_day", {0, 0}));
  EXPECT_TRUE(span_fits("eid_al_adha", {-3, 0}));
  EXPECT_FALSE(span_fits("eid_al_adha", {-3, -1}));
}

TEST(SectorCalendars, IndependenceDayIsNeverMoved) {
  // A move written before it was fixed, or by hand, leaves it on the law's date.
  for (C c : {C::jewish, C::muslim, C::christian_latin, C::christian_orthodox, C::druze}) {
    auto list = computed_days_off(c, year{2027});
    Date day{};
    for (const auto& r : list)
      if (r.feast == INDEPENDENCE_DAY_FEAST) day = r.start;
    ASSERT_TRUE(day.ok()) << calendar_text(c);
    apply_moves(list, {{day, -1}});
    for (const auto& r : list)
      if (r.feast == INDEPENDENCE_DAY_FEAST) {
        EXPECT_EQ(r.start, day) << calendar_text(c);
        EXPECT_EQ(r.moved, 0);
      }
  }
}

TEST(SectorCalendars, EachDayHasBothNamesAndIsComputed) {
  for (C c : SECTORS)
    for (const auto& r : sector_days_off(c, year{2024})) {
      EXPECT_EQ(r.source, RangeSource::computed) << r.key();
      EXPECT_FALSE(r.summary.empty());
      EXPECT_FALSE(r.arabic.empty()) << r.key();
    }
}

TEST(SectorCalendars, TheDefaultCalendarHasNoneOfItsOwn) {
  // The state schools' days are the Israeli holidays and the feeds, as they always were.
  for (int y : {1990, 2024, 2100}) EXPECT_TRUE(sector_days_off(C::jewish, year{y}).empty());
  EXPECT_TRUE(sector_days_off(C::muslim, year{0}).empty());
  EXPECT_TRUE(sector_days_off(C::muslim, year{10000}).empty());
}

TEST(SectorCalendars, OutsideTheTableNoIslamicDays) {
  // 2107 lies past the table's last month: the Muslim list keeps Independence Day alone.
  std::vector<HolidayRange> independence;
  for (const auto& r : israeli_holidays(year{2107}))
    if (r.summary == "יום העצמאות") independence.push_back(r);
  ASSERT_EQ(independence.size(), 1u);
  EXPECT_EQ(spans(sector_days_off(C::muslim, year{2107})), spans(independence));
  EXPECT_EQ(spans(sector_days_off(C::druze, year{2107})).size(), 4u);  // and the fixed three
  EXPECT_EQ(from_hijri({UMM_AL_QURA_FIRST_YEAR - 1, 12, 1}), std::nullopt);
  EXPECT_EQ(from_hijri({UMM_AL_QURA_LAST_YEAR + 1, 1, 1}), std::nullopt);
  EXPECT_EQ(to_hijri(sys_days{days{UMM_AL_QURA_MONTH_STARTS[0][0] - 1}}), std::nullopt);
  EXPECT_EQ(to_hijri(sys_days{days{UMM_AL_QURA_END}}), std::nullopt);
  EXPECT_EQ(from_hijri({1446, 0, 1}), std::nullopt);
  EXPECT_EQ(from_hijri({1446, 13, 1}), std::nullopt);
  EXPECT_EQ(from_hijri({1446, 1, 0}), std::nullopt);
}

TEST(SectorCalendars, HijriDaysBothWaysOverTheWholeTable) {
  // Every day of the table, and a 30th only in the months that have one.
  int thirties = 0;
  for (auto n = UMM_AL_QURA_MONTH_STARTS[0][0]; n < UMM_AL_QURA_END; ++n) {
    const sys_days day{days{n}};
    auto h = to_hijri(day);
    ASSERT_TRUE(h) << n;
    ASSERT_EQ(from_hijri(*h), day) << h->year << "/" << h->month << "/" << h->day;
    if (h->day == 30) ++thirties;
    if (h->day == 29) {
      HijriDate next = *h;
      next.day = 30;
      if (!from_hijri(next)) {
        EXPECT_EQ(to_hijri(day + days{1})->day, 1u);
      }
    }
  }
  // Lunar months average 29.53 days: about half of them have a 30th.
  const int months = (UMM_AL_QURA_LAST_YEAR - UMM_AL_QURA_FIRST_YEAR + 1) * 12;
  EXPECT_GT(thirties, months * 2 / 5);
  EXPECT_LT(thirties, months * 3 / 5);
}

TEST(SectorCalendars, SettingTextsAreTheCalendarsTexts) {
  ASSERT_EQ(std::size(SCHOOL_CALENDARS), 5u);
  for (size_t i = 0; i < SCHOOL_CALENDARS.size(); ++i) {
    auto c = calendar_from_text(SCHOOL_CALENDARS[i]);
    ASSERT_TRUE(c) << SCHOOL_CALENDARS[i];
    EXPECT_EQ(calendar_text(*c), SCHOOL_CALENDARS[i]);
  }
  EXPECT_EQ(calendar_from_text(SCHOOL_CALENDARS[0]), C::jewish);
  for (const char* text : {"", "Muslim", " muslim", "armenian"}) {
    EXPECT_EQ(calendar_from_text(text), std::nullopt) << text;
    EXPECT_EQ(calendar_or_default(text), C::jewish) << text;
  }
}

// ---- the store under each calendar ----------------------------------------------------------

class SectorStore : public testing::Sandbox {
 protected:
  std::filesystem::path cache() const { return root / "holidays_cache.json"; }
  std::shared_ptr<LocalTime> now = std::make_shared<LocalTime>(at(ymd(2024, 9, 1), 8, 0));
  std::shared_ptr<C> calendar = std::make_shared<C>(C::muslim);
  // The school's own vacation feed: the other calendars have none by default.
  std::shared_ptr<std::string> feed = std::make_shared<std::string>(VACATION_URL);
  std::shared_ptr<MovedDays> moved = std::make_shared<MovedDays>();
  // The feasts' own days: the tests of moves and feeds read more plainly without the eves.
  std::shared_ptr<CalendarRules> rules = std::make_shared<CalendarRules>(own_days());

  HolidayStore make(FetchJson fetch = {}, bool with_calendar = true) {
    if (!fetch)
      fetch = [](const std::string& url) -> Json {
        ADD_FAILURE() << "no fetch expected: " << url;
        return nullptr;
      };
    CalendarChoice choice;
    if (with_calendar)
      choice = [c = calendar, f = feed, m = moved, r = rules] {
        SchoolChoice pick(*c);
        pick.vacation_feed = *f;
        pick.moved = *m;
        pick.rules = *r;
        return pick;
      };
    return HolidayStore(
        cache(), std::move(fetch), [n = now] { return *n; }, choice);
  }

  void write_cache(const std::string& ranges) {
    testing::write_bytes(cache(),
                         R"({"updated_at":"2024-09-01T07:00:00","ranges":[)" + ranges + "]}");
  }
};

const char* const CACHED = R"(
  {"start":"2024-10-03","end":"2024-10-03","summary":"ראש השנה","source":"hebcal"},
  {"start":"2025-06-01","end":"2025-06-10","summary":"חופשה","source":"vacation"})";

TEST_F(SectorStore, TheHolidayFeedCountsForTheStateSchoolsOnly) {
  write_cache(CACHED);
  auto store = make();
  struct Case {
    C calendar;
    Date date;
    bool off;
    std::string name;
  };
  const Case cases[] = {
      {C::jewish, ymd(2024, 10, 3), true, "ראש השנה"},
      {C::muslim, ymd(2024, 10, 3), false, ""},
      {C::druze, ymd(2024, 10, 3), false, ""},
      // The vacations count for every school.
      {C::muslim, ymd(2025, 6, 5), true, "חופשה"},
      {C::christian_latin, ymd(2025, 6, 5), true, "חופשה"},
      // Eid al-Adha 1446, 6-9 June 2025, lies in the vacation: the vacation names the days.
      {C::muslim, ymd(2025, 6, 9), true, "חופשה"},
      {C::muslim, ymd(2025, 3, 31), true, "עיד אל-פיטר"},
      {C::jewish, ymd(2025, 3, 31), false, ""},
      // The Israeli holidays the feed has not brought are computed for state schools only.
      {C::jewish, ymd(2025, 4, 13), true, "פסח א׳"},
      {C::muslim, ymd(2025, 4, 13), false, ""},
      {C::christian_latin, ymd(2025, 4, 20), true, "חג הפסחא"},
      {C::christian_orthodox, ymd(2025, 1, 7), true, "חג המולד"},
      // A feast begun in December holds the first days of January.
      {C::muslim, ymd(2007, 1, 2), true, "עיד אל-אדחא"},
      {C::jewish, ymd(2007, 1, 2), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(calendar_text(c.calendar)) + " " + date_text(c.date));
    *calendar = c.calendar;
    auto [off, name] = store.is_off_day(c.date, {}, {});
    EXPECT_EQ(off, c.off);
    EXPECT_EQ(name.value_or(""), c.name);
  }
  // Without a vacation feed of their own, the other calendars count no cached vacation: those
  // the built-in feed brought are the state schools'.
  feed->clear();
  for (C c : {C::jewish, C::muslim, C::christian_orthodox}) {
    *calendar = c;
    EXPECT_EQ(store.is_off_day(ymd(2025, 6, 5), {}, {}).first, c == C::jewish) << calendar_text(c);
  }
}

// A cache written before ranges named their feed (an installation updated from 1.1.0, offline
// since) holds the state schools' holidays and vacations: another calendar counts none of them,
// with or without a vacation feed of its own.
TEST_F(SectorStore, AnOlderCacheWithoutSourcesCountsForTheStateSchoolsOnly) {
  write_cache(R"(
    {"start":"2024-10-03","end":"2024-10-03","summary":"ראש השנה"},
    {"start":"2025-06-01","end":"2025-06-10","summary":"חופשה"})");
  auto store = make();
  for (const std::string& own_feed : {std::string(VACATION_URL), std::string()}) {
    *feed = own_feed;
    for (C c : {C::jewish, C::muslim, C::druze, C::christian_latin, C::christian_orthodox}) {
      *calendar = c;
      SCOPED_TRACE(std::string(calendar_text(c)) + " feed '" + own_feed + "'");
      EXPECT_EQ(store.is_off_day(ymd(2024, 10, 3), {}, {}).first, c == C::jewish);
      EXPECT_EQ(store.is_off_day(ymd(2025, 6, 3), {}, {}).first, c == C::jewish);
    }
  }
}

TEST_F(SectorStore, IgnoringAComputedDayByItsKey) {
  auto store = make();
  const std::string key = "2025-03-30|2025-04-01|עיד אל-פיטר";
  EXPECT_TRUE(store.is_off_day(ymd(2025, 3, 31), {}, {}).first);
  EXPECT_FALSE(store.is_off_day(ymd(2025, 3, 31), {}, {key}).first);
}

TEST_F(SectorStore, UpcomingListsTheCalendarsOwnDaysWithTheirArabicNames) {
  write_cache(CACHED);
  auto store = make();
  *now = at(ymd(2007, 1, 2), 8, 0);  // inside Eid al-Adha 1427, begun in 2006
  auto list = store.upcoming({}, 3);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(spans(list), (std::vector<std::string>{"2006-12-31..2007-01-03 עיד אל-אדחא",
                                                   "2007-01-20..2007-01-20 ראש השנה ההיג'רית",
                                                   "2007-03-31..2007-03-31 מולד הנביא"}));
  EXPECT_EQ(list[0].arabic, "عيد الأضحى");

  *now = at(ymd(2024, 9, 1), 8, 0);
  for (const auto& r : store.upcoming({}, 40)) {
    EXPECT_NE(r.source, RangeSource::hebcal) << r.key();
    if (r.source == RangeSource::computed) {
      EXPECT_FALSE(r.arabic.empty()) << r.key();
    }
  }
  *calendar = C::jewish;
  auto state = store.upcoming({}, 40);
  EXPECT_EQ(state.front().summary, "ראש השנה");
  for (const auto& r : state) EXPECT_TRUE(r.arabic.empty()) << r.key();
}

TEST_F(SectorStore, SyncAsksNoHolidayFeedAndKeepsWhatItBrought) {
  write_cache(CACHED);
  FakeFeeds feeds;
  feeds.vacation.answer =
      Json::parse(R"([{"START":"2025-07-01","END":"2025-08-31","SUMMARY":"חופש גדול"}])");
  feeds.hebcal.failure = "must not be asked";
  auto store = make(feeds.fetch());
  ASSERT_TRUE(store.sync());
  EXPECT_EQ(*feeds.vacation_calls, 1);
  EXPECT_EQ(*feeds.hebcal_calls, 0);
  EXPECT_EQ(store.last_error(), "");
  EXPECT_FALSE(store.feed_status(RangeSource::hebcal).failure);
  // The holiday feed's ranges stay in the cache for a return to the state schools' calendar.
  auto reloaded = make();
  EXPECT_EQ(testing::described(reloaded.ranges()),
            (std::vector<std::string>{"2024-10-03|2024-10-03|ראש השנה|hebcal",
                                      "2025-07-01|2025-08-31|חופש גדול|vacation"}));
  *calendar = C::jewish;
  EXPECT_TRUE(reloaded.is_off_day(ymd(2024, 10, 3), {}, {}).first);

  // The one feed asked answering with nothing is an outage, as both feeds empty are.
  FakeFeeds empty;
  empty.vacation.answer = Json::array();
  *calendar = C::druze;
  auto again = make(empty.fetch());
  EXPECT_FALSE(again.sync());
  EXPECT_EQ(*empty.hebcal_calls, 0);
  EXPECT_EQ(again.ranges().size(), 2u);
}

TEST_F(SectorStore, TheDefaultCalendarIsTodaysBehaviour) {
  // A store told "jewish" answers as one told nothing, every day of two years.
  write_cache(CACHED);
  *calendar = C::jewish;
  auto chosen = make();
  auto plain = make({}, false);
  for (sys_days d = sys_days{ymd(2024, 1, 1)}; d < sys_days{ymd(2026, 1, 1)}; d += days{1})
    ASSERT_EQ(chosen.is_off_day(year_month_day{d}, {}, {}),
              plain.is_off_day(year_month_day{d}, {}, {}))
        << date_text(year_month_day{d});
  EXPECT_EQ(chosen.upcoming({"2024-09-05"}, 500), plain.upcoming({"2024-09-05"}, 500));
}

// ---- the setting ----------------------------------------------------------------------------

TEST(SchoolCalendarSetting, ReadWrittenOnlyWhenNotTheDefault) {
  struct Case {
    Json value;
    std::string read;
  };
  const Case cases[] = {
      {"muslim", "muslim"}, {"christian_orthodox", "christian_orthodox"},
      {" druze ", "druze"}, {"armenian", "jewish"},
      {"Muslim", "jewish"}, {5, "jewish"},
      {nullptr, "jewish"},  {Json::array({"muslim"}), "jewish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    Settings s = Json::object({{"school_calendar", c.value}}).get<Settings>();
    EXPECT_EQ(s.school_calendar, c.read);
    Json written = Json(s);
    EXPECT_EQ(written.contains("school_calendar"), c.read != "jewish");
    if (c.read != "jewish") {
      // Appended: the last member of the file.
      EXPECT_EQ(std::prev(written.end()).key(), "school_calendar");
      EXPECT_EQ(written.get<Settings>().school_calendar, c.read);
    }
  }
  EXPECT_EQ(Settings{}.school_calendar, "jewish");
}

// ---- moved days, estimates, the school's own vacation feed -----------------------------------

TEST(SectorCalendars, OnlyTheIslamicFeastsAreEstimates) {
  for (C c : SECTORS)
    for (const auto& r : sector_days_off(c, year{2025})) {
      const bool islamic = r.summary == "עיד אל-פיטר" || r.summary == "עיד אל-אדחא" ||
                           r.summary == "ראש השנה ההיג'רית" || r.summary == "מולד הנביא" ||
                           r.summary == "אל-אסראא ואל-מיעראג'";
      EXPECT_EQ(r.estimated, islamic) << calendar_text(c) << " " << r.key();
    }
}

TEST_F(SectorStore, AMovedDayCountsOnItsNewDateThatYearOnly) {
  struct Case {
    const char* what;
    C calendar;
    MovedDays moved;
    Date date;
    bool off;
  };
  const Case cases[] = {
      // Eid al-Fitr 1446, computed 30 March - 1 April 2025, a day earlier.
      {"moved earlier: the day before",
       C::muslim,
       {{ymd(2025, 3, 30), -1}},
       ymd(2025, 3, 29),
       true},
      {"moved earlier: its old last day",
       C::muslim,
       {{ymd(2025, 3, 30), -1}},
       ymd(2025, 4, 1),
       false},
      {"moved later: the day after", C::muslim, {{ymd(2025, 3, 30), 1}}, ymd(2025, 4, 2), true},
      {"moved later: its old first day",
       C::muslim,
       {{ymd(2025, 3, 30), 1}},
       ymd(2025, 3, 30),
       false},
      {"next year computed afresh", C::muslim, {{ymd(2025, 3, 30), 1}}, ymd(2026, 3, 20), true},
      // Eid al-Adha 1427 over the new year (31 December 2006 - 3 January 2007).
      {"Eid over the new year, later", C::muslim, {{ymd(2006, 12, 31), 1}}, ymd(2007, 1, 4), true},
      {"... its old first day", C::muslim, {{ymd(2006, 12, 31), 1}}, ymd(2006, 12, 31), false},
      {"Eid over the new year, earlier",
       C::druze,
       {{ymd(2006, 12, 31), -1}},
       ymd(2006, 12, 30),
       true},
      // A day of January moved into the year before is still found there.
      {"new year's day into December",
       C::christian_latin,
       {{ymd(2025, 1, 1), -1}},
       ymd(2024, 12, 31),
       true},
      {"... not on its own date",
       C::christian_latin,
       {{ymd(2025, 1, 1), -1}},
       ymd(2025, 1, 1),
       false},
      // A date that begins no computed day moves nothing.
      {"no such day", C::muslim, {{ymd(2025, 3, 31), 1}}, ymd(2025, 3, 30), true},
  };
  auto store = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *calendar = c.calendar;
    *moved = c.moved;
    EXPECT_EQ(store.is_off_day(c.date, {}, {}).first, c.off);
  }
  // Listed on its new date, marked, and ignored by the key of its new dates.
  *calendar = C::muslim;
  *moved = {{ymd(2025, 3, 30), -1}};
  *now = at(ymd(2025, 3, 1), 8, 0);
  auto list = store.upcoming({}, 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].key(), "2025-03-29|2025-03-31|עיד אל-פיטר");
  EXPECT_EQ(list[0].moved, -1);
  EXPECT_TRUE(list[0].estimated);
  EXPECT_FALSE(store.is_off_day(ymd(2025, 3, 29), {}, {list[0].key()}).first);
}

TEST_F(SectorStore, AFeastsSpanHoldsEveryYearAndCrossesTheNewYear) {
  *calendar = C::muslim;
  rules->spans = {{"eid_al_adha", {1, 2}}};
  auto store = make();
  // Eid al-Adha of 1446 and of 1447, each from the Day of Arafat to two days after its own.
  for (int hijri : {1446, 1447}) {
    SCOPED_TRACE(hijri);
    const sys_days eid = *from_hijri({hijri, 12, 10});
    EXPECT_TRUE(store.is_off_day(year_month_day{eid - days{1}}, {}, {}).first);
    EXPECT_TRUE(store.is_off_day(year_month_day{eid + days{5}}, {}, {}).first);
    EXPECT_FALSE(store.is_off_day(year_month_day{eid + days{6}}, {}, {}).first);
    EXPECT_FALSE(store.is_off_day(year_month_day{eid - days{2}}, {}, {}).first);
  }
  // A feast of 1 January kept from three days before: found from the year before.
  *calendar = C::christian_orthodox;
  rules->spans = {{"new_year", {3, 0}}};
  EXPECT_EQ(store.is_off_day(ymd(2025, 12, 29), {}, {}).second.value_or(""), "ראש השנה האזרחית");
  EXPECT_FALSE(store.is_off_day(ymd(2025, 12, 28), {}, {}).first);
  *now = at(ymd(2025, 12, 1), 8, 0);
  EXPECT_EQ(spans(store.upcoming({}, 1)),
            std::vector<std::string>{"2025-12-29..2026-01-01 ראש השנה האזרחית"});
}

TEST(SectorCalendars, ComputedDatesOfASchoolYear) {
  const Date first = ymd(2024, 9, 1), last = ymd(2025, 8, 31);
  // Eid al-Adha 1446 is 6-9 June 2025: four days, one date each; as schools keep it, from the
  // Day of Arafat, 5 June, and Eid al-Fitr from its eve.
  EXPECT_EQ(computed_dates(C::muslim, first, last, {}, own_days()).size(), 11u);
  const auto muslim = computed_dates(C::muslim, first, last, {});
  EXPECT_EQ(muslim.size(), 13u);
  EXPECT_TRUE(muslim.contains(ymd(2025, 6, 5)));
  const auto moved = computed_dates(C::muslim, first, last, {{ymd(2025, 6, 5), 1}});
  EXPECT_EQ(moved.size(), 13u);
  EXPECT_FALSE(moved.contains(ymd(2025, 6, 5)));
  EXPECT_TRUE(moved.contains(ymd(2025, 6, 10)));
  EXPECT_EQ(computed_dates(C::jewish, first, last, {}).size(), 9u);
  EXPECT_TRUE(computed_dates(C::muslim, last, first, {}).empty());
}

TEST_F(SectorStore, TheSchoolsOwnVacationFileIsReadAndAFailedReadKeepsTheLastList) {
  const auto file = root / "חופשות שלנו.json";
  testing::write_bytes(file, R"([{"START":"2025-06-01","END":"2025-06-10","SUMMARY":"חופשה"}])");
  *calendar = C::muslim;
  for (const std::string& address : {path_to_utf8(file), "file://" + path_to_utf8(file),
                                     "file://" + path_to_utf8(file) + "%2Egone"}) {
    SCOPED_TRACE(address);
    *feed = address;
    std::filesystem::remove(cache());
    // The real fetch: a file is read from disk, and the calendar asks no holiday feed.
    HolidayStore store(
        cache(), FetchJson{}, [n = now] { return *n; },
        [this] {
          SchoolChoice pick(*calendar);
          pick.vacation_feed = *feed;
          return pick;
        });
    if (address.ends_with("%2Egone")) {  // decoded: a file that is not there
      EXPECT_FALSE(store.sync());
      EXPECT_TRUE(store.feed_status(RangeSource::vacation).failure);
      continue;
    }
    ASSERT_TRUE(store.sync()) << store.last_error();
    EXPECT_EQ(store.is_off_day(ymd(2025, 6, 5), {}, {}).second.value_or(""), "חופשה");
    // The file gone (a share out of reach): the last good list stays.
    const std::string kept = testing::read_bytes(file);
    std::filesystem::remove(file);
    EXPECT_FALSE(store.sync());
    // A file that is not there is no network that is down.
    EXPECT_EQ(store.feed_status(RangeSource::vacation).failure, FetchErrorKind::io);
    ASSERT_TRUE(store.feed_status(RangeSource::vacation).problem);
    EXPECT_EQ(store.feed_status(RangeSource::vacation).problem->kind, FeedProblem::Kind::not_found);
    EXPECT_TRUE(store.is_off_day(ymd(2025, 6, 5), {}, {}).first);
    testing::write_bytes(file, kept);
  }
  // Without an address of its own, the calendar reads no vacation feed at all (make()'s fetch
  // fails the test when asked).
  feed->clear();
  auto none = make();
  EXPECT_TRUE(none.sync());
  EXPECT_EQ(none.last_error(), "");
}

TEST(VacationFeedFile, PathsAndLimits) {
  struct Case {
    const char* address;
    const char* path;  // "" for none
  };
  const Case cases[] = {
      {"/srv/school/vacations.json", "/srv/school/vacations.json"},
      {"file:///srv/a%20b.json", "/srv/a b.json"},
      {"file:/srv/x.json", "/srv/x.json"},
      {"file:///C:/share/v.json", "C:/share/v.json"},
      {"FILE:///c|/v.json", "c:/v.json"},
      {"file://server/share/v.json", "//server/share/v.json"},
      {"file://C:/share/v.json", "C:/share/v.json"},
      {"file://c|/v.json", "c:/v.json"},
      {"/srv/שנה.json", "/srv/שנה.json"},
      {"/srv/\xff.json", ""},
      {"\\\\server\\share\\v.json", "\\\\server\\share\\v.json"},
      {"file:///srv/%00.json", ""},
      {"file:///srv/%zz.json", ""},
      {"https://example.org/v.json", ""},
  };
  for (const auto& c : cases) {
    auto path = feed_file_path(c.address);
    EXPECT_EQ(path ? path_to_utf8(*path) : std::string(), c.path) << c.address;
  }
}

TEST_F(SectorStore, AVacationFileIsReadWithinItsLimits) {
  const auto file = root / "v.json";
  testing::write_bytes(file, std::string(MAX_FEED_FILE_BYTES + 1, ' ') + "[]");
  try {
    read_feed(file.string());
    ADD_FAILURE() << "a file past the limit was read";
  } catch (const FetchError& e) {
    EXPECT_EQ(e.kind, FetchErrorKind::io);
  }
  // Notepad's byte-order mark is passed over in a file.
  testing::write_bytes(file, "\xEF\xBB\xBF[1]");
  EXPECT_EQ(read_feed(file.string()), Json::parse("[1]"));
  testing::write_bytes(file, "[1]");
  EXPECT_EQ(read_feed(file.string()), Json::parse("[1]"));
}

TEST(VacationFeedSetting, WhatAnAddressMayBe) {
  using F = FeedAddressFault;
  struct Case {
    std::string text;
    std::optional<F> fault;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"https://school.example/v.json", std::nullopt},
      {"HTTPS://school.example", std::nullopt},
      {"file:///C:/v.json", std::nullopt},
      {"file://server/share/v.json", std::nullopt},
      {"\\\\server\\share\\v.json", std::nullopt},
      {"C:\\Users\\office\\v.json", std::nullopt},
      {"d:/v.json", std::nullopt},
      {"/srv/v.json", std::nullopt},
      {"http://school.example/v.json", F::plain_http},
      {"ftp://school.example/v.json", F::bad},
      {"javascript:alert(1)", F::bad},
      {"v.json", F::bad},
      {"..\\v.json", F::bad},
      {"C:v.json", F::bad},
      {"\\v.json", F::bad},
      {"\\\\?\\C:\\v.json", F::bad},
      {"\\\\.\\PhysicalDrive0", F::bad},
      {"\\\\server", F::bad},
      {"https://", F::bad},
      {"https://user@evil.example/", F::bad},
      {"file:v.json", F::bad},
      {"/srv/v\n.json", F::bad},
      {"/srv/\x7f", F::bad},
      {"/srv/\xff.json", F::bad},
      {"https://school.example/" + std::string(2000, 'a'), F::too_long},
      {"/" + std::string(1999, 'a'), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(feed_address_fault(c.text), c.fault) << c.text;
}

TEST(VacationFeedSetting, MovedDaysReadWrittenAndDroppedWhenBad) {
  Settings s = Json::parse(R"({"vacation_feed_url":"ftp://x/v.json","moved_holidays":{
      "2027-03-20":-1,"2027-06-01":1,"2027-06-02":2,"2027-06-03":0,"2027-06-04":"1",
      "2027-02-30":1,"2027-6-05":1,"2027-06-06":1.0}})")
                   .get<Settings>();
  EXPECT_EQ(s.vacation_feed_url, "");
  EXPECT_EQ(s.moved_holidays, (std::map<std::string, int>{{"2027-03-20", -1}, {"2027-06-01", 1}}));
  Json written = Json(s);
  EXPECT_FALSE(written.contains("vacation_feed_url"));
  EXPECT_EQ(std::prev(written.end()).key(), "moved_holidays");
  s.vacation_feed_url = "\\\\server\\share\\v.json";
  s.moved_holidays.clear();
  written = Json(s);
  EXPECT_FALSE(written.contains("moved_holidays"));
  EXPECT_EQ(std::prev(written.end()).key(), "vacation_feed_url");
  EXPECT_EQ(written.get<Settings>().vacation_feed_url, "\\\\server\\share\\v.json");
}

class SchoolCalendarStore : public testing::Sandbox {};

TEST_F(SchoolCalendarStore, SetAndUndo) {
  SettingsStore store(root / "config.json");
  EXPECT_EQ(store.set_school_calendar("armenian", "x"), EditResult::invalid);
  EXPECT_EQ(store.undo_what(), "");
  EXPECT_EQ(store.set_school_calendar("muslim", "calendar"), EditResult::done);
  EXPECT_EQ(store.undo_what(), "calendar");
  EXPECT_EQ(SettingsStore(root / "config.json").settings().school_calendar, "muslim");
  // The same choice again leaves no second step.
  EXPECT_EQ(store.set_school_calendar("muslim", "again"), EditResult::done);
  EXPECT_EQ(store.undo_what(), "calendar");
  // Undo puts back the calendar and nothing changed since.
  store.update([](Settings& s) { s.volume = 0.5; });
  EXPECT_EQ(store.undo(), EditResult::done);
  EXPECT_EQ(store.settings().school_calendar, "jewish");
  EXPECT_EQ(store.settings().volume, 0.5);
  EXPECT_EQ(store.undo_what(), "");
  EXPECT_FALSE(testing::read_bytes(root / "config.json").find("school_calendar") !=
               std::string::npos);
}

}  // namespace
}  // namespace veltano
