// Holiday ranges, merging, the store and its cache file, the feed parsers and sync.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/holidays/holidays.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// These tests pin down how holiday ranges are read, merged, stored and refreshed. Small helpers
// build dates, times and ranges and turn results into plain text, and most tests then walk a table
// of cases with a trace naming the failing row. Fake feeds stand in for the network: a fetch
// function built from fixed documents goes into the parsers directly, or into a HolidayStore that
// merges the answers, keeps them in memory and writes its cache file. The store tests share a
// fixture with a hand-moved clock and one cache path, and a store reads that file while it is
// being built, so a test has to write the file and wire the fetch function first.
constexpr Date ymd(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

// Adds the parts to midnight of the date as durations, with no range check of its own. For example
// at(d, 23, 59, 59, 999999) is one microsecond before the next midnight.
LocalTime at(Date d, int h, int m, int s = 0, int us = 0) {
  return LocalTime{local_days{d}} + hours{h} + minutes{m} + seconds{s} + microseconds{us};
}

// Keeps a refused date (no value) apart from a date that was read, and lets a mismatch print as
// text rather than as raw date fields.
std::optional<std::string> text_of_date(std::optional<Date> d) {
  if (!d) return std::nullopt;
  return date_text(*d);
}

// Ranges as "start|end|summary|source", so a failing table prints readably.
std::vector<std::string> described(const std::vector<HolidayRange>& ranges) {
  std::vector<std::string> out;
  // key() already joins start, end and summary with bars, so adding the source completes the row.
  // The order of the input is kept, so comparing two such lists checks the order as well as the
  // content.
  for (const auto& r : ranges) out.push_back(r.key() + "|" + r.source);
  return out;
}

// Builds a range from two date texts for use in tables. It does not reorder the ends, so a start
// after the end would stay that way.
HolidayRange range(const std::string& start, const std::string& end, const std::string& summary,
                   const std::string& source) {
  auto s = parse_date(start);
  auto e = parse_date(end);
  // EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
  // that returns a range. A mistyped date in a table therefore fails the test but still yields a
  // range with a default date.
  EXPECT_TRUE(s && e) << start << " " << end;
  return HolidayRange{s.value_or(Date{}), e.value_or(Date{}), summary, source};
}

// ---- The date reading ----------------------------------------------------------------------

TEST(DateReading, FormsAndCalendarChecks) {
  struct Case {
    const char* text;
    // No value means the text must be refused.
    std::optional<std::string> date;
  };
  // ISO week 1 is the week holding 4 January, so a week date can fall in a neighbouring year: 4
  // January 2025 is a Saturday, which makes 2025-W01-1 Monday 2024-12-30. A week without a day
  // means its Monday. Week 53 exists in 2020 and 2026 but not in 2021, and 9999-W52-6 is refused
  // because it would be the first day of year 10000. Separators must be used throughout or not at
  // all.
  const Case cases[] = {
      {"2024-09-01", "2024-09-01"},
      {"20240901", "2024-09-01"},
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},
      // Week dates.
      {"2024-W36-1", "2024-09-02"},
      {"2024W361", "2024-09-02"},
      {"2024-W36", "2024-09-02"},
      {"2024W36", "2024-09-02"},
      {"2024-W36-7", "2024-09-08"},
      {"2024-W01-1", "2024-01-01"},
      {"2025-W01-1", "2024-12-30"},
      {"2026W011", "2025-12-29"},
      {"2027-W01", "2027-01-04"},
      {"2020-W53-4", "2020-12-31"},
      {"2020-W53-7", "2021-01-03"},
      {"2015-W53-5", "2016-01-01"},
      {"2026-W53", "2026-12-28"},
      {"2021-W53", std::nullopt},
      {"2024-W00-1", std::nullopt},
      {"2024-W36-0", std::nullopt},
      {"2024-W36-8", std::nullopt},
      {"0001-W01-1", "0001-01-01"},
      {"9999-W52-5", "9999-12-31"},
      {"9999-W52-6", std::nullopt},
      // Mixed or missing separators, other shapes.
      {"2024-W361", std::nullopt},
      {"2024W36-1", std::nullopt},
      {"2024-w36-1", std::nullopt},
      {"2024-9-1", std::nullopt},
      {"2024/09/01", std::nullopt},
      {"2024-09", std::nullopt},
      {"202409", std::nullopt},
      {"2024-0901", std::nullopt},
      {" 2024-09-01", std::nullopt},
      {"2024-09-01 ", std::nullopt},
      {"+2024-09-01", std::nullopt},
      {"2024-09-01T07:30", std::nullopt},
      {"20240901xx", std::nullopt},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-09-01", std::nullopt},  // Arabic-Indic digits
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Comparing through the written form shows that basic, extended and week spellings all end in
    // the same kind of date: 20240901 has to come back as 2024-09-01.
    EXPECT_EQ(text_of_date(parse_date(c.text)), c.date);
  }
}

TEST(DateReading, FirstTenCharactersOfAFeedText) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
  };
  // What follows the tenth character is not looked at, so an offset such as -07:00 does not move
  // the day. A basic date with a time is cut to 20241225T0, which is no date, while 20241225 alone
  // is shorter than ten characters and is read whole.
  const Case cases[] = {
      {"2024-12-25T00:00:00", "2024-12-25"},
      {"2022-05-06T20:18:00-07:00", "2022-05-06"},
      {"20241225", "2024-12-25"},
      {"2024-W36-1T08:00", "2024-09-02"},
      {"2024W36", "2024-09-02"},
      // Ten characters of a basic date and a time are not a date.
      {"20241225T000000", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-9-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A bad date is reported here by std::invalid_argument, where parse_date returns an empty
    // optional, so a caller has to catch it to skip a single element.
    if (c.date) {
      EXPECT_EQ(date_text(_parse_iso_date(c.text)), *c.date);
    } else {
      EXPECT_THROW(_parse_iso_date(c.text), std::invalid_argument);
    }
  }
}

TEST(Timestamp, ReadingAndWriting) {
  struct Case {
    const char* text;
    std::optional<LocalTime> moment;
  };
  const Date d = ymd(2024, 9, 1);
  // The fraction is read as a decimal part of a second: .25 and .250000 both mean 250000
  // microseconds, and .000001 means one. Seven digits are refused rather than cut. Missing
  // minutes, seconds or a whole missing time count as zero, but an offset or Z is refused because
  // the value is a local time without a zone.
  const Case cases[] = {
      {"2024-09-01T07:30:05", at(d, 7, 30, 5)},
      {"2024-09-01T07:30:05.250000", at(d, 7, 30, 5, 250000)},
      {"2024-09-01T07:30:05.000001", at(d, 7, 30, 5, 1)},
      {"2024-09-01T07:30:05.25", at(d, 7, 30, 5, 250000)},
      {"2024-09-01T07:30", at(d, 7, 30)},
      {"2024-09-01T07", at(d, 7, 0)},
      {"2024-09-01", at(d, 0, 0)},
      {"20240901", at(d, 0, 0)},
      {"2024-09-01T23:59:59.999999", at(d, 23, 59, 59, 999999)},
      {"2024-09-01T24:00:00", std::nullopt},
      {"2024-09-01T07:60", std::nullopt},
      {"2024-09-01T07:30:61", std::nullopt},
      {"2024-09-01T07:30:05.1234567", std::nullopt},
      {"2024-09-01T07:30:05.", std::nullopt},
      {"2024-09-01T07:30:05+02:00", std::nullopt},
      {"2024-09-01T07:30:05Z", std::nullopt},
      {"2024-09-01T7:30", std::nullopt},
      {"2024-09-01T", std::nullopt},
      {"2024-02-30T07:30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_parse_timestamp(c.text), c.moment);
  }
  // Writing leaves the fraction out when it is zero and otherwise gives six digits, so 7
  // microseconds become .000007. The year is padded to four digits, which keeps 987 readable as
  // 0987 by the strict date reader.
  EXPECT_EQ(_timestamp_text(at(d, 7, 30, 5)), "2024-09-01T07:30:05");
  EXPECT_EQ(_timestamp_text(at(d, 7, 30, 5, 250000)), "2024-09-01T07:30:05.250000");
  EXPECT_EQ(_timestamp_text(at(ymd(987, 1, 2), 0, 0, 0, 7)), "0987-01-02T00:00:00.000007");
}

// ---- HolidayRange --------------------------------------------------------------------------

TEST(HolidayRange, ContainsBothEnds) {
  const HolidayRange r{ymd(2024, 12, 22), ymd(2024, 12, 31), "חנוכה", "vacation"};
  // A range whose start lies after its end can exist, since neither construction nor from_dict
  // swaps the ends.
  const HolidayRange inverted{ymd(2024, 12, 31), ymd(2024, 12, 22), "x", "vacation"};
  struct Case {
    Date date;
    bool inside;
  };
  const Case cases[] = {{ymd(2024, 12, 21), false},
                        {ymd(2024, 12, 22), true},
                        {ymd(2024, 12, 27), true},
                        {ymd(2024, 12, 31), true},
                        {ymd(2025, 1, 1), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(date_text(c.date));
    EXPECT_EQ(r.contains(c.date), c.inside);
    // No date is both on or after 31 December and on or before 22 December, so the inverted range
    // contains nothing, not even 27 December, which lies between its ends.
    EXPECT_FALSE(inverted.contains(c.date));
  }
}

TEST(HolidayRange, KeyAndObjectForm) {
  const HolidayRange one{ymd(2024, 9, 1), ymd(2024, 9, 1), "S", "hebcal"};
  EXPECT_EQ(one.key(), "2024-09-01|2024-09-01|S");
  // The source is left out of the key, so ranges from two sources with the same dates and summary
  // share one. is_off_day takes such keys as its ignore list, and one key therefore covers both
  // ranges.
  const HolidayRange other_source{ymd(2024, 9, 1), ymd(2024, 9, 1), "S", "vacation"};
  EXPECT_EQ(one.key(), other_source.key());
  // Years are padded to four digits, and an empty summary still leaves the closing bar. Keys are
  // compared as text, so these details are part of the format.
  EXPECT_EQ(HolidayRange({ymd(5, 1, 2), ymd(5, 1, 3), "", "cache"}).key(),
            "0005-01-02|0005-01-03|");

  const HolidayRange r{ymd(2024, 10, 2), ymd(2024, 10, 4), "ראש השנה", "hebcal"};
  // The member order and the unescaped Hebrew matter because the cache file shows the same members
  // in the same order.
  EXPECT_EQ(dump_json_compact(r.to_dict()),
            R"({"start":"2024-10-02","end":"2024-10-04","summary":"ראש השנה","source":"hebcal"})");
  // from_dict returns an optional, and an empty one never equals a range, so this line also shows
  // that the object was accepted.
  EXPECT_EQ(HolidayRange::from_dict(r.to_dict()), r);
}

TEST(HolidayRange, FromDict) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> described;  // absent: no range
  };
  // A summary that is missing, null, false, 0, empty or [] becomes חופשה, and a source that is
  // missing or false becomes cache. Other values are turned into text, so 5 gives "5" and the
  // number 20240901 is read like the text of a basic date. Blanks around a summary and a start
  // after the end are kept as they are, whereas the vacation parser trims and swaps. Only an
  // unusable start or end, or a value that is no object, gives no range.
  const Case cases[] = {
      {"full", R"({"start":"2024-09-01","end":"2024-09-03","summary":"S","source":"vacation"})",
       "2024-09-01|2024-09-03|S|vacation"},
      {"summary missing", R"({"start":"2024-09-01","end":"2024-09-01"})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"summary null", R"({"start":"2024-09-01","end":"2024-09-01","summary":null})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"summary false", R"({"start":"2024-09-01","end":"2024-09-01","summary":false})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"summary 0", R"({"start":"2024-09-01","end":"2024-09-01","summary":0})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"summary empty", R"({"start":"2024-09-01","end":"2024-09-01","summary":""})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"summary []", R"({"start":"2024-09-01","end":"2024-09-01","summary":[]})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"summary 5", R"({"start":"2024-09-01","end":"2024-09-01","summary":5})",
       "2024-09-01|2024-09-01|5|cache"},
      {"blanks kept", R"({"start":"2024-09-01","end":"2024-09-01","summary":"  S  "})",
       "2024-09-01|2024-09-01|  S  |cache"},
      {"source false", R"({"start":"2024-09-01","end":"2024-09-01","source":false})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"basic start as text", R"({"start":"20240901","end":"2024-09-03"})",
       "2024-09-01|2024-09-03|חופשה|cache"},
      {"basic start as number", R"({"start":20240901,"end":"2024-09-03"})",
       "2024-09-01|2024-09-03|חופשה|cache"},
      {"week date", R"({"start":"2024-W36","end":"2024-W36-7"})",
       "2024-09-02|2024-09-08|חופשה|cache"},
      {"start after end kept", R"({"start":"2024-09-05","end":"2024-09-01"})",
       "2024-09-05|2024-09-01|חופשה|cache"},
      {"unknown members ignored", R"({"start":"2024-09-01","end":"2024-09-01","x":[1]})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"no end", R"({"start":"2024-09-01"})", std::nullopt},
      {"no start", R"({"end":"2024-09-01"})", std::nullopt},
      {"impossible start", R"({"start":"2024-02-30","end":"2024-03-01"})", std::nullopt},
      {"null start", R"({"start":null,"end":"2024-03-01"})", std::nullopt},
      {"start with a time", R"({"start":"2024-09-01T00:00","end":"2024-09-01"})", std::nullopt},
      {"not an object", R"(["2024-09-01","2024-09-01"])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = HolidayRange::from_dict(Json::parse(c.json));
    // ASSERT is needed here: once both sides agree on whether there is a range, c.described can be
    // read below without a check of its own.
    ASSERT_EQ(r.has_value(), c.described.has_value());
    if (r) {
      EXPECT_EQ(r->key() + "|" + r->source, *c.described);
    }
  }
}

// ---- merge_ranges --------------------------------------------------------------------------

TEST(MergeRanges, CoveringDuplicatesAndOrder) {
  // Sorting goes by start, then end, then summary. Ranges equal in all three keep the order
  // vacation, hebcal, extra whatever their order in the input. In the first tie case the hebcal
  // range is missing from the result because the vacation of the same day covers it.
  struct Case {
    const char* name;
    std::vector<HolidayRange> input;
    // Rows in the order merging must return them. For summaries that means code point order, which
    // is also the byte order of UTF-8: U+FF21 (EF BC A1) comes before U+1F600 (F0 9F 98 80).
    // Comparing UTF-16 units would reverse those two, since the second one starts with the
    // surrogate D83D.
    std::vector<std::string> expected;
  };
  const auto vac = range("2024-12-22", "2024-12-31", "V", "vacation");
  // A hebcal range is dropped when a vacation holds all of it: 12-31 to 12-31 goes, 12-31 to 01-01
  // stays because its last day lies outside. Local days (source extra) are not dropped this way,
  // but equal ones collapse into one, while equal vacations and equal holidays are both kept.
  // Sources are matched exactly, so "Vacation" with a capital is discarded, as are "cache" and an
  // empty source.
  const Case cases[] = {
      {"empty", {}, {}},
      {"holiday on the first and last day of a vacation is covered",
       {vac, range("2024-12-22", "2024-12-22", "H1", "hebcal"),
        range("2024-12-31", "2024-12-31", "H2", "hebcal")},
       {"2024-12-22|2024-12-31|V|vacation"}},
      {"holiday on the days around a vacation stays",
       {range("2025-01-01", "2025-01-01", "after", "hebcal"),
        range("2024-12-21", "2024-12-21", "before", "hebcal"), vac},
       {"2024-12-21|2024-12-21|before|hebcal", "2024-12-22|2024-12-31|V|vacation",
        "2025-01-01|2025-01-01|after|hebcal"}},
      {"partly covered holiday stays",
       {vac, range("2024-12-31", "2025-01-01", "H", "hebcal")},
       {"2024-12-22|2024-12-31|V|vacation", "2024-12-31|2025-01-01|H|hebcal"}},
      {"a local day inside a vacation is not covered",
       {vac, range("2024-12-25", "2024-12-25", "L", "extra")},
       {"2024-12-22|2024-12-31|V|vacation", "2024-12-25|2024-12-25|L|extra"}},
      {"equal vacations stay two, equal holidays two, equal locals one",
       {vac, vac, range("2025-03-01", "2025-03-01", "H", "hebcal"),
        range("2025-03-01", "2025-03-01", "H", "hebcal"),
        range("2025-04-01", "2025-04-01", "L", "extra"),
        range("2025-04-01", "2025-04-01", "L", "extra")},
       {"2024-12-22|2024-12-31|V|vacation", "2024-12-22|2024-12-31|V|vacation",
        "2025-03-01|2025-03-01|H|hebcal", "2025-03-01|2025-03-01|H|hebcal",
        "2025-04-01|2025-04-01|L|extra"}},
      {"other sources are dropped",
       {range("2025-01-01", "2025-01-01", "C", "cache"), range("2025-01-02", "2025-01-02", "X", ""),
        range("2025-01-03", "2025-01-03", "Y", "Vacation")},
       {}},
      {"same start: the earlier end first",
       {range("2025-01-01", "2025-01-09", "long", "vacation"),
        range("2025-01-01", "2025-01-02", "short", "vacation")},
       {"2025-01-01|2025-01-02|short|vacation", "2025-01-01|2025-01-09|long|vacation"}},
      {"same dates: the summary decides, by code point",
       {range("2025-01-01", "2025-01-01", "ב", "hebcal"),
        range("2025-01-01", "2025-01-01", "\xF0\x9F\x98\x80", "hebcal"),  // U+1F600
        range("2025-01-01", "2025-01-01", "\xEF\xBC\xA1", "hebcal"),      // U+FF21
        range("2025-01-01", "2025-01-01", "א", "hebcal"),
        range("2025-01-01", "2025-01-01", "b", "hebcal"),
        range("2025-01-01", "2025-01-01", "B", "hebcal")},
       {"2025-01-01|2025-01-01|B|hebcal", "2025-01-01|2025-01-01|b|hebcal",
        "2025-01-01|2025-01-01|א|hebcal", "2025-01-01|2025-01-01|ב|hebcal",
        "2025-01-01|2025-01-01|\xEF\xBC\xA1|hebcal",
        "2025-01-01|2025-01-01|\xF0\x9F\x98\x80|hebcal"}},
      {"ties keep vacations, then holidays, then locals",
       {range("2025-05-01", "2025-05-01", "T", "extra"),
        range("2025-05-01", "2025-05-01", "T", "hebcal"),
        range("2025-05-01", "2025-05-01", "T", "vacation")},
       {"2025-05-01|2025-05-01|T|vacation", "2025-05-01|2025-05-01|T|extra"}},
      {"ties among holidays and locals keep that order",
       {range("2025-05-02", "2025-05-02", "T", "extra"),
        range("2025-05-02", "2025-05-02", "T", "hebcal")},
       {"2025-05-02|2025-05-02|T|hebcal", "2025-05-02|2025-05-02|T|extra"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared after the call to show that merging leaves the caller's ranges and their order as
    // they were.
    const auto input_copy = c.input;
    EXPECT_EQ(described(merge_ranges(c.input)), c.expected);
    EXPECT_EQ(c.input, input_copy);
  }
}

// ---- The feed parsers ----------------------------------------------------------------------

// Answers the two addresses with fixed documents; anything else is a test failure.
struct Feed {
  // Null unless a test sets it, and the parsers take null as a document without entries rather
  // than as a failed fetch.
  Json answer = nullptr;
  std::string failure;  // when set, the fetch fails with this text
};

// One test sets this up by position, as {vacation, hebcal}, so the two feeds must stay the first
// members and in this order. The counters then keep their defaults and start at zero for every new
// object.
struct FakeFeeds {
  Feed vacation;
  Feed hebcal;
  // Shared because fetch() copies the whole object: the copy inside the returned function and the
  // test's own object then count in the same place. Atomic so that calls from more than one thread
  // would still add up.
  std::shared_ptr<std::atomic<int>> vacation_calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> hebcal_calls = std::make_shared<std::atomic<int>>(0);

  // Returns a function that owns a copy of the feeds, so answers and failures must be set before
  // this call. Later changes to the object are not seen.
  FetchJson fetch() const {
    // Capturing *this by value lets the function outlive the object, as it does in answering(),
    // where the feeds are a local variable.
    return [*this](const std::string& url) -> Json {
      const Feed* f = nullptr;
      if (url == VACATION_URL) {
        ++*vacation_calls;
        f = &vacation;
      } else if (url == HEBCAL_URL) {
        ++*hebcal_calls;
        f = &hebcal;
      } else {
        // The throw alone would not fail a test, because sync turns a FetchError into an error
        // text and carries on. ADD_FAILURE is what makes a wrong address visible.
        ADD_FAILURE() << "unexpected address " << url;
        throw FetchError(FetchErrorKind::network, "unexpected address");
      }
      // A failure text takes precedence over the answer. sync puts the same text, after the name
      // of the feed, into last_error.
      if (!f->failure.empty()) throw FetchError(FetchErrorKind::network, f->failure);
      return f->answer;
    };
  }
};

// Both feeds answer without failing. A test that looks at one feed passes null for the other.
FetchJson answering(const Json& vacation, const Json& hebcal) {
  FakeFeeds f;
  f.vacation.answer = vacation;
  f.hebcal.answer = hebcal;
  return f.fetch();
}

TEST(Feeds, HebcalFixtureGivesExactlyTwoDaysOff) {
  const Json doc =
      Json::parse(read_file(testing::source_dir() / "tests" / "fixtures" / "hebcal-items.json"));
  auto ranges = fetch_hebcal(answering(nullptr, doc));
  EXPECT_EQ(described(ranges), (std::vector<std::string>{
                                   "2020-05-29|2020-05-29|שבועות א׳|hebcal",
                                   "2026-04-22|2026-04-22|יום העצמאות|hebcal",
                               }));
  // Yom HaAtzma'ut is known by its name alone: no yomtov member, a pointed title.
  const auto& items = doc["items"];
  std::vector<bool> independence;
  // The check runs on the raw items, without the category or yomtov filter. Only one item is known
  // by name, so the other day off in the list above was accepted through its yomtov member.
  for (const auto& item : items) independence.push_back(_is_independence_day(item));
  EXPECT_EQ(independence,
            (std::vector<bool>{false, false, false, false, false, false, false, true}));
}

TEST(Feeds, VacationElements) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> expected;
  };
  // The default summary is chosen before trimming: a missing or false SUMMARY becomes חופשת
  // לימודים, but three blanks count as a summary and are then trimmed to an empty one. Ends in the
  // wrong order are swapped, so 04-20 to 04-10 becomes 04-10 to 04-20. An element with an unusable
  // date costs only itself, and a document that is no array gives no ranges and no exception.
  const Case cases[] = {
      {"date with a time, basic date",
       R"([{"START":"2024-12-25T00:00:00","END":"2025-01-02","SUMMARY":"חנוכה"},
           {"START":"20241225","END":"20241226","SUMMARY":"B"}])",
       {"2024-12-25|2025-01-02|חנוכה|vacation", "2024-12-25|2024-12-26|B|vacation"}},
      {"end before start is swapped",
       R"([{"START":"2025-04-20","END":"2025-04-10","SUMMARY":"פסח"}])",
       {"2025-04-10|2025-04-20|פסח|vacation"}},
      {"summaries: missing, blanks around, only blanks, false, a number",
       R"([{"START":"2025-01-01","END":"2025-01-01"},
           {"START":"2025-01-02","END":"2025-01-02","SUMMARY":"  סוכות \t"},
           {"START":"2025-01-03","END":"2025-01-03","SUMMARY":"   "},
           {"START":"2025-01-04","END":"2025-01-04","SUMMARY":false},
           {"START":"2025-01-05","END":"2025-01-05","SUMMARY":7}])",
       {"2025-01-01|2025-01-01|חופשת לימודים|vacation", "2025-01-02|2025-01-02|סוכות|vacation",
        "2025-01-03|2025-01-03||vacation", "2025-01-04|2025-01-04|חופשת לימודים|vacation",
        "2025-01-05|2025-01-05|7|vacation"}},
      {"Unicode blanks are trimmed too",
       "[{\"START\":\"2025-01-01\",\"END\":\"2025-01-01\",\"SUMMARY\":"
       "\"\xC2\xA0\xE2\x80\x83X\xE3\x80\x80\"}]",
       {"2025-01-01|2025-01-01|X|vacation"}},
      {"bad elements are skipped one by one",
       R"([{"START":"2025-01-01"},
           {"START":"2024-02-30","END":"2024-03-01"},
           {"END":"2025-01-01"},
           "2025-01-01", 7, null, [],
           {"START":"2025-02-01","END":"2025-02-02","SUMMARY":"ok"},
           {"START":"2025-9-1","END":"2025-09-02"}])",
       {"2025-02-01|2025-02-02|ok|vacation"}},
      {"not an array", R"({"START":"2025-01-01","END":"2025-01-01"})", {}},
      {"empty array", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described(fetch_vacations(answering(Json::parse(c.json), nullptr))), c.expected);
  }
}

TEST(Feeds, HebcalItems) {
  struct Case {
    const char* name;
    const char* items;  // the items array, or a whole document when `whole` is set
    std::vector<std::string> expected;
    // Placed last with a default so that ordinary rows can leave it out. Rows that set it test the
    // shape of the document around the items.
    bool whole = false;
  };
  // yomtov is judged by truthiness: the text "false" is not empty and counts, while false, 0 and a
  // missing member do not. The category must be exactly the text holiday, so a capital letter or
  // an array holding the word is refused. An empty or null Hebrew name falls through to the title,
  // and an empty title to חג. A date with a time is cut as in the vacation feed, so
  // 2025-10-13T18:00:00+03:00 stays on the 13th.
  const Case cases[] = {
      {"yomtov holiday, Hebrew name preferred",
       R"([{"category":"holiday","yomtov":true,"date":"2025-10-03","hebrew":"יום כיפור","title":"Yom Kippur"}])",
       {"2025-10-03|2025-10-03|יום כיפור|hebcal"}},
      {"Independence Day by its English title, no yomtov",
       R"([{"category":"holiday","date":"2025-05-01","title":"Yom HaAtzma'ut"}])",
       {"2025-05-01|2025-05-01|Yom HaAtzma'ut|hebcal"}},
      {"other category skipped even with yomtov",
       R"([{"category":"roshchodesh","yomtov":true,"date":"2025-05-01","title":"x"},
           {"category":"Holiday","yomtov":true,"date":"2025-05-02","title":"x"},
           {"category":["holiday"],"yomtov":true,"date":"2025-05-03","title":"x"},
           {"yomtov":true,"date":"2025-05-04","title":"x"}])",
       {}},
      {"yomtov as the text false counts",
       R"([{"category":"holiday","yomtov":"false","date":"2025-06-02","hebrew":"שבועות"}])",
       {"2025-06-02|2025-06-02|שבועות|hebcal"}},
      {"yomtov false, missing or 0 does not count",
       R"([{"category":"holiday","yomtov":false,"date":"2025-06-02","hebrew":"a"},
           {"category":"holiday","date":"2025-06-03","hebrew":"b"},
           {"category":"holiday","yomtov":0,"date":"2025-06-04","hebrew":"c"}])",
       {}},
      {"no date or a bad date skipped",
       R"([{"category":"holiday","yomtov":true,"hebrew":"a"},
           {"category":"holiday","yomtov":true,"date":"2025-02-30","hebrew":"b"},
           {"category":"holiday","yomtov":true,"date":"2025-10-13T18:00:00+03:00","hebrew":"  סוכות  "}])",
       {"2025-10-13|2025-10-13|סוכות|hebcal"}},
      {"summary falls back to title, then to חג",
       R"([{"category":"holiday","yomtov":true,"date":"2025-01-01","title":"T"},
           {"category":"holiday","yomtov":true,"date":"2025-01-02","hebrew":"","title":"T2"},
           {"category":"holiday","yomtov":true,"date":"2025-01-03"},
           {"category":"holiday","yomtov":true,"date":"2025-01-04","hebrew":null,"title":""}])",
       {"2025-01-01|2025-01-01|T|hebcal", "2025-01-02|2025-01-02|T2|hebcal",
        "2025-01-03|2025-01-03|חג|hebcal", "2025-01-04|2025-01-04|חג|hebcal"}},
      {"non-object items skipped",
       R"([7, "holiday", null, {"category":"holiday","yomtov":true,"date":"2025-01-01","title":"T"}])",
       {"2025-01-01|2025-01-01|T|hebcal"}},
      {"document without items", R"({"title":"x"})", {}, true},
      {"items not an array", R"({"items":{"category":"holiday"}})", {}, true},
      {"top level an array", R"([{"items":[]}])", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ordinary rows give only the array, which is wrapped here in an object with the single member
    // items, the place where the parser looks for it.
    Json doc = c.whole ? Json::parse(c.items) : Json{{"items", Json::parse(c.items)}};
    EXPECT_EQ(described(fetch_hebcal(answering(nullptr, doc))), c.expected);
  }
}

TEST(Feeds, IndependenceDayByName) {
  struct Case {
    const char* json;
    bool expected;
  };
  // The Hebrew name and the title are joined with one blank and searched for known phrases, with
  // upper and lower case kept apart. So יום and העצמאות in two members match together, whereas
  // "Yom Ha" and "Atzma'ut" become "Yom Ha Atzma'ut", which does not contain "Yom HaAtzma". Any
  // text around the phrase is allowed.
  const Case cases[] = {
      {R"({"hebrew":"יום העצמאות"})", true},
      {R"({"title":"Independence Day"})", true},
      {R"j({"title":"Israel Independence Day (observed)"})j", true},
      {R"({"title":"Yom HaAtzma'ut"})", true},
      {R"({"title":"Yom HaAtzmaut"})", true},
      {R"({"hebrew":"x","title":"before Yom HaAtzma"})", true},
      {R"({"title":"yom haatzma'ut"})", false},
      {R"({"title":"independence day"})", false},
      {R"({"title":"יוֹם הָעַצְמָאוּת"})", false},            // with vowel points: not the plain name
      {R"({"hebrew":"יום","title":"העצמאות"})", true},  // joined by one blank
      {R"({"hebrew":"Yom Ha","title":"Atzma'ut"})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(_is_independence_day(Json::parse(c.json)), c.expected);
  }
}

TEST(Feeds, AddressesAndUserAgent) {
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
  EXPECT_EQ(HEBCAL_URL.rfind("https://", 0), 0u);
  const std::string tail =
      "/hebcal?v=1&cfg=json&maj=on&mod=on&i=on&lg=he&year=now&ny=2&leyning=off";
  // Without this check a shorter address would make the unsigned subtraction below wrap, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(HEBCAL_URL.size(), tail.size());
  EXPECT_EQ(HEBCAL_URL.substr(HEBCAL_URL.size() - tail.size()), tail);
  EXPECT_EQ(VACATION_URL.rfind("https://", 0), 0u);
  EXPECT_EQ(USER_AGENT.rfind("Veltano/" + std::string(APP_VERSION) + " (+", 0), 0u);
  EXPECT_EQ(USER_AGENT.back(), ')');
}

// ---- The store -----------------------------------------------------------------------------

class Store : public testing::Sandbox {
 protected:
  // The explicit path handed to each store that make() builds. The temporary file used while
  // writing lies beside it, in the same folder.
  std::filesystem::path cache() const { return root / "holidays_cache.json"; }

  // A clock the test moves by hand.
  std::shared_ptr<LocalTime> now = std::make_shared<LocalTime>(at(ymd(2024, 9, 1), 8, 0));
  Clock clock() const {
    // The function holds the shared pointer, not the time, so assigning to *now moves the clock of
    // stores that already exist.
    return [n = now] { return *n; };
  }

  // Builds a store on the test's cache path and clock. The store loads that file while it is
  // constructed, so a file a case depends on must be written before this call. It is returned as a
  // temporary and built directly in the caller's variable, so the store type need not be movable.
  HolidayStore make(FetchJson fetch = {}) {
    // An empty function object tests as false. The replacement reports a failure when called,
    // which shows that loading, reading and saving do without the network.
    if (!fetch)
      fetch = [](const std::string& url) -> Json {
        ADD_FAILURE() << "no fetch expected: " << url;
        return nullptr;
      };
    return HolidayStore(cache(), std::move(fetch), clock());
  }
};

TEST_F(Store, LoadCacheTolerance) {
  struct Case {
    const char* name;
    // Raw bytes rather than parsed JSON, since some rows hold a byte-order mark or a byte that is
    // not valid UTF-8.
    std::string bytes;
    std::vector<std::string> ranges;
    std::string label;
  };
  // The stamp and the ranges are judged separately: a number as updated_at loses only the stamp,
  // and 5 as ranges loses only the ranges. A file that cannot be read as a whole loses both, and a
  // byte-order mark is enough for that, although the date behind it is good. Loading neither sorts
  // nor merges, so in the first row the December vacation stays ahead of the October holiday.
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
       "טרם עודכן"},
      {"byte-order mark",
       "\xEF\xBB\xBF{\"updated_at\":\"2024-09-01\",\"ranges\":[]}",
       {},
       "טרם עודכן"},
      {"top level an array", R"([{"start":"2024-12-22","end":"2024-12-31"}])", {}, "טרם עודכן"},
      {"ranges a number, updated_at a date",
       R"({"updated_at":"2024-09-01","ranges":5})",
       {},
       "01.09.2024 00:00"},
      {"ranges an object",
       R"({"ranges":{"start":"2024-12-22","end":"2024-12-31"}})",
       {},
       "טרם עודכן"},
      {"updated_at a number",
       R"({"updated_at":20240901,"ranges":[{"start":"2024-12-22","end":"2024-12-31"}]})",
       {"2024-12-22|2024-12-31|חופשה|cache"},
       "טרם עודכן"},
      {"updated_at empty", R"({"updated_at":""})", {}, "טרם עודכן"},
      {"updated_at unreadable", R"({"updated_at":"yesterday"})", {}, "טרם עודכן"},
      {"not JSON", "{\"ranges\": [", {}, "טרם עודכן"},
      {"not UTF-8",
       "{\"ranges\":[{\"start\":\"2024-12-22\",\"end\":\"2024-12-31\",\"summary\":\"\xFF\"}]}",
       {},
       "טרם עודכן"},
      {"empty file", "", {}, "טרם עודכן"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_bytes(cache(), c.bytes);
    auto store = make();
    EXPECT_EQ(described(store.snapshot()), c.ranges);
    EXPECT_EQ(store.updated_label(), c.label);
    // A damaged cache is not reported as an error. last_error speaks of the feeds.
    EXPECT_EQ(store.last_error(), "");
    // Loading never rewrites the file, whatever it held.
    EXPECT_EQ(read_file(cache()), c.bytes);
  }
}

TEST_F(Store, NoCacheFileStartsEmptyAndCreatesNothing) {
  auto store = make();
  EXPECT_TRUE(store.snapshot().empty());
  EXPECT_FALSE(store.updated_at().has_value());
  // Building a store must not write. The file first appears with a successful sync or a direct
  // save_cache.
  EXPECT_FALSE(std::filesystem::exists(cache()));
}

TEST_F(Store, DefaultCacheIsInTheDataFolder) {
  // The default constructor finds its file through data_dir(), so the file has to be there before
  // the store is built.
  testing::write_bytes(
      data_dir() / "holidays_cache.json",
      R"({"updated_at":null,"ranges":[{"start":"2024-12-22","end":"2024-12-31"}]})");
  HolidayStore store;
  EXPECT_EQ(described(store.snapshot()),
            (std::vector<std::string>{"2024-12-22|2024-12-31|חופשה|cache"}));
}

TEST_F(Store, WriteThenLoadGivesTheSameRangesAndStamp) {
  // The two values cover both written forms of the stamp: 250001 needs all six digits of the
  // fraction, and 0 is written without one.
  for (int micros : {250001, 0}) {
    SCOPED_TRACE(micros);
    *now = at(ymd(2024, 9, 1), 7, 30, 5, micros);
    auto store =
        make(answering(Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"},
                        {"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"}])"),
                       Json::parse(R"({"items":[
          {"category":"holiday","yomtov":true,"date":"2024-10-03","hebrew":"ראש השנה"},
          {"category":"holiday","yomtov":true,"date":"2024-10-03","title":"Rosh Hashana"}]})")));
    ASSERT_TRUE(store.sync());
    auto reloaded = make();
    // A fresh store sees only the file, so equality here means that nothing was lost or reordered
    // on the way to disk and back.
    EXPECT_EQ(reloaded.snapshot(), store.snapshot());
    // The Latin summary sorts before the Hebrew one because its code points are lower. The two
    // equal vacations are still two after merging, writing and loading.
    EXPECT_EQ(
        described(reloaded.snapshot()),
        (std::vector<std::string>{
            "2024-10-03|2024-10-03|Rosh Hashana|hebcal", "2024-10-03|2024-10-03|ראש השנה|hebcal",
            "2024-12-22|2024-12-31|חנוכה|vacation", "2024-12-22|2024-12-31|חנוכה|vacation"}));
    EXPECT_EQ(reloaded.updated_at(), *now);
  }
}

TEST_F(Store, CacheFileForm) {
  *now = at(ymd(2024, 9, 1), 7, 30, 5);
  // An empty object as the Hebcal answer has no items and counts as no holidays, not as a failure,
  // so the file holds just the one vacation with its default summary.
  auto store = make(
      answering(Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31"}])"), Json::object()));
  ASSERT_TRUE(store.sync());
  const std::string n(NEWLINE);
  // The form is checked byte for byte: two blanks per level, Hebrew unescaped, the program's own
  // NEWLINE between lines and none after the last brace. A change in the JSON writer's settings
  // shows up here.
  EXPECT_EQ(read_file(cache()),
            "{" + n + R"(  "updated_at": "2024-09-01T07:30:05",)" + n + R"(  "ranges": [)" + n +
                "    {" + n + R"(      "start": "2024-12-22",)" + n +
                R"(      "end": "2024-12-31",)" + n + R"(      "summary": "חופשת לימודים",)" + n +
                R"(      "source": "vacation")" + n + "    }" + n + "  ]" + n + "}");
  // The new content goes to this file first and is then renamed over the cache, so nothing is left
  // behind after a successful write.
  EXPECT_FALSE(std::filesystem::exists(root / "holidays_cache.tmp"));

  // An empty store writes null and [].
  std::filesystem::remove(cache());
  // The old file had to be removed first, as this store would otherwise have loaded the vacation
  // from it.
  auto empty = make();
  empty.save_cache();
  EXPECT_EQ(read_file(cache()),
            "{" + n + R"(  "updated_at": null,)" + n + R"(  "ranges": [])" + n + "}");
}

TEST_F(Store, FailedCacheWriteKeepsTheOldFileAndReachesTheCaller) {
  const std::string old =
      R"({"updated_at":"2024-01-01T00:00:00","ranges":[{"start":"2024-01-01","end":"2024-01-02"}]})";
  testing::write_bytes(cache(), old);
  // The temporary file's name taken by a folder: the write fails before the rename.
  std::filesystem::create_directory(root / "holidays_cache.tmp");
  *now = at(ymd(2024, 9, 1), 9, 15);
  // One feed answers and one fails, so the sync has both a new state to store and an error text to
  // keep when the write then fails as well.
  FakeFeeds feeds;
  feeds.vacation.answer = Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31"}])");
  feeds.hebcal.failure = "boom";
  auto store = make(feeds.fetch());
  // With one feed answering, sync would normally return true. A failed write leaves it as an
  // exception instead, so the caller cannot take the cache for updated.
  EXPECT_THROW(store.sync(), std::runtime_error);
  EXPECT_EQ(read_file(cache()), old);
  // The store in memory took the new state before the write.
  EXPECT_EQ(described(store.snapshot()),
            (std::vector<std::string>{"2024-12-22|2024-12-31|חופשת לימודים|vacation"}));
  EXPECT_EQ(store.updated_at(), *now);
  // The text is still that of the failed feed. The write error reaches the caller through the
  // exception and does not replace it.
  EXPECT_EQ(store.last_error(), "חגי ישראל: boom");
  // A direct save fails the same way and changes nothing in the store.
  EXPECT_THROW(store.save_cache(), std::runtime_error);
  EXPECT_EQ(store.updated_at(), *now);
  EXPECT_EQ(read_file(cache()), old);
}

// A store holding (after one sync, merged and sorted):
//   2024-10-03 "Second" (hebcal), 2024-10-03 "ראש השנה" (hebcal),
//   2024-11-05 "" (vacation), 2024-12-22..2024-12-31 "חנוכה" (vacation)
// The hebcal holiday of 2024-12-25 falls inside the vacation and is dropped by merging.
FetchJson sample_feeds() {
  // "Second" has no Hebrew name and falls back to its title, which sorts ahead of the Hebrew
  // summary of the same day. The summary of two blanks is trimmed to an empty one, giving the
  // tests a day off without a name.
  return answering(Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"חנוכה"},
                                   {"START":"2024-11-05","END":"2024-11-05","SUMMARY":"  "}])"),
                   Json::parse(R"({"items":[
      {"category":"holiday","yomtov":true,"date":"2024-10-03","hebrew":"ראש השנה"},
      {"category":"holiday","yomtov":true,"date":"2024-10-03","title":"Second"},
      {"category":"holiday","yomtov":true,"date":"2024-12-25","hebrew":"חג בחופשה"}]})"));
}

TEST_F(Store, IsOffDay) {
  auto store = make(sample_feeds());
  ASSERT_TRUE(store.sync());
  // These follow the form of HolidayRange::key(): start, end and summary without the source.
  const std::string rosh = "2024-10-03|2024-10-03|ראש השנה";
  const std::string second = "2024-10-03|2024-10-03|Second";
  const std::string vacation = "2024-12-22|2024-12-31|חנוכה";
  struct Case {
    const char* name;
    Date date;
    std::vector<std::string> extra;
    std::vector<std::string> ignored;
    bool off;
    // No value means a working day. An empty text is different: the day is off, but its range has
    // no summary.
    std::optional<std::string> label;
  };
  // The first range in stored order that holds the date and is not ignored gives the label, so on
  // 10-03 ignoring "Second" brings up ראש השנה. Ignoring a vacation does not bring back a holiday
  // inside it, because merging removed that holiday at sync time. Ignored keys do not affect local
  // days, and a key must match exactly, so "second" in lower case ignores nothing. Local texts
  // that are no valid date are passed over without an error.
  const Case cases[] = {
      {"first matching range", ymd(2024, 10, 3), {}, {}, true, "Second"},
      {"first ignored: the second", ymd(2024, 10, 3), {}, {second}, true, "ראש השנה"},
      {"both ignored", ymd(2024, 10, 3), {}, {second, rosh}, false, std::nullopt},
      {"local day off wins over an ignored holiday",
       ymd(2024, 10, 3),
       {"2024-10-03"},
       {second, rosh},
       true,
       "יום חופשה מקומי"},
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
       "יום חופשה מקומי"},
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

TEST_F(Store, Upcoming) {
  // Written as a file rather than synced, because loading keeps the order and does not merge. That
  // leaves ב ahead of א, and both holidays listed although vacation W covers their day.
  testing::write_bytes(cache(), R"({"updated_at":null,"ranges":[
      {"start":"2024-12-22","end":"2024-12-31","summary":"V","source":"vacation"},
      {"start":"2024-10-03","end":"2024-10-03","summary":"ב","source":"hebcal"},
      {"start":"2024-10-03","end":"2024-10-03","summary":"א","source":"hebcal"},
      {"start":"2024-09-01","end":"2024-09-10","summary":"past","source":"vacation"},
      {"start":"2024-10-01","end":"2024-10-05","summary":"W","source":"vacation"}]})");
  // One store serves all rows while the clock moves between them, so the current day has to be
  // read at each call and not once at construction.
  auto store = make();
  struct Case {
    const char* name;
    Date today;
    std::vector<std::string> extra;
    size_t limit;
    std::vector<std::string> expected;
  };
  // A range is listed as long as its end is not before today: the one ending on 09-10 still
  // appears on 09-10, and the local day 12-30 is gone on 12-31. Sorting uses start and end only,
  // and ties keep the stored ranges in their order with local days last. The limit is applied
  // after sorting, so a limit of 1 gives W, although V stands first in the file.
  const Case cases[] = {
      {"order by start and end, ties in candidate order",
       ymd(2024, 9, 20),
       {"2024-10-03", "2024-13-45", "2024-09-25"},
       500,
       {"2024-09-25|2024-09-25|יום חופשה מקומי|extra", "2024-10-01|2024-10-05|W|vacation",
        "2024-10-03|2024-10-03|ב|hebcal", "2024-10-03|2024-10-03|א|hebcal",
        "2024-10-03|2024-10-03|יום חופשה מקומי|extra", "2024-12-22|2024-12-31|V|vacation"}},
      {"ending today is listed, started before today",
       ymd(2024, 9, 10),
       {},
       2,
       {"2024-09-01|2024-09-10|past|vacation", "2024-10-01|2024-10-05|W|vacation"}},
      {"last day of a vacation",
       ymd(2024, 12, 31),
       {"2024-12-30"},
       500,
       {"2024-12-22|2024-12-31|V|vacation"}},
      {"day after", ymd(2025, 1, 1), {}, 500, {}},
      {"limit", ymd(2024, 9, 20), {}, 1, {"2024-10-01|2024-10-05|W|vacation"}},
      {"limit 0", ymd(2024, 9, 20), {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *now = at(c.today, 12, 0);
    EXPECT_EQ(described(store.upcoming(c.extra, c.limit)), c.expected);
  }
}

TEST_F(Store, UpcomingDefaultLimitIsTwelve) {
  *now = at(ymd(2025, 1, 1), 6, 0);
  auto store = make();
  std::vector<std::string> extra;
  // Thirteen candidates given in reverse; the one left out is the latest.
  for (int d = 13; d >= 1; --d) extra.push_back(date_text(ymd(2025, 2, static_cast<unsigned>(d))));
  // Called without a limit so that the default applies. No cache file was written, so the local
  // days are the only candidates.
  auto list = store.upcoming(extra);
  // ASSERT, because the loop below reads the first twelve entries by index.
  ASSERT_EQ(list.size(), 12u);
  for (unsigned i = 0; i < 12; ++i) EXPECT_EQ(list[i].start, ymd(2025, 2, i + 1));
}

TEST_F(Store, UpdatedLabel) {
  struct Case {
    LocalTime stamp;
    const char* label;
  };
  // The label drops the seconds and does not round: 07:30:59 shows as 07:30, and the last
  // microsecond of 31 December stays in that year.
  const Case cases[] = {
      {at(ymd(2024, 9, 1), 7, 30, 59), "01.09.2024 07:30"},
      {at(ymd(2024, 12, 31), 23, 59, 59, 999999), "31.12.2024 23:59"},
      {at(ymd(2025, 1, 2), 0, 0), "02.01.2025 00:00"},
  };
  // No sync has run and no cache file exists yet, so this is the text for a store without a stamp.
  EXPECT_EQ(make().updated_label(), "טרם עודכן");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    *now = c.stamp;
    // From the second row on, this store starts with the stamp cached by the row before, and the
    // sync has to replace it.
    auto store = make(sample_feeds());
    ASSERT_TRUE(store.sync());
    EXPECT_EQ(store.updated_label(), c.label);
  }
}

// ---- sync ----------------------------------------------------------------------------------

TEST_F(Store, SyncOutcomes) {
  const Json vacations =
      Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31","SUMMARY":"V"}])");
  // The second holiday lies inside the vacation, so its presence in the result tells whether the
  // vacation was there to cover it.
  const Json holidays = Json::parse(R"({"items":[
      {"category":"holiday","yomtov":true,"date":"2024-10-03","hebrew":"H"},
      {"category":"holiday","yomtov":true,"date":"2024-12-25","hebrew":"inside"}]})");
  // A well-formed document whose only item is of the wrong category, which makes it a feed that
  // answers but contributes nothing.
  const Json no_holiday = Json::parse(R"({"items":[{"category":"candles","date":"2024-10-03"}]})");
  const std::string old_file =
      R"({"updated_at":"2024-01-01T10:00:00","ranges":[{"start":"2024-01-01","end":"2024-01-01","summary":"old","source":"vacation"}]})";
  const std::vector<std::string> old_ranges = {"2024-01-01|2024-01-01|old|vacation"};

  struct Case {
    const char* name;
    Feed vacation;
    Feed hebcal;
    // True means that at least one range arrived, not that both feeds worked: with one feed down
    // the result can be true while last_error is filled.
    bool result;
    std::string last_error;
    std::vector<std::string> ranges;  // after the call (also what the file holds on success)
  };
  // A partial success replaces everything, so the old range does not survive for the sake of the
  // failed feed. Failures are joined with "; ", the vacation feed first. The text לא התקבלו נתונים
  // appears when both feeds answered and nothing qualified. If one was empty and the other failed,
  // the failure is named instead.
  const Case cases[] = {
      {"both answer: the holiday inside the vacation is dropped",
       {vacations, ""},
       {holidays, ""},
       true,
       "",
       {"2024-10-03|2024-10-03|H|hebcal", "2024-12-22|2024-12-31|V|vacation"}},
      {"vacation feed unreachable",
       {nullptr, "Could not resolve host"},
       {holidays, ""},
       true,
       "לוח חופשות: Could not resolve host",
       {"2024-10-03|2024-10-03|H|hebcal", "2024-12-25|2024-12-25|inside|hebcal"}},
      {"Hebcal unreachable",
       {vacations, ""},
       {nullptr, "HTTP/1.1 503 Service Unavailable"},
       true,
       "חגי ישראל: HTTP/1.1 503 Service Unavailable",
       {"2024-12-22|2024-12-31|V|vacation"}},
      {"both unreachable",
       {nullptr, "timed out"},
       {nullptr, "refused"},
       false,
       "לוח חופשות: timed out; חגי ישראל: refused",
       old_ranges},
      {"both answer, nothing qualifies",
       {Json::array(), ""},
       {no_holiday, ""},
       false,
       "לא התקבלו נתונים",
       old_ranges},
      {"wrong shapes are no failure",
       {Json::object(), ""},
       {Json::array(), ""},
       false,
       "לא התקבלו נתונים",
       old_ranges},
      {"empty vacations, Hebcal fails",
       {Json::array(), ""},
       {nullptr, "refused"},
       false,
       "חגי ישראל: refused",
       old_ranges},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each row, because a successful row leaves its own ranges in the file.
    testing::write_bytes(cache(), old_file);
    *now = at(ymd(2024, 9, 1), 7, 30, 0, 5);
    FakeFeeds feeds{c.vacation, c.hebcal};
    auto store = make(feeds.fetch());
    EXPECT_EQ(store.sync(), c.result);
    // Each feed is asked exactly once per sync: a failure is not retried and does not keep the
    // other feed from being asked.
    EXPECT_EQ(*feeds.vacation_calls, 1);
    EXPECT_EQ(*feeds.hebcal_calls, 1);
    EXPECT_EQ(store.last_error(), c.last_error);
    EXPECT_EQ(described(store.snapshot()), c.ranges);
    if (c.result) {
      EXPECT_EQ(store.updated_at(), *now);
      // A second store reads the file back, showing that the new ranges reached the disk and not
      // just memory.
      EXPECT_EQ(described(make().snapshot()), c.ranges);
    } else {
      // After a failed sync the old stamp, ranges and file all remain, and last_error is the part
      // that changes.
      EXPECT_EQ(store.updated_label(), "01.01.2024 10:00");
      EXPECT_EQ(read_file(cache()), old_file);
    }
  }
}

TEST_F(Store, FailureOfAnotherKindEndsSyncWithoutTouchingTheStore) {
  const std::string old_file =
      R"({"updated_at":"2024-01-01T10:00:00","ranges":[{"start":"2024-01-01","end":"2024-01-01"}]})";
  testing::write_bytes(cache(), old_file);
  // The vacation answer is usable on purpose: if sync stored results feed by feed, the new
  // vacation would show up in the checks below.
  auto store = make([](const std::string& url) -> Json {
    if (url == VACATION_URL) return Json::parse(R"([{"START":"2024-12-22","END":"2024-12-31"}])");
    throw std::logic_error("unexpected");
  });
  // sync turns a FetchError into an error text. An exception of another type passes through to the
  // caller, and neither last_error nor the ranges change.
  EXPECT_THROW(store.sync(), std::logic_error);
  EXPECT_EQ(described(store.snapshot()),
            (std::vector<std::string>{"2024-01-01|2024-01-01|חופשה|cache"}));
  EXPECT_EQ(store.last_error(), "");
  EXPECT_EQ(read_file(cache()), old_file);
}

TEST_F(Store, ReadersAreNotBlockedWhileTheFeedsAreFetched) {
  // The fetch function must exist before the store that owns it, so it reaches the store through
  // this pointer, which is set once the store is built.
  HolidayStore* self = nullptr;
  std::vector<std::string> seen;
  auto fetch = [&](const std::string& url) -> Json {
    // Another thread uses the store while this one is inside sync; were the store lock held
    // across the fetch, it would wait here until the bound below gives up.
    auto reader = std::async(std::launch::async, [&] {
      // The feed below makes this very day a vacation, so the reader would answer "off" as soon as
      // the new state was visible.
      auto off = self->is_off_day(ymd(2024, 1, 1), {}, {});
      return self->updated_label() + "/" + self->last_error() + "/" + (off.first ? "off" : "on");
    });
    if (reader.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "store lock held during fetch";
      // Aborting is deliberate: the future returned by std::async waits for its task when
      // destroyed, so leaving this function by a return or a throw would hang on the blocked
      // reader instead of ending the test.
      std::abort();
    }
    seen.push_back(reader.get());
    if (url == VACATION_URL) return Json::parse(R"([{"START":"2024-01-01","END":"2024-01-01"}])");
    return Json::object();
  };
  auto store = make(fetch);
  // Has to happen before sync, which is the first call that fetches. Building the store does not.
  self = &store;
  ASSERT_TRUE(store.sync());
  // One entry for each feed, both still in the old state, so no answer is applied until both feeds
  // have been asked. The two slashes in a row enclose the empty last_error.
  EXPECT_EQ(seen, (std::vector<std::string>{"טרם עודכן//on", "טרם עודכן//on"}));
  EXPECT_TRUE(store.is_off_day(ymd(2024, 1, 1), {}, {}).first);
}

}  // namespace
}  // namespace veltano
