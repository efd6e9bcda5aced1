// The streaming JSON writer against the library's compact dump: texts (escapes, every kind of bad
// UTF-8, the eight-byte fast path's edges), texts in parts, numbers, nesting and whole values.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/base/json_writer.h"

namespace veltano {
namespace {

std::string written_text(std::string_view text) {
  JsonWriter w;
  w.value(text);
  return std::move(w).take();
}

// Texts whose bytes are chosen to meet each rule of the escaping and of the UTF-8 decoder.
TEST(JsonWriter, TextIsEscapedAndRepairedExactlyAsTheDump) {
  std::vector<std::string> cases = {
      "",
      "plain",
      "exactly8",
      "sixteen bytes ok",
      "quote \" and backslash \\ and slash /",
      "\b\f\n\r\t",
      std::string("nul \0 inside", 12),
      "\x01\x1f\x7f",
      "שלום עולם",
      "a€b",               // three bytes
      "\xF0\x9F\x94\x94",  // four bytes: a bell
      "\xEF\xBF\xBD",      // U+FFFD itself
      "\xEE\x80\x80",      // private use
      "\xF4\x8F\xBF\xBF",  // the last code point
      "\x80",              // a lone continuation byte
      "abc\xD7",           // cut short at the end
      "\xD7 space",        // a lead byte without its continuation
      "\xE2\x82",          // three-byte sequence cut short
      "\xE2\x82 \xAC",     // and broken by a space
      "\xC0\xAF",          // overlong slash
      "\xC1\xBF",
      "\xE0\x80\xAF",  // overlong in three bytes
      "\xE0\x9F\xBF",
      "\xED\xA0\x80",  // a surrogate
      "\xED\xBF\xBF",
      "\xF0\x80\x80\xAF",  // overlong in four bytes
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xF5\x80\x80\x80",
      "\xFE\xFF",
      "good \xD7\xA9 bad \xFF then \"quoted\"\n",
      "\xF0\x9F\x94",  // four-byte sequence cut short
      "\xF0\x9F\x94x",
  };
  // Every byte that matters at each place around the eight-byte runs.
  for (const char* special : {"\"", "\\", "\n", "\x1f", "\x7f", "\xD7\xA9", "\xD7", "\x80"}) {
    for (size_t at = 0; at <= 17; ++at) {
      std::string s(at, 'x');
      s += special;
      s += std::string(17 - at, 'y');
      cases.push_back(s);
    }
  }
  for (const std::string& s : cases) {
    SCOPED_TRACE(Json(s).dump(-1, ' ', true, Json::error_handler_t::replace));
    EXPECT_EQ(written_text(s), dump_json_compact(Json(s)));
  }
}

// Many texts of bytes drawn from a mix of the interesting kinds, against the library each time.
TEST(JsonWriter, RandomTextsMatchTheDump) {
  std::mt19937 rng(20240902);
  const std::vector<std::string> pieces = {"a",
                                           "Z",
                                           " ",
                                           "0",
                                           "\"",
                                           "\\",
                                           "/",
                                           "\n",
                                           "\t",
                                           "\x01",
                                           "\x1f",
                                           "\x7f",
                                           "\xD7\xA9",
                                           "\xE2\x80\x93",
                                           "\xF0\x9F\x94\x94",
                                           "\x80",
                                           "\xBF",
                                           "\xC0",
                                           "\xC2",
                                           "\xDF",
                                           "\xE0",
                                           "\xED",
                                           "\xEF",
                                           "\xF0",
                                           "\xF4",
                                           "\xF5",
                                           "\xFF",
                                           "plain run"};
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    const int parts = static_cast<int>(rng() % 12);
    for (int i = 0; i < parts; ++i) {
      if (rng() % 4 == 0)
        s.push_back(static_cast<char>(rng() % 256));
      else
        s += pieces[rng() % pieces.size()];
    }
    ASSERT_EQ(written_text(s), dump_json_compact(Json(s)))
        << Json(s).dump(-1, ' ', true, Json::error_handler_t::replace);
    // The same text cut into parts anywhere, even inside a sequence, writes the same.
    const size_t cut1 = s.empty() ? 0 : rng() % (s.size() + 1);
    const size_t cut2 = cut1 + (s.size() == cut1 ? 0 : rng() % (s.size() - cut1 + 1));
    const std::string_view v(s);
    JsonWriter w;
    w.value({v.substr(0, cut1), v.substr(cut1, cut2 - cut1), v.substr(cut2)});
    ASSERT_EQ(std::move(w).take(), dump_json_compact(Json(s)));
  }
}

TEST(JsonWriter, NumbersBooleansAndNullAsTheDump) {
  const Json values[] = {0,
                         -1,
                         42,
                         std::numeric_limits<std::int64_t>::min(),
                         std::numeric_limits<std::int64_t>::max(),
                         std::numeric_limits<std::uint64_t>::max(),
                         0.0,
                         -0.0,
                         0.1,
                         1.0,
                         12.5,
                         -1e300,
                         5e-324,
                         std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN(),
                         true,
                         false,
                         nullptr};
  for (const Json& v : values) {
    SCOPED_TRACE(v.dump());
    JsonWriter w;
    w.value(v);
    EXPECT_EQ(std::move(w).take(), dump_json_compact(v));
  }
  JsonWriter w;
  w.begin_array();
  w.value(static_cast<short>(-7)).value(7u).value(-3LL).value(std::size_t{9}).value(2.5);
  w.value(true).value(nullptr).value("x").end_array();
  EXPECT_EQ(std::move(w).take(), R"([-7,7,-3,9,2.5,true,null,"x"])");
}

// One sequence of calls for both sinks: containers in containers, empty ones, every kind of
// value, members after nested containers, a text in parts and more than the first room holds.
template <class Out>
void nested_document(Out& w) {
  w.begin_object();
  w.member("empty", Json::object());
  w.key("list").begin_array();
  w.begin_array().end_array();
  w.begin_object().end_object();
  w.begin_object().member("a", 1).member("b", "two").end_object();
  w.value(std::string(300, 'x'));
  w.value(-2).value(3u).value(0.5).value(nullptr);
  w.end_array();
  w.member("after", false);
  w.key("nested").begin_object().key("deeper").begin_array().value(1).end_array().end_object();
  w.member("parts", {"2024-09-02", "|", "ראש השנה"});
  w.member("bad", "x\xFFy");
  w.end_object();
}

TEST(JsonWriter, TheWriterAndTheBuilderAgreeWithTheDumpOfTheSameValue) {
  const Json expected = Json::object(
      {{"empty", Json::object()},
       {"list", Json::array({Json::array(), Json::object(), Json::object({{"a", 1}, {"b", "two"}}),
                             std::string(300, 'x'), -2, 3u, 0.5, nullptr})},
       {"after", false},
       {"nested", Json::object({{"deeper", Json::array({1})}})},
       {"parts", "2024-09-02|ראש השנה"},
       {"bad", "x\xFFy"}});
  JsonWriter w;  // no room made up front: growing is part of the test
  nested_document(w);
  EXPECT_EQ(std::move(w).take(), dump_json_compact(expected));
  JsonBuilder b;
  nested_document(b);
  const Json built = std::move(b).take();
  EXPECT_EQ(built, expected);
  EXPECT_EQ(dump_json_compact(built), dump_json_compact(expected));
}

// Whole values written through: names that need escaping, every kind of member, and order.
TEST(JsonWriter, AWholeValueIsWrittenAsTheDump) {
  Json v = Json::parse(R"({"z":1,"a":[true,false,null,-5,18446744073709551615,0.25,"\u0001"],
                           "quote\"d":{"tab\t":"שלום"},"empty":{},"none":[]})");
  v["bad \xFF name"] = "bad \xC0 value";
  JsonWriter w;
  w.begin_array().value(v).value(v).end_array();
  EXPECT_EQ(std::move(w).take(), dump_json_compact(Json::array({v, v})));
}

}  // namespace
}  // namespace veltano
