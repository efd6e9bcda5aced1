// The settings record's normalisation, its file, and the Config store's operations and locking.
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using testing::read_bytes;
using testing::write_bytes;
namespace fs = std::filesystem;

Json entry(const char* time, bool enabled = true) {
  return Json{{"time", time}, {"enabled", enabled}};
}

// Platform line ends in an expected file text written with "\n".
std::string with_newlines(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out.append(NEWLINE);
    else
      out.push_back(c);
  }
  return out;
}

// ---- day keys and patterns ------------------------------------------------------------------

TEST(DayKeys, LabelsFollowTheWeekFromSunday) {
  const std::pair<const char*, const char*> expected[] = {
      {"sunday", "ראשון"},   {"monday", "שני"},  {"tuesday", "שלישי"}, {"wednesday", "רביעי"},
      {"thursday", "חמישי"}, {"friday", "שישי"}, {"saturday", "שבת"}};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(DAY_KEYS[i], expected[i].first);
    EXPECT_EQ(day_label(expected[i].first), expected[i].second);
    EXPECT_TRUE(is_day_key(expected[i].first));
  }
  for (const char* name : {"Sunday", "", "sun", "sunday ", "holiday"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(is_day_key(name));
    EXPECT_EQ(day_label(name), "");
  }
}

TEST(NormalizeTime, Table) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {" 7:05 ", "07:05"},
      {"\t7:05\n", "07:05"},
      {"0:00", "00:00"},
      {"23:59", "23:59"},
      {"08:00", "08:00"},
      {"7:5", std::nullopt},
      {"007:05", std::nullopt},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"7.05", std::nullopt},
      {"7:05:00", std::nullopt},
      {":05", std::nullopt},
      {"7 :05", std::nullopt},
      {"-1:05", std::nullopt},
      {"\xd9\xa7:05", std::nullopt},  // an Arabic-Indic seven is not a digit here
      {"７:05", std::nullopt},        // nor is a full-width one
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.value_or("<no value>"));
    EXPECT_EQ(normalize_time(in), out);
  }
}

TEST(DatePattern, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"2024-09-01", true},
      {"2024-13-45", true},
      {"0000-00-00", true},
      {"2024-9-1", false},
      {"1.9.2024", false},
      {"20240901", false},
      {" 2024-09-01", false},
      {"2024-09-01x", false},
      {"2024/09/01", false},
      {"２024-09-01", false},
      {"", false},
  };
  for (const auto& [text, fits] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(matches_date_pattern(text), fits);
  }
}

// ---- normalising lists and records ----------------------------------------------------------

TEST(NormalizeTimes, FirstOfEqualTimesWinsAndOthersAreDropped) {
  Json raw = Json::array(
      {"08:00", Json{{"time", "8:00"}, {"enabled", false}}, Json{{"time", "07:45"}}, 5, nullptr});
  EXPECT_EQ(normalize_times(raw), Json::array({entry("07:45"), entry("08:00")}));
}

TEST(NormalizeTimes, ElementsAndTheirEnabledMember) {
  struct Case {
    const char* name;
    Json raw;
    Json expected;
  };
  const Case cases[] = {
      {"not an array", Json{{"time", "08:00"}}, Json::array()},
      {"a text", "08:00", Json::array()},
      {"null", nullptr, Json::array()},
      {"enabled null is false", Json::array({Json{{"time", "9:00"}, {"enabled", nullptr}}}),
       Json::array({entry("09:00", false)})},
      {"enabled text false is true", Json::array({Json{{"time", "9:00"}, {"enabled", "false"}}}),
       Json::array({entry("09:00")})},
      {"enabled zero is false", Json::array({Json{{"time", "9:00"}, {"enabled", 0}}}),
       Json::array({entry("09:00", false)})},
      {"time that is no text", Json::array({Json{{"time", 900}}, Json{{"time", true}}}),
       Json::array()},
      {"object without time", Json::array({Json{{"enabled", true}}}), Json::array()},
      {"booleans and arrays dropped", Json::array({true, Json::array({"08:00"}), "8:00"}),
       Json::array({entry("08:00")})},
      {"sorted by time", Json::array({"23:00", "9:30", "09:05", "0:00"}),
       Json::array({entry("00:00"), entry("09:05"), entry("09:30"), entry("23:00")})},
      {"invalid dropped before dedupe",
       Json::array({"24:00", Json{{"time", "8:00"}, {"enabled", false}}, "08:00"}),
       Json::array({entry("08:00", false)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalize_times(c.raw), c.expected);
  }
}

TEST(MergeDefaults, EmptyObjectAndNonObjectsGiveTheDefaults) {
  for (const Json& in : {Json::object(), Json::array({1}), Json("x"), Json(nullptr)}) {
    SCOPED_TRACE(in.dump());
    Json out = _merge_defaults(in);
    EXPECT_EQ(out, default_config());
    EXPECT_EQ(out.dump(), default_config().dump());
  }
}

TEST(MergeDefaults, DefaultsAreFreshEveryCall) {
  Json a = default_config();
  a["schedule"]["monday"].push_back(entry("08:00"));
  a["extra_off_days"].push_back("2024-09-01");
  Json b = default_config();
  EXPECT_EQ(b["schedule"]["monday"], Json::array());
  EXPECT_EQ(b["extra_off_days"], Json::array());
  Json s = _empty_schedule();
  ASSERT_EQ(s.size(), 7u);
  size_t i = 0;
  for (auto it = s.begin(); it != s.end(); ++it, ++i) {
    EXPECT_EQ(it.key(), DAY_KEYS[i]);
    EXPECT_EQ(it.value(), Json::array());
  }
}

struct MemberCase {
  const char* name;
  const char* key;
  Json in;
  Json out;
};

TEST(MergeDefaults, ScalarMembers) {
  const double inf = std::numeric_limits<double>::infinity();
  const MemberCase cases[] = {
      {"duration below", "duration_seconds", 3, 5},
      {"duration above", "duration_seconds", 500, 120},
      {"duration real cut", "duration_seconds", 12.9, 12},
      {"duration text", "duration_seconds", "15", 15},
      {"duration decimal text fails", "duration_seconds", "12.5", 12},
      {"duration true is 1 then 5", "duration_seconds", true, 5},
      {"duration null", "duration_seconds", nullptr, 12},
      {"duration text abc", "duration_seconds", "abc", 12},
      {"duration infinite", "duration_seconds", inf, 12},
      {"duration huge", "duration_seconds", 1e300, 120},
      {"volume above", "volume", 2, 1.0},
      {"volume below", "volume", -0.5, 0.0},
      {"volume text", "volume", "0.5", 0.5},
      {"volume true", "volume", true, 1.0},
      {"volume null", "volume", nullptr, 0.85},
      {"volume infinite", "volume", inf, 1.0},
      {"volume minus infinite", "volume", -inf, 0.0},
      {"volume NaN is loud", "volume", std::numeric_limits<double>::quiet_NaN(), 1.0},
      {"audio null", "audio_file", nullptr, ""},
      {"audio false", "audio_file", false, ""},
      {"audio zero", "audio_file", 0, ""},
      {"audio empty", "audio_file", "", ""},
      {"audio number", "audio_file", 5, "5"},
      {"audio path kept", "audio_file", "C:\\צלצול.wav", "C:\\צלצול.wav"},
      {"paused text", "paused", "false", true},
      {"paused zero", "paused", 0, false},
      {"autostart null", "autostart", nullptr, false},
      {"lock list", "schedule_locked", Json::array({0}), true},
      {"eula empty list", "eula_accepted", Json::array(), false},
      {"hint number", "tray_hint_shown", 2, true},
      {"skip holidays empty text", "skip_holidays", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json out = _merge_defaults(Json{{c.key, c.in}});
    EXPECT_EQ(out[c.key], c.out);
    EXPECT_EQ(out[c.key].type(), c.out.type());
  }
  // The written form of a clamped volume keeps its fraction.
  EXPECT_EQ(_merge_defaults(Json{{"volume", 2}})["volume"].dump(), "1.0");
  EXPECT_EQ(_merge_defaults(Json{{"volume", -0.0}})["volume"].dump(), "0.0");
}

TEST(MergeDefaults, TextLists) {
  const MemberCase cases[] = {
      {"off days", "extra_off_days",
       Json::array({" 2024-09-01 ", "2024-09-01", "2024-13-45", "1.9.2024", 20240901}),
       Json::array({"2024-09-01", "2024-13-45"})},
      {"off days keep source order", "extra_off_days", Json::array({"2025-01-01", "2024-01-01"}),
       Json::array({"2025-01-01", "2024-01-01"})},
      {"off days string", "extra_off_days", "2024-09-01", Json::array()},
      {"off days object", "extra_off_days", Json{{"a", "2024-09-01"}}, Json::array()},
      {"ignored", "ignored_holidays", Json::array({"", "   ", 5, "פסח|x", " פסח|x ", "b", "5"}),
       Json::array({"5", "פסח|x", "b"})},
      {"ignored not a list", "ignored_holidays", "key", Json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_merge_defaults(Json{{c.key, c.in}})[c.key], c.out);
  }
}

TEST(MergeDefaults, DayTables) {
  Json out = _merge_defaults(Json{{"enabled_days", Json{{"saturday", true}, {"Sunday", false}}}});
  Json all_on = Json::object();
  for (auto d : DAY_KEYS) all_on[std::string(d)] = true;
  EXPECT_EQ(out["enabled_days"], all_on);

  out = _merge_defaults(Json{{"enabled_days", Json{{"monday", nullptr}, {"friday", "no"}}}});
  EXPECT_EQ(out["enabled_days"]["monday"], false);
  EXPECT_EQ(out["enabled_days"]["friday"], true);
  EXPECT_EQ(out["enabled_days"]["saturday"], false);

  EXPECT_EQ(_merge_defaults(Json{{"enabled_days", "all"}})["enabled_days"],
            default_config()["enabled_days"]);

  out = _merge_defaults(Json{{"schedule", Json{{"holiday", Json::array({"08:00"})},
                                               {"tuesday", Json::array({"9:00", "08:00"})},
                                               {"monday", "08:00"}}}});
  Json expected = _empty_schedule();
  expected["tuesday"] = Json::array({entry("08:00"), entry("09:00")});
  EXPECT_EQ(out["schedule"], expected);
  EXPECT_EQ(out["schedule"].dump(), expected.dump());
  EXPECT_EQ(_merge_defaults(Json{{"schedule", Json::array()}})["schedule"], _empty_schedule());
}

TEST(MergeDefaults, UnknownMembersFollowScheduleInSourceOrder) {
  Json src = Json::object();
  src["zeta"] = Json{{"nested", Json::array({1, "x"})}};
  src["schedule"] = Json{{"monday", Json::array({"8:00"})}};
  src["volume"] = 0.5;
  src["alpha"] = nullptr;
  src["audio_file"] = "bell.wav";
  const Json before = src;

  Json out = _merge_defaults(src);
  EXPECT_EQ(src, before);  // the source is not changed
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {"audio_file",
                                             "duration_seconds",
                                             "volume",
                                             "autostart",
                                             "paused",
                                             "skip_holidays",
                                             "extra_off_days",
                                             "ignored_holidays",
                                             "tray_hint_shown",
                                             "eula_accepted",
                                             "schedule_locked",
                                             "enabled_days",
                                             "schedule",
                                             "zeta",
                                             "alpha"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(out["zeta"], before["zeta"]);
  EXPECT_TRUE(out["alpha"].is_null());
  EXPECT_EQ(out["audio_file"], "bell.wav");
}

TEST(MergeDefaults, NormalisingTwiceGivesTheSameRecord) {
  Json messy = Json::object();
  messy["extra"] = "kept";
  messy["schedule"] =
      Json{{"friday", Json::array({"9:00", "8:00", "9:00", Json{{"time", "7:00"}}})},
           {"nope", Json::array()}};
  messy["volume"] = "0.25";
  messy["duration_seconds"] = 999.5;
  messy["ignored_holidays"] = Json::array({" a ", 7, "a"});
  messy["extra_off_days"] = Json::array({"2024-01-02", " 2024-01-01"});
  messy["enabled_days"] = Json{{"sunday", 0}};
  messy["paused"] = "yes";
  messy["audio_file"] = 12;
  Json once = _merge_defaults(messy);
  Json twice = _merge_defaults(once);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(twice.dump(), once.dump());
  EXPECT_EQ(_merge_defaults(default_config()).dump(), default_config().dump());
}

// ---- the store ------------------------------------------------------------------------------

const char* const kDefaultFile = R"({
  "audio_file": "",
  "duration_seconds": 12,
  "volume": 0.85,
  "autostart": true,
  "paused": false,
  "skip_holidays": true,
  "extra_off_days": [],
  "ignored_holidays": [],
  "tray_hint_shown": false,
  "eula_accepted": false,
  "schedule_locked": false,
  "enabled_days": {
    "sunday": true,
    "monday": true,
    "tuesday": true,
    "wednesday": true,
    "thursday": true,
    "friday": true,
    "saturday": false
  },
  "schedule": {
    "sunday": [],
    "monday": [],
    "tuesday": [],
    "wednesday": [],
    "thursday": [],
    "friday": [],
    "saturday": []
  }
})";

class ConfigStore : public testing::Sandbox {
 protected:
  fs::path file() const { return data_dir() / "config.json"; }
  std::string on_disk() const { return read_bytes(file()); }
  // Replaces the file behind the store's back, so a later look shows whether it wrote.
  void mark_file() const { write_bytes(file(), kMark); }
  bool written() const { return on_disk() != kMark; }
  void write_record(const Json& record) const {
    fs::create_directories(data_dir());
    write_json_file(file(), record);
  }
  static constexpr const char* kMark = "not written";
};

TEST_F(ConfigStore, MissingFileGivesTheDefaultsWrittenByteForByte) {
  ASSERT_FALSE(fs::exists(data_dir()));
  Config config;
  EXPECT_EQ(config.path, file());
  EXPECT_EQ(config.data(), default_config());
  EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
  EXPECT_FALSE(fs::exists(config.broken_path()));
  EXPECT_FALSE(fs::exists(data_dir() / "config.tmp"));
}

TEST_F(ConfigStore, CreatesMissingFoldersOfAGivenPath) {
  fs::path p = root / "deep" / "er" / "settings.json";
  Config config(p);
  EXPECT_EQ(read_bytes(p), with_newlines(kDefaultFile));
}

TEST_F(ConfigStore, UnusableFileIsKeptAsBrokenAndReplacedByTheDefaults) {
  const std::pair<const char*, std::string> cases[] = {
      {"invalid JSON", "{\"schedule\": {\"monday\": [\"08:00\",]}}"},
      {"top-level array", "[{\"audio_file\": \"x\"}]"},
      {"top-level text", "\"settings\""},
      {"top-level number", "12"},
      {"top-level null", "null"},
      {"top-level boolean", "true"},
      {"empty file", ""},
      {"not UTF-8", "{\"audio_file\": \"bell\xff.wav\"}"},
      {"BOM before an array", "\xEF\xBB\xBF[]"},
      {"two documents", "{} {}"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write_bytes(file(), bytes);
    write_bytes(file().string() + ".broken", "an older broken copy");
    Config config(file());
    EXPECT_EQ(config.data(), default_config());
    EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
    EXPECT_EQ(read_bytes(config.broken_path()), bytes);
  }
}

TEST_F(ConfigStore, UnreadableFileIsKeptAsideToo) {
  // A folder in the file's place cannot be read as a file on either platform.
  fs::create_directories(file());
  write_bytes(file() / "inside", "x");
  Config config(file());
  EXPECT_EQ(config.data(), default_config());
  EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
  EXPECT_EQ(read_bytes(config.broken_path() / "inside"), "x");
}

TEST_F(ConfigStore, ValidFileIsNormalisedInMemoryButLeftOnDiskUntilTheFirstChange) {
  const std::string original =
      "{\"schedule\": {\"monday\": [\"9:00\", \"08:00\", \"9:00\", 5]},\n"
      " \"mine\": {\"a\": 1}, \"volume\": 3, \"ignored_holidays\": [\"חנוכה\"]}";
  for (const bool bom : {false, true}) {
    SCOPED_TRACE(bom ? "with BOM" : "without BOM");
    const std::string bytes = (bom ? "\xEF\xBB\xBF" : "") + original;
    write_bytes(file(), bytes);
    Config config(file());
    Json d = config.data();
    EXPECT_EQ(d["schedule"]["monday"], Json::array({entry("08:00"), entry("09:00")}));
    EXPECT_EQ(d["volume"], 1.0);
    EXPECT_EQ(d["mine"], (Json{{"a", 1}}));
    EXPECT_EQ(on_disk(), bytes);
    EXPECT_FALSE(fs::exists(config.broken_path()));

    config.set_day_enabled("sunday", false);
    d["enabled_days"]["sunday"] = false;
    EXPECT_EQ(config.data(), d);
    EXPECT_EQ(on_disk(), dump_json_file(d));
    // Hebrew is written as it is, never as escapes.
    EXPECT_NE(on_disk().find("\"חנוכה\""), std::string::npos);
    fs::remove(file());
  }
}

TEST_F(ConfigStore, DefaultPathAndDeepCopies) {
  Config config;
  EXPECT_EQ(config.path, config_path());
  Json d = config.data();
  d["schedule"]["monday"].push_back(entry("08:00"));
  Json s = config.get("schedule");
  s["monday"].push_back(entry("09:00"));
  EXPECT_EQ(config.data(), default_config());

  EXPECT_EQ(config.get("volume"), 0.85);
  EXPECT_EQ(config.get("no such key", "fallback"), "fallback");
  EXPECT_TRUE(config.get("no such key").is_null());
}

// One operation on a store that starts from a known record.
struct OpCase {
  const char* name;
  std::function<std::optional<bool>(Config&)> op;  // no value for operations without a result
  std::optional<bool> result;
  bool writes;
  std::function<void(Json&)> expect;  // turns the record before into the record after
};

Json starting_record() {
  Json r = default_config();
  r["schedule"]["sunday"] = Json::array({entry("07:05"), entry("08:00", false)});
  r["schedule"]["monday"] = Json::array({entry("06:00"), entry("08:00")});
  r["enabled_days"]["monday"] = false;
  r["extra_off_days"] = Json::array({"2023-01-01", "2024-10-01"});
  r["ignored_holidays"] = Json::array({"a|b|c"});
  return r;
}

const std::vector<OpCase>& op_cases() {
  static const std::vector<OpCase> cases = {
      {"add_time trims, pads and sorts", [](Config& c) { return c.add_time("monday", " 7:05 "); },
       true, true,
       [](Json& r) {
         r["schedule"]["monday"] = Json::array({entry("06:00"), entry("07:05"), entry("08:00")});
       }},
      {"add_time disabled", [](Config& c) { return c.add_time("monday", "9:00", false); }, true,
       true, [](Json& r) { r["schedule"]["monday"].push_back(entry("09:00", false)); }},
      {"add_time existing time", [](Config& c) { return c.add_time("monday", "8:00"); }, false,
       false, [](Json&) {}},
      {"add_time bad minute", [](Config& c) { return c.add_time("monday", "7:60"); }, false, false,
       [](Json&) {}},
      {"add_time no value", [](Config& c) { return c.add_time("monday", std::nullopt); }, false,
       false, [](Json&) {}},
      {"add_time under a name that is no day",
       [](Config& c) { return c.add_time("Funday", "10:00"); }, true, true,
       [](Json& r) { r["schedule"]["Funday"] = Json::array({entry("10:00")}); }},
      {"remove_time matches exactly only",
       [](Config& c) { return c.remove_time("sunday", "7:05"); }, true, true, [](Json&) {}},
      {"remove_time", [](Config& c) { return c.remove_time("sunday", "07:05"); }, true, true,
       [](Json& r) { r["schedule"]["sunday"] = Json::array({entry("08:00", false)}); }},
      {"remove_time under an unknown name stores an empty list",
       [](Config& c) { return c.remove_time("nope", "07:05"); }, true, true,
       [](Json& r) { r["schedule"]["nope"] = Json::array(); }},
      {"set_time_enabled",
       [](Config& c) {
         c.set_time_enabled("sunday", "08:00", true);
         return std::nullopt;
       },
       std::nullopt, true, [](Json& r) { r["schedule"]["sunday"][1]["enabled"] = true; }},
      {"set_time_enabled for a missing time still writes",
       [](Config& c) {
         c.set_time_enabled("sunday", "8:00", false);
         c.set_time_enabled("nope", "08:00", false);
         return std::nullopt;
       },
       std::nullopt, true, [](Json&) {}},
      {"set_day_enabled",
       [](Config& c) {
         c.set_day_enabled("saturday", true);
         return std::nullopt;
       },
       std::nullopt, true, [](Json& r) { r["enabled_days"]["saturday"] = true; }},
      {"set_day_enabled under a name that is no day",
       [](Config& c) {
         c.set_day_enabled("Funday", false);
         return std::nullopt;
       },
       std::nullopt, true, [](Json& r) { r["enabled_days"]["Funday"] = false; }},
      {"set_times normalises",
       [](Config& c) {
         c.set_times("tuesday", Json::array({"9:00", "08:00", "9:00", "25:00"}));
         return std::nullopt;
       },
       std::nullopt, true,
       [](Json& r) {
         r["schedule"]["tuesday"] = Json::array({entry("08:00"), entry("09:00")});
       }},
      {"copy_day takes times and flag", [](Config& c) { return c.copy_day("sunday", "saturday"); },
       true, true,
       [](Json& r) {
         r["schedule"]["saturday"] = r["schedule"]["sunday"];
         r["enabled_days"]["saturday"] = true;
       }},
      {"copy_day of a disabled day", [](Config& c) { return c.copy_day("monday", "sunday"); }, true,
       true,
       [](Json& r) {
         r["schedule"]["sunday"] = r["schedule"]["monday"];
         r["enabled_days"]["sunday"] = false;
       }},
      {"copy_day_to_all leaves the flags", [](Config& c) { return c.copy_day_to_all("sunday"); },
       true, true,
       [](Json& r) {
         for (auto d : DAY_KEYS) r["schedule"][std::string(d)] = r["schedule"]["sunday"];
       }},
      {"copy_day from a name with no list is refused",
       [](Config& c) { return c.copy_day("nosuch", "monday"); }, false, false, [](Json&) {}},
      {"copy_day_to_all from a name with no list is refused",
       [](Config& c) { return c.copy_day_to_all("Sunday"); }, false, false, [](Json&) {}},
      {"copy_day from a name that has a list",
       [](Config& c) {
         c.add_time("Funday", "11:00");
         return c.copy_day("Funday", "monday");
       },
       true, true,
       [](Json& r) {
         r["schedule"]["Funday"] = Json::array({entry("11:00")});
         r["schedule"]["monday"] = Json::array({entry("11:00")});
         r["enabled_days"]["monday"] = true;
       }},
      {"add_extra_off_day trims and sorts",
       [](Config& c) { return c.add_extra_off_day(" 2024-09-01 "); }, true, true,
       [](Json& r) {
         r["extra_off_days"] = Json::array({"2023-01-01", "2024-09-01", "2024-10-01"});
       }},
      {"add_extra_off_day without calendar test",
       [](Config& c) { return c.add_extra_off_day("2024-02-30"); }, true, true,
       [](Json& r) {
         r["extra_off_days"] = Json::array({"2023-01-01", "2024-02-30", "2024-10-01"});
       }},
      {"add_extra_off_day again", [](Config& c) { return c.add_extra_off_day("2024-10-01 "); },
       false, false, [](Json&) {}},
      {"add_extra_off_day short form", [](Config& c) { return c.add_extra_off_day("2024-9-1"); },
       false, false, [](Json&) {}},
      {"add_extra_off_day no value", [](Config& c) { return c.add_extra_off_day(std::nullopt); },
       false, false, [](Json&) {}},
      {"remove_extra_off_day does not trim",
       [](Config& c) {
         c.remove_extra_off_day(" 2024-10-01 ");
         return std::nullopt;
       },
       std::nullopt, true, [](Json&) {}},
      {"remove_extra_off_day",
       [](Config& c) {
         c.remove_extra_off_day("2024-10-01");
         return std::nullopt;
       },
       std::nullopt, true, [](Json& r) { r["extra_off_days"] = Json::array({"2023-01-01"}); }},
      {"set_holiday_ignored twice stores once",
       [](Config& c) {
         c.set_holiday_ignored(" פורים|x ", true);
         c.set_holiday_ignored("פורים|x", true);
         return std::nullopt;
       },
       std::nullopt, true, [](Json& r) { r["ignored_holidays"].push_back("פורים|x"); }},
      {"set_holiday_ignored false removes",
       [](Config& c) {
         c.set_holiday_ignored("a|b|c", false);
         return std::nullopt;
       },
       std::nullopt, true, [](Json& r) { r["ignored_holidays"] = Json::array(); }},
      {"set_holiday_ignored blank key writes nothing",
       [](Config& c) {
         c.set_holiday_ignored(" \t", true);
         c.set_holiday_ignored(std::nullopt, false);
         return std::nullopt;
       },
       std::nullopt, false, [](Json&) {}},
      {"save",
       [](Config& c) {
         c.save();
         return std::nullopt;
       },
       std::nullopt, true, [](Json&) {}},
  };
  return cases;
}

TEST_F(ConfigStore, EditingOperations) {
  for (const bool locked : {false, true}) {
    for (const auto& c : op_cases()) {
      SCOPED_TRACE(std::string(c.name) + (locked ? " (locked)" : ""));
      Json start = starting_record();
      start["schedule_locked"] = locked;
      write_record(start);
      Config config(file());
      ASSERT_EQ(config.data(), start);
      mark_file();

      // The timetable lock refuses exactly the operations that change which times a day has.
      const std::string name = c.name;
      const bool refused =
          locked && (name.starts_with("add_time") || name.starts_with("remove_time") ||
                     name.starts_with("copy_day"));
      std::optional<bool> result = c.op(config);
      Json expected = start;
      if (!refused) c.expect(expected);
      EXPECT_EQ(result, refused ? std::optional<bool>(false) : c.result);
      EXPECT_EQ(config.data(), expected);
      EXPECT_EQ(config.data().dump(), expected.dump());
      const bool writes = c.writes && !refused;
      ASSERT_EQ(written(), writes);
      if (writes) {
        EXPECT_EQ(on_disk(), dump_json_file(expected));
      }
    }
  }
}

TEST_F(ConfigStore, UpdateConvertsClampsAndAppendsNewKeys) {
  Config config(file());
  config.update(Json{{"volume", 5},
                     {"duration_seconds", "abc"},
                     {"paused", "yes"},
                     {"new_key", Json{{"x", 1}}},
                     {"audio_file", nullptr}});
  Json expected = default_config();
  expected["volume"] = 1.0;
  expected["paused"] = true;
  expected["new_key"] = Json{{"x", 1}};
  EXPECT_EQ(config.data(), expected);
  EXPECT_EQ(config.data().dump(), expected.dump());
  EXPECT_EQ(on_disk(), dump_json_file(expected));
  EXPECT_NE(on_disk().find(with_newlines("  },\n  \"new_key\": {\n    \"x\": 1\n  }\n}")),
            std::string::npos);
}

TEST_F(ConfigStore, UpdateLaysDayTablesOverTheCurrentValues) {
  Json start = starting_record();
  start["schedule_locked"] = true;  // update works whether or not the timetable is locked
  write_record(start);
  Config config(file());
  config.add_time("Funday", "10:00");  // refused: locked
  config.set_day_enabled("Funday", true);
  config.update(Json{{"schedule", Json{{"monday", Json::array({"12:00", "11:00"})},
                                       {"Funday", Json::array({"10:00"})}}},
                     {"enabled_days", Json{{"friday", false}, {"Funday", true}}},
                     {"extra_off_days", Json::array({" 2025-01-01", "x", "2025-01-01"})},
                     {"ignored_holidays", "not a list"}});
  Json expected = start;
  expected["schedule"]["monday"] = Json::array({entry("11:00"), entry("12:00")});
  expected["enabled_days"]["friday"] = false;
  expected["extra_off_days"] = Json::array({"2025-01-01"});
  expected["ignored_holidays"] = Json::array();
  EXPECT_EQ(config.data(), expected);
  EXPECT_EQ(config.data().dump(), expected.dump());
  EXPECT_EQ(on_disk(), dump_json_file(expected));

  // A table that is no object is ignored, and the other days stay as they are.
  config.update(Json{{"schedule", "none"}, {"enabled_days", Json::array()}});
  EXPECT_EQ(config.data(), expected);
}

TEST_F(ConfigStore, NamesThatAreNoDaysLastUntilTheNextUpdate) {
  Config config(file());
  ASSERT_TRUE(config.add_time("Funday", "10:00"));
  config.set_day_enabled("Funday", true);
  Json on_file = Json::parse(on_disk());
  EXPECT_EQ(on_file["schedule"]["Funday"], Json::array({entry("10:00")}));
  EXPECT_EQ(on_file["enabled_days"]["Funday"], true);

  config.update(Json::object());
  EXPECT_EQ(config.data(), default_config());
  EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
}

TEST_F(ConfigStore, FailedWriteReachesTheCallerAndMemoryKeepsTheChange) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> block;  // run after the store has loaded
    std::function<void(const fs::path& dir)> unblock;
  };
  const Case cases[] = {
      {"temporary name taken by a folder",
       [](const fs::path& dir) { fs::create_directories(dir / "config.tmp" / "keep"); },
       [](const fs::path& dir) {
         // A folder in the temporary file's place is not the store's to remove.
         EXPECT_TRUE(fs::is_directory(dir / "config.tmp" / "keep"));
         fs::remove_all(dir / "config.tmp");
       }},
      {"folder of the file replaced by a file",
       [](const fs::path& dir) {
         fs::rename(dir, dir.string() + ".away");
         write_bytes(dir, "a file where the folder was");
       },
       [](const fs::path& dir) {
         fs::remove(dir);
         fs::rename(dir.string() + ".away", dir);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root / ("case" + std::to_string(n++));
    Config config(fs::path(dir / "config.json"));
    const std::string before = read_bytes(dir / "config.json");
    c.block(dir);
    EXPECT_THROW(config.add_time("monday", "08:00"), std::runtime_error);
    EXPECT_EQ(config.data()["schedule"]["monday"], Json::array({entry("08:00")}));
    c.unblock(dir);
    EXPECT_EQ(read_bytes(dir / "config.json"), before);
    EXPECT_FALSE(fs::exists(dir / "config.tmp"));
    // The next write that succeeds carries every change made so far.
    config.set_day_enabled("saturday", true);
    Json on_file = Json::parse(read_bytes(dir / "config.json"));
    EXPECT_EQ(on_file, config.data());
    EXPECT_EQ(on_file["schedule"]["monday"], Json::array({entry("08:00")}));
  }
}

TEST_F(ConfigStore, ReadOnlyFolderFailureLeavesTheOldFile) {
  fs::path dir = root / "ro";
  Config config(fs::path(dir / "config.json"));
  const std::string before = read_bytes(dir / "config.json");
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  bool can_still_write = false;
  try {
    write_bytes(dir / "probe", "x");
    can_still_write = true;
  } catch (const std::exception&) {
  }
  if (can_still_write) {
    fs::permissions(dir, fs::perms::owner_all);
    GTEST_SKIP() << "this user writes into read-only folders (root, or a platform without "
                    "folder permissions); the blocked-name case covers the failure";
  }
  EXPECT_THROW(config.update(Json{{"paused", true}}), std::runtime_error);
  EXPECT_EQ(config.get("paused"), true);
  EXPECT_EQ(read_bytes(dir / "config.json"), before);
  fs::permissions(dir, fs::perms::owner_all);
}

std::string hhmm(int hour, int minute) {
  auto two = [](int n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  return two(hour) + ":" + two(minute);
}

TEST_F(ConfigStore, ManyThreadsAtOnceLeaveTheFileEqualToTheRecord) {
  Config config(file());
  constexpr int kThreads = 6, kRounds = 20;
  std::atomic<bool> done{false};
  std::atomic<int> broken_views{0};
  // Every copy handed out must be a whole record: each day sorted, no time twice.
  auto well_formed = [](const Json& d) {
    for (auto day : DAY_KEYS) {
      const Json& list = d["schedule"][std::string(day)];
      for (size_t i = 1; i < list.size(); ++i)
        if (!(list[i - 1]["time"].get<std::string>() < list[i]["time"].get<std::string>()))
          return false;
    }
    return true;
  };
  std::thread reader([&] {
    while (!done) {
      if (!well_formed(config.data())) ++broken_views;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string day(DAY_KEYS[t % 2]);  // two days, so threads share lists
      for (int i = 0; i < kRounds; ++i) {
        config.add_time(day, hhmm(t + 1, i), i % 2 == 0);
        if (i % 4 == 3) config.remove_time(day, hhmm(t + 1, i - 1));
        config.set_day_enabled(std::string(DAY_KEYS[2 + t % 5]), i % 2 == 0);
        if (i % 5 == 0) config.update(Json{{"volume", 0.1 * t}});
        config.add_extra_off_day("2024-01-" + std::string(1, static_cast<char>('0' + t)) +
                                 std::to_string(i % 10));
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(broken_views, 0);
  Json d = config.data();
  EXPECT_EQ(Json::parse(on_disk()), d);
  EXPECT_EQ(on_disk(), dump_json_file(d));
  // No change was lost: every thread's own times are there, minus the ones it removed.
  for (int day = 0; day < 2; ++day) {
    std::set<std::string> expected;
    for (int t = day; t < kThreads; t += 2)
      for (int i = 0; i < kRounds; ++i) {
        if (i % 4 == 2) continue;
        expected.insert(hhmm(t + 1, i));
      }
    std::set<std::string> got;
    for (const auto& e : d["schedule"][std::string(DAY_KEYS[day])]) got.insert(e["time"]);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(d["schedule"][std::string(DAY_KEYS[day])].size(), expected.size());
  }
  EXPECT_TRUE(well_formed(d));
  EXPECT_EQ(d["extra_off_days"].size(), static_cast<size_t>(kThreads * 10));
  EXPECT_TRUE(std::is_sorted(d["extra_off_days"].begin(), d["extra_off_days"].end()));
}

}  // namespace
}  // namespace veltano
