// The two feed parsers: the vacation document and the Hebcal items, read item by item.
#include <gtest/gtest.h>

#include "app/app.h"

#include "app/base/fileio.h"
#include "app/holidays/feeds.h"
#include "holiday_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using testing::answering;
using testing::described;

// Every fetch test runs a parser over `answering(vacations, hebcal)`, where the slot of the feed
// not under test holds `nullptr`, and compares the result as `described` text of the form
// `first|last|summary|source`. Here the whole fixture goes through, so the exact list also proves
// that its other items add nothing.
TEST(Feeds, HebcalFixtureGivesExactlyTwoDaysOff) {
  const Json doc = Json::parse(
      testing::read_bytes(testing::source_dir() / "tests" / "fixtures" / "hebcal-items.json"));
  auto ranges = fetch_hebcal(answering(nullptr, doc));
  EXPECT_EQ(described(ranges), (std::vector<std::string>{
                                   "2020-05-29|2020-05-29|שבועות א׳|hebcal",
                                   "2026-04-22|2026-04-22|יום העצמאות|hebcal",
                               }));
  // Yom HaAtzma'ut is known by its name alone: no yomtov member, a pointed title.
  const auto& items = doc["items"];
  // One entry per item in feed order, so the comparison below checks the item count as well as
  // each answer.
  std::vector<bool> independence;
  for (const auto& item : items) independence.push_back(is_independence_day(item));
  // Only the last of the eight items matches by name. The Shavuot item is a day off too, but
  // answers false here: `is_independence_day` is a separate route into the list, beside `yomtov`.
  EXPECT_EQ(independence,
            (std::vector<bool>{false, false, false, false, false, false, false, true}));
}

// Elements are judged one at a time and the readable ones keep their feed order. An empty array is
// a valid answer with no ranges, unlike a filled array in which nothing reads, which fails as a
// whole.
TEST(Feeds, VacationElements) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<std::string> expected;
  };
  // A missing or `false` summary gets the default name, but one of blanks only is trimmed to an
  // empty text and stays empty; the number 7 becomes "7". In the skipping case one element of nine
  // survives: 30 February is no date even in leap year 2024, and "2025-9-1" lacks its padding
  // zeros. The Unicode case is an ordinary literal because a raw string would keep its `\x`
  // escapes as text.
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
      {"empty array", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described(fetch_vacations(answering(Json::parse(c.json), nullptr))), c.expected);
  }
}

// An item counts when its category is exactly "holiday" and it either has a `yomtov` that counts
// as true or is known as Independence Day by name. Each accepted item becomes a range of one day.
TEST(Feeds, HebcalItems) {
  struct Case {
    const char* name;
    const char* items;  // the items array, or a whole document when `whole` is set
    std::vector<std::string> expected;
    bool whole = false;
  };
  // The category match is exact: "Holiday" and `["holiday"]` both fail. `yomtov` goes by
  // truthiness, so the text "false" counts while 0 does not. An empty or null `hebrew` falls
  // through to `title`, and an empty `title` to the fixed word. A date with a time and offset
  // gives its day alone, 2025-10-13.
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
      {"no items at all", "[]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases list bare items, but `fetch_hebcal` looks for them under the `items` member of a
    // document, so the array is wrapped first.
    Json doc = c.whole ? Json::parse(c.items) : Json{{"items", Json::parse(c.items)}};
    EXPECT_EQ(described(fetch_hebcal(answering(nullptr, doc))), c.expected);
  }
}

// A document that is not the feed's form is a failed fetch, never an empty list: the sync keeps
// a failed feed's cached days off, while an empty list replaces them.
TEST(Feeds, DocumentsOfAnotherFormAreBrokenAnswers) {
  struct Case {
    const char* name;
    bool vacation;  // which feed answers with it
    const char* json;
    const char* text;
  };
  // The count in "none of the 2 elements" covers the object with renamed keys and the bare 7
  // alike. Lower-case `start` and `end` are not accepted for `START` and `END`.
  const Case cases[] = {
      {"vacations: an object", true, R"({"START":"2025-01-01","END":"2025-01-01"})",
       "answer is not a list of vacations (object)"},
      {"vacations: null", true, "null", "answer is not a list of vacations (null)"},
      {"vacations: nothing reads (renamed keys, a number)", true,
       R"([{"start":"2025-01-01","end":"2025-01-02"}, 7])", "none of the 2 elements is a vacation"},
      {"Hebcal: no items", false, R"({"title":"x"})", "answer has no list of items"},
      {"Hebcal: items not an array", false, R"({"items":{"category":"holiday"}})",
       "answer has no list of items"},
      {"Hebcal: the top level an array", false, R"([{"items":[]}])", "answer has no list of items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      if (c.vacation)
        fetch_vacations(answering(Json::parse(c.json), nullptr));
      else
        fetch_hebcal(answering(nullptr, Json::parse(c.json)));
      // Reached only when the fetch returns normally; without it a document wrongly accepted would
      // pass the test unnoticed.
      ADD_FAILURE() << "no failure";
    } catch (const FetchError& e) {
      EXPECT_EQ(e.kind, FetchErrorKind::json);
      // The full text is compared, so rewording a message in the parsers means changing it here
      // too.
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// A feed's body read as JSON: what the sync line's details then tell, and a document nested far
// beyond anything a feed sends refused like a syntax error rather than walked.
TEST(Feeds, BodiesReadWithinTheLimits) {
  EXPECT_EQ(feed_json(R"([{"START":"2024-09-01"}])").size(), 1u);
  struct Case {
    const char* name;
    // An owned string, since the deep body is built at run time.
    std::string body;
    FetchErrorKind kind;
    const char* words;
  };
  // Invalid UTF-8 is reported as `io`, while the other three are `json`. The deep body has as many
  // closing brackets as opening ones, so it is well-formed and only its depth can get it refused.
  const Case cases[] = {
      {"not UTF-8", "[\"\xff\"]", FetchErrorKind::io, "not valid UTF-8"},
      {"a byte-order mark", "\xEF\xBB\xBF[]", FetchErrorKind::json, "byte-order mark"},
      {"a syntax error", "[1,", FetchErrorKind::json, "syntax error"},
      {"100,000 levels", std::string(100000, '[') + std::string(100000, ']'), FetchErrorKind::json,
       "too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)feed_json(c.body);
      ADD_FAILURE() << "read without a failure";
    } catch (const FetchError& e) {
      EXPECT_EQ(e.kind, c.kind);
      // Only a fragment is looked for, leaving the rest of the message free to change.
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
}

// The names are searched for inside `hebrew` and `title` joined by one blank, with case respected.
// "Yom Ha" and "Atzma'ut" therefore give "Yom Ha Atzma'ut", which does not match, while "before
// Yom HaAtzma" does.
TEST(Feeds, IndependenceDayByName) {
  struct Case {
    const char* json;
    bool expected;
  };
  // The "(observed)" row needs the `R"j(` delimiter: its text contains `)"`, which would end a
  // plain raw string early. The last row shows that an object with neither member is a plain no,
  // not a failure.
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
    EXPECT_EQ(is_independence_day(Json::parse(c.json)), c.expected);
  }
}

TEST(Feeds, AddressesAndUserAgent) {
  // `rfind` with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(HEBCAL_URL.rfind("https://", 0), 0u);
  const std::string tail =
      "/hebcal?v=1&cfg=json&maj=on&mod=on&i=on&lg=he&year=now&ny=2&leyning=off";
  // Must stop the test when it fails: with a shorter address the subtraction below would wrap
  // around and `substr` would throw.
  ASSERT_GE(HEBCAL_URL.size(), tail.size());
  EXPECT_EQ(HEBCAL_URL.substr(HEBCAL_URL.size() - tail.size()), tail);
  EXPECT_EQ(VACATION_URL.rfind("https://", 0), 0u);
  // The expected text is built from `APP_VERSION`, so a new version number needs no change here.
  EXPECT_EQ(USER_AGENT.rfind("Veltano/" + std::string(APP_VERSION) + " (+", 0), 0u);
  EXPECT_EQ(USER_AGENT.back(), ')');
}

}  // namespace
}  // namespace veltano
