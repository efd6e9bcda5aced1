// The holiday store: its cache file, sync, and the day-off queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/store.h"
#include "holiday_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::answering;
using testing::at;
using testing::described;
using testing::FakeFeeds;
using testing::Feed;
using testing::ymd;

// Fixture for the store tests. The cache path, the clock and the feeds are all handed to the store
// from here, so a test sets the file's bytes and the time itself. Stores made within one test
// share the cache file and the clock, which lets a second store check what the first one wrote.
class Store : public testing::Sandbox {
 protected:
  std::filesystem::path cache() const { return root / "holidays_cache.json"; }

  // A clock the test moves by hand.
  std::shared_ptr<LocalTime> now = std::make_shared<LocalTime>(at(ymd(2024, 9, 1), 8, 0));
  // The lambda copies the shared pointer, not the time. A store already built therefore sees each
  // later assignment to *now, and the clock keeps working however long the store holds it.
  // Pointing now at a new object would leave existing stores on the old time.
  Clock clock() const {
    return [n = now] { return *n; };
  }

  // With no argument the store gets a fetch that fails the test when called, so tests that only
  // load or query also prove that nothing goes to the feeds. The store is returned as a temporary
  // and built straight into the caller's variable, so it need not be movable.
  HolidayStore make(FetchJson fetch = {}) {
    if (!fetch)
      fetch = [](const std::string& url) -> Json {
        ADD_FAILURE() << "no fetch expected: " << url;
        return nullptr;
      };
    return HolidayStore(cache(), std::move(fetch), clock());
  }
};

// Damage in the cache file is handled at two levels. A file that does not parse as a whole gives
// an empty store, while a bad entry in a readable list costs only that entry. The stamp is read
// apart from the ranges, so either can survive without the other.
TEST_F(Store, LoadCacheTolerance) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> ranges;
    std::string label;
  };
  const std::string never = say(Language::he, "holidays.never_updated");
  // In "bad entries" four elements go in and one comes out: 7 is no object, the third has no end,
  // and the fourth starts on 30 February. The survivor names neither summary nor source and gets
  // the defaults חופשה and cache. In "good file" December stays ahead of October, because loading
  // keeps the file's order.
  const Case cases[] = {
      {"good file",
       R"({"updated_at":"2024-09-01T07:30:05.250000","ranges":[
          {"start":"2024-12-22","end":"2024-12-31","summary":"חנוכה","source":"vacation"},
          {"start":"2024-10-03","end":"2024-10-03","summary":"ראש השנה","source":"hebcal"}]})",
       {"2024-12-22|2024-12-31|חנוכה|vacation", "2024-10-03|2024-10-03|ראש השנה|hebcal"},
       "01.09.2024 07:30"},
      {"bad entries skipped one by one",
       R"({"updated_at":null,"ranges":[
          {"start":"2024-12-22","end":"2024-12-31"}, 7,
          {"start":"2024-01-01"},
          {"start":"2024-02-30","end":"2024-03-01"}]})",
       {"2024-12-22|2024-12-31|חופשה|cache"},
       never},
      {"byte-order mark", "\xEF\xBB\xBF{\"updated_at\":\"2024-09-01\",\"ranges\":[]}", {}, never},
      {"top level an array", R"([{"start":"2024-12-22","end":"2024-12-31"}])", {}, never},
      {"ranges a number, updated_at a date",
       R"({"updated_at":"2024-09-01","ranges":5})",
       {},
       "01.09.2024 00:00"},
      {"ranges an object", R"({"ranges":{"start":"2024-12-22","end":"2024-12-31"}})", {}, never},
      {"updated_at a number",
       R"({"updated_at":20240901,"ranges":[{"start":"2024-12-22","end":"2024-12-31"}]})",
       {"2024-12-22|2024-12-31|חופשה|cache"},
       never},
      {"updated_at empty", R"({"updated_at":""})", {}, never},
      {"updated_at unreadable", R"({"updated_at":"yesterday"})", {}, never},
      {"not JSON", "{\"ranges\": [", {}, never},
      {"not UTF-8",
       "{\"ranges\":[{\"start\":\"2024-12-22\",\"end\":\"2024-12-31\",\"summary\":\"\xFF\"}]}",
       {},
       never},
      {"empty file", "", {}, never},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor reads the file, so the bytes have to be in place before make().
    testing::write_bytes(cache(), c.bytes);
    auto store = make();
    EXPECT_EQ(described(store.ranges()), c.ranges);
    EXPECT_EQ(store.updated_label(), c.label);
    // An unreadable cache is not reported as an error: last_error() speaks of the feeds in a sync,
    // and none has run here.
    EXPECT_EQ(store.last_error(), "");
    // Loading never rewrites the file, whatever it held.
    EXPECT_EQ(testing::read_bytes(cache()), c.bytes);
  }
}

TEST_F(Store, NoCacheFileStartsEmptyAndCreatesNothing) {
  // Made with the failing fetch, so this also shows that a missing cache does not set off a sync.
  auto store = make();
  EXPECT_TRUE(store.ranges().empty());
  EXPECT_FALSE(store.updated_at().has_value());
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(Store, DefaultCacheIsInTheDataFolder) {
  testing::write_bytes(
      data_dir() / "holidays_cache.json",
      R"({"updated_at":null,"ranges":[{"start":"2024-12-22","end":"2024-12-31"}]})");
  // Built without the fixture's path, feeds or clock, so the test keeps to ranges(), which depends
  // on the file alone.
  HolidayStore store;
  EXPECT_EQ(described(store.ranges()),
            (std::vector<std::string>{"2024-12-22|2024-12-31|חופשה|cache"}));
}

TEST_F(Store, WriteThenLoadGivesTheSameRangesAndStamp) {
  // 250001 microseconds needs all six digits, so a stamp cut to milliseconds would come back
  // different. Zero covers the form written without a fraction.
  for (int micros : {250001, 0}) {
    SCOPED_TRACE(micros);
    *now = at(ymd(2024, 9, 1), 7, 30, 5, micros);
    // Each feed sends two entries for the same dates. The two equal vacations must both survive
    // sync, cache and reload, since merging drops holidays inside vacations but not repeats. The
    // Hebcal pair arrives with the Hebrew name first and comes out with the Latin one first, so
    // the order below is the store's sort and not the feed's.
    auto store =
        make(answering(Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"},
                        {"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"}])"),
                       Json::parse(R"({"items":[
          {"category":"holiday","yomtov":true,"date":"2024-10-03","hebrew":"ראש השנה"},
          {"category":"holiday","yomtov":true,"date":"2024-10-03","title":"Rosh Hashana"}]})")));
    ASSERT_TRUE(store.sync());
    auto reloaded = make();
    EXPECT_EQ(reloaded.ranges(), store.ranges());
    EXPECT_EQ(
        described(reloaded.ranges()),
        (std::vector<std::string>{
            "2024-10-03|2024-10-03|Rosh Hashana|hebcal", "2024-10-03|2024-10-03|ראש השנה|hebcal",
            "2024-12-22|2024-12-31|חנוכה|vacation", "2024-12-22|2024-12-31|חנוכה|vacation"}));
    // An optional compared with a plain value is unequal when empty, so a stamp lost on the way
    // fails here too.
    EXPECT_EQ(reloaded.updated_at(), *now);
  }
}

// Pins the file byte for byte: key order, two-space indent, Hebrew written as it is, the
// platform's line ends and no line end after the last brace. A vacation the feed sends without a
// summary is stored as חופשת לימודים, unlike the חופשה that loading gives a cached entry without
// one.
TEST_F(Store, CacheFileForm) {
  *now = at(ymd(2024, 9, 1), 7, 30, 5);
  auto store = make(
      answering(Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31"}])"), Json::object()));
  // The Hebcal answer is an object without items, which counts as a failed feed. One feed that
  // answers is enough for sync to succeed and write the file.
  ASSERT_TRUE(store.sync());
  const std::string n(NEWLINE);
  EXPECT_EQ(testing::read_bytes(cache()),
            "{" + n + R"(  "updated_at": "2024-09-01T07:30:05",)" + n + R"(  "ranges": [)" + n +
                "    {" + n + R"(      "start": "2024-12-22",)" + n +
                R"(      "end": "2024-12-31",)" + n + R"(      "summary": "חופשת לימודים",)" + n +
                R"(      "source": "vacation")" + n + "    }" + n + "  ]" + n + "}");
  // The content is written to a temporary file that is then renamed into place, and a finished
  // save leaves none behind.
  EXPECT_TRUE(testing::temporaries_in(root).empty());

  // An empty store writes null and [].
  std::filesystem::remove(cache());
  auto empty = make();
  // Saved without a sync first, so the missing stamp has to be written as null and not left out.
  empty.save_cache();
  EXPECT_EQ(testing::read_bytes(cache()),
            "{" + n + R"(  "updated_at": null,)" + n + R"(  "ranges": [])" + n + "}");
}

// A failed write must leave the disk as it was, yet the store keeps the state it has just fetched.
// The old range is still there after the file is removed because it was read when the store was
// built.
TEST_F(Store, FailedCacheWriteClobbersNothingAndReachesTheCaller) {
  const std::string old =
      R"({"updated_at":"2024-01-01T00:00:00","ranges":[{"start":"2024-01-01","end":"2024-01-02"}]})";
  testing::write_bytes(cache(), old);
  *now = at(ymd(2024, 9, 1), 9, 15);
  FakeFeeds feeds;
  feeds.vacation.answer = Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31"}])");
  feeds.hebcal.failure = "boom";
  auto store = make(feeds.fetch());
  // Once loaded, the file's place taken by a folder: the write fails at the rename.
  std::filesystem::remove(cache());
  // The folder inside keeps the blocking directory non-empty, so a rename cannot simply replace
  // it. Its presence afterwards also shows that nothing was cleared away to make room.
  std::filesystem::create_directories(cache() / "keep");
  // A write failure leaves sync as an exception. The result false is kept for a sync in which the
  // feeds brought nothing to store, so the two outcomes cannot be confused.
  EXPECT_THROW(store.sync(), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_directory(cache() / "keep"));
  EXPECT_TRUE(testing::temporaries_in(root).empty());
  // The store in memory took the new state before the write; the range of no named source may
  // be the failed feed's, so it stays.
  EXPECT_EQ(described(store.ranges()),
            (std::vector<std::string>{"2024-01-01|2024-01-02|חופשה|cache",
                                      "2024-12-22|2024-12-31|חופשת לימודים|vacation"}));
  EXPECT_EQ(store.updated_at(), *now);
  // Only the feed's failure is recorded. The text of the failed write reaches the caller through
  // the exception and does not replace this one.
  EXPECT_EQ(store.last_error(), "חגי ישראל: boom");
  // A direct save fails the same way and changes nothing in the store.
  EXPECT_THROW(store.save_cache(), std::runtime_error);
  EXPECT_EQ(store.updated_at(), *now);
  EXPECT_TRUE(std::filesystem::is_directory(cache() / "keep"));
  EXPECT_TRUE(testing::temporaries_in(root).empty());
}

// A store holding (after one sync, merged and sorted):
//   2024-10-03 "Second" (hebcal), 2024-10-03 "ראש השנה" (hebcal),
//   2024-11-05 "" (vacation), 2024-12-22..2024-12-31 "חנוכה" (vacation)
// The hebcal holiday of 2024-12-25 falls inside the vacation and is dropped by merging.
FetchJson sample_feeds() {
  // The blank summary is present but trims to an empty string, so it stays empty. Only a vacation
  // with no SUMMARY at all gets the default name.
  return answering(Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"},
                                   {"START":"2024-11-05","END":"2024-11-05","SUMMARY":"  "}])"),
                   Json::parse(R"({"items":[
      {"category":"holiday","yomtov":true,"date":"2024-10-03","hebrew":"ראש השנה"},
      {"category":"holiday","yomtov":true,"date":"2024-10-03","title":"Second"},
      {"category":"holiday","yomtov":true,"date":"2024-12-25","hebrew":"חג בחופשה"}]})"));
}

// The order of answers is what matters here: a local day off first, then the first range in the
// store's order that holds the date and is not ignored. A date that is off for an unnamed reason
// still has a label, the empty string, while a working day has none.
TEST_F(Store, IsOffDay) {
  auto store = make(sample_feeds());
  ASSERT_TRUE(store.sync());
  // Ignored entries are matched on the whole text start|end|summary. The source is not part of the
  // key, so one entry ignores such a range whichever feed it came from.
  const std::string rosh = "2024-10-03|2024-10-03|ראש השנה";
  const std::string second = "2024-10-03|2024-10-03|Second";
  const std::string vacation = "2024-12-22|2024-12-31|חנוכה";
  struct Case {
    const char* name;
    Date date;
    std::vector<std::string> extra;
    std::vector<std::string> ignored;
    bool off;
    std::optional<std::string> label;
  };
  // On 2024-10-03 the sort puts "Second" first, so it names the day, and ignoring it hands the day
  // to ראש השנה. With both ignored the day is a working day: the store has Hebcal ranges for 2024,
  // so no computed Rosh Hashana steps in. "2024-10-1" does not match 1 October because the day
  // lacks its leading zero.
  const Case cases[] = {
      {"first matching range", ymd(2024, 10, 3), {}, {}, true, "Second"},
      {"first ignored: the second", ymd(2024, 10, 3), {}, {second}, true, "ראש השנה"},
      {"both ignored", ymd(2024, 10, 3), {}, {second, rosh}, false, std::nullopt},
      {"local day off wins over an ignored holiday",
       ymd(2024, 10, 3),
       {"2024-10-03"},
       {second, rosh},
       true,
       say(Language::he, "holidays.local_day_off")},
      {"vacation's first day", ymd(2024, 12, 22), {}, {}, true, "חנוכה"},
      {"vacation's last day", ymd(2024, 12, 31), {}, {}, true, "חנוכה"},
      {"day after", ymd(2025, 1, 1), {}, {}, false, std::nullopt},
      {"ignored vacation, the holiday inside it went with merging",
       ymd(2024, 12, 25),
       {},
       {vacation},
       false,
       std::nullopt},
      {"ignored vacation, a local day inside it",
       ymd(2024, 12, 26),
       {"2024-12-26"},
       {vacation},
       true,
       say(Language::he, "holidays.local_day_off")},
      {"empty summary", ymd(2024, 11, 5), {}, {}, true, ""},
      {"ignored key with another source's range",
       ymd(2024, 11, 5),
       {},
       {"2024-11-05|2024-11-05|"},
       false,
       std::nullopt},
      {"impossible local day off",
       ymd(2024, 10, 1),
       {"2024-13-45", "2024-10-1"},
       {},
       false,
       std::nullopt},
      {"key text that is not quite right",
       ymd(2024, 10, 3),
       {},
       {"2024-10-03|2024-10-03|second"},
       true,
       "Second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [off, label] = store.is_off_day(c.date, c.extra, c.ignored);
    EXPECT_EQ(off, c.off);
    EXPECT_EQ(label, c.label);
  }
}

// Checks which ranges are candidates, how ties are ordered and where the list is cut. "Today"
// comes from the clock and not from an argument, so one store serves all the cases while the clock
// moves, backwards as well as forwards.
TEST_F(Store, Upcoming) {
  // The entries are out of order on purpose, and W covers both holidays of 3 October. Loading does
  // not merge, so those holidays stay in the list beside W.
  testing::write_bytes(cache(), R"({"updated_at":null,"ranges":[
      {"start":"2024-12-22","end":"2024-12-31","summary":"V","source":"vacation"},
      {"start":"2024-10-03","end":"2024-10-03","summary":"ב","source":"hebcal"},
      {"start":"2024-10-03","end":"2024-10-03","summary":"א","source":"hebcal"},
      {"start":"2024-09-01","end":"2024-09-10","summary":"past","source":"vacation"},
      {"start":"2024-10-01","end":"2024-10-05","summary":"W","source":"vacation"},
      {"start":"2025-03-01","end":"2025-03-01","summary":"H","source":"hebcal"}]})");
  auto store = make();
  struct Case {
    const char* name;
    Date today;
    std::vector<std::string> extra;
    size_t limit;
    std::vector<std::string> expected;
  };
  // In the first case "past" ended on 10 September, before today, and 2024-13-45 is no date, so
  // both drop out. Three entries share 3 October: ב stays ahead of א as in the file, and the local
  // day off comes after the ranges. On 1 January 2025 the Hebcal range of March keeps 2025 from
  // being computed, while 2026 has none, so computed Passover follows.
  const Case cases[] = {
      {"order by start and end, ties in candidate order",
       ymd(2024, 9, 20),
       {"2024-10-03", "2024-13-45", "2024-09-25"},
       500,
       {"2024-09-25|2024-09-25|יום חופשה מקומי|extra", "2024-10-01|2024-10-05|W|vacation",
        "2024-10-03|2024-10-03|ב|hebcal", "2024-10-03|2024-10-03|א|hebcal",
        "2024-10-03|2024-10-03|יום חופשה מקומי|extra", "2024-12-22|2024-12-31|V|vacation",
        "2025-03-01|2025-03-01|H|hebcal"}},
      {"ending today is listed, started before today",
       ymd(2024, 9, 10),
       {},
       2,
       {"2024-09-01|2024-09-10|past|vacation", "2024-10-01|2024-10-05|W|vacation"}},
      {"last day of a vacation",
       ymd(2024, 12, 31),
       {"2024-12-30"},
       500,
       {"2024-12-22|2024-12-31|V|vacation", "2025-03-01|2025-03-01|H|hebcal"}},
      {"day after: the next year has no fetched holidays, its computed ones come",
       ymd(2025, 1, 1),
       {},
       2,
       {"2025-03-01|2025-03-01|H|hebcal", "2026-04-02|2026-04-02|פסח א׳|computed"}},
      {"limit", ymd(2024, 9, 20), {}, 1, {"2024-10-01|2024-10-05|W|vacation"}},
      {"limit 0", ymd(2024, 9, 20), {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *now = at(c.today, 12, 0);
    EXPECT_EQ(described(store.upcoming(c.extra, c.limit)), c.expected);
  }
}

// With no cache the computed holidays of 2025 are candidates too, but they fall later than 13
// February. The twelve places therefore go to the local days, which also have to be sorted from
// their reversed order.
TEST_F(Store, UpcomingDefaultLimitIsTwelve) {
  *now = at(ymd(2025, 1, 1), 6, 0);
  auto store = make();
  std::vector<std::string> extra;
  // Thirteen candidates given in reverse; the one left out is the latest.
  for (int d = 13; d >= 1; --d) extra.push_back(date_text(ymd(2025, 2, static_cast<unsigned>(d))));
  auto list = store.upcoming(extra);
  // Must stop the test when it fails, since the loop below indexes twelve elements.
  ASSERT_EQ(list.size(), 12u);
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(list[i].start, ymd(2025, 2, i + 1));
}

// The label cuts the time to the minute and does not round: 07:30:59 shows as 07:30, and the last
// microsecond of 31 December stays in the old year. The third stamp checks that day, month, hour
// and minute keep their leading zeros.
TEST_F(Store, UpdatedLabel) {
  struct Case {
    LocalTime stamp;
    const char* label;
  };
  const Case cases[] = {
      {at(ymd(2024, 9, 1), 7, 30, 59), "01.09.2024 07:30"},
      {at(ymd(2024, 12, 31), 23, 59, 59, 999999), "31.12.2024 23:59"},
      {at(ymd(2025, 1, 2), 0, 0), "02.01.2025 00:00"},
  };
  EXPECT_EQ(make().updated_label(), say(Language::he, "holidays.never_updated"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    *now = c.stamp;
    // From the second case on, this store first loads the file of the case before, so the label
    // also shows that sync replaces a loaded stamp.
    auto store = make(sample_feeds());
    ASSERT_TRUE(store.sync());
    EXPECT_EQ(store.updated_label(), c.label);
  }
}

// ---- The computed holidays -----------------------------------------------------------------

// A cache with the feed's holidays for 2024 only, and a vacation over Rosh Hashana 5786.
const char* const ONE_FETCHED_YEAR = R"({"updated_at":"2024-09-01T07:30:05","ranges":[
    {"start":"2024-10-03","end":"2024-10-03","summary":"ראש השנה 5785","source":"hebcal"},
    {"start":"2025-09-21","end":"2025-09-25","summary":"חופשת תשרי","source":"vacation"}]})";

// Whether holidays are computed is decided by civil year: one Hebcal range in a year switches them
// off for that whole year, while a vacation does not. Here 2024 has a Hebcal range and 2025 only a
// vacation, so 2025 is computed.
TEST_F(Store, ComputedHolidaysCountForTheYearsTheFeedHasNotBrought) {
  testing::write_bytes(cache(), ONE_FETCHED_YEAR);
  auto store = make();
  // A computed holiday has a key of the same form as a stored range, so a user can ignore it in
  // the same way.
  const std::string yom_kippur = "2025-10-02|2025-10-02|יום כיפור";
  const std::string vacation = "2025-09-21|2025-09-25|חופשת תשרי";
  struct Case {
    const char* name;
    Date date;
    std::vector<std::string> extra;
    std::vector<std::string> ignored;
    std::optional<std::string> label;  // absent: not a day off
  };
  // 12 October 2024 is Yom Kippur but stays a working day, because the feed brought 2024 without
  // it. 23 September 2025 is Rosh Hashana inside the vacation: merging drops the holiday, so
  // ignoring the vacation leaves nothing for that day. The 2031 case shows that is_off_day
  // computes whatever year it is asked about, not just this year and the next as upcoming does.
  const Case cases[] = {
      {"the feed's own holiday", ymd(2024, 10, 3), {}, {}, "ראש השנה 5785"},
      {"a year the feed has brought gets none computed", ymd(2024, 10, 12), {}, {}, std::nullopt},
      {"Yom Kippur 5786, computed", ymd(2025, 10, 2), {}, {}, "יום כיפור"},
      {"its key ignored", ymd(2025, 10, 2), {}, {yom_kippur}, std::nullopt},
      {"a local day off names the day first",
       ymd(2025, 10, 2),
       {"2025-10-02"},
       {},
       say(Language::he, "holidays.local_day_off")},
      {"inside the vacation: the vacation", ymd(2025, 9, 23), {}, {}, "חופשת תשרי"},
      {"the vacation ignored: the holiday it covers went with merging",
       ymd(2025, 9, 23),
       {},
       {vacation},
       std::nullopt},
      {"after the vacation, Sukkot I", ymd(2025, 10, 7), {}, {}, "סוכות א׳"},
      {"an ordinary day", ymd(2025, 10, 3), {}, {}, std::nullopt},
      {"far ahead", ymd(2031, 9, 18), {}, {}, "ראש השנה 5792"},
      {"Independence Day on its Thursday", ymd(2025, 5, 1), {}, {}, "יום העצמאות"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [off, label] = store.is_off_day(c.date, c.extra, c.ignored);
    // The expected label carries both answers, so a day that is off without a label, or labelled
    // without being off, fails.
    EXPECT_EQ(off, c.label.has_value());
    EXPECT_EQ(label, c.label);
  }
  // The store's own ranges, and so the cache, hold none of them.
  for (const auto& r : store.ranges()) EXPECT_NE(r.source, RangeSource::computed);
}

TEST_F(Store, UpcomingShowsTheComputedHolidaysOfThisYearAndTheNext) {
  testing::write_bytes(cache(), ONE_FETCHED_YEAR);
  auto store = make();
  *now = at(ymd(2025, 9, 22), 8, 0);
  std::vector<std::string> listed = described(store.upcoming({}, 500));
  // The vacation began the day before "today" and is listed because it has not ended. Rosh Hashana
  // is missing because the vacation covers it. Nothing stored touches 2026, so the calendar's full
  // list for that year is appended as it comes.
  std::vector<std::string> expected = {
      "2025-09-21|2025-09-25|חופשת תשרי|vacation",
      "2025-10-02|2025-10-02|יום כיפור|computed",
      "2025-10-07|2025-10-07|סוכות א׳|computed",
      "2025-10-14|2025-10-14|שמיני עצרת|computed",
  };
  for (const auto& r : israeli_holidays(2026y)) expected.push_back(described(r));
  EXPECT_EQ(listed, expected);
}

// Follows one store from computed to fetched holidays. Before the sync it has no ranges and every
// year asked about is computed; afterwards the feed has brought one holiday each for 2025 and
// 2026, and in those years that single holiday is all that counts.
TEST_F(Store, ASyncReplacesTheComputedHolidaysOfTheYearsItBrings) {
  *now = at(ymd(2025, 9, 1), 8, 0);
  // The feed's Rosh Hashana carries the very name the calendar gives, so ignoring it before the
  // first sync still holds after it.
  auto store = make(answering(Json::array(), Json::parse(R"({"items":[
      {"category":"holiday","yomtov":true,"date":"2025-09-23","hebrew":"ראש השנה 5786"},
      {"category":"holiday","yomtov":true,"date":"2026-09-12","hebrew":"ראש השנה 5787"}]})")));
  const std::vector<std::string> ignored = {"2025-09-23|2025-09-23|ראש השנה 5786"};
  // Kept whole, flag and label, to be compared with the answer after the sync. The day must look
  // the same whether the calendar or the feed supplied it.
  auto rosh = store.is_off_day(ymd(2025, 9, 23), {}, {});
  EXPECT_EQ(rosh.second, "ראש השנה 5786");
  EXPECT_FALSE(store.is_off_day(ymd(2025, 9, 23), {}, ignored).first);
  EXPECT_TRUE(store.is_off_day(ymd(2025, 10, 2), {}, {}).first);
  EXPECT_TRUE(store.is_off_day(ymd(2027, 10, 11), {}, {}).first);  // Yom Kippur 5788

  ASSERT_TRUE(store.sync());
  EXPECT_EQ(store.is_off_day(ymd(2025, 9, 23), {}, {}), rosh);
  EXPECT_FALSE(store.is_off_day(ymd(2025, 9, 23), {}, ignored).first);
  // 2025 and 2026 now come from the feed alone; 2027 is still computed.
  EXPECT_FALSE(store.is_off_day(ymd(2025, 10, 2), {}, {}).first);
  EXPECT_FALSE(store.is_off_day(ymd(2026, 9, 21), {}, {}).first);
  EXPECT_TRUE(store.is_off_day(ymd(2027, 10, 11), {}, {}).first);
  // Today is 1 September 2025, so upcoming looks at 2025 and 2026 only. Both came from the feed,
  // which leaves exactly its two holidays.
  EXPECT_EQ(described(store.upcoming({}, 500)),
            (std::vector<std::string>{"2025-09-23|2025-09-23|ראש השנה 5786|hebcal",
                                      "2026-09-12|2026-09-12|ראש השנה 5787|hebcal"}));
  // Each cached range is written with the name of its source, so searching for that word is enough
  // to show that no computed holiday was saved.
  EXPECT_EQ(testing::read_bytes(cache()).find("computed"), std::string::npos);
}

TEST_F(Store, ComputedYearsAreSharedSafelyBetweenThreads) {
  auto store = make();
  // Threads ask about the same unseen years in different orders; each answer must be the
  // calendar's.
  std::vector<std::string> expected;
  // Built before the threads start and only read after they end, so it needs no lock.
  for (int y = 2030; y < 2060; ++y)
    for (const auto& r : israeli_holidays(year{y})) expected.push_back(r.key());
  // Sized before the threads start and never resized afterwards. Each thread appends only to its
  // own element, so the lists need no lock and the store is the one object under test that the
  // threads share.
  std::vector<std::vector<std::string>> seen(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 30; ++k) {
        // 7 has no common factor with 30, so 30 steps take each thread through every year once,
        // and t * 5 shifts the start. Thread 0 goes 2030, 2037, 2044 and thread 1 goes 2035, 2042,
        // 2049, so they reach the same years at different moments.
        int y = 2030 + static_cast<int>((k * 7 + t * 5) % 30);
        for (const auto& r : israeli_holidays(year{y})) {
          auto [off, label] = store.is_off_day(r.start, {}, {});
          // A wrong answer is simply not recorded, which leaves the list short and fails the
          // comparison after the join.
          if (off && label == r.summary) seen[t].push_back(r.key());
        }
      }
    });
  for (auto& th : threads) th.join();
  for (auto& list : seen) {
    // Each thread met the years in its own order, so both sides are sorted before they are
    // compared.
    std::sort(list.begin(), list.end());
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(list, sorted);
  }
}

// ---- sync ----------------------------------------------------------------------------------

TEST_F(Store, SyncOutcomes) {
  const Json vacations =
      Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"V"}])");
  const Json holidays = Json::parse(R"({"items":[
      {"category":"holiday","yomtov":true,"date":"2024-10-03","hebrew":"H"},
      {"category":"holiday","yomtov":true,"date":"2024-12-25","hebrew":"inside"}]})");
  // A well-formed answer with an item that is no holiday. It stands for a feed that answered with
  // nothing to store, as opposed to one that failed.
  const Json no_holiday = Json::parse(R"({"items":[{"category":"candles","date":"2024-10-03"}]})");
  // The cache before each call: one vacation, one Hebcal holiday, one range of no named source.
  const std::string old_file = R"({"updated_at":"2024-01-01T10:00:00","ranges":[
      {"start":"2024-01-01","end":"2024-01-01","summary":"old","source":"vacation"},
      {"start":"2024-02-01","end":"2024-02-01","summary":"unknown"},
      {"start":"2024-03-01","end":"2024-03-01","summary":"old H","source":"hebcal"}]})";
  const std::string old_vacation = "2024-01-01|2024-01-01|old|vacation";
  const std::string unknown = "2024-02-01|2024-02-01|unknown|cache";
  const std::string old_holiday = "2024-03-01|2024-03-01|old H|hebcal";
  const std::vector<std::string> old_ranges = {old_vacation, unknown, old_holiday};

  struct Case {
    const char* name;
    Feed vacation;
    Feed hebcal;
    bool result;
    std::string last_error;
    std::vector<std::string> ranges;  // after the call (also what the file holds on success)
  };
  // A feed that answers replaces its own ranges and a feed that fails keeps them. When both answer
  // but neither has anything to store, the result is false and the old ranges stay. An empty
  // vacation list is an answer, but a list of which no element can be read is a failure. The
  // holiday of 25 December is dropped only where the new vacation of 22 to 31 December is present
  // to cover it.
  const Case cases[] = {
      {"both answer: each replaces its own, the holiday inside the vacation is dropped",
       {vacations, ""},
       {holidays, ""},
       true,
       "",
       {"2024-10-03|2024-10-03|H|hebcal", "2024-12-22|2024-12-31|V|vacation"}},
      {"vacation feed unreachable: its cached vacation stays",
       {nullptr, "Could not resolve host"},
       {holidays, ""},
       true,
       "רשימת החופשות: Could not resolve host",
       {old_vacation, unknown, "2024-10-03|2024-10-03|H|hebcal",
        "2024-12-25|2024-12-25|inside|hebcal"}},
      {"Hebcal unreachable: its cached holiday stays",
       {vacations, ""},
       {nullptr, "HTTP/1.1 503 Service Unavailable"},
       true,
       "חגי ישראל: HTTP/1.1 503 Service Unavailable",
       {unknown, old_holiday, "2024-12-22|2024-12-31|V|vacation"}},
      {"both unreachable",
       {nullptr, "timed out"},
       {nullptr, "refused"},
       false,
       "רשימת החופשות: timed out; חגי ישראל: refused",
       old_ranges},
      {"both answer, nothing qualifies",
       {Json::array(), ""},
       {no_holiday, ""},
       false,
       say(Language::he, "holidays.no_data"),
       old_ranges},
      {"wrong shapes are failures, not empty lists",
       {Json::object(), ""},
       {Json::array(), ""},
       false,
       "רשימת החופשות: answer is not a list of vacations (object); חגי ישראל: answer has no list "
       "of "
       "items",
       old_ranges},
      {"a vacation list of which nothing reads is a failure",
       {Json::parse(R"([{"start":"2024-12-22","end":"2024-12-31"}])"), ""},
       {holidays, ""},
       true,
       "רשימת החופשות: none of the 1 elements is a vacation",
       {old_vacation, unknown, "2024-10-03|2024-10-03|H|hebcal",
        "2024-12-25|2024-12-25|inside|hebcal"}},
      {"Hebcal answers without a list: a failure, its holiday stays",
       {vacations, ""},
       {Json::object({{"items", nullptr}}), ""},
       true,
       "חגי ישראל: answer has no list of items",
       {unknown, old_holiday, "2024-12-22|2024-12-31|V|vacation"}},
      {"an empty vacation list is an answer: it replaces",
       {Json::array(), ""},
       {nullptr, "refused"},
       true,
       "חגי ישראל: refused",
       {unknown, old_holiday}},
      {"Hebcal answering with nothing replaces its holidays",
       {nullptr, "refused"},
       {no_holiday, ""},
       true,
       "רשימת החופשות: refused",
       {old_vacation, unknown}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because a successful case leaves its own ranges in the file.
    testing::write_bytes(cache(), old_file);
    *now = at(ymd(2024, 9, 1), 7, 30, 0, 5);
    // Only the two feeds are set; the counters keep their defaults. fetch() copies the whole
    // struct, but the counters are shared pointers, so calls made through the copy are counted
    // here.
    FakeFeeds feeds{c.vacation, c.hebcal};
    auto store = make(feeds.fetch());
    EXPECT_EQ(store.sync(), c.result);
    // Both feeds are asked exactly once, even when the other one fails, and a failure is not
    // retried.
    EXPECT_EQ(*feeds.vacation_calls, 1);
    EXPECT_EQ(*feeds.hebcal_calls, 1);
    EXPECT_EQ(store.last_error(), c.last_error);
    EXPECT_EQ(described(store.ranges()), c.ranges);
    if (c.result) {
      EXPECT_EQ(store.updated_at(), *now);
      EXPECT_EQ(described(make().ranges()), c.ranges);
    } else {
      // After a failed sync the stamp is still the one loaded from the file, and the file has not
      // been rewritten, not even with equal content.
      EXPECT_EQ(store.updated_label(), "01.01.2024 10:00");
      EXPECT_EQ(testing::read_bytes(cache()), old_file);
    }
  }
}

// Runs four syncs on one store, because what is tested is its memory between them: the last answer
// of each feed, when it came, and whether the latest attempt failed.
TEST_F(Store, AFailedFeedKeepsItsRangesUntilItAnswersAgain) {
  Feed vacation, hebcal;
  // The two feeds are captured by reference and the fake is built anew on each call. Assigning to
  // vacation or hebcal between steps thus changes what the same store is told next.
  auto store = make([&](const std::string& url) {
    return FakeFeeds{vacation, hebcal}.fetch()(url);
  });
  auto vacations = [](const char* json) { return Feed{Json::parse(json), ""}; };
  auto holidays = [](const char* items) {
    return Feed{Json::parse(std::string(R"({"items":)") + items + "}"), ""};
  };
  // Joins the JSON by hand without escaping, so the names must hold no quotes or backslashes.
  auto holiday = [](const char* date, const char* name) {
    return std::string(R"({"category":"holiday","yomtov":true,"date":")") + date +
           R"(","hebrew":")" + name + R"("})";
  };
  const std::string rosh = holiday("2024-10-03", "ראש השנה");
  const std::string kippur = holiday("2024-10-12", "יום כיפור");
  const std::string inside = holiday("2024-12-25", "inside");
  const Feed offline{nullptr, "no route"};
  struct Step {
    const char* name;
    Feed vacation, hebcal;
    std::vector<std::string> ranges;  // in the store and in the file
    std::optional<FetchErrorKind> vacation_failure, hebcal_failure;
    int vacation_answered_day, hebcal_answered_day;  // the day of September of its last answer
  };
  // The holiday "inside" shows why the store keeps each feed's answer unmerged. It arrives in step
  // 2 and is hidden by the kept Hanukkah vacation of step 1. In step 3 Hebcal fails, but the
  // vacations now hold only Purim, so 25 December appears from step 2's answer. Had only the
  // merged list been kept, that day would be lost.
  const Step steps[] = {
      {"both answer",
       vacations(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"}])"),
       holidays(("[" + rosh + "," + inside + "]").c_str()),
       {"2024-10-03|2024-10-03|ראש השנה|hebcal", "2024-12-22|2024-12-31|חנוכה|vacation"},
       {},
       {},
       1,
       1},
      {"the vacation feed fails: Hanukkah stays and still drops the holiday inside it",
       offline,
       holidays(("[" + kippur + "," + inside + "]").c_str()),
       {"2024-10-12|2024-10-12|יום כיפור|hebcal", "2024-12-22|2024-12-31|חנוכה|vacation"},
       FetchErrorKind::network,
       {},
       1,
       2},
      {"the vacation feed answers, Hebcal fails: its answer as it came stays",
       vacations(R"([{"START":"2025-03-13","END":"2025-03-16","SUMMARY":"פורים"}])"),
       offline,
       {"2024-10-12|2024-10-12|יום כיפור|hebcal", "2024-12-25|2024-12-25|inside|hebcal",
        "2025-03-13|2025-03-16|פורים|vacation"},
       {},
       FetchErrorKind::network,
       3,
       2},
      {"both answer again, the vacations with none",
       vacations("[]"),
       holidays(("[" + rosh + "]").c_str()),
       {"2024-10-03|2024-10-03|ראש השנה|hebcal"},
       {},
       {},
       4,
       4},
  };
  int day = 0;
  // Step n runs on day n of September, so the answered days in the table tell which step a feed
  // last answered in.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    *now = at(ymd(2024, 9, static_cast<unsigned>(++day)), 7, 0);
    vacation = step.vacation;
    hebcal = step.hebcal;
    ASSERT_TRUE(store.sync());
    EXPECT_EQ(described(store.ranges()), step.ranges);
    // A fresh store reads the file, which must hold the merged result of this step and not the
    // unmerged answers.
    EXPECT_EQ(described(make().ranges()), step.ranges);
    EXPECT_EQ(store.updated_at(), *now);
    const auto v = store.feed_status(RangeSource::vacation);
    const auto h = store.feed_status(RangeSource::hebcal);
    // The failure belongs to the latest sync only: it is empty again once the feed answers, while
    // answered_at stays on the last good day through a failed one.
    EXPECT_EQ(v.failure, step.vacation_failure);
    EXPECT_EQ(h.failure, step.hebcal_failure);
    EXPECT_EQ(v.answered_at,
              at(ymd(2024, 9, static_cast<unsigned>(step.vacation_answered_day)), 7, 0));
    EXPECT_EQ(h.answered_at,
              at(ymd(2024, 9, static_cast<unsigned>(step.hebcal_answered_day)), 7, 0));
    // The computed holidays count as before for a year the feed has not brought.
    EXPECT_EQ(store.is_off_day(ymd(2025, 10, 2), {}, {}),
              (std::pair<bool, std::optional<std::string>>{true, "יום כיפור"}));
  }
  // The last step's empty vacation list was an answer, so Hanukkah is gone and a day that only it
  // covered is a working day again.
  EXPECT_FALSE(store.is_off_day(ymd(2024, 12, 23), {}, {}).first);
}

TEST_F(Store, FeedStatusBeforeAnySyncAndAfterTheCacheFile) {
  testing::write_bytes(cache(), R"({"updated_at":"2024-01-01T10:00:00","ranges":[
      {"start":"2024-01-01","end":"2024-01-01","summary":"old","source":"vacation"}]})");
  FakeFeeds feeds;
  feeds.vacation.failure = "no route";
  feeds.hebcal.failure = "refused";
  auto store = make(feeds.fetch());
  // Loading fills has_ranges but neither of the other two fields, although the file has a stamp.
  // That stamp belongs to the cache as a whole and does not say which feed answered.
  for (auto feed : {RangeSource::vacation, RangeSource::hebcal}) {
    const auto s = store.feed_status(feed);
    EXPECT_EQ(s.failure, std::nullopt);
    EXPECT_EQ(s.answered_at, std::nullopt);
    EXPECT_EQ(s.has_ranges, feed == RangeSource::vacation);
  }
  EXPECT_FALSE(store.sync());
  EXPECT_EQ(store.feed_status(RangeSource::vacation).failure, FetchErrorKind::network);
  EXPECT_EQ(store.feed_status(RangeSource::hebcal).failure, FetchErrorKind::network);
  // The failed sync leaves the cached vacation in place, so the status shows a failure and ranges
  // at the same time.
  EXPECT_TRUE(store.feed_status(RangeSource::vacation).has_ranges);
  // Local days off have no feed and are not kept in the store, so asking about them gives an
  // ordinary status with no ranges.
  EXPECT_EQ(store.feed_status(RangeSource::extra).has_ranges, false);
}

TEST_F(Store, FailureOfAnotherKindEndsSyncWithoutTouchingTheStore) {
  const std::string old_file =
      R"({"updated_at":"2024-01-01T10:00:00","ranges":[{"start":"2024-01-01","end":"2024-01-01"}]})";
  testing::write_bytes(cache(), old_file);
  // The vacation feed answers properly and only Hebcal throws, with a type that is not FetchError.
  // The good answer has to be thrown away too: nothing may be stored until both feeds are dealt
  // with.
  auto store = make([](const std::string& url) -> Json {
    if (url == VACATION_URL) return Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31"}])");
    throw std::logic_error("unexpected");
  });
  EXPECT_THROW(store.sync(), std::logic_error);
  EXPECT_EQ(described(store.ranges()),
            (std::vector<std::string>{"2024-01-01|2024-01-01|חופשה|cache"}));
  EXPECT_EQ(store.last_error(), "");
  EXPECT_EQ(testing::read_bytes(cache()), old_file);
}

TEST_F(Store, ReadersAreNotBlockedWhileTheFeedsAreFetched) {
  // The fetch has to reach the store that is built from it, so it goes through this pointer, which
  // is set after make() and before sync().
  HolidayStore* self = nullptr;
  std::vector<std::string> seen;
  auto fetch = [&](const std::string& url) -> Json {
    // Another thread uses the store while this one is inside sync; were the store lock held
    // across the fetch, it would wait here until the bound below gives up.
    auto reader = std::async(std::launch::async, [&] {
      auto off = self->is_off_day(ymd(2024, 1, 1), {}, {});
      return self->updated_label() + "/" + self->last_error() + "/" + (off.first ? "off" : "on");
    });
    if (reader.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "store lock held during fetch";
      // Leaving the function instead would not end the wait. The destructor of a future from
      // std::async blocks until its task is done, and the task would be waiting for a lock held by
      // this very call.
      std::abort();
    }
    seen.push_back(reader.get());
    if (url == VACATION_URL) return Json::parse(R"([{"START":"2024-01-01","END":"2024-01-01"}])");
    return Json::object();
  };
  auto store = make(fetch);
  self = &store;
  ASSERT_TRUE(store.sync());
  // One entry for each feed, both showing the state before the sync: never updated, no error, a
  // working day. An answer already received from one feed is not visible while the other is being
  // fetched.
  EXPECT_EQ(seen, (std::vector<std::string>{"טרם עודכן//on", "טרם עודכן//on"}));
  EXPECT_TRUE(store.is_off_day(ymd(2024, 1, 1), {}, {}).first);
}

// The day-off answers as the rules read plainly, copying and sorting everything on every call:
// the store's indexed answers must be these, whatever the order and overlap of the ranges.
struct PlainDaysOff {
  std::vector<HolidayRange> cached;  // in the cache file's order

  // The computed holidays that count in year y. A single Hebcal range touching the year, even one
  // that only runs into it, leaves none.
  std::vector<HolidayRange> computed(year y) const {
    for (const auto& r : cached)
      if (r.source == RangeSource::hebcal && r.start.year() <= y && y <= r.end.year()) return {};
    // Only vacations are merged with the calendar, since only they can hide a holiday. Ranges of
    // other sources stay out, and the vacations are filtered away again below because off() and
    // upcoming() take them from cached.
    std::vector<HolidayRange> pool;
    for (const auto& r : cached)
      if (r.source == RangeSource::vacation) pool.push_back(r);
    for (const auto& r : israeli_holidays(y)) pool.push_back(r);
    std::vector<HolidayRange> out;
    for (const auto& r : merge_ranges(pool))
      if (r.source == RangeSource::computed) out.push_back(r);
    return out;
  }

  std::pair<bool, std::optional<std::string>> off(Date d, const std::vector<std::string>& extra,
                                                  const std::vector<std::string>& ignored) const {
    if (std::find(extra.begin(), extra.end(), date_text(d)) != extra.end())
      return {true, say(Language::he, "holidays.local_day_off")};
    // Returns a pointer into the list it is given, so that list must outlive the use of the
    // result. This is why the computed list below is held in a variable and not passed as a
    // temporary.
    auto first_counting = [&](const std::vector<HolidayRange>& list) -> const HolidayRange* {
      for (const auto& r : list)
        if (r.contains(d) && std::find(ignored.begin(), ignored.end(), r.key()) == ignored.end())
          return &r;
      return nullptr;
    };
    if (const auto* r = first_counting(cached)) return {true, r->summary};
    const auto of_year = computed(d.year());
    if (const auto* r = first_counting(of_year)) return {true, r->summary};
    return {false, std::nullopt};
  }

  std::vector<HolidayRange> upcoming(Date today, const std::vector<std::string>& extra,
                                     size_t limit) const {
    std::vector<HolidayRange> out;
    for (const auto& r : cached)
      if (r.end >= today) out.push_back(r);
    // Two years are enough for the list's horizon, and their order matters: candidates are added
    // as cached, this year, next year, then local days, and that is the order in which ties come
    // out.
    for (year y : {today.year(), today.year() + years{1}})
      for (const auto& r : computed(y))
        if (r.end >= today) out.push_back(r);
    for (const auto& text : extra)
      if (auto d = parse_date(text); d && *d >= today)
        out.push_back({*d, *d, say(Language::he, "holidays.local_day_off"), RangeSource::extra});
    // Compares start and end only and relies on the stable sort for the rest. With a plain sort,
    // or with the summary compared as well, entries on the same dates could change places and
    // differ from the store.
    std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    if (out.size() > limit) out.resize(limit);
    return out;
  }
};

// Builds twelve random worlds, writes each as a cache file and compares the store with
// PlainDaysOff on the same input. Any shortcut in the store's index that misses an overlap, a
// repeat or a tie shows up as a difference on a printed date.
TEST_F(Store, IndexedAnswersAreThoseOfThePlainReading) {
  // The fixed seed makes a failing world come up again on the next run, and the world number in
  // the trace tells which one it was.
  std::mt19937 rng(5785);
  const RangeSource sources[] = {RangeSource::vacation, RangeSource::hebcal, RangeSource::cache,
                                 RangeSource::extra, RangeSource::computed};
  const char* summaries[] = {"חנוכה", "ראש השנה", "יום עיון", "חופשה"};
  const sys_days first{ymd(2024, 8, 1)};
  for (int world = 0; world < 12; ++world) {
    SCOPED_TRACE(world);
    PlainDaysOff plain;
    // Ranges of a day to a summer long, overlapping, repeated, in no order; some worlds fetched
    // 2025 from the feed, so computed holidays count only in the other years.
    const int count = world == 0 ? 0 : static_cast<int>(rng() % 60);
    for (int i = 0; i < count; ++i) {
      const sys_days start = first + days(rng() % 900);
      // One range in three gets up to 69 extra days, the others at most two. Ends are inclusive,
      // so a length of 0 is a single day.
      const int length =
          rng() % 3 == 0 ? static_cast<int>(rng() % 70) : static_cast<int>(rng() % 3);
      RangeSource source = sources[rng() % 5];
      // In worlds 1, 4, 7 and 10 no range is from Hebcal, so every year there has its computed
      // holidays, less those inside vacations.
      if (world % 3 == 1 && source == RangeSource::hebcal) source = RangeSource::vacation;
      plain.cached.push_back(
          {Date{start}, Date{start + days(length)}, summaries[rng() % 4], source});
      if (rng() % 10 == 0) plain.cached.push_back(plain.cached[rng() % plain.cached.size()]);
    }
    // Ties in start and end with the computed holidays and the local days off below.
    const auto holidays_2025 = israeli_holidays(year{2025});
    for (int i = 0; i < count / 6; ++i) {
      const HolidayRange& h = holidays_2025[rng() % holidays_2025.size()];
      plain.cached.push_back({h.start, h.end, summaries[rng() % 4], RangeSource::cache});
    }
    // Where ranges overlap, the first one in the file names the day, so the file order is part of
    // the input and has to be mixed.
    std::shuffle(plain.cached.begin(), plain.cached.end(), rng);
    write_json_file(cache(), Json::object({{"updated_at", nullptr}, {"ranges", plain.cached}}));
    auto store = make();
    // The comparison rests on this: the store must hold the list exactly as written, unsorted,
    // unmerged and with its repeats, or the plain reading would start from other data.
    ASSERT_EQ(store.ranges(), plain.cached);

    std::vector<std::string> extra, ignored;
    for (int i = 0; i < 4; ++i) extra.push_back(date_text(Date{first + days(rng() % 900)}));
    // Puts local days off on dates that also have a one-day range, so their precedence in
    // is_off_day and their place in ties in upcoming are both exercised.
    for (const auto& r : plain.cached)
      if (r.start == r.end && rng() % 5 == 0) extra.push_back(date_text(r.start));
    extra.push_back("not a date");
    for (const auto& r : plain.cached)
      if (rng() % 4 == 0) ignored.push_back(r.key());
    // Ignores some computed holidays as well. In a world where Hebcal brought 2025 this list is
    // empty and adds nothing.
    for (const auto& r : plain.computed(year{2025}))
      if (rng() % 3 == 0) ignored.push_back(r.key());
    // Starts ten days before the earliest possible range, on 22 July 2024, so days that precede
    // all the ranges are asked about too.
    for (int day = -10; day < 950; ++day) {
      const Date d{first + days(day)};
      // Each date is asked twice, with the local and ignored days and without them. The second
      // pass checks the ranges that the first one may skip or override.
      for (const auto& [e, i] : {std::pair{extra, ignored},
                                 std::pair{std::vector<std::string>{}, std::vector<std::string>{}}})
        ASSERT_EQ(store.is_off_day(d, e, i), plain.off(d, e, i)) << date_text(d);
    }
    for (int step = 0; step < 40; ++step) {
      const Date today{first + days(rng() % 950) - days(10)};
      *now = at(today, 9, 30);
      // 0 must give an empty list, the small limits can cut between entries with the same dates,
      // and 500 is more than a world holds and so shows the whole order.
      for (size_t limit : {size_t{0}, size_t{1}, size_t{5}, size_t{12}, size_t{500}})
        ASSERT_EQ(store.upcoming(extra, limit), plain.upcoming(today, extra, limit))
            << date_text(today) << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace veltano
