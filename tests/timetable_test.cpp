// Day keys, enabled times, spans in words and the next bell, on fixed wall-clock moments.
#include "app/bells/timetable.h"

#include <gtest/gtest.h>

#include <map>

#include "app/settings/settings.h"
#include "app/base/unicode.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

// 2024-09-01 is a Sunday.
constexpr Date kSunday = 2024y / September / 1;

LocalTime at(Date d, int h, int m, int s = 0, long long us = 0) {
  return at_time(d, h, m) + seconds(s) + microseconds(us);
}

Date plus_days(Date d, int n) { return Date{local_days{d} + days{n}}; }

// Days off by date text; a date in `extra_off_days` is off too, and a date whose key is in
// `ignored_keys` is not, as with the real store. Counts its calls.
class FakeDaysOff : public DayOffTest {
 public:
  struct Entry {
    std::optional<std::string> name;
    std::string key;
  };
  std::map<std::string, Entry> off;
  mutable int calls = 0;

  void add(Date d, std::optional<std::string> name) {
    off[date_text(d)] = {std::move(name), date_text(d) + "|key"};
  }

  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra,
      const std::vector<std::string>& ignored) const override {
    ++calls;
    const std::string text = date_text(date);
    if (std::find(extra.begin(), extra.end(), text) != extra.end())
      return {true, std::string("יום חופש")};
    auto it = off.find(text);
    if (it == off.end()) return {false, std::nullopt};
    if (std::find(ignored.begin(), ignored.end(), it->second.key) != ignored.end())
      return {false, std::nullopt};
    return {true, it->second.name};
  }
};

Json entry(const char* time, bool enabled = true) {
  return Json{{"time", time}, {"enabled", enabled}};
}

// A record in the form the store keeps: every day with 08:00 and 08:45, Saturday off.
Json record() {
  Json days = Json::object();
  Json schedule = Json::object();
  for (auto d : DAY_KEYS) {
    days[std::string(d)] = d != "saturday";
    schedule[std::string(d)] = Json::array({entry("08:00"), entry("08:45")});
  }
  return Json{{"audio_file", ""},
              {"duration_seconds", 12},
              {"volume", 0.85},
              {"paused", false},
              {"skip_holidays", true},
              {"extra_off_days", Json::array()},
              {"ignored_holidays", Json::array()},
              {"enabled_days", days},
              {"schedule", schedule}};
}

TEST(WeekdayKey, EveryDayOfAWeekWhateverTheTime) {
  const char* expected[] = {"sunday",   "monday", "tuesday", "wednesday",
                            "thursday", "friday", "saturday"};
  for (int i = 0; i < 7; ++i) {
    for (LocalTime t : {at(plus_days(kSunday, i), 0, 0), at(plus_days(kSunday, i), 12, 30, 15),
                        at(plus_days(kSunday, i), 23, 59, 59, 999999)}) {
      SCOPED_TRACE(date_text(plus_days(kSunday, i)));
      EXPECT_EQ(weekday_key(t), expected[i]);
    }
  }
}

TEST(EnabledTimes, ReadsEnabledEntriesInListOrder) {
  struct Case {
    const char* name;
    Json data;
    std::vector<std::string> expected;
  };
  const Json mixed =
      Json::array({Json{{"time", "07:45"}},  // no `enabled`: counts as enabled
                   entry("08:00", false), Json{{"time", "09:00"}, {"enabled", nullptr}},
                   Json{{"time", "10:00"}, {"enabled", "false"}},  // a true text
                   entry("11:00"), Json{{"time", "06:00"}, {"enabled", 1}}});
  const Case cases[] = {
      {"no schedule", Json::object(), {}},
      {"schedule without the day", Json{{"schedule", Json{{"monday", mixed}}}}, {}},
      {"day is not a list", Json{{"schedule", Json{{"sunday", "08:00"}}}}, {}},
      {"mixed entries keep list order",
       Json{{"schedule", Json{{"sunday", mixed}}}},
       {"07:45", "10:00", "11:00", "06:00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enabled_times(c.data, "sunday"), c.expected);
  }
}

TEST(FormatDelta, Boundaries) {
  const LocalTime now = at(kSunday, 10, 0, 0, 250000);
  struct Case {
    const char* name;
    microseconds span;
    const char* expected;
  };
  const Case cases[] = {
      {"equal", 0us, "עכשיו"},
      {"past", -hours(3), "עכשיו"},
      {"half a second back", -500000us, "עכשיו"},
      {"under a second", 999999us, "עכשיו"},
      {"one second", 1s, "בעוד 1 שניות"},
      {"59.9 seconds", 59900000us, "בעוד 59 שניות"},
      {"60 seconds", 60s, "בעוד 1 דקות"},
      {"an hour less a second", 3599s, "בעוד 59 דקות"},
      {"one hour", 1h, "בעוד 1 שעות"},
      {"an hour and a minute", 61min, "בעוד 1 שעות ו-1 דקות"},
      {"47 hours 59 minutes", 47h + 59min, "בעוד 47 שעות ו-59 דקות"},
      {"47:59:59.9", 47h + 59min + 59900000us, "בעוד 47 שעות ו-59 דקות"},
      {"48 hours", 48h, "בעוד 2 ימים"},
      {"71 hours 59 minutes", 71h + 59min, "בעוד 2 ימים"},
      {"72 hours", 72h, "בעוד 3 ימים"},
      {"ten thousand days", hours(24 * 10000), "בעוד 10000 ימים"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_delta(now + c.span, now), c.expected);
  }
}

class NextBell : public testing::Sandbox {
 protected:
  void add_builtin_bell() {
    testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
  }
  FakeDaysOff days_off;
};

TEST_F(NextBell, PauseAndMissingSound) {
  Json data = record();
  data["paused"] = true;
  EXPECT_EQ(next_bell(data, days_off, at(kSunday, 7, 0)).kind, "paused")
      << "pause wins over a missing sound";

  data["paused"] = false;
  EXPECT_EQ(next_bell(data, days_off, at(kSunday, 7, 0)).kind, "no_audio");

  // A configured file that is gone is still a sound to the query: only an empty resolution is
  // "no_audio".
  data["audio_file"] = path_to_utf8(root / "gone.mp3");
  EXPECT_EQ(next_bell(data, days_off, at(kSunday, 7, 0)).kind, "bell");

  data["audio_file"] = "";
  add_builtin_bell();
  EXPECT_EQ(next_bell(data, days_off, at(kSunday, 7, 0)).kind, "bell");
}

TEST_F(NextBell, FindsTheEarliestLaterBell) {
  add_builtin_bell();
  struct Case {
    const char* name;
    LocalTime now;
    LocalTime when;
    const char* day;
    const char* label;
    const char* time;
  };
  const Date monday = plus_days(kSunday, 1);
  const Date friday = plus_days(kSunday, 5);
  const Case cases[] = {
      {"a second before 08:00", at(kSunday, 7, 59, 59), at(kSunday, 8, 0), "sunday", "ראשון",
       "08:00"},
      {"last microsecond before 08:00", at(kSunday, 7, 59, 59, 999999), at(kSunday, 8, 0), "sunday",
       "ראשון", "08:00"},
      {"08:00 exactly is passed over", at(kSunday, 8, 0), at(kSunday, 8, 45), "sunday", "ראשון",
       "08:45"},
      {"half a second into 08:00", at(kSunday, 8, 0, 0, 500000), at(kSunday, 8, 45), "sunday",
       "ראשון", "08:45"},
      {"after the last bell of the day", at(kSunday, 9, 0), at(monday, 8, 0), "monday", "שני",
       "08:00"},
      {"friday evening skips the disabled saturday", at(friday, 20, 0),
       at(plus_days(friday, 2), 8, 0), "sunday", "ראשון", "08:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NextBellInfo info = next_bell(record(), days_off, c.now);
    ASSERT_EQ(info.kind, "bell");
    EXPECT_EQ(info.when, c.when);
    EXPECT_EQ(info.day, c.day);
    EXPECT_EQ(info.day_label, c.label);
    EXPECT_EQ(info.time, c.time);
    EXPECT_EQ(info.today_holiday, std::nullopt);
  }
}

TEST_F(NextBell, DisabledEntriesAndTimesOfDisabledDaysAreNotBells) {
  add_builtin_bell();
  Json data = record();
  data["schedule"]["sunday"] = Json::array({entry("08:00", false), entry("09:30")});
  data["enabled_days"]["monday"] = false;
  data["schedule"]["tuesday"] = Json::array({entry("07:15")});
  NextBellInfo info = next_bell(data, days_off, at(kSunday, 7, 0));
  EXPECT_EQ(info.time, "09:30");
  info = next_bell(data, days_off, at(kSunday, 10, 0));
  EXPECT_EQ(info.when, at(plus_days(kSunday, 2), 7, 15)) << "monday is switched off";
}

TEST_F(NextBell, DaysOff) {
  add_builtin_bell();
  const Date monday = plus_days(kSunday, 1);
  const LocalTime none{};
  struct Case {
    const char* name;
    std::optional<bool> skip;  // no value: the record has no skip_holidays member
    bool every_day_disabled;
    bool today_off;
    std::optional<std::string> off_name;  // today's name from the day-off test
    std::string kind;
    LocalTime when;
    std::optional<std::string> today_holiday;
    std::string name_member;
  };
  // clang-format off
  const Case cases[] = {
      {"today off: its later times are passed over",
       true, false, true, "ראש השנה", "bell", at(monday, 8, 0), "ראש השנה", ""},
      {"an empty name becomes the generic one",
       true, false, true, "", "bell", at(monday, 8, 0), "חופשה", ""},
      {"a missing name too",
       true, false, true, std::nullopt, "bell", at(monday, 8, 0), "חופשה", ""},
      {"today off and nothing enabled",
       true, true, true, "סוכות", "holiday", none, std::nullopt, "סוכות"},
      {"missing name in the holiday answer",
       true, true, true, std::nullopt, "holiday", none, std::nullopt, "חופשה"},
      {"not skipping: today's times count",
       false, false, true, "ראש השנה", "bell", at(kSunday, 8, 0), std::nullopt, ""},
      {"not skipping: never a holiday",
       false, true, true, "ראש השנה", "empty", none, std::nullopt, ""},
      {"no day off and nothing enabled",
       true, true, false, std::nullopt, "empty", none, std::nullopt, ""},
      {"a record without skip_holidays skips days off",
       std::nullopt, false, true, "פורים", "bell", at(monday, 8, 0), "פורים", ""},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaysOff test;
    if (c.today_off) test.add(kSunday, c.off_name);
    Json data = record();
    if (c.skip)
      data["skip_holidays"] = *c.skip;
    else
      data.erase("skip_holidays");
    if (c.every_day_disabled)
      for (auto d : DAY_KEYS) data["enabled_days"][std::string(d)] = false;
    NextBellInfo info = next_bell(data, test, at(kSunday, 7, 0));
    EXPECT_EQ(info.kind, c.kind);
    if (c.kind == "bell") {
      EXPECT_EQ(info.when, c.when);
      EXPECT_EQ(info.today_holiday, c.today_holiday);
    }
    EXPECT_EQ(info.name, c.name_member);
    if (c.skip == false) {
      EXPECT_EQ(test.calls, 0) << "days off play no part";
    }
  }
}

TEST_F(NextBell, RecordsOwnDaysOffAndIgnoredKeysReachTheTest) {
  add_builtin_bell();
  const Date monday = plus_days(kSunday, 1);
  days_off.add(monday, "צום גדליה");
  Json data = record();
  data["extra_off_days"] = Json::array({"2024-09-01"});
  NextBellInfo info = next_bell(data, days_off, at(kSunday, 7, 0));
  EXPECT_EQ(info.today_holiday, "יום חופש");
  EXPECT_EQ(info.when, at(plus_days(kSunday, 2), 8, 0));

  data["ignored_holidays"] = Json::array({date_text(monday) + "|key"});
  info = next_bell(data, days_off, at(kSunday, 7, 0));
  EXPECT_EQ(info.when, at(monday, 8, 0)) << "an ignored holiday rings after all";

  data["extra_off_days"] = false;  // false by the truth of a value: an empty list
  info = next_bell(data, days_off, at(kSunday, 7, 0));
  EXPECT_EQ(info.when, at(kSunday, 8, 0));
}

TEST_F(NextBell, TheWindowEndsWithTodayPlusTwenty) {
  add_builtin_bell();
  // Days off from today through today+19; whether today+20 is off decides the answer, and a
  // bell on today+21 is never looked at.
  struct Case {
    const char* name;
    bool last_day_off;
    std::string kind;
  };
  const Case cases[] = {{"last day of the window rings", false, "bell"},
                        {"bell only on the day after the window", true, "holiday"}};
  Json data = record();
  for (auto d : DAY_KEYS) data["enabled_days"][std::string(d)] = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaysOff test;
    for (int i = 0; i < 20; ++i) test.add(plus_days(kSunday, i), "חופש הגדול");
    if (c.last_day_off) test.add(plus_days(kSunday, 20), "חופש הגדול");
    NextBellInfo info = next_bell(data, test, at(kSunday, 7, 0));
    EXPECT_EQ(info.kind, c.kind);
    if (c.kind == "bell") {
      EXPECT_EQ(info.when, at(plus_days(kSunday, 20), 8, 0));
    } else {
      EXPECT_EQ(info.name, "חופש הגדול");
    }
  }
}

TEST_F(NextBell, AFailingDayOffTestReachesTheCaller) {
  add_builtin_bell();
  struct Throwing : DayOffTest {
    std::pair<bool, std::optional<std::string>> is_off_day(
        Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
      throw std::runtime_error("cache unreadable");
    }
  } throwing;
  EXPECT_THROW(next_bell(record(), throwing, at(kSunday, 7, 0)), std::runtime_error);
}

}  // namespace
}  // namespace veltano
