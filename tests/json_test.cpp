// The value conversions, the exact bytes of the JSON file form, and the limits every reader of
// outside JSON keeps (the one parse, and the three files read through it).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/base/fileio.h"
#include "app/base/json.h"
#include "app/bells/ring_log.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ConversionCase {
  const char* name;
  Json value;
  bool truth;
  std::optional<long long> whole;
  std::optional<double> real;
};

TEST(Conversions, Table) {
  const ConversionCase cases[] = {
      {"null", nullptr, false, std::nullopt, std::nullopt},
      {"false", false, false, 0, 0.0},
      {"true", true, true, 1, 1.0},
      {"zero", 0, false, 0, 0.0},
      {"zero real", 0.0, false, 0, 0.0},
      {"int", 42, true, 42, 42.0},
      {"negative int", -7, true, -7, -7.0},
      {"real cut toward zero", 12.9, true, 12, 12.9},
      {"negative real cut toward zero", -0.9, true, 0, -0.9},
      {"empty text", "", false, std::nullopt, std::nullopt},
      {"text false is true", "false", true, std::nullopt, std::nullopt},
      {"digits", "15", true, 15, 15.0},
      {"digits with blanks and sign", "  -15\t", true, -15, -15.0},
      {"plus sign", "+8", true, 8, 8.0},
      {"decimal text", "12.5", true, std::nullopt, 12.5},
      {"exponent text", "1e-3", true, std::nullopt, 0.001},
      {"letters", "abc", true, std::nullopt, std::nullopt},
      {"inf text", "inf", true, std::nullopt, std::nullopt},
      {"lone sign", "-", true, std::nullopt, std::nullopt},
      {"empty array", Json::array(), false, std::nullopt, std::nullopt},
      {"array", Json::array({1}), true, std::nullopt, std::nullopt},
      {"empty object", Json::object(), false, std::nullopt, std::nullopt},
      {"object", Json{{"a", 1}}, true, std::nullopt, std::nullopt},
      {"infinity", kInf, true, std::nullopt, kInf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_truthy(c.value), c.truth);
    EXPECT_EQ(whole_number(c.value), c.whole);
    EXPECT_EQ(real_number(c.value), c.real);
  }
  EXPECT_FALSE(whole_number(Json(kNaN)).has_value());
  EXPECT_TRUE(std::isnan(*real_number(Json(kNaN))));
  EXPECT_EQ(whole_number(Json(1e300)), std::numeric_limits<long long>::max());
}

TEST(Conversions, TextOfValue) {
  EXPECT_EQ(text_of("אבג"), "אבג");
  EXPECT_EQ(text_of(5), "5");
  EXPECT_EQ(text_of(-12), "-12");
  // Other values become some text; it only has to be stable and never look like a date.
  EXPECT_EQ(text_of(nullptr), "null");
  EXPECT_EQ(text_of(true), "true");
}

Json sample() {
  Json v = Json::object();
  v["name"] = "צלצול";
  v["volume"] = 0.85;
  v["whole"] = 1.0;
  v["zero"] = 0.0;
  v["tiny"] = 1e-05;
  v["n"] = 12;
  v["on"] = true;
  v["list"] = Json::array();
  v["obj"] = Json::object();
  v["times"] = Json::array({Json{{"time", "08:00"}, {"enabled", true}}});
  return v;
}

TEST(JsonFile, ExactBytesWithLf) {
  const std::string expected =
      "{\n"
      "  \"name\": \"צלצול\",\n"
      "  \"volume\": 0.85,\n"
      "  \"whole\": 1.0,\n"
      "  \"zero\": 0.0,\n"
      "  \"tiny\": 1e-05,\n"
      "  \"n\": 12,\n"
      "  \"on\": true,\n"
      "  \"list\": [],\n"
      "  \"obj\": {},\n"
      "  \"times\": [\n"
      "    {\n"
      "      \"time\": \"08:00\",\n"
      "      \"enabled\": true\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(dump_json_file(sample(), "\n"), expected);
}

TEST(JsonFile, ExactBytesWithCrLfKeepsEscapedNewlinesInStrings) {
  Json v = Json::object();
  v["a"] = "line\nbreak";
  v["b"] = Json::array({1, 2});
  EXPECT_EQ(dump_json_file(v, "\r\n"),
            "{\r\n  \"a\": \"line\\nbreak\",\r\n  \"b\": [\r\n    1,\r\n    2\r\n  ]\r\n}");
}

TEST(JsonFile, InvalidUtf8IsReplacedNotDropped) {
  Json v = Json::object();
  v["path"] = std::string("C:\\bell\xff.wav");
  EXPECT_EQ(dump_json_file(v, "\n"), "{\n  \"path\": \"C:\\\\bell\xEF\xBF\xBD.wav\"\n}");
  EXPECT_EQ(dump_json_compact(v), "{\"path\":\"C:\\\\bell\xEF\xBF\xBD.wav\"}");
}

class JsonFileWrite : public testing::Sandbox {};

TEST_F(JsonFileWrite, WritesThroughTmpAndUsesPlatformLineEnds) {
  auto target = root / "config.json";
  write_json_file(target, sample());
  EXPECT_EQ(testing::read_bytes(target), dump_json_file(sample(), NEWLINE));
  EXPECT_TRUE(testing::temporaries_in(root).empty());
}

TEST_F(JsonFileWrite, FailureLeavesOldFileAndReachesCaller) {
  auto target = root / "missing-folder" / "config.json";
  EXPECT_ANY_THROW(write_json_file(target, sample()));
  EXPECT_FALSE(std::filesystem::exists(target));
}

// ---- the limits of outside JSON ------------------------------------------------------------

// `levels` arrays (or objects, each under the key "k") one inside the other around `inner`.
std::string nested(int levels, bool objects, const std::string& inner = "1") {
  std::string open = objects ? "{\"k\":" : "[";
  std::string close = objects ? "}" : "]";
  std::string out;
  for (int i = 0; i < levels; ++i) out += open;
  out += inner;
  for (int i = 0; i < levels; ++i) out += close;
  return out;
}

std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(ParseJson, DepthAndSizeLimits) {
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  const int limit = JSON_DEPTH_LIMIT;
  const Case cases[] = {
      {"arrays at the limit", nested(limit, false), true},
      {"arrays one over", nested(limit + 1, false), false},
      {"empty arrays at the limit", nested(limit, false, ""), true},
      {"empty arrays one over", nested(limit + 1, false, ""), false},
      {"objects at the limit", nested(limit, true), true},
      {"objects one over", nested(limit + 1, true), false},
      {"objects in arrays at the limit", nested(limit / 2, false, nested(limit / 2, true)), true},
      {"objects in arrays one over", nested(limit / 2, false, nested(limit / 2 + 1, true)), false},
      {"a hundred thousand arrays", nested(100000, false), false},
      {"a hundred thousand objects", nested(100000, true), false},
      // Only containers count: many siblings at one level are no depth.
      {"wide at depth one", "[" + repeated("0,", 100000) + "0]", true},
      {"branches at the limit", nested(limit - 3, false, "[1,[2],{\"a\":[3]}]"), true},
      {"branches one over", nested(limit - 2, false, "[1,[2],{\"a\":[3]}]"), false},
      {"syntax error", "{\"a\": [1,]}", false},
      {"scalar", "12", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json v = parse_json(c.text);
    EXPECT_EQ(!v.is_discarded(), c.parses);
    if (c.parses) {
      EXPECT_EQ(v, Json::parse(c.text));
    }
  }
}

TEST(ParseJson, TextLongerThanTheLimitIsRefusedBeforeParsing) {
  const std::string text = "[\"" + std::string(20, 'x') + "\"]";
  EXPECT_FALSE(parse_json(text, text.size()).is_discarded());
  EXPECT_TRUE(parse_json(text, text.size() - 1).is_discarded());
  // The default: a file far larger than any real one (a valid JSON text all the same).
  std::string huge = "\"" + std::string(JSON_TEXT_LIMIT - 1, 'x') + "\"";
  EXPECT_TRUE(parse_json(huge).is_discarded());
  huge.erase(1, 1);
  EXPECT_FALSE(parse_json(huge).is_discarded());
}

// Each new member is compared with the members before it, so an object of a million short keys
// (a few megabytes) would take hours: the parse refuses once its comparisons pass the bound, and
// an object as large as a real document ever holds still reads.
TEST(ParseJson, ObjectsOfVeryManyMembersAreRefused) {
  auto object_of = [](int members, int objects) {
    std::string text = "[";
    for (int o = 0; o < objects; ++o) {
      text += o ? ",{" : "{";
      for (int i = 0; i < members; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
      text += "}";
    }
    return text + "]";
  };
  const Json read = parse_json(object_of(4'000, 1));
  ASSERT_FALSE(read.is_discarded());
  EXPECT_EQ(read[0].size(), 4'000u);
  EXPECT_TRUE(parse_json(object_of(1'000'000, 1)).is_discarded());
  // Many objects below the bound each add up to it as well.
  EXPECT_TRUE(parse_json(object_of(2'000, 20)).is_discarded());
}

// Each file the program reads keeps the same limit: a member nested to the limit is read as
// usual, one level more makes the file (or the log line) unusable in that reader's own way.
class ReadersKeepTheDepthLimit : public testing::Sandbox {
 protected:
  // A member nested `depth` deep counting the document's own object.
  static std::string deep_member(int depth, bool objects) {
    return "\"deep\":" + nested(depth - 1, objects);
  }
};

TEST_F(ReadersKeepTheDepthLimit, SettingsFile) {
  const auto file = root / "config.json";
  for (bool objects : {false, true}) {
    for (int depth : {JSON_DEPTH_LIMIT, JSON_DEPTH_LIMIT + 1, 100000}) {
      SCOPED_TRACE(std::to_string(depth) + (objects ? " objects" : " arrays"));
      const std::string bytes = "{\"audio_file\":\"x.wav\"," + deep_member(depth, objects) + "}";
      // No copies of earlier cases: a last good copy would stand in for the unusable file.
      for (const auto& e : std::filesystem::directory_iterator(root)) {
        if (e.path().filename().string().starts_with("config.json"))
          std::filesystem::remove(e.path());
      }
      testing::write_bytes(file, bytes);
      SettingsStore store(file);
      if (depth <= JSON_DEPTH_LIMIT) {
        EXPECT_EQ(store.settings().audio_file, "x.wav");
        EXPECT_EQ(testing::read_bytes(file), bytes);
        EXPECT_FALSE(std::filesystem::exists(store.broken_path()));
      } else {
        EXPECT_EQ(store.settings().audio_file, "");
        EXPECT_EQ(testing::read_bytes(store.broken_path()), bytes);
      }
    }
  }
}

TEST_F(ReadersKeepTheDepthLimit, RingLogLine) {
  using namespace std::chrono;
  const auto file = root / "ring_log.jsonl";
  const std::string event = R"("at":"2024-09-02T08:00:00.007","planned":"2024-09-02T08:00",)"
                            R"("kind":"scheduled","outcome":"rang")";
  for (bool objects : {false, true}) {
    for (int depth : {JSON_DEPTH_LIMIT, JSON_DEPTH_LIMIT + 1, 100000}) {
      SCOPED_TRACE(std::to_string(depth) + (objects ? " objects" : " arrays"));
      // A good line before the deep one: only the deep line may go.
      testing::write_bytes(
          file, "{" + event + "}\n{" + event + "," + deep_member(depth, objects) + "}\n");
      RingLog log(file, 2024y / September / 2);
      EXPECT_EQ(log.latest(10).size(), depth <= JSON_DEPTH_LIMIT ? 2u : 1u);
    }
  }
}

TEST_F(ReadersKeepTheDepthLimit, HolidayCache) {
  const auto file = root / "holidays_cache.json";
  auto no_fetch = [](const std::string&) -> Json { return nullptr; };
  auto clock = [] { return LocalTime{}; };
  for (bool objects : {false, true}) {
    for (int depth : {JSON_DEPTH_LIMIT, JSON_DEPTH_LIMIT + 1, 100000}) {
      SCOPED_TRACE(std::to_string(depth) + (objects ? " objects" : " arrays"));
      testing::write_bytes(file, R"({"ranges":[{"start":"2024-12-22","end":"2024-12-31"}],)" +
                                     deep_member(depth, objects) + "}");
      HolidayStore store(file, no_fetch, clock);
      EXPECT_EQ(store.ranges().size(), depth <= JSON_DEPTH_LIMIT ? 1u : 0u);
    }
  }
}

}  // namespace
}  // namespace veltano
