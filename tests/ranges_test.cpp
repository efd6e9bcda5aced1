// HolidayRange: its key, its JSON form and the cache's lenient reading; merge_ranges.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "app/holidays/dates.h"
#include "app/holidays/ranges.h"
#include "holiday_fakes.h"

namespace veltano {
namespace {

using testing::described;
using testing::range;
using testing::ymd;

// The range is closed at both ends: 22 and 31 December are inside, 21 December and 1 January are
// not. Rows sit one day apart at either boundary, so an off-by-one in contains fails on a single
// row, and the trace names the date.
TEST(HolidayRange, ContainsBothEnds) {
  const HolidayRange r{ymd(2024, 12, 22), ymd(2024, 12, 31), "חנוכה", RangeSource::vacation};
  // A range whose start lies after its end can exist, since the cache reading below keeps one as
  // it stands. It must contain none of the dates, its own two ends included, so a reversed range
  // covers nothing.
  const HolidayRange inverted{ymd(2024, 12, 31), ymd(2024, 12, 22), "x", RangeSource::vacation};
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
    EXPECT_FALSE(inverted.contains(c.date));
  }
}

TEST(HolidayRange, KeyAndObjectForm) {
  const HolidayRange one{ymd(2024, 9, 1), ymd(2024, 9, 1), "S", RangeSource::hebcal};
  EXPECT_EQ(one.key(), "2024-09-01|2024-09-01|S");
  // The source takes no part in the key, so the same dates and summary from two sources are one
  // holiday by key. The ignored_holidays entry in the scheduler tests has this same three-part
  // form.
  const HolidayRange other_source{ymd(2024, 9, 1), ymd(2024, 9, 1), "S", RangeSource::vacation};
  EXPECT_EQ(one.key(), other_source.key());
  // Years are padded to four digits, months and days to two, so year 5 gives 0005-01-02. An empty
  // summary leaves the second bar at the end, which keeps the three parts in place.
  EXPECT_EQ(HolidayRange({ymd(5, 1, 2), ymd(5, 1, 3), "", RangeSource::cache}).key(),
            "0005-01-02|0005-01-03|");

  const HolidayRange r{ymd(2024, 10, 2), ymd(2024, 10, 4), "ראש השנה", RangeSource::hebcal};
  // Comparing the dumped text fixes more than the values: the member order start, end, summary,
  // source, and Hebrew written as plain UTF-8 instead of escapes.
  EXPECT_EQ(dump_json_compact(Json(r)),
            R"({"start":"2024-10-02","end":"2024-10-04","summary":"ראש השנה","source":"hebcal"})");
  EXPECT_EQ(Json(r).get<HolidayRange>(), r);
}

// These texts go into the JSON form, so changing one would make existing data read back as another
// source. One table drives both directions and the round trip through Json(r) and range_from_json.
TEST(HolidayRange, SourceTexts) {
  const std::pair<RangeSource, const char*> cases[] = {
      {RangeSource::vacation, "vacation"}, {RangeSource::hebcal, "hebcal"},
      {RangeSource::extra, "extra"},       {RangeSource::cache, "cache"},
      {RangeSource::computed, "computed"},
  };
  for (const auto& [source, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(source_text(source), text);
    EXPECT_EQ(source_from_text(text), source);
    const HolidayRange r{ymd(2024, 9, 1), ymd(2024, 9, 2), "S", source};
    EXPECT_EQ(Json(r)["source"], text);
    EXPECT_EQ(range_from_json(Json(r)), r);
  }
  // Near misses must match nothing: the lookup neither trims nor folds case. It answers nullopt
  // instead of a default, which leaves the fallback to the caller; range_from_json takes cache, as
  // the row "source unknown" below shows.
  for (const char* other : {"", "Vacation", "hebcal ", "computer"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(source_from_text(other), std::nullopt);
  }
}

TEST(HolidayRange, LenientReadingOfTheCache) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<std::string> described;  // absent: no range
  };
  // The dates alone decide whether there is a range. A summary that is missing, null, false, 0, ""
  // or [] takes the default text, while 5 becomes the text "5" and blanks are not trimmed. A
  // source that is missing, unknown or not text becomes cache. Dates may also come in basic form,
  // as text or as the number 20240901, or as week dates: 2024-W36 is its Monday, 2 September, and
  // 2024-W36-7 its Sunday, 8 September.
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
      {"source named", R"({"start":"2024-09-01","end":"2024-09-01","source":"extra"})",
       "2024-09-01|2024-09-01|חופשה|extra"},
      {"source unknown", R"({"start":"2024-09-01","end":"2024-09-01","source":"Vacation"})",
       "2024-09-01|2024-09-01|חופשה|cache"},
      {"source a number", R"({"start":"2024-09-01","end":"2024-09-01","source":7})",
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
    const Json obj = Json::parse(c.json);
    auto r = range_from_json(obj);
    // This has to be an ASSERT: the branch below dereferences both r and c.described, so they must
    // agree on being present before it runs.
    ASSERT_EQ(r.has_value(), c.described.has_value());
    if (r) {
      EXPECT_EQ(described(*r), *c.described);
      // The typed conversion must give the same range as range_from_json, so both entry points
      // share one set of fallbacks.
      EXPECT_EQ(obj.get<HolidayRange>(), *r);
    } else {
      // A typed get cannot return an absent value, so what is nullopt from range_from_json arrives
      // here as invalid_argument.
      EXPECT_THROW(obj.get<HolidayRange>(), std::invalid_argument);
    }
  }
}

// ---- merge_ranges --------------------------------------------------------------------------

TEST(MergeRanges, CoveringDuplicatesAndOrder) {
  // The result is ordered by start, then end, then summary by code point; on a full tie a vacation
  // comes before a holiday and a holiday before a local range. Code point order shows beyond the
  // basic plane: U+FF21 goes before U+1F600, although in UTF-16 units the latter's leading
  // surrogate D83D would sort first.
  struct Case {
    const char* name;
    std::vector<HolidayRange> input;
    // In the form described() gives, start|end|summary|source, so one comparison checks what was
    // kept, from which source, and in what place.
    std::vector<std::string> expected;
  };
  const auto vac = range("2024-12-22", "2024-12-31", "V", RangeSource::vacation);
  // Covering applies to hebcal and computed ranges and needs the whole range inside a vacation: 31
  // December alone is dropped, 31 December to 1 January stays. An extra range stays even inside a
  // vacation, and of equal ranges only the extra ones are reduced to one. Cache ranges are
  // dropped. In the first row of ties, three equal T ranges become two, because the one-day
  // vacation covers the holiday of the same day.
  const Case cases[] = {
      {"empty", {}, {}},
      {"holiday on the first and last day of a vacation is covered",
       {vac, range("2024-12-22", "2024-12-22", "H1", RangeSource::hebcal),
        range("2024-12-31", "2024-12-31", "H2", RangeSource::hebcal)},
       {"2024-12-22|2024-12-31|V|vacation"}},
      {"holiday on the days around a vacation stays",
       {range("2025-01-01", "2025-01-01", "after", RangeSource::hebcal),
        range("2024-12-21", "2024-12-21", "before", RangeSource::hebcal), vac},
       {"2024-12-21|2024-12-21|before|hebcal", "2024-12-22|2024-12-31|V|vacation",
        "2025-01-01|2025-01-01|after|hebcal"}},
      {"partly covered holiday stays",
       {vac, range("2024-12-31", "2025-01-01", "H", RangeSource::hebcal)},
       {"2024-12-22|2024-12-31|V|vacation", "2024-12-31|2025-01-01|H|hebcal"}},
      {"a local day inside a vacation is not covered",
       {vac, range("2024-12-25", "2024-12-25", "L", RangeSource::extra)},
       {"2024-12-22|2024-12-31|V|vacation", "2024-12-25|2024-12-25|L|extra"}},
      {"equal vacations stay two, equal holidays two, equal locals one",
       {vac, vac, range("2025-03-01", "2025-03-01", "H", RangeSource::hebcal),
        range("2025-03-01", "2025-03-01", "H", RangeSource::hebcal),
        range("2025-04-01", "2025-04-01", "L", RangeSource::extra),
        range("2025-04-01", "2025-04-01", "L", RangeSource::extra)},
       {"2024-12-22|2024-12-31|V|vacation", "2024-12-22|2024-12-31|V|vacation",
        "2025-03-01|2025-03-01|H|hebcal", "2025-03-01|2025-03-01|H|hebcal",
        "2025-04-01|2025-04-01|L|extra"}},
      {"computed holidays merge as fetched ones do",
       {range("2025-01-01", "2025-01-01", "C2", RangeSource::computed), vac,
        range("2024-12-31", "2024-12-31", "C1", RangeSource::computed),
        range("2025-01-01", "2025-01-01", "H", RangeSource::hebcal)},
       {"2024-12-22|2024-12-31|V|vacation", "2025-01-01|2025-01-01|C2|computed",
        "2025-01-01|2025-01-01|H|hebcal"}},
      {"cached ranges of no named source are dropped",
       {range("2025-01-01", "2025-01-01", "C", RangeSource::cache)},
       {}},
      {"same start: the earlier end first",
       {range("2025-01-01", "2025-01-09", "long", RangeSource::vacation),
        range("2025-01-01", "2025-01-02", "short", RangeSource::vacation)},
       {"2025-01-01|2025-01-02|short|vacation", "2025-01-01|2025-01-09|long|vacation"}},
      {"same dates: the summary decides, by code point",
       {range("2025-01-01", "2025-01-01", "ב", RangeSource::hebcal),
        range("2025-01-01", "2025-01-01", "\xF0\x9F\x98\x80", RangeSource::hebcal),  // U+1F600
        range("2025-01-01", "2025-01-01", "\xEF\xBC\xA1", RangeSource::hebcal),      // U+FF21
        range("2025-01-01", "2025-01-01", "א", RangeSource::hebcal),
        range("2025-01-01", "2025-01-01", "b", RangeSource::hebcal),
        range("2025-01-01", "2025-01-01", "B", RangeSource::hebcal)},
       {"2025-01-01|2025-01-01|B|hebcal", "2025-01-01|2025-01-01|b|hebcal",
        "2025-01-01|2025-01-01|א|hebcal", "2025-01-01|2025-01-01|ב|hebcal",
        "2025-01-01|2025-01-01|\xEF\xBC\xA1|hebcal",
        "2025-01-01|2025-01-01|\xF0\x9F\x98\x80|hebcal"}},
      {"ties keep vacations, then holidays, then locals",
       {range("2025-05-01", "2025-05-01", "T", RangeSource::extra),
        range("2025-05-01", "2025-05-01", "T", RangeSource::hebcal),
        range("2025-05-01", "2025-05-01", "T", RangeSource::vacation)},
       {"2025-05-01|2025-05-01|T|vacation", "2025-05-01|2025-05-01|T|extra"}},
      {"ties among holidays and locals keep that order",
       {range("2025-05-02", "2025-05-02", "T", RangeSource::extra),
        range("2025-05-02", "2025-05-02", "T", RangeSource::hebcal)},
       {"2025-05-02|2025-05-02|T|hebcal", "2025-05-02|2025-05-02|T|extra"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // merge_ranges must leave its argument as it was and build a new list, whatever it sorts or
    // drops on the way.
    const auto input_copy = c.input;
    EXPECT_EQ(described(merge_ranges(c.input)), c.expected);
    EXPECT_EQ(c.input, input_copy);
  }
}

// ---- with_local_ranges ---------------------------------------------------------------------

TEST(WithLocalRanges, EachLocalRangeInItsPlaceByStartWithinTheLimit) {
  // In these rows both lists come in sorted by start, and the result is one list in that order. On
  // an equal start the listed range goes first: A on 10 September, then the local range "with A".
  struct Case {
    const char* name;
    std::vector<HolidayRange> list;
    std::vector<HolidayRange> local;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  const auto a = range("2024-09-10", "2024-09-10", "A", RangeSource::hebcal);
  const auto b = range("2024-10-01", "2024-10-03", "B", RangeSource::vacation);
  const auto past = range("2024-08-20", "2024-08-31", "gone", RangeSource::extra);
  // The cut is made on the end, not the start. With 1 September as today this range, begun in
  // August, still counts, while the one above it, over on 31 August, is left out.
  const auto today_end = range("2024-08-25", "2024-09-01", "ends today", RangeSource::extra);
  const auto same_a = range("2024-09-10", "2024-09-12", "with A", RangeSource::extra);
  const auto between = range("2024-09-20", "2024-09-21", "between", RangeSource::extra);
  const auto last = range("2024-12-01", "2024-12-01", "last", RangeSource::extra);
  // The limit counts the finished list, not the listed ranges alone. With A, B, between and last
  // and a limit of 2, A and between come out: between starts on 20 September, so it pushes B, of 1
  // October, past the limit.
  const Case cases[] = {
      {"no local ranges: the list as it is",
       {a, b},
       {},
       10,
       {"2024-09-10|2024-09-10|A|hebcal", "2024-10-01|2024-10-03|B|vacation"}},
      {"only local ranges",
       {},
       {between, last},
       10,
       {"2024-09-20|2024-09-21|between|extra", "2024-12-01|2024-12-01|last|extra"}},
      {"one that ended before today is left out, one that ends today stays",
       {a},
       {past, today_end},
       10,
       {"2024-08-25|2024-09-01|ends today|extra", "2024-09-10|2024-09-10|A|hebcal"}},
      {"between and after the listed ones; the same start goes after",
       {a, b},
       {same_a, between, last},
       10,
       {"2024-09-10|2024-09-10|A|hebcal", "2024-09-10|2024-09-12|with A|extra",
        "2024-09-20|2024-09-21|between|extra", "2024-10-01|2024-10-03|B|vacation",
        "2024-12-01|2024-12-01|last|extra"}},
      {"the limit holds for both",
       {a, b},
       {between, last},
       2,
       {"2024-09-10|2024-09-10|A|hebcal", "2024-09-20|2024-09-21|between|extra"}},
      {"a limit of none gives none", {a}, {between}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Today is passed in as an argument, so the outcome does not change with the day the tests
    // run.
    EXPECT_EQ(described(with_local_ranges(c.list, c.local, parse_iso_date("2024-09-01"), c.limit)),
              c.expected);
  }
}

}  // namespace
}  // namespace veltano
