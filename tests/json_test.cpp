// The value conversions and the exact bytes of the JSON file form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/base/fileio.h"
#include "app/base/json.h"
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
  EXPECT_FALSE(std::filesystem::exists(root / "config.tmp"));
}

TEST_F(JsonFileWrite, FailureLeavesOldFileAndReachesCaller) {
  auto target = root / "missing-folder" / "config.json";
  EXPECT_ANY_THROW(write_json_file(target, sample()));
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace veltano
