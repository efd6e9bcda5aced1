// The settings record's texts and JSON form, its file, and the store's edits and locking.
#include "app/settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <set>
#include <thread>
#include <vector>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {

// Readable failures: gtest would print an enum class as raw bytes.
void PrintTo(EditResult r, std::ostream* os) {
  // The names are indexed by the enumerator's integer value, so this table must stay in the same
  // order and have the same length as EditResult. An enumerator added in the middle of the enum
  // would shift the names after it and make failures print a wrong result.
  const char* names[] = {"done",       "locked",       "invalid",        "duplicate",
                         "no_profile", "no_time",      "name_taken",     "bad_name",
                         "past_date",  "out_of_range", "nothing_to_undo"};
  *os << names[static_cast<int>(r)];
}

namespace {

using testing::read_bytes;
using testing::temporaries_in;
using testing::write_bytes;
namespace fs = std::filesystem;

// Builds an entry straight from numbers, without parsing, so the expected values in the tables
// below do not depend on the text functions under test. Nothing is range checked here: the update
// case in op_cases uses entry(25, 0) on purpose.
TimeEntry entry(int hour, int minute, bool enabled = true) { return {{hour, minute}, enabled}; }
// The time is passed as text and must be given already padded when it stands for written output: a
// record's 7:05 comes out as "07:05".
Json entry_json(const char* time, bool enabled = true) {
  return Json{{"time", time}, {"enabled", enabled}};
}

// The record in its file form, members in file order.
std::string file_form(const Settings& s) { return dump_json_file(Json(s)); }
// Reading is also where a record is normalised: clamping, trimming, sorting and dropping repeats
// all happen in this conversion. That is why most JSON tests below go through it, even when they
// look at the written form.
Settings read_record(const Json& j) { return j.get<Settings>(); }

// Platform line ends in an expected file text written with "\n".
std::string with_newlines(std::string text) {
  // Swaps each '\n' for NEWLINE, so one expected text serves each platform. The text must hold
  // plain "\n" ends: with a two-character NEWLINE, a text that had been converted before would
  // gain extra characters on a second pass.
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out.append(NEWLINE);
    else
      out.push_back(c);
  }
  return out;
}

// The expected bytes of a default record. The comparison is by text, so member order, two-space
// indent, the fraction of 0.85 and the missing line end after the last brace all count. Saturday
// is the one day switched off. A new member with a default that is written has to be added here at
// its written place.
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
  },
  "profiles": [],
  "date_overrides": {},
  "keep_awake": true
})";

// ---- day keys and texts ---------------------------------------------------------------------

TEST(DayKeys, IndicesFollowTheWeekFromSunday) {
  // Position in the week is the contract: 0 is Sunday and 6 is Saturday. The tests below rely on
  // it when they write day(1) for Monday or day(5) for Friday.
  const char* const expected[] = {"sunday",   "monday", "tuesday", "wednesday",
                                  "thursday", "friday", "saturday"};
  for (int i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(DAY_KEYS[i], expected[i]);
    EXPECT_EQ(day_index(expected[i]), i);
  }
  // Near misses of real keys. The lookup neither folds case nor trims nor accepts a shortened
  // name, so "Sunday" and "sunday " give no index at all instead of 0.
  for (const char* name : {"Sunday", "", "sun", "sunday ", "holiday"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(day_index(name), std::nullopt);
  }
}

TEST(TimeTexts, PatternParseAndText) {
  // The two functions answer different questions, so each text carries two expectations. " 7:05 "
  // fails the shape test because of its blanks but still parses, since parsing trims first.
  // "24:00" is the reverse: it has the right shape, yet parsing refuses the hour.
  struct Case {
    const char* text;
    bool pattern;                       // is_time_text: shape only, no blanks, no range test
    std::optional<const char*> parsed;  // time_text of parse_time's answer
  };
  const Case cases[] = {
      {" 7:05 ", false, "07:05"},
      {"\t7:05\n", false, "07:05"},
      {"\v\f\r7:05", false, "07:05"},
      {"7:05", true, "07:05"},
      {"0:00", true, "00:00"},
      {"23:59", true, "23:59"},
      {"08:00", true, "08:00"},
      {"24:00", true, std::nullopt},
      {"12:60", true, std::nullopt},
      {"99:99", true, std::nullopt},
      {"7:5", false, std::nullopt},
      {"007:05", false, std::nullopt},
      {"7.05", false, std::nullopt},
      {"7:05:00", false, std::nullopt},
      {":05", false, std::nullopt},
      {"7 :05", false, std::nullopt},
      {"-1:05", false, std::nullopt},
      {"\xd9\xa7:05", false, std::nullopt},  // an Arabic-Indic seven is not a digit here
      {"７:05", false, std::nullopt},        // nor is a full-width one
      {"\u00a07:05", false, std::nullopt},   // a no-break space is no ASCII blank
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_time_text(c.text), c.pattern);
    const auto time = parse_time(c.text);
    // An assertion, not an expectation, because the lines below dereference both optionals. If one
    // side had a value and the other none, going on would read an empty optional.
    ASSERT_EQ(time.has_value(), c.parsed.has_value());
    if (time) {
      // Writing pads the hour to two digits, so "7:05" comes back as "07:05". Both spellings
      // therefore end up as one text, which the exact matching of remove_time and set_time_enabled
      // later depends on.
      EXPECT_EQ(time_text(*time), *c.parsed);
    }
  }
  // Checks the fields themselves. The table compares through time_text and so could miss a mistake
  // that parsing and writing make in the same way.
  EXPECT_EQ(parse_time("7:05"), (TimeOfDay{7, 5}));
  EXPECT_EQ(parse_time("23:59"), (TimeOfDay{23, 59}));
}

TEST(DateText, Table) {
  // The test is for the shape of four, two and two ASCII digits joined by hyphens, not for the
  // calendar: "2024-13-45" and "0000-00-00" fit. Blanks are not trimmed here, so a caller that
  // accepts " 2024-09-01 " has to trim before asking.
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
    EXPECT_EQ(is_date_text(text), fits);
  }
}

// ---- the JSON form --------------------------------------------------------------------------

TEST(TimesFromJson, ElementsAndTheirEnabledMember) {
  // The raw value may be of any JSON type. A value that is no array gives an empty list, and an
  // element that cannot be read is dropped without spoiling its neighbours.
  struct Case {
    const char* name;
    Json raw;
    std::vector<TimeEntry> expected;
  };
  // The first case traced: "08:00" is kept switched on, {"time": "8:00", "enabled": false} is the
  // same minute and so is dropped with its switch, 07:45 has no switch and counts as on, and 5 and
  // null are no times. Sorting then puts 07:45 first. In the last case "24:00" goes before repeats
  // are looked for, so the switched-off 8:00 is the first valid one and wins.
  const Case cases[] = {
      {"first of equal times wins",
       Json::array({"08:00", Json{{"time", "8:00"}, {"enabled", false}}, Json{{"time", "07:45"}}, 5,
                    nullptr}),
       {entry(7, 45), entry(8, 0)}},
      {"not an array", Json{{"time", "08:00"}}, {}},
      {"a text", "08:00", {}},
      {"null", nullptr, {}},
      {"enabled null is false",
       Json::array({Json{{"time", "9:00"}, {"enabled", nullptr}}}),
       {entry(9, 0, false)}},
      {"enabled text false is true",
       Json::array({Json{{"time", "9:00"}, {"enabled", "false"}}}),
       {entry(9, 0)}},
      {"enabled zero is false",
       Json::array({Json{{"time", "9:00"}, {"enabled", 0}}}),
       {entry(9, 0, false)}},
      {"time that is no text", Json::array({Json{{"time", 900}}, Json{{"time", true}}}), {}},
      {"object without time", Json::array({Json{{"enabled", true}}}), {}},
      {"booleans and arrays dropped",
       Json::array({true, Json::array({"08:00"}), "8:00"}),
       {entry(8, 0)}},
      {"sorted by time",
       Json::array({"23:00", "9:30", "09:05", "0:00"}),
       {entry(0, 0), entry(9, 5), entry(9, 30), entry(23, 0)}},
      {"invalid dropped before dedupe",
       Json::array({"24:00", Json{{"time", "8:00"}, {"enabled", false}}, "08:00"}),
       {entry(8, 0, false)}},
  };
  // The lists are compared as a whole, so the order of the entries and their switches count as
  // well as the times.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(times_from_json(c.raw), c.expected);
  }
  // Writing gives the object form with both members and a padded time, even for entries that were
  // read from a bare text such as "8:00".
  EXPECT_EQ(Json(entry(7, 5, false)), entry_json("07:05", false));
}

// What reading passes over in the timetables is told; what a later version may add, and what
// reads as before (a repeated time, a switch of the wrong type), is not.
TEST(UnreadEntries, WhatReadingLeavesOutOfTheTimetables) {
  // The expected texts have two parts: the path from the top of the document, with list positions
  // counted from 0, and the offending value in its JSON form. The path ends in .time when the
  // entry is an object whose time is at fault, and at the entry itself when that is no object or
  // has no time.
  struct Case {
    const char* name;
    const char* document;
    std::vector<std::string> english;  // each listed entry, in file order
  };
  // The first half are values that must be told, the second half values that must not. The fourth
  // line of the out-of-range case matters: "7:5" is told beside "24:00" and "7:60", so a wrong
  // shape and a wrong range are treated alike. A key that is no day is told even when its list is
  // empty.
  const Case cases[] = {
      {"a time as a number",
       R"({"schedule": {"sunday": [{"time": 745}, "08:00"]}})",
       {"schedule.sunday[0].time 745"}},
      {"a time with AM",
       R"({"schedule": {"sunday": ["7:45 AM"]}})",
       {"schedule.sunday[0] \"7:45 AM\""}},
      {"a time with pm in an entry",
       R"({"schedule": {"monday": [{"time": "7:45pm", "enabled": true}]}})",
       {"schedule.monday[0].time \"7:45pm\""}},
      {"a day as a text", R"({"schedule": {"sunday": "07:45"}})", {"schedule.sunday \"07:45\""}},
      {"a day as null", R"({"schedule": {"friday": null}})", {"schedule.friday null"}},
      {"the week as a list", R"({"schedule": ["07:45"]})", {"schedule [\"07:45\"]"}},
      {"the week as null", R"({"schedule": null})", {"schedule null"}},
      {"a key that is no day",
       R"({"schedule": {"Sunday": ["08:00"], "monday": []}})",
       {"schedule.Sunday [\"08:00\"]"}},
      {"a key of Hebrew letters, in ASCII",
       R"({"schedule": {"ראשון": []}})",
       {"schedule.\"\\u05e8\\u05d0\\u05e9\\u05d5\\u05df\" []"}},
      {"hours and minutes out of range",
       R"({"schedule": {"sunday": ["24:00", "7:60", "7:5"]}})",
       {"schedule.sunday[0] \"24:00\"", "schedule.sunday[1] \"7:60\"",
        "schedule.sunday[2] \"7:5\""}},
      {"an entry that is no time at all",
       R"({"schedule": {"sunday": [5, null, true, [], {}]}})",
       {"schedule.sunday[0] 5", "schedule.sunday[1] null", "schedule.sunday[2] true",
        "schedule.sunday[3] []", "schedule.sunday[4] {}"}},
      {"special timetables",
       R"({"profiles": [{"id": "p1", "name": "קצר", "times": ["8.00"]},
           {"id": "p2", "times": "08:00"}, "p3"]})",
       {"profiles[0].times[0] \"8.00\"", "profiles[1].times \"08:00\"", "profiles[2] \"p3\""}},
      {"the special timetables as an object",
       R"({"profiles": {"p1": []}})",
       {"profiles {\"p1\":[]}"}},
      // Read as before, and so told nothing.
      {"good times, blanks around included",
       R"({"schedule": {"sunday": ["7:05", " 08:10 ", {"time": "9:00", "enabled": "no"}]}})",
       {}},
      {"a time given twice", R"({"schedule": {"sunday": ["08:00", {"time": "8:00"}]}})", {}},
      {"members of a later version",
       R"({"schedule": {"sunday": [{"time": "08:00", "ring_twice": true}]}, "zeta": [745]})",
       {}},
      {"days left out and an empty week", R"({"schedule": {}, "profiles": []})", {}},
      {"switches of any type", R"({"enabled_days": {"Sunday": "x", "monday": 745}})", {}},
      {"a profile without times", R"({"profiles": [{"id": "p1", "name": "x"}]})", {}},
      {"no object", R"(["07:45"])", {}},
  };
  // Each document is parsed and examined as it stands in the file, before any reading into a
  // record, because reading would already have dropped what is to be told.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UnreadEntries unread = unread_entries(Json::parse(c.document));
    std::vector<std::string> english;
    for (const UnreadEntry& e : unread.listed) english.push_back(e.english);
    EXPECT_EQ(english, c.english);
    // The count may equal the length of the list here because no case comes near
    // MAX_UNREAD_LISTED. The next test covers the case where the two part ways.
    EXPECT_EQ(unread.count, c.english.size());
  }

  // The program's own file form never holds one, whatever the record.
  Settings full = read_record(Json::parse(R"({"schedule": {"sunday": ["7:05", "23:59"]},
      "profiles": [{"id": "p1", "name": "יום קצר", "times": [{"time": "8:00", "label": "א"}]}]})"));
  // Normalised output has nothing left to tell: "7:05" and "8:00" were read and are written again
  // as padded times. If the writer ever produced a form the reader skips, this would show it.
  EXPECT_EQ(unread_entries(Json(full)).count, 0u);
  EXPECT_EQ(unread_entries(Json(Settings{})).count, 0u);
}

TEST(UnreadEntries, NamedInThePagesLanguageAndBounded) {
  // Five entries cannot be read: two on Sunday, the text in place of Monday's list, the key
  // "Funday" and the "8" in the profile. The member "extra" holds "7:45" as well, but it lies
  // outside the timetables and is not counted.
  const Json doc = Json::parse(R"({"schedule": {"sunday": [{"time": 745}, "7:45 AM"],
      "monday": "08:00", "Funday": []}, "profiles": [{"name": "יום קצר", "times": ["8"]}],
      "extra": ["7:45"]})");
  const UnreadEntries unread = unread_entries(doc);
  // In the page's form a day key becomes the day's name in that language and a profile is called
  // by its own name. A key that is no day has no translation and appears as it was written. Texts
  // lose their quotes here, unlike in the English form.
  EXPECT_EQ(unread_entries_text(Language::he, unread),
            "ראשון 745, ראשון 7:45 AM, שני 08:00, Funday [], יום קצר 8");
  // The Arabic text wraps each value in U+2066 and U+2069, the left-to-right isolate and its end,
  // so digits and Latin letters keep their order inside a right-to-left sentence. The separator is
  // the Arabic comma.
  EXPECT_EQ(unread_entries_text(Language::ar, unread),
            "الأحد \u2066745\u2069، الأحد \u20667:45 AM\u2069، الاثنين \u206608:00\u2069، Funday "
            "\u2066[]\u2069، יום קצר \u20668\u2069");
  // The English form keeps full paths and JSON quoting, so an entry can be found in the file:
  // schedule.sunday[1] is the second element of Sunday's list.
  EXPECT_EQ(unread_entries_english(unread),
            "5 timetable entries cannot be read: schedule.sunday[0].time 745, "
            "schedule.sunday[1] \"7:45 AM\", schedule.monday \"08:00\", schedule.Funday [], "
            "profiles[0].times[0] \"8\"");

  // A list of any length is walked once; the page names the first few, a long text is cut and
  // a control character is no line break in a sentence.
  Json many = Json::array();
  // Plain numbers are no times, so all 5000 elements are unreadable. Each carries its own position
  // as its value, which lets the checks below tell which elements were listed.
  for (int i = 0; i < 5000; ++i) many.push_back(i);
  // A text of 105 characters with a line break inside, to meet both the cut and the cleaning of
  // control characters at once.
  many[0] = std::string("7:45\n") + std::string(100, 'x');
  const UnreadEntries long_list = unread_entries(Json{{"schedule", {{"tuesday", many}}}});
  EXPECT_EQ(long_list.count, 5000u);
  // An assertion, since the next lines index the list. The count goes on to 5000 while the list
  // stops at its limit, so memory and message length stay bounded whatever the file holds.
  ASSERT_EQ(long_list.listed.size(), MAX_UNREAD_LISTED);
  // The line break has become a blank, and 30 characters are left before the ellipsis: the five of
  // "7:45 " and 25 of the hundred x.
  EXPECT_EQ(long_list.listed[0].text, "7:45 " + std::string(25, 'x') + "\u2026");
  EXPECT_LE(long_list.listed[0].english.size(), 100u);
  const std::string text = unread_entries_text(Language::he, long_list);
  // Ten entries are named, numbers 0 to 9, so the last one shown is 9 and 5000 - 10 = 4990 are
  // left for the closing words.
  EXPECT_TRUE(text.ends_with("שלישי 9 ועוד 4990")) << text;
  EXPECT_TRUE(unread_entries_english(long_list).ends_with(" and 4990 more"));
}

TEST(SettingsJson, EmptyObjectAndNonObjectsGiveTheDefaults) {
  // A value that is not an object is read as if it had no members, and reading does not throw.
  // Turning such a file away is the store's task, tested further down; the record's own reader
  // stays lenient.
  for (const Json& in : {Json::object(), Json::array({1}), Json("x"), Json(nullptr), Json(3)}) {
    SCOPED_TRACE(in.dump());
    EXPECT_EQ(file_form(read_record(in)), with_newlines(kDefaultFile));
  }
  EXPECT_EQ(file_form(Settings{}), with_newlines(kDefaultFile));
}

// One member read on its own: in is the raw value in the file and out the value expected once the
// record has been read and written again. The members not named take their defaults.
struct MemberCase {
  const char* name;
  const char* key;
  Json in;
  Json out;
};

TEST(SettingsJson, ScalarMembers) {
  const double inf = std::numeric_limits<double>::infinity();
  // Duration and volume treat odd numbers differently. Duration is cut to a whole number and held
  // to 5..120, so true becomes 1 and then 5, but an infinite value falls back to the default 12.
  // Volume is held to 0.0..1.0, infinities included, and NaN ends at 1.0. Switches follow the
  // truth of the value: the text "false" is not empty and so means true, while 0, null, "" and []
  // mean false.
  const MemberCase cases[] = {
      {"duration below", "duration_seconds", 3, 5},
      {"duration above", "duration_seconds", 500, 120},
      {"duration at the bounds", "duration_seconds", 120, 120},
      {"duration real cut", "duration_seconds", 12.9, 12},
      {"duration text", "duration_seconds", "15", 15},
      {"duration decimal text fails", "duration_seconds", "12.5", 12},
      {"duration true is 1 then 5", "duration_seconds", true, 5},
      {"duration null", "duration_seconds", nullptr, 12},
      {"duration text abc", "duration_seconds", "abc", 12},
      {"duration infinite", "duration_seconds", inf, 12},
      {"duration huge", "duration_seconds", 1e300, 120},
      {"duration very negative", "duration_seconds", -1e300, 5},
      {"volume above", "volume", 2, 1.0},
      {"volume below", "volume", -0.5, 0.0},
      {"volume text", "volume", "0.5", 0.5},
      {"volume true", "volume", true, 1.0},
      {"volume null", "volume", nullptr, 0.85},
      {"volume word", "volume", "loud", 0.85},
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
      {"keep awake off", "keep_awake", false, false},
      {"keep awake null", "keep_awake", nullptr, false},
      {"keep awake text", "keep_awake", "no", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json out = Json(read_record(Json{{c.key, c.in}}));
    EXPECT_EQ(out[c.key], c.out);
    // Numbers of different kinds can compare equal, so the type is checked too: a duration has to
    // stay an integer and a volume a real number, or the file would show 1 where 1.0 is expected.
    EXPECT_EQ(out[c.key].type(), c.out.type());
  }
  // The written form of a clamped volume keeps its fraction; a negative zero is written as 0.0.
  EXPECT_EQ(Json(read_record(Json{{"volume", 2}}))["volume"].dump(), "1.0");
  // Checked on the written text because -0.0 == 0.0 holds for floating-point numbers; a comparison
  // of values would not notice a minus sign reaching the file.
  EXPECT_EQ(Json(read_record(Json{{"volume", -0.0}}))["volume"].dump(), "0.0");
}

// Who may change the service's bells: kept as a trimmed name or SID, written last and only when
// set, so every file without it reads and writes as before.
TEST(SettingsJson, OperatorsAreWrittenLastAndOnlyWhenSet) {
  // Unlike audio_file, where the number 5 becomes "5", a value that is no text gives an empty name
  // here. A name over MAX_OPERATORS_CHARS is dropped whole, not cut, since a shortened name could
  // be that of another group.
  const struct {
    const char* name;
    Json in;
    std::string out;
  } cases[] = {
      {"a group's name", " Bell staff ", "Bell staff"},
      {"a SID", "S-1-5-21-1-2-3-1104", "S-1-5-21-1-2-3-1104"},
      {"a number", 7, ""},
      {"too long to be a group", std::string(MAX_OPERATORS_CHARS + 1, 'a'), ""},
      {"null", nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A second member is read along with it, so that the place of operators is checked against a
    // record that holds more than the defaults.
    const Settings s = read_record(Json{{"operators", c.in}, {"office_id", "abc"}});
    EXPECT_EQ(s.operators, c.out);
    const Json written = Json(s);
    // An empty name must leave the member out altogether; writing it as "" would change the bytes
    // of files that never had it.
    EXPECT_EQ(written.contains("operators"), !c.out.empty());
    if (!c.out.empty()) {
      EXPECT_EQ(std::prev(written.end()).key(), "operators");
    }
  }
}

TEST(SettingsJson, TextLists) {
  // Traced for the off days: " 2024-09-01 " is trimmed, the next one is then a repeat,
  // "2024-13-45" passes because only the shape is tested, and the last two do not have that shape.
  // For the ignored keys, blank ones go and the number 5 turns into "5", which makes the later "5"
  // a repeat. What is left stays in source order; reading does not sort these lists.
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
    EXPECT_EQ(Json(read_record(Json{{c.key, c.in}}))[c.key], c.out);
  }
}

TEST(SettingsJson, DayTables) {
  // Stray day names are dropped; a day's switch follows the truth of its value.
  Settings s = read_record(Json{{"enabled_days", Json{{"saturday", true}, {"Sunday", false}}}});
  // Saturday was switched on by the file, while "Sunday" with a capital is no day key, so its
  // false is lost and Sunday keeps its default. Hence all seven are on.
  for (int d = 0; d < 7; ++d) EXPECT_TRUE(s.day(d).enabled) << DAY_KEYS[d];

  // null counts as false, but the text "no" is not empty and counts as true: the words in a text
  // are not interpreted.
  s = read_record(Json{{"enabled_days", Json{{"monday", nullptr}, {"friday", "no"}}}});
  EXPECT_FALSE(s.day(1).enabled);
  EXPECT_TRUE(s.day(5).enabled);
  EXPECT_FALSE(s.day(6).enabled) << "a missing day keeps its default";

  // A table of the wrong type is passed over as a whole, which leaves the default switches,
  // Saturday off included.
  EXPECT_EQ(Json(read_record(Json{{"enabled_days", "all"}}))["enabled_days"],
            Json(Settings{})["enabled_days"]);

  // Three things at once: "holiday" is no day and is dropped, Tuesday's times come back sorted,
  // and Monday's bare text is no list and gives no times, although "08:00" alone would be a good
  // time inside one.
  s = read_record(Json{{"schedule", Json{{"holiday", Json::array({"08:00"})},
                                         {"tuesday", Json::array({"9:00", "08:00"})},
                                         {"monday", "08:00"}}}});
  for (int d = 0; d < 7; ++d) {
    SCOPED_TRACE(DAY_KEYS[d]);
    const std::vector<TimeEntry> expected =
        d == 2 ? std::vector{entry(8, 0), entry(9, 0)} : std::vector<TimeEntry>{};
    EXPECT_EQ(s.day(d).times, expected);
  }
  EXPECT_EQ(Json(read_record(Json{{"schedule", Json::array()}}))["schedule"],
            Json(Settings{})["schedule"]);

  // Both tables fill the same days: neither order in the file loses the other's values.
  for (const bool schedule_first : {false, true}) {
    SCOPED_TRACE(schedule_first ? "schedule first" : "enabled_days first");
    // Both values are the opposite of the defaults, Sunday on and Saturday off. If reading the
    // schedule put a fresh day in place of the one already filled, the switch would fall back to
    // its default and the checks below would fail.
    const Json days = Json{{"sunday", false}, {"saturday", true}};
    const Json times = Json{{"sunday", Json::array({"7:05"})}, {"saturday", Json::array({"9:00"})}};
    Json file = Json::object();
    if (schedule_first) file["schedule"] = times;
    file["enabled_days"] = days;
    if (!schedule_first) file["schedule"] = times;
    s = read_record(file);
    EXPECT_FALSE(s.day(0).enabled);
    EXPECT_TRUE(s.day(6).enabled);
    EXPECT_EQ(s.day(0).times, std::vector{entry(7, 5)});
    EXPECT_EQ(s.day(6).times, std::vector{entry(9, 0)});
    // Monday is named in neither table, so it must come through with its default.
    EXPECT_TRUE(s.day(1).enabled);
  }
}

TEST(SettingsJson, UnknownMembersFollowScheduleInSourceOrder) {
  // The unknown members are put before, between and after known ones, and "zeta" before "alpha",
  // so that neither sorting by name nor copying the source's layout would give the expected order.
  Json src = Json::object();
  src["zeta"] = Json{{"nested", Json::array({1, "x"})}};
  src["schedule"] = Json{{"monday", Json::array({"8:00"})}};
  src["volume"] = 0.5;
  // A null is a value to be kept, not a sign that the member is missing.
  src["alpha"] = nullptr;
  src["audio_file"] = "bell.wav";

  const Settings s = read_record(src);
  // Known members must not appear here as well, or they would be written twice. The comparison
  // covers zeta and alpha with their values, the nested object untouched.
  EXPECT_EQ(s.unknown, (Json{{"zeta", src["zeta"]}, {"alpha", nullptr}}));
  EXPECT_EQ(s.audio_file, "bell.wav");
  const Json out = Json(s);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  // The unknown members go between "schedule" and "profiles", not at the end. This order is what
  // the file's bytes depend on, so a new known member has to be placed with care: at any other
  // spot it would move members in files that already exist.
  const std::vector<std::string> expected = {"audio_file",      "duration_seconds",
                                             "volume",          "autostart",
                                             "paused",          "skip_holidays",
                                             "extra_off_days",  "ignored_holidays",
                                             "tray_hint_shown", "eula_accepted",
                                             "schedule_locked", "enabled_days",
                                             "schedule",        "zeta",
                                             "alpha",           "profiles",
                                             "date_overrides",  "keep_awake"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(out["zeta"], src["zeta"]);
  EXPECT_TRUE(out["alpha"].is_null());
}

TEST(SettingsJson, KeepAwakeComesAfterEveryMemberThatWasThereBefore) {
  // A file of the version before, whose day off has a name: everything stays where it was.
  Json src = Json::object();
  // The names of days off refer to dates in this list, so the date is given in both members.
  src["extra_off_days"] = Json::array({"2024-09-02"});
  src["zeta"] = 1;
  src["profiles"] = Json::array();
  src["date_overrides"] = Json::object();
  // Absent from the default file, this member is written when it holds something. It comes after
  // date_overrides in the output, not beside zeta, so it is treated as a known member.
  src["extra_off_day_names"] = Json{{"2024-09-02", "טיול"}};
  const Settings s = read_record(src);
  EXPECT_TRUE(s.keep_awake);
  const Json out = Json(s);
  std::vector<std::string> tail;  // the members after the timetable
  bool after = false;
  // The flag is set after the push, so "schedule" itself is not collected and the tail begins with
  // the member that follows it.
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (after) tail.push_back(it.key());
    after = after || it.key() == "schedule";
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"zeta", "profiles", "date_overrides",
                                            "extra_off_day_names", "keep_awake"}));
  EXPECT_FALSE(read_record(Json{{"keep_awake", false}}).keep_awake);
  // A known member that is read must also be taken out of the unknown ones; otherwise the next
  // write would carry keep_awake twice.
  EXPECT_TRUE(read_record(Json{{"keep_awake", false}}).unknown.empty());
}

TEST(SettingsJson, ReadingTheWrittenFormGivesTheSameRecord) {
  // Almost each member needs repair: Friday's times become 07:00, 08:00 and 09:00, the duration
  // 999.5 becomes 120, the text "0.25" a number, the ignored keys "a" and "7", and the audio file
  // the text "12".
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
  const std::string once = file_form(read_record(messy));
  // One reading must be enough. If a second one still changed something, loading and saving an
  // untouched record would alter the file.
  EXPECT_EQ(file_form(read_record(Json::parse(once))), once);
}

// ---- profiles and long lists ----------------------------------------------------------------

std::string times_text(const std::string& part, size_t n) {
  // Repeats a text n times. The count is in copies, not bytes: 38 Hebrew letters made this way
  // take 76 bytes, which is what the tests of cutting by characters need.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

// The profiles get a name and nothing else, so ids and times are left to the reader to fill in.
Json profiles_named(const std::vector<std::string>& names) {
  Json list = Json::array();
  for (const auto& n : names) list.push_back(Json{{"name", n}});
  return Json{{"profiles", list}};
}

std::vector<std::string> names_of(const Settings& s) {
  std::vector<std::string> out;
  for (const Profile& p : s.profiles) out.push_back(p.name);
  return out;
}

// A repeated name is numbered " 2", " 3", ... with its base shortened to make room, so the
// repair always ends within the length limit (appending and cutting back gave the same name).
TEST(ProfilesJson, RepeatedNamesAreNumberedWithinTheLengthLimit) {
  // The limit is 40 characters, and these lengths sit around it. A number takes its digits and one
  // blank, so " 2" leaves room for 38 characters of the base and " 10" for 37.
  const std::string x38 = times_text("x", 38), x39 = x38 + "x", x40 = x39 + "x";
  const std::string shin38 = times_text("ש", 38), shin40 = shin38 + "שש";
  struct Case {
    const char* name;
    std::vector<std::string> in, out;
  };
  // With three names of 40 x, the first stays, the second is cut to 38 and given " 2", and the
  // third finds that name taken and gets " 3". A name is cut to 40 before it is compared, so two
  // names of 41 that differ in the last character do clash. From the tenth repeat on, the number
  // has two digits and the base loses one more character, hence substr(1).
  const Case cases[] = {
      {"short", {"a", "a", "a"}, {"a", "a 2", "a 3"}},
      {"the numbered name is already there", {"a", "a 2", "a"}, {"a", "a 2", "a 3"}},
      {"39 characters", {x39, x39}, {x39, x38 + " 2"}},
      {"40 characters", {x40, x40, x40}, {x40, x38 + " 2", x38 + " 3"}},
      {"41 characters, the same once cut", {x40 + "a", x40 + "b"}, {x40, x38 + " 2"}},
      {"39 shared, the 40th differs", {x39 + "a", x39 + "b"}, {x39 + "a", x39 + "b"}},
      {"the shortened name is taken too", {x40, x38 + " 2", x40}, {x40, x38 + " 2", x38 + " 3"}},
      {"the cut ends in a blank", {x38 + " yz", x38 + " yz"}, {x38 + " y", x38 + " 2"}},
      {"two digits shorten one more",
       {x40, x40, x40, x40, x40, x40, x40, x40, x40, x40, x40},
       {x40, x38 + " 2", x38 + " 3", x38 + " 4", x38 + " 5", x38 + " 6", x38 + " 7", x38 + " 8",
        x38 + " 9", x38.substr(1) + " 10", x38.substr(1) + " 11"}},
      // Cut by characters: each Hebrew letter is two bytes and none is split.
      {"Hebrew letters", {shin40, shin40 + "ש"}, {shin40, shin38 + " 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Settings once = read_record(profiles_named(c.in));
    EXPECT_EQ(names_of(once), c.out);
    // A numbered name must stand when it is read again. Without this, names could change with each
    // load and save.
    EXPECT_EQ(Json(read_record(Json(once))), Json(once)) << "normalising again changes the record";
  }
}

TEST(ProfilesJson, HundredsOfOneNameAndMadeUpNamesStayValid) {
  const std::string day = "יום קצר";
  // Five hundred equal names and no ids, so the reader has to make up 500 distinct values of both
  // kinds.
  const Settings many = read_record(profiles_named(std::vector<std::string>(500, day)));
  ASSERT_EQ(many.profiles.size(), 500u);
  std::set<std::string> names, ids;
  for (const Profile& p : many.profiles) {
    names.insert(p.name);
    ids.insert(p.id);
  }
  EXPECT_EQ(names.size(), 500u);
  EXPECT_EQ(ids.size(), 500u);
  // The first keeps the plain name, so the one at index i gets the number i + 1, up to " 500" at
  // index 499. The base has 7 characters, so nothing needs shortening here.
  EXPECT_EQ(many.profiles[1].name, day + " 2");
  EXPECT_EQ(many.profiles[499].name, day + " 500");
  EXPECT_EQ(Json(read_record(Json(many))), Json(many));

  // A profile without a name is named after its id, and a long id still gives a clean name.
  const std::string long_id = times_text("מ", 60);
  const Settings unnamed = read_record(
      Json{{"profiles", Json::array({Json{{"id", long_id}}, Json{{"id", long_id + "x"}}})}});
  ASSERT_EQ(unnamed.profiles.size(), 2u);
  for (const Profile& p : unnamed.profiles) {
    // A cut made by bytes could end in the middle of a two-byte letter and leave text that is no
    // UTF-8.
    EXPECT_TRUE(is_valid_utf8(p.name));
    EXPECT_LE(char_count(p.name), MAX_NAME_CHARS);
  }
  EXPECT_NE(unnamed.profiles[0].name, unnamed.profiles[1].name);
  EXPECT_EQ(Json(read_record(Json(unnamed))), Json(unnamed));
}

// Lists of any length are cleaned in one pass: first occurrences in source order, as always.
TEST(SettingsJson, LongListsKeepFirstOccurrencesInOrder) {
  // Each key occurs twice: the second 100000 repeat the first. A search through the list for each
  // element would take far too long at this size.
  const size_t n = 200000, distinct = n / 2;
  Json keys = Json::array(), days = Json::array(), times = Json::array();
  for (size_t i = 0; i < n; ++i) {
    // 7 shares no factor with 100000, so the first half runs through all the keys once in a
    // scrambled order, beginning with key99993. The blanks around each make trimming part of the
    // work.
    keys.push_back(" key" + std::to_string((distinct - 1 - i % distinct) * 7 % distinct) + " ");
    char date[16];
    // 13 shares no factor with 10000, so all years from 0000 to 9999 occur, in the order 0000,
    // 0013, 0026. That is neither sorted nor reversed, and so shows that source order is kept.
    std::snprintf(date, sizeof date, "%04zu-01-01", (i * 13) % 10000);
    days.push_back(date);
    times.push_back(time_text({static_cast<int>(i % 24), static_cast<int>(i * 7 % 60)}));
  }
  Json profiles = Json::array(), overrides = Json::object();
  for (int i = 1; i <= 5000; ++i) profiles.push_back(Json{{"id", "p" + std::to_string(i)}});
  // Kept to a few thousand dates: the test's own building of a JSON object is no hash table.
  for (size_t i = 0; i < 4000; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04zu-02-02", i % 2000);
    // i and i + 2000 give the same date, and assigning the second replaces the first. The ids run
    // over the odd numbers from p1 to p5999, so some lie past the 5000 profiles that exist.
    overrides[date] = "p" + std::to_string(i * 2 % 6000 + 1);
  }
  const Settings s = read_record(Json{{"ignored_holidays", keys},
                                      {"extra_off_days", days},
                                      {"schedule", Json{{"monday", times}}},
                                      {"profiles", profiles},
                                      {"date_overrides", overrides}});

  // An assertion, as the loop below reads the list by index.
  ASSERT_EQ(s.ignored_holidays.size(), distinct);
  for (size_t i = 0; i < distinct; ++i)
    ASSERT_EQ(s.ignored_holidays[i], "key" + std::to_string((distinct - 1 - i) * 7 % distinct));
  // The years repeat after 10000 steps, so that many distinct dates remain of the 200000.
  ASSERT_EQ(s.extra_off_days.size(), 10000u);
  EXPECT_EQ(s.extra_off_days[0], "0000-01-01");
  EXPECT_EQ(s.extra_off_days[1], "0013-01-01");
  // Times come sorted and unique: i % 24 and 7i % 60 meet every pair within lcm(24, 60) steps.
  const auto& monday = s.day(1).times;
  // Hour and minute both depend on i modulo 12, so of the 1440 pairs only one in twelve occurs: 24
  // * 60 / 12 = 120 different times.
  EXPECT_EQ(monday.size(), 24u * 60 / 12);
  EXPECT_TRUE(
      std::is_sorted(monday.begin(), monday.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.time < b.time; }));
  ASSERT_EQ(s.profiles.size(), 5000u);
  // Each date is named twice; the later value wins, and ids past p5000 name no profile.
  size_t kept = 0;
  // Works out the surviving id anew from the second assignment. For i = 0 it is 4001 and kept; for
  // i = 500 it is 5001, which names no profile, so the date must be gone. That holds for i from
  // 500 to 999, leaving 1500 of the 2000 dates.
  for (size_t i = 0; i < 2000; ++i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04zu-02-02", i);
    size_t id = (i + 2000) * 2 % 6000 + 1;
    auto it = s.date_overrides.find(date);
    // An override that points to a profile that does not exist is removed when the record is read,
    // so a date found in the map can be followed to its profile.
    if (id > 5000) {
      EXPECT_EQ(it, s.date_overrides.end()) << date;
    } else {
      ASSERT_NE(it, s.date_overrides.end()) << date;
      EXPECT_EQ(it->second, "p" + std::to_string(id));
      ++kept;
    }
  }
  EXPECT_EQ(s.date_overrides.size(), kept);
}

// ---- the store ------------------------------------------------------------------------------

class Store : public testing::Sandbox {
 protected:
  // The store's default place inside the sandbox's own data folder, which keeps these tests off
  // the user's real settings. The first store test checks that it is the same as config_path().
  fs::path file() const { return data_dir() / "config.json"; }
  std::string on_disk() const { return read_bytes(file()); }
  // Replaces the file behind the store's back, so a later look shows whether it wrote.
  void mark_file() const { write_bytes(file(), kMark); }
  // Relies on a store reading its file when it is made and not again: the mark is put there after
  // loading, and no record's file form can equal it, so any write at all shows.
  bool written() const { return on_disk() != kMark; }
  void write_record(const Settings& record) const {
    // The sandbox starts without a data folder, so it has to be made before a record can be put
    // there.
    fs::create_directories(data_dir());
    // Writes through the same JSON form as the store, so the file is already normalised if the
    // record is, and can be compared with file_form.
    write_json_file(file(), Json(record));
  }
  static constexpr const char* kMark = "not written";
};

TEST_F(Store, MissingFileGivesTheDefaultsWrittenByteForByte) {
  // Makes sure the test starts from nothing: the store has to create the folder as well as the
  // file.
  ASSERT_FALSE(fs::exists(data_dir()));
  SettingsStore store;
  EXPECT_EQ(store.path, file());
  EXPECT_EQ(store.path, config_path());
  EXPECT_EQ(file_form(store.settings()), with_newlines(kDefaultFile));
  EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
  // A missing file is an ordinary first start, not damage, so nothing is set aside.
  EXPECT_FALSE(fs::exists(store.broken_path()));
  // A finished write must leave none of its temporary files in the folder.
  EXPECT_TRUE(temporaries_in(data_dir()).empty());
}

TEST_F(Store, CreatesMissingFoldersOfAGivenPath) {
  fs::path p = root / "deep" / "er" / "settings.json";
  SettingsStore store(p);
  EXPECT_EQ(read_bytes(p), with_newlines(kDefaultFile));
  // An empty path means that no file was set aside during loading.
  EXPECT_TRUE(store.broken_path().empty());
  // The suffix is added to the whole file name, giving settings.json.last-good and not
  // settings.last-good. The copy is there from the first write on, next to the file.
  EXPECT_EQ(store.last_good_path(), root / "deep" / "er" / "settings.json.last-good");
  EXPECT_EQ(read_bytes(store.last_good_path()), with_newlines(kDefaultFile));
}

TEST_F(Store, UnusableFileIsKeptAsBrokenAndReplacedByTheDefaults) {
  // Damage of two kinds: bytes that are no JSON or no UTF-8, and good JSON whose top level is not
  // an object. The latter would read as the defaults without complaint, so the store has to refuse
  // it itself or the content would be lost at the next save. A trailing comma and a second
  // document after the first count as invalid too.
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
    // The plain ".broken" name is already taken, so the store has to find another one for the new
    // copy. Copies from earlier rounds stay in the folder as well.
    SettingsStore store(file());
    EXPECT_EQ(file_form(store.settings()), with_newlines(kDefaultFile));
    EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
    // The copy is compared byte for byte, since it is what the user has left for a repair by hand.
    EXPECT_EQ(read_bytes(store.broken_path()), bytes);
    // An earlier damaged file is never written over.
    EXPECT_EQ(read_bytes(file().string() + ".broken"), "an older broken copy");
  }
}

TEST_F(Store, UnreadableFileIsKeptAsideToo) {
  // A folder in the file's place cannot be read as a file on either platform.
  fs::create_directories(file());
  // Something inside the folder shows whether it is moved as it stands or emptied on the way.
  write_bytes(file() / "inside", "x");
  SettingsStore store(file());
  EXPECT_EQ(file_form(store.settings()), with_newlines(kDefaultFile));
  EXPECT_EQ(on_disk(), with_newlines(kDefaultFile));
  // The folder was set aside whole with its content, which frees the name for a proper file.
  EXPECT_EQ(read_bytes(store.broken_path() / "inside"), "x");
}

TEST_F(Store, ValidFileIsNormalisedInMemoryButLeftOnDiskUntilTheFirstChange) {
  // This file is usable but not normalised: Monday is unsorted with a repeat and a number, the
  // volume is above 1 and there is an unknown member. Such a file must not be treated as broken.
  const std::string original =
      "{\"schedule\": {\"monday\": [\"9:00\", \"08:00\", \"9:00\", 5]},\n"
      " \"mine\": {\"a\": 1}, \"volume\": 3, \"ignored_holidays\": [\"חנוכה\"]}";
  for (const bool bom : {false, true}) {
    SCOPED_TRACE(bom ? "with BOM" : "without BOM");
    const std::string bytes = (bom ? "\xEF\xBB\xBF" : "") + original;
    write_bytes(file(), bytes);
    SettingsStore store(file());
    // A copy taken before the change. It serves further down as the expected record once the same
    // edit is made to it.
    Settings s = store.settings();
    EXPECT_EQ(s.day(1).times, (std::vector{entry(8, 0), entry(9, 0)}));
    EXPECT_EQ(s.volume, 1.0);
    EXPECT_EQ(s.unknown, (Json{{"mine", Json{{"a", 1}}}}));
    // Loading must not write, so the user's own spacing, order and BOM are still there byte for
    // byte.
    EXPECT_EQ(on_disk(), bytes);
    EXPECT_FALSE(fs::exists(store.broken_path()));

    store.set_day_enabled(0, false);
    s.day(0).enabled = false;
    EXPECT_EQ(file_form(store.settings()), file_form(s));
    // The first change writes the whole normalised record, so the other repairs reach the disk
    // along with it and a BOM is gone.
    EXPECT_EQ(on_disk(), file_form(s));
    // Hebrew is written as it is, never as escapes.
    EXPECT_NE(on_disk().find("\"חנוכה\""), std::string::npos);
    fs::remove(file());
  }
}

// One operation on a store that starts from a known record.
struct OpCase {
  const char* name;
  bool times_edit;  // changes which times a day has: the timetable lock refuses it
  std::function<std::optional<EditResult>(SettingsStore&)> op;  // none: no answer to give
  // Empty for operations that return nothing; no_answer gives the same empty value, so both kinds
  // go through one comparison.
  std::optional<EditResult> result;
  // Whether the file is touched, which is not the same as whether the record changes: several
  // cases expect a write of an unchanged record.
  bool writes;
  std::function<void(Settings&)> expect;  // turns the record before into the record after
};

Settings starting_record() {
  // The record has to be normalised already, with sorted times and dates, because the test asserts
  // that loading gives it back unchanged. It holds a switched-off time, a switched-off day and a
  // gap between two dates, so that copying, switching and sorting have something to show.
  Settings r;
  r.day(0).times = {entry(7, 5), entry(8, 0, false)};
  r.day(1).times = {entry(6, 0), entry(8, 0)};
  r.day(1).enabled = false;
  r.extra_off_days = {"2023-01-01", "2024-10-01"};
  r.ignored_holidays = {"a|b|c"};
  return r;
}

template <class F>
std::function<std::optional<EditResult>(SettingsStore&)> no_answer(F f) {
  // Lets operations without a result fit OpCase::op by running them and answering with an empty
  // optional. The callable is captured by copy, so the wrapper may outlive the temporary it was
  // made from.
  return [f](SettingsStore& s) -> std::optional<EditResult> {
    f(s);
    return std::nullopt;
  };
}

const std::vector<OpCase>& op_cases() {
  using R = EditResult;
  // For cases that leave the record as it was. It is copied into each std::function, so the static
  // table does not refer to this local after the function has returned.
  const auto same = [](Settings&) {};
  // Built once on the first call and shared after that. The operations take the store as an
  // argument and keep no state, so they can run again for the locked round.
  static const std::vector<OpCase> cases = {
      {"add_time trims, pads and sorts", true,
       [](SettingsStore& s) { return s.add_time(1, " 7:05 "); }, R::done, true,
       [](Settings& r) {
         // " 7:05 " is trimmed and padded and lands between 06:00 and 08:00, not at the end.
         r.day(1).times = {entry(6, 0), entry(7, 5), entry(8, 0)};
       }},
      {"add_time disabled", true, [](SettingsStore& s) { return s.add_time(1, "9:00", false); },
       R::done, true, [](Settings& r) { r.day(1).times.push_back(entry(9, 0, false)); }},
      {"add_time existing time", true, [](SettingsStore& s) { return s.add_time(1, "8:00"); },
       R::duplicate, false, same},
      {"add_time existing time switched off", true,
       [](SettingsStore& s) { return s.add_time(0, "08:00"); }, R::duplicate, false, same},
      {"add_time bad minute", true, [](SettingsStore& s) { return s.add_time(1, "7:60"); },
       R::out_of_range, false, same},
      {"add_time empty text", true, [](SettingsStore& s) { return s.add_time(1, ""); }, R::invalid,
       false, same},
      {"remove_time matches exactly only", true,
       [](SettingsStore& s) { return s.remove_time(0, "7:05"); }, R::done, true, same},
      {"remove_time", true, [](SettingsStore& s) { return s.remove_time(0, "07:05"); }, R::done,
       true, [](Settings& r) { r.day(0).times = {entry(8, 0, false)}; }},
      {"remove_time of a day without times", true,
       [](SettingsStore& s) { return s.remove_time(3, "07:05"); }, R::done, true, same},
      {"set_time_enabled", false,
       no_answer([](SettingsStore& s) { s.set_time_enabled(0, "08:00", true); }), std::nullopt,
       true, [](Settings& r) { r.day(0).times[1].enabled = true; }},
      {"set_time_enabled for a missing time still writes", false, no_answer([](SettingsStore& s) {
         // Neither call finds its target: "8:00" is not the stored spelling "08:00", and Thursday
         // has no times. The record stays the same, but the file is still written.
         s.set_time_enabled(0, "8:00", false);
         s.set_time_enabled(4, "08:00", false);
       }),
       std::nullopt, true, same},
      {"set_day_enabled", false, no_answer([](SettingsStore& s) { s.set_day_enabled(6, true); }),
       std::nullopt, true, [](Settings& r) { r.day(6).enabled = true; }},
      {"copy_day takes times and switch", true, [](SettingsStore& s) { return s.copy_day(0, 6); },
       R::done, true, [](Settings& r) { r.day(6) = r.day(0); }},
      {"copy_day of a switched-off day", true, [](SettingsStore& s) { return s.copy_day(1, 0); },
       R::done, true,
       [](Settings& r) {
         // The switch is copied together with the times, so Sunday is off afterwards like Monday.
         r.day(0).times = r.day(1).times;
         r.day(0).enabled = false;
       }},
      {"copy_day onto itself writes nothing", true,
       [](SettingsStore& s) { return s.copy_day(1, 1); }, R::done, false, same},
      {"copy_day_to_all leaves the switches", true,
       [](SettingsStore& s) { return s.copy_day_to_all(0); }, R::done, true,
       [](Settings& r) {
         // Only the times are copied, so Monday stays off although it now has Sunday's times.
         for (auto& day : r.week) day.times = r.day(0).times;
       }},
      {"add_extra_off_day trims and sorts", false,
       [](SettingsStore& s) { return s.add_extra_off_day(" 2024-09-01 "); }, R::done, true,
       [](Settings& r) {
         r.extra_off_days = {"2023-01-01", "2024-09-01", "2024-10-01"};
       }},
      {"add_extra_off_day without calendar test", false,
       [](SettingsStore& s) { return s.add_extra_off_day("2024-02-30"); }, R::done, true,
       [](Settings& r) {
         // 30 February has the shape of a date and is accepted. Dates are ordered as texts, which
         // for this form is also the order of time.
         r.extra_off_days = {"2023-01-01", "2024-02-30", "2024-10-01"};
       }},
      {"add_extra_off_day again", false,
       [](SettingsStore& s) { return s.add_extra_off_day("2024-10-01 "); }, R::duplicate, false,
       same},
      {"add_extra_off_day short form", false,
       [](SettingsStore& s) { return s.add_extra_off_day("2024-9-1"); }, R::invalid, false, same},
      {"add_extra_off_day empty text", false,
       [](SettingsStore& s) { return s.add_extra_off_day(" "); }, R::invalid, false, same},
      {"remove_extra_off_day does not trim", false,
       no_answer([](SettingsStore& s) { s.remove_extra_off_day(" 2024-10-01 "); }), std::nullopt,
       true, same},
      {"remove_extra_off_day", false,
       no_answer([](SettingsStore& s) { s.remove_extra_off_day("2024-10-01"); }), std::nullopt,
       true, [](Settings& r) { r.extra_off_days = {"2023-01-01"}; }},
      {"set_holiday_ignored twice stores once", false, no_answer([](SettingsStore& s) {
         // The first key is trimmed before it is stored, so the second call finds it there and
         // adds nothing.
         s.set_holiday_ignored(" פורים|x ", true);
         s.set_holiday_ignored("פורים|x", true);
       }),
       std::nullopt, true, [](Settings& r) { r.ignored_holidays.push_back("פורים|x"); }},
      {"set_holiday_ignored false removes", false,
       no_answer([](SettingsStore& s) { s.set_holiday_ignored("a|b|c", false); }), std::nullopt,
       true, [](Settings& r) { r.ignored_holidays.clear(); }},
      {"set_holiday_ignored blank key writes nothing", false, no_answer([](SettingsStore& s) {
         // A key that is empty once trimmed is ignored before anything is saved, whichever way the
         // switch is to go.
         s.set_holiday_ignored(" \t", true);
         s.set_holiday_ignored("", false);
       }),
       std::nullopt, false, same},
      {"update normalises what it is given", false, no_answer([](SettingsStore& s) {
         // The function given to update may leave the record in any state; the same repairs as on
         // reading follow before it is stored. Of the four times, 25:00 is out of range and the
         // second 09:00 is a repeat, so its switched-off state is lost.
         s.update([](Settings& r) {
           r.day(2).times = {entry(9, 0), entry(8, 0), entry(9, 0, false), entry(25, 0)};
           r.extra_off_days = {" 2025-01-01", "x", "2025-01-01"};
           r.ignored_holidays = {"", " k "};
           r.duration_seconds = 500;
           r.volume = -3;
         });
       }),
       std::nullopt, true,
       [](Settings& r) {
         r.day(2).times = {entry(8, 0), entry(9, 0)};
         r.extra_off_days = {"2025-01-01"};
         r.ignored_holidays = {"k"};
         r.duration_seconds = 120;
         r.volume = 0.0;
       }},
      {"save", false, no_answer([](SettingsStore& s) { s.save(); }), std::nullopt, true, same},
  };
  return cases;
}

TEST_F(Store, EditingOperations) {
  // Each case runs with and without the timetable lock. Operations not marked as times_edit must
  // behave the same in both rounds; update is one of them, although its case sets Tuesday's times.
  for (const bool locked : {false, true}) {
    for (const auto& c : op_cases()) {
      SCOPED_TRACE(std::string(c.name) + (locked ? " (locked)" : ""));
      Settings start = starting_record();
      start.schedule_locked = locked;
      write_record(start);
      SettingsStore store(file());
      // Ensures that the comparison below starts from the known record. If loading changed
      // anything, a difference found later could not be put down to the operation.
      ASSERT_EQ(file_form(store.settings()), file_form(start));
      // Placed after the store has loaded; put before, the mark itself would be read as a broken
      // file.
      mark_file();

      const bool refused = locked && c.times_edit;
      const std::optional<EditResult> result = c.op(store);
      Settings expected = start;
      if (!refused) c.expect(expected);
      // The lock is tested ahead of the arguments: under it add_time answers locked even for
      // "7:60" or an empty text, and so does copying a day onto itself.
      EXPECT_EQ(result, refused ? std::optional(EditResult::locked) : c.result);
      EXPECT_EQ(file_form(store.settings()), file_form(expected));
      const bool writes = c.writes && !refused;
      // An assertion, because comparing the file's text makes sense only if it was or was not
      // written as planned.
      ASSERT_EQ(written(), writes);
      if (writes) {
        EXPECT_EQ(on_disk(), file_form(expected));
      }
    }
  }
}

TEST_F(Store, UpdateKeepsAndAddsUnknownMembersAfterTheKnownOnes) {
  write_bytes(file(), R"({"mine": [1], "volume": 0.5})");
  SettingsStore store(file());
  store.update([](Settings& s) {
    // Unknown members can be edited through update too. The new one is put behind those that came
    // from the file.
    s.unknown["new_key"] = Json{{"x", 1}};
    s.paused = true;
  });
  const Settings s = store.settings();
  EXPECT_EQ(s.unknown, (Json{{"mine", Json::array({1})}, {"new_key", Json{{"x", 1}}}}));
  EXPECT_TRUE(s.paused);
  EXPECT_EQ(s.volume, 0.5);
  EXPECT_EQ(on_disk(), file_form(s));
  // Looks for one unbroken stretch of the file, from the end of the schedule to the last brace.
  // That pins the place of both unknown members as well as their indent and commas.
  EXPECT_NE(on_disk().find(with_newlines(
                "  },\n  \"mine\": [\n    1\n  ],\n  \"new_key\": {\n    \"x\": 1\n  },\n  "
                "\"profiles\": [],\n  \"date_overrides\": {},\n  \"keep_awake\": true\n}")),
            std::string::npos);
}

TEST_F(Store, FailedWriteReachesTheCallerAndLeavesMemoryAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> block;  // run after the store has loaded
    std::function<void(const fs::path& dir)> unblock;
  };
  const Case cases[] = {
      {"the file's place taken by a folder",
       [](const fs::path& dir) {
         // The real file is moved away and a folder that is not empty takes its name, so that a
         // finished temporary file cannot be renamed over it.
         fs::rename(dir / "config.json", dir / "away");
         fs::create_directories(dir / "config.json" / "keep");
       },
       [](const fs::path& dir) {
         // A folder in the file's place is not the store's to remove.
         EXPECT_TRUE(fs::is_directory(dir / "config.json" / "keep"));
         fs::remove_all(dir / "config.json");
         fs::rename(dir / "away", dir / "config.json");
       }},
      {"folder of the file replaced by a file",
       [](const fs::path& dir) {
         // With the folder moved away and a plain file in its place, the write fails earlier:
         // there is nowhere to put a temporary file.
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
    // A folder of its own for each case, so what one case moves about cannot affect the next.
    const fs::path dir = root / ("case" + std::to_string(n++));
    // Making the store creates the folder and the default file while nothing is blocked yet, so
    // the failure below belongs to the edit alone.
    SettingsStore store(fs::path(dir / "config.json"));
    const std::string before = read_bytes(dir / "config.json");
    c.block(dir);
    EXPECT_THROW(store.add_time(1, "08:00"), SettingsNotSaved);
    // The edit is undone in memory when it cannot be saved. Otherwise the program would go on with
    // a time that is gone after a restart.
    EXPECT_TRUE(store.settings().day(1).times.empty());
    EXPECT_TRUE(store.save_failure().has_value());
    c.unblock(dir);
    // Read after unblocking, when the original file is back in its place: the failed write must
    // not have reached it.
    EXPECT_EQ(read_bytes(dir / "config.json"), before);
    EXPECT_TRUE(temporaries_in(dir).empty());
    // The next write that succeeds carries its own change only, and ends the failure.
    store.set_day_enabled(6, true);
    const std::string after = read_bytes(dir / "config.json");
    EXPECT_EQ(after, file_form(store.settings()));
    // The 08:00 that failed earlier must not slip into the file with the later change of
    // Saturday's switch.
    EXPECT_TRUE(read_record(Json::parse(after)).day(1).times.empty());
    EXPECT_TRUE(read_record(Json::parse(after)).day(6).enabled);
    EXPECT_FALSE(store.save_failure().has_value());
  }
}

TEST_F(Store, ReadOnlyFolderFailureLeavesTheOldFile) {
  fs::path dir = root / "ro";
  SettingsStore store(fs::path(dir / "config.json"));
  const std::string before = read_bytes(dir / "config.json");
  // Without the owner's write permission no new file can be made in the folder, while the existing
  // one can still be read.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  bool can_still_write = false;
  // Tries whether the permissions have any effect for this user. A test of the platform or the
  // user name would be less certain than an attempt to write.
  try {
    write_bytes(dir / "probe", "x");
    can_still_write = true;
  } catch (const std::exception&) {
  }
  if (can_still_write) {
    // The permissions are given back before skipping, so that the sandbox can be cleaned up. The
    // end of the test does the same.
    fs::permissions(dir, fs::perms::owner_all);
    GTEST_SKIP() << "this user writes into read-only folders (root, or a platform without "
                    "folder permissions); the blocked-name case covers the failure";
  }
  EXPECT_THROW(store.update([](Settings& s) { s.paused = true; }), SettingsNotSaved);
  EXPECT_FALSE(store.settings().paused);
  EXPECT_EQ(read_bytes(dir / "config.json"), before);
  fs::permissions(dir, fs::perms::owner_all);
}

// The padded text of a time, the form in which remove_time finds an entry.
std::string hhmm(int hour, int minute) { return time_text({hour, minute}); }

TEST_F(Store, ManyThreadsAtOnceLeaveTheFileEqualToTheRecord) {
  SettingsStore store(file());
  // Thread numbers are used as a single digit and as hours below, so the count has to stay below
  // 10.
  constexpr int kThreads = 6, kRounds = 20;
  std::atomic<bool> done{false};
  // Counted by the reader thread and checked after it has been joined, which keeps the gtest
  // checks in the main thread.
  std::atomic<int> broken_views{0};
  // Every copy handed out must be a whole record: each day sorted, no time twice.
  auto well_formed = [](const Settings& s) {
    // Strictly rising times rule out a wrong order and a repeat in one comparison.
    for (const auto& day : s.week)
      for (size_t i = 1; i < day.times.size(); ++i)
        if (!(day.times[i - 1].time < day.times[i].time)) return false;
    return true;
  };
  std::thread reader([&] {
    // Takes copies for as long as the writers run. The flag is set after they have all been
    // joined, so the reading spans the whole of their work.
    while (!done) {
      if (!well_formed(store.settings())) ++broken_views;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const int day = t % 2;  // two days, so threads share lists
      for (int i = 0; i < kRounds; ++i) {
        // Each thread has an hour to itself, t + 1, so threads share a day's list without ever
        // adding the same time.
        store.add_time(day, hhmm(t + 1, i), i % 2 == 0);
        // In rounds 3, 7, 11, 15 and 19 the thread takes back the time of the round before, so
        // minutes 2, 6, 10, 14 and 18 disappear.
        if (i % 4 == 3) store.remove_time(day, hhmm(t + 1, i - 1));
        store.set_day_enabled(2 + t % 5, i % 2 == 0);
        if (i % 5 == 0) store.update([t](Settings& s) { s.volume = 0.1 * t; });
        // The day part is the thread's digit followed by i % 10, for example "2024-01-37" for
        // thread 3. Many of these are no real dates, but the shape is enough. Rounds 10 to 19
        // repeat the dates of the first ten and are refused as duplicates.
        store.add_extra_off_day("2024-01-" + std::string(1, static_cast<char>('0' + t)) +
                                std::to_string(i % 10));
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();

  EXPECT_EQ(broken_views, 0);
  const Settings s = store.settings();
  // The last write must hold the final record. If saving were not in step with changing the
  // record, an older state could reach the disk last.
  EXPECT_EQ(on_disk(), file_form(s));
  // No change was lost: every thread's own times are there, minus the ones it removed.
  for (int day = 0; day < 2; ++day) {
    std::set<std::string> expected;
    for (int t = day; t < kThreads; t += 2)
      for (int i = 0; i < kRounds; ++i) {
        // These are the minutes removed again in the following round. Each thread is left with 15
        // of its 20, and each day with 45 from three threads.
        if (i % 4 == 2) continue;
        expected.insert(hhmm(t + 1, i));
      }
    std::set<std::string> got;
    for (const auto& e : s.day(day).times) got.insert(time_text(e.time));
    EXPECT_EQ(got, expected);
    // The set above would hide a time stored twice, so the length of the list is checked as well.
    EXPECT_EQ(s.day(day).times.size(), expected.size());
  }
  EXPECT_TRUE(well_formed(s));
  // Six threads with ten different dates each: 60 in all, with the second ten rounds adding none.
  EXPECT_EQ(s.extra_off_days.size(), static_cast<size_t>(kThreads * 10));
  EXPECT_TRUE(std::is_sorted(s.extra_off_days.begin(), s.extra_off_days.end()));
}

}  // namespace
}  // namespace veltano
