// The state document: its keys and order, each status row, the timetable, the days off, the
// sound's name, the volume's rounding and the synchronisation line.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/base/clock.h"
#include "app/base/unicode.h"
#include "app/bells/ring_log.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/services/holiday_sync.h"
#include "support/controller_fixture.h"
#include "support/power_fakes.h"

namespace veltano {
namespace {

using namespace std::chrono;

// The tests lay down files such as the cache or the built-in bell first, then call make(), then
// change settings through config->update() and read the document back. The injected clock `now`
// stands at Monday 2024-09-02 07:00 unless a test moves it.
class StateTest : public testing::ControllerTest {};

// Builds one range as the cache file holds it. The start and end days are both part of the range,
// so a single day off has the same text twice; school vacations pass "vacation" as their source.
Json range(const std::string& start, const std::string& end, const std::string& summary,
           const std::string& source = "hebcal") {
  return Json::object({{"start", start}, {"end", end}, {"summary", summary}, {"source", source}});
}

// Timetable entries, switched on, from their texts.
std::vector<TimeEntry> entries(std::initializer_list<const char*> texts) {
  std::vector<TimeEntry> list;
  // value() throws on a text that is no time, so a mistyped time ends the test instead of slipping
  // an empty entry into the timetable.
  for (const char* t : texts) list.push_back({parse_time(t).value(), true});
  return list;
}

// Walks the members in the object's own order, so comparing the result with a list checks the
// order of the keys as well as their presence. This relies on Json keeping insertion order; a type
// that sorts its keys would fail these comparisons.
std::vector<std::string> keys_of(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The alerts but the school year's vacations, which a fresh data folder without a vacation list
// always has (SchoolYearAlert tests it).
Json besides_vacations(const Json& alerts) {
  Json out = Json::array();
  for (const Json& a : alerts)
    if (a["kind"] != "vacations") out.push_back(a);
  return out;
}

TEST_F(StateTest, FreshStoresGiveTheKeysInOrderWithTheirDefaults) {
  make();
  Json s = window->controller().build_state();
  EXPECT_EQ(
      keys_of(s),
      (std::vector<std::string>{
          "audioName",    "volume",       "duration", "paused",      "autostart", "locked",
          "skipHolidays", "playing",      "status",   "days",        "holidays",  "syncLabel",
          "version",      "eulaAccepted", "profiles", "specialDays", "undo",      "syncDetail",
          "today",        "ringLog",      "alerts",   "keepAwake",   "awake"}));
  EXPECT_EQ(s["audioName"], "צלצול מובנה (ברירת מחדל)");
  EXPECT_EQ(s["volume"], 85);
  // JSON numbers compare by value, so 85.0 would pass the check above as well; the page is to get
  // a whole number, which needs a check of the type.
  EXPECT_TRUE(s["volume"].is_number_integer());
  EXPECT_EQ(s["duration"], 12);
  EXPECT_EQ(s["paused"], false);
  EXPECT_EQ(s["autostart"], true);
  EXPECT_EQ(s["locked"], false);
  EXPECT_EQ(s["skipHolidays"], true);
  EXPECT_EQ(s["playing"], false);
  EXPECT_EQ(keys_of(s["status"]), (std::vector<std::string>{"kicker", "day", "time", "eta", "warn",
                                                            "muted", "label", "profileName"}));
  // Lists without entries must be empty arrays: a null or an absent member would not compare equal
  // to Json::array().
  EXPECT_EQ(s["profiles"], Json::array());
  EXPECT_EQ(s["specialDays"], Json::array());
  EXPECT_EQ(s["undo"], Json::object({{"available", false}, {"what", ""}}));
  EXPECT_EQ(s["syncDetail"], "");
  // Without a cache, the computed holidays from today to the end of next year.
  ASSERT_EQ(s["holidays"].size(), 5u + 9u);
  // An id is the start, the end and the Hebrew name joined by bars. From 2024-09-02 on, 2024 still
  // has 5 computed days and 2025 has 9, so index 0 is the first of 2024 and index 13 the last of
  // 2025.
  EXPECT_EQ(s["holidays"][0]["id"], "2024-10-03|2024-10-03|ראש השנה 5785");
  EXPECT_EQ(s["holidays"][0]["computed"], true);
  EXPECT_EQ(s["holidays"][13]["id"], "2025-10-14|2025-10-14|שמיני עצרת");
  // Before any synchronisation and without a cache stamp.
  EXPECT_EQ(s["syncLabel"],
            "הרשימה עדיין לא הורדה. התוכנה מחשבת בעצמה רק את ימי החג עצמם, לא את חופשות בית הספר");
  EXPECT_EQ(s["version"], std::string(APP_VERSION));
  EXPECT_EQ(s["eulaAccepted"], false);
  EXPECT_EQ(s["keepAwake"], true);
  // Nothing looked at the waking hours yet: nothing held, no timer.
  EXPECT_EQ(s["awake"],
            Json::object({{"held", false}, {"until", ""}, {"wakeAt", ""}, {"note", ""}}));
}

// The rows also pin which case wins when several apply. Paused beats a missing sound, since the
// first row has both; a missing sound beats an empty timetable, since the second row has both; and
// a day off beats an empty timetable, since the rows with a day off and no bell ahead have no
// entries at all. Reordering these cases in the status code changes what the card says.
TEST_F(StateTest, EachKindOfNextBellHasItsStatusRowInEachLanguage) {
  struct Row {
    std::string what;
    // Whether the built-in bell's file is put in place; without it and without a chosen file there
    // is nothing to play, and the card asks for a sound before it looks at the timetable.
    bool default_bell;
    std::function<void(Settings&)> settings;
    Json status;    // kicker, day, time, eta, warn, muted
    Json arabic{};  // the same in Arabic; null where the words are not this card's own
  };
  // Monday 2024-09-02 07:00; Sunday 2024-09-01 is the day before.
  const std::vector<Row> rows = {
      {"paused wins over a missing sound", false, [](Settings& s) { s.paused = true; },
       Json::array({"מצב", "", "מושהה", "הצלצולים מושהים", true, false})},
      {"no sound at all", false, [](Settings&) {},
       Json::array({"הצלצול הבא", "", "--:--", "בחרו קובץ צליל", false, true}),
       Json::array({"الجرس التالي", "", "--:--", "اختاروا ملف صوت", false, true})},
      {"no timetable entries", true, [](Settings&) {},
       Json::array({"הצלצול הבא", "", "--:--", "אין צלצולים בלוח השבועי", false, true}),
       Json::array(
           {"الجرس التالي", "", "--:--", "لا أجراس في جدول الأجراس الأسبوعي", false, true})},
      {"a bell this morning", true,
       [](Settings& s) {
         // Day 1 is Monday, as days count from Sunday = 0. At 07:00 both bells are still ahead and
         // the earlier one is shown: 08:00, an hour away.
         s.day(1).times = entries({"08:00", "12:30"});
       },
       Json::array({"הצלצול הבא", "היום", "08:00", "בעוד שעה", false, false}),
       Json::array({"الجرس التالي", "اليوم", "08:00", "بعد ساعة", false, false})},
      {"a bell tomorrow", true, [](Settings& s) { s.day(2).times = entries({"07:05"}); },
       Json::array({"הצלצול הבא", "מחר", "07:05", "מחר ב-07:05", false, false}),
       Json::array({"الجرس التالي", "غدًا", "07:05", "غدًا الساعة 07:05", false, false})},
      {"a bell on Thursday", true, [](Settings& s) { s.day(4).times = entries({"09:15"}); },
       Json::array({"הצלצול הבא", "יום חמישי", "09:15", "בעוד 3 ימים", false, false}),
       Json::array({"الجرس التالي", "يوم الخميس", "09:15", "بعد 3 أيام", false, false})},
      {"today off, a bell tomorrow", true,
       [](Settings& s) {
         // Monday is off but Tuesday has a bell, so the card must tell both: the `day` text
         // carries the reason for today and then the day of the next bell, joined by a middle dot,
         // while time and eta belong to Tuesday's bell.
         s.extra_off_days = {"2024-09-02"};
         s.day(2).times = entries({"08:00"});
       },
       Json::array({"הצלצול הבא", "היום חופשה: יום חופשה מקומי  \xC2\xB7  מחר", "08:00",
                    "מחר ב-08:00", false, false}),
       Json::array({"الجرس التالي", "اليوم عطلة: يوم عطلة محلي  \xC2\xB7  غدًا", "08:00",
                    "غدًا الساعة 08:00", false, false})},
      {"today off and no bell ahead", true, [](Settings& s) { s.extra_off_days = {"2024-09-02"}; },
       Json::array({"היום חופשה", "", "יום חופשה מקומי", "אין צלצולים היום", true, false}),
       Json::array({"اليوم عطلة", "", "يوم عطلة محلي", "لا أجراس اليوم", true, false})},
      {"today off under its own name", true,
       [](Settings& s) {
         s.extra_off_days = {"2024-09-02"};
         // The name is looked up by the date's text. Being typed by the school it is shown as it
         // is on the Arabic card too, unlike the general name for a local day off in the row
         // above.
         s.extra_off_day_names = {{"2024-09-02", "יום ספורט"}};
       },
       Json::array({"היום חופשה", "", "יום ספורט", "אין צלצולים היום", true, false}),
       Json::array({"اليوم عطلة", "", "יום ספורט", "لا أجراس اليوم", true, false})},
  };
  // Puts a row's six values under their keys. The last two, label and profileName, are empty in
  // every row because the rows' bells have no label and no profile is in force.
  auto as_status = [](const Json& row) {
    return Json::object({{"kicker", row[0]},
                         {"day", row[1]},
                         {"time", row[2]},
                         {"eta", row[3]},
                         {"warn", row[4]},
                         {"muted", row[5]},
                         {"label", ""},
                         {"profileName", ""}});
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Settings live in the data folder and the bell in the resources folder, so both are cleared
    // before make(); otherwise a row would start with the timetable or the sound of the row before
    // it.
    std::filesystem::remove_all(data_dir());
    std::filesystem::remove(resources / "assets" / "default_bell.wav");
    if (row.default_bell) install_default_bell();
    make();
    config->update(row.settings);
    EXPECT_EQ(window->controller().build_state()["status"], as_status(row.status));
    if (row.arabic.is_null()) continue;
    // Only the language changes here, with the same window and the same moment, which shows that
    // the card's words are chosen when the document is built and not when the settings are loaded.
    config->update([](Settings& s) { s.language = Language::ar; });
    EXPECT_EQ(window->controller().build_state()["status"], as_status(row.arabic));
  }
}

TEST_F(StateTest, TheCountdownFollowsTheInjectedClock) {
  install_default_bell();
  make();
  config->update([](Settings& s) { s.day(1).times = entries({"07:01"}); });
  // Fifteen seconds past 07:00 with a bell at 07:01 leaves 45 seconds, and under a minute the card
  // counts in seconds.
  now = at_time(year_month_day{2024y / September / 2}, 7, 0) + seconds(15);
  EXPECT_EQ(window->controller().build_state()["status"]["eta"], "בעוד 45 שניות");
  now += seconds(45);  // the bell's moment itself: it is no longer the next one
  // The next bell is one strictly later than the clock. At 07:01:00 today's is used up, so the
  // next is Monday 2024-09-09 at 07:01, exactly 7 days on; it is named by its weekday, not as
  // today or tomorrow.
  EXPECT_EQ(window->controller().build_state()["status"]["day"], "יום שני");
  EXPECT_EQ(window->controller().build_state()["status"]["eta"], "בעוד 7 ימים");
}

TEST_F(StateTest, DaysListTheWeekInOrderWithTheirSwitchesAndTimes) {
  make();
  config->update([](Settings& s) {
    // The day's switch and an entry's own switch are separate. Monday is off as a day and its
    // 09:30 is off as an entry, so the document must carry both without folding one into the
    // other.
    s.day(1).enabled = false;
    s.day(0).times = entries({"12:00", "08:00"});  // the store keeps them sorted
    s.day(1).times = {TimeEntry{TimeOfDay{9, 30}, false}};
  });
  Json days = window->controller().build_state()["days"];
  ASSERT_EQ(days.size(), 7u);
  // Sunday comes first, the same order as DAY_KEYS and as the index that Settings::day() takes, so
  // one index serves for all three.
  const std::vector<std::string> labels = {"ראשון", "שני",  "שלישי", "רביעי",
                                           "חמישי", "שישי", "שבת"};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(keys_of(days[i]), (std::vector<std::string>{"key", "label", "enabled", "times"}));
    EXPECT_EQ(days[i]["key"], std::string(DAY_KEYS[i]));
    EXPECT_EQ(days[i]["label"], labels[i]);
  }
  auto entry = [](const char* t, bool on) {
    return Json::object({{"time", t}, {"enabled", on}, {"label", ""}, {"soundName", ""}});
  };
  EXPECT_EQ(days[0]["times"], Json::array({entry("08:00", true), entry("12:00", true)}));
  EXPECT_EQ(days[0]["enabled"], true);
  // A day that is switched off still lists its times, so that the page can show them.
  EXPECT_EQ(days[1]["times"], Json::array({entry("09:30", false)}));
  EXPECT_EQ(days[1]["enabled"], false);
  EXPECT_EQ(days[6]["enabled"], false);  // Saturday's default
  EXPECT_EQ(days[6]["times"], Json::array());
}

TEST_F(StateTest, HolidaysListUpcomingRangesAndLocalDaysOffWithTheirMarks) {
  // One range for each case: the first ended on 2024-08-31, before today, and drops out; the
  // second began yesterday and still covers today, so it stays with its true start; the third lies
  // ahead. As the cache has a holiday in 2024, no computed days of that year are mixed in.
  write_cache(Json::array({range("2024-08-20", "2024-08-31", "past vacation", "vacation"),
                           range("2024-09-01", "2024-09-03", "חופשת קיץ", "vacation"),
                           range("2024-10-03", "2024-10-03", "ראש השנה")}));
  make();
  config->update([](Settings& s) {
    // Of these four, 2024-09-01 is past and 2024-13-45 is no date, so neither gets a row.
    // 2024-09-02 lies inside the vacation and still has a row of its own, because the school must
    // be able to find the local day it entered.
    s.extra_off_days = {"2024-09-01", "2024-09-02", "2024-09-10", "2024-13-45"};
    // Ignoring a holiday marks its row and does not remove it. The entry must match the whole id,
    // both dates and the Hebrew name, not the name alone.
    s.ignored_holidays = {"2024-10-03|2024-10-03|ראש השנה"};
  });
  Json list = window->controller().build_state()["holidays"];
  // The expected row. `span` is the text shown: one date for a single day, or two dates with an en
  // dash for a range; `date` is the start in the form the settings use.
  auto item = [](const char* id, const char* summary, const char* span, bool local,
                 const char* date, bool ignored, bool computed = false) {
    return Json::object({{"id", id},
                         {"summary", summary},
                         {"span", span},
                         {"local", local},
                         {"date", date},
                         {"ignored", ignored},
                         {"computed", computed}});
  };
  Json want = Json::array({
      item("2024-09-01|2024-09-03|חופשת קיץ", "חופשת קיץ", "01.09.2024 \xE2\x80\x93 03.09.2024",
           false, "2024-09-01", false),
      item("2024-09-02|2024-09-02|יום חופשה מקומי", "יום חופשה מקומי", "02.09.2024", true,
           "2024-09-02", false),
      item("2024-09-10|2024-09-10|יום חופשה מקומי", "יום חופשה מקומי", "10.09.2024", true,
           "2024-09-10", false),
      item("2024-10-03|2024-10-03|ראש השנה", "ראש השנה", "03.10.2024", false, "2024-10-03", true),
  });
  // 2025 has no holidays in the cache: the computed ones follow, marked as such; the Hebrew
  // page names the year in letters, the key keeps its digits.
  for (const auto& r : israeli_holidays(std::chrono::year{2025}))
    want.push_back(item(r.key().c_str(), hebrew_page_name(r.summary).c_str(),
                        dotted_date(r.start).c_str(), false, date_text(r.start).c_str(), false,
                        true));
  EXPECT_EQ(list, want);  // yesterday's local day off and the past vacation are gone
  // Four rows come from the cache and the local days, then the computed days of 2025 begin at
  // index 4: two of Passover, Independence Day and Shavuot, so index 8 is the first day of Rosh
  // Hashanah.
  EXPECT_EQ(list[8]["id"], "2025-09-23|2025-09-23|ראש השנה 5786");
  EXPECT_EQ(list[8]["summary"], "ראש השנה תשפ״ו");
  // Skipping holidays or not does not change the list.
  config->update([](Settings& s) { s.skip_holidays = false; });
  EXPECT_EQ(window->controller().build_state()["holidays"], want);
}

// In Arabic the list names the program's own days in Arabic (the Hebrew calendar's, a local
// day without a name of its own, a sector calendar's), and a feed's days and a name typed by
// the school as they are; the ids, which the ignored list keeps, stay the Hebrew ones.
TEST_F(StateTest, HolidayNamesTheProgramMakesAreInThePagesLanguage) {
  // The second range has a name the program could translate for a computed day, yet it comes from
  // a feed and has to stay in Hebrew. It also gives 2024 a holiday of its own, so computed days
  // are added for 2025 alone.
  write_cache(Json::array({range("2024-09-01", "2024-09-03", "חופשת קיץ", "vacation"),
                           range("2024-09-16", "2024-09-16", "ראש השנה", "hebcal")}));
  make();
  config->update([](Settings& s) {
    s.language = Language::ar;
    // Two local days, one of them with a typed name. Both ids carry the general Hebrew name for a
    // local day, while the summaries differ: the first is translated, the second shows what the
    // school typed.
    s.extra_off_days = {"2024-09-04", "2024-09-05"};
    s.extra_off_day_names = {{"2024-09-05", "יום ספורט"}};
  });
  struct Row {
    const char* id;
    const char* summary;
  };
  // In order of date: four rows of 2024 from the cache and the settings, then the nine computed
  // days of 2025, 13 in all. The ids stay Hebrew whatever the page's language, so a holiday
  // ignored on one page stays ignored after a change of language.
  const Row rows[] = {
      {"2024-09-01|2024-09-03|חופשת קיץ", "חופשת קיץ"},
      {"2024-09-04|2024-09-04|יום חופשה מקומי", "يوم عطلة محلي"},
      {"2024-09-05|2024-09-05|יום חופשה מקומי", "יום ספורט"},
      {"2024-09-16|2024-09-16|ראש השנה", "ראש השנה"},
      {"2025-04-13|2025-04-13|פסח א׳", "عيد الفصح العبري (اليوم الأول)"},
      {"2025-04-19|2025-04-19|פסח ז׳", "عيد الفصح العبري (اليوم السابع)"},
      {"2025-05-01|2025-05-01|יום העצמאות", "يوم الاستقلال"},
      {"2025-06-02|2025-06-02|שבועות", "عيد الأسابيع (شفوعوت)"},
      {"2025-09-23|2025-09-23|ראש השנה 5786", "رأس السنة العبرية 5786"},
      {"2025-09-24|2025-09-24|ראש השנה ב׳", "رأس السنة العبرية (اليوم الثاني)"},
      {"2025-10-02|2025-10-02|יום כיפור", "يوم الغفران"},
      {"2025-10-07|2025-10-07|סוכות א׳", "عيد العُرش (اليوم الأول)"},
      {"2025-10-14|2025-10-14|שמיני עצרת", "شميني عتسيرت"},
  };
  const Json list = window->controller().build_state()["holidays"];
  // Asserted and not just expected, because the loop below indexes the list by the table's length.
  ASSERT_EQ(list.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(list[i]["id"], rows[i].id);
    EXPECT_EQ(list[i]["summary"], rows[i].summary);
  }

  // A sector calendar's day: its Arabic name shows, and the "arabic" member stays.
  config->update([](Settings& s) {
    s.school_calendar = "muslim";
    s.extra_off_days.clear();
  });
  bool seen = false;
  // Kept as a value of its own: indexing the temporary document gives a reference into it, and a
  // range-for over that reference would not keep the document alive before C++23.
  const Json sector = window->controller().build_state()["holidays"];
  for (const Json& day : sector) {
    if (!day.contains("arabic")) continue;
    // Without this flag a list with no sector days at all would skip every check in the loop and
    // the test would still pass.
    seen = true;
    EXPECT_EQ(day["summary"], day["arabic"]) << day["id"];
    // The id keeps the Hebrew name the ignored list knows.
    EXPECT_EQ(day["id"].get<std::string>().find(day["arabic"].get<std::string>()),
              std::string::npos);
  }
  EXPECT_TRUE(seen) << "the Muslim calendar has days of its own in the list";
}

// Today's day off on the status card, named as the list names it.
TEST_F(StateTest, TodaysComputedHolidayIsNamedInThePagesLanguageOnTheCard) {
  // The bell has to be there, or the card would ask for a sound before it came to the day off.
  install_default_bell();
  make();
  config->update([](Settings& s) {
    s.language = Language::ar;
    s.day(4).times = entries({"08:00"});
  });
  // Today's 08:00 is still ahead by the clock but falls on a day off, so it is passed over. The
  // next Thursday bell is 2024-10-10 at 08:00, 7 days and an hour away, which the card gives as 7
  // days.
  now = at_time(year_month_day{2024y / October / 3}, 7, 0);  // a Thursday, ראש השנה 5785
  const Json status = window->controller().build_state()["status"];
  EXPECT_EQ(status["kicker"], "الجرس التالي");
  EXPECT_EQ(status["day"], "اليوم عطلة: رأس السنة العبرية 5785  \xC2\xB7  يوم الخميس");
  EXPECT_EQ(status["eta"], "بعد 7 أيام");
}

TEST_F(StateTest, AtMostFiveHundredHolidaysAreListed) {
  Json ranges = Json::array();
  // Every range is a single day, beginning tomorrow, so none is dropped for being past and the
  // limit alone shortens the list.
  for (int i = 0; i < 600; ++i) {
    auto d = sys_days{2024y / September / 3} + days(i);
    std::string t = date_text(year_month_day{d});
    std::string summary = "h";
    summary += std::to_string(i);
    ranges.push_back(range(t, t, summary));
  }
  write_cache(ranges);
  make();
  Json list = window->controller().build_state()["holidays"];
  ASSERT_EQ(list.size(), 500u);
  // The earliest days are the ones kept: h0 to h499 make 500, and h500 to h599 fall away. A cut
  // made before sorting, or at the wrong end, would show here.
  EXPECT_EQ(list.front()["summary"], "h0");
  EXPECT_EQ(list.back()["summary"], "h499");
}

TEST_F(StateTest, AudioNameIsTheConfiguredPathsLastComponent) {
  struct Row {
    const char* path;
    const char* name;
  };
  // Both slashes separate on every platform, as a settings file may hold a path written in either
  // style. Separators at the end are skipped, so "C:\x\y\\" gives "y"; an empty path means the
  // built-in bell and gives its name, while a path of nothing but separators gives an empty name.
  for (const Row& row :
       {Row{"", "צלצול מובנה (ברירת מחדל)"}, Row{"D:\\Sounds\\bell.mp3", "bell.mp3"},
        Row{"/home/u/ring.wav", "ring.wav"}, Row{"C:\\x\\y\\\\", "y"},
        Row{"a/b\\c d.mp3", "c d.mp3"}, Row{"bell.mp3", "bell.mp3"},
        Row{"C:/שירים/צלצול.mp3", "צלצול.mp3"}, Row{"///", ""}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(file_display_name(row.path), row.name);
  }
  install_default_bell();
  // The order matters less than the missing file: the folder "gone" is not created, so the name
  // can come only from the path's text and not from looking at the disk.
  make();
  // A configured file that was deleted still shows its own name.
  config->update([&](Settings& s) { s.audio_file = path_to_utf8(root / "gone" / "old bell.mp3"); });
  EXPECT_EQ(window->controller().build_state()["audioName"], "old bell.mp3");
  // ... while a ring plays the built-in bell.
  EXPECT_EQ(window->controller().ring_now(), std::nullopt);
  // The expected command is compared as text, so the path is resolved here with canonical() too; a
  // link in the temporary folder's path would otherwise make the same file look different.
  std::string bell =
      path_to_utf8(std::filesystem::canonical(resources / "assets" / "default_bell.wav"));
  EXPECT_TRUE(player_log->wait_for("open \"" + bell + "\" type mpegvideo alias veltano"));
}

TEST_F(StateTest, VolumeIsAWholePercentRoundedHalfToEven) {
  make();
  struct Row {
    double stored;
    long long shown;
  };
  // 0.125 and 0.375 are exact in binary, so 12.5 and 37.5 are true halves and go to the even
  // neighbours 12 and 38. For 0.285 the answer is 28 whether the product lands on 28.5 or just
  // below it, and likewise 14 for 0.145.
  for (const Row& row :
       {Row{0.85, 85}, Row{0.125, 12}, Row{0.375, 38}, Row{0.005, 0}, Row{0.015, 2}, Row{0.285, 28},
        Row{0.145, 14}, Row{1.0, 100}, Row{0.0, 0}}) {
    SCOPED_TRACE(row.stored);
    config->update([&](Settings& s) { s.volume = row.stored; });
    EXPECT_EQ(window->controller().build_state()["volume"], row.shown);
  }
  // What the page writes (a percentage over 100) comes back as that percentage.
  for (int p = 0; p <= 100; ++p) {
    config->update([&](Settings& s) { s.volume = p / 100.0; });
    // Rounding and not cutting is what makes the round trip hold. 29 is stored as 0.29, and 0.29 *
    // 100 is slightly under 29 in floating point, so dropping the fraction would show 28 and the
    // slider would creep down by itself.
    ASSERT_EQ(window->controller().build_state()["volume"], p) << p;
  }
}

TEST_F(StateTest, SettingsAndThePlayerShowThrough) {
  install_default_bell();
  make();
  config->update([](Settings& s) {
    // Each value differs from the default that the fresh document shows, so a member that ignored
    // the settings could not pass by luck.
    s.duration_seconds = 30;
    s.paused = true;
    s.autostart = false;
    s.schedule_locked = true;
    s.skip_holidays = false;
    s.eula_accepted = true;
  });
  // The settings are paused at this point: the pause does not hold back a ring asked for by hand.
  ASSERT_EQ(window->controller().ring_now(), std::nullopt);
  Json s = window->controller().build_state();
  EXPECT_EQ(s["duration"], 30);
  EXPECT_EQ(s["paused"], true);
  EXPECT_EQ(s["autostart"], false);
  EXPECT_EQ(s["locked"], true);
  EXPECT_EQ(s["skipHolidays"], false);
  EXPECT_EQ(s["eulaAccepted"], true);
  EXPECT_EQ(s["playing"], true);
  audio->stop();
  // `playing` is read from the player each time, not remembered from the ring above, so it is
  // false in the first document after stop().
  EXPECT_EQ(window->controller().build_state()["playing"], false);
}

TEST_F(StateTest, BeforeAnySyncTheLineSaysWhetherAListWasEverDownloaded) {
  struct Row {
    std::optional<Json> stamp;  // of the cache file; none: no cache at all
    Language lang;
    const char* label;
  };
  // The stamp's seconds are cut off, not rounded: 07:30:59 is shown as 07:30. In Arabic the date
  // and time stand between U+2066 and U+2069, which isolate them as left-to-right text; without
  // the pair a right-to-left line may show their parts in the wrong order.
  const Row rows[] = {
      {"2024-09-01T07:30:59", Language::he, "עודכן לאחרונה ב-01.09.2024 07:30"},
      {"2024-09-01T07:30:59", Language::ar, "آخر تحديث: \u206601.09.2024 07:30\u2069"},
      {std::nullopt, Language::he,
       "הרשימה עדיין לא הורדה. התוכנה מחשבת בעצמה רק את ימי החג עצמם, לא את חופשות בית הספר"},
      {std::nullopt, Language::ar,
       "لم تُنزَّل القائمة بعد. يحسب البرنامج بنفسه أيام الأعياد نفسها فقط، لا العطل المدرسية"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Removes the cache and the settings of the row before. The rows without a stamp depend on
    // this, since a cache left behind would count as a list once downloaded.
    std::filesystem::remove_all(data_dir());
    if (row.stamp) write_cache(Json::array(), *row.stamp);
    make();
    const Language lang = row.lang;
    config->update([lang](Settings& s) { s.language = lang; });
    // One document is read for both members, so the line and the detail belong to the same moment.
    // With no failed attempt there is nothing to explain and the detail is empty.
    const Json s = window->controller().build_state();
    EXPECT_EQ(s["syncLabel"], row.label);
    EXPECT_EQ(s["syncDetail"], "");
  }
}

// The line and the text behind it are made when read, from what the sync came to, so a page
// that changes its language sees both in the new one at once. Behind the line: what a failure
// means and what is used meanwhile, in plain words, before the feeds' own text for IT.
TEST(SyncResultTest, TheLineAndWhatAFailureMeansInEachLanguage) {
  using Stage = SyncResult::Stage;
  // The two times differ by 5 seconds but read the same to the minute; `stamp` is the whole list's
  // time and `answered` the last good answer of a single feed.
  const LocalTime stamp = at_time(year_month_day{2024y / September / 1}, 7, 30) + seconds(5);
  const LocalTime answered = at_time(year_month_day{2024y / September / 1}, 7, 30);
  // One feed's outcome. An empty first argument means the feed did not fail, so feed({}) is a feed
  // that answered. A given time also sets the flag after it, so the two cannot disagree.
  auto feed = [](std::optional<FetchErrorKind> failure, std::optional<LocalTime> at = {},
                 std::string raw = {}) {
    return HolidayStore::FeedStatus{failure, at, at.has_value(), std::move(raw)};
  };
  struct Row {
    std::string what;
    // In the aggregates below the members are the stage, the saved list's time if there is one,
    // the feeds and a further error text. A feed is known by its place: the school vacations
    // first, the holidays of Israel second.
    SyncResult result;
    const char* he_line;
    const char* he_detail;
    const char* ar_line;
    const char* ar_detail;
  };
  const std::string raw = "Could not resolve host: raw.githubusercontent.com";
  // With the stage `failed` the short line is the same for no connection, no answer and a bad
  // answer, and only the detail tells them apart. The list's time decides the rest: without it
  // nothing was ever downloaded and computed days are used, with it the saved list is named by its
  // date. The technical part names the failed feeds alone, joined by semicolons. With `done` and
  // one failed feed, the line keeps the update time and adds which feed fell behind and the date
  // of its last list.
  const std::vector<Row> rows = {
      {"none yet", {}, "", "", "", ""},
      {"running",
       {Stage::running, stamp, {}, ""},
       "מעדכנים את רשימת החופשות…",
       "",
       "جارٍ تحديث قائمة العطل...",
       ""},
      {"no connection, never downloaded",
       {Stage::failed,
        std::nullopt,
        {feed(FetchErrorKind::network, std::nullopt, raw), feed({})},
        ""},
       "אין חיבור לאינטרנט; הרשימה עדיין לא הורדה. התוכנה מחשבת בעצמה רק את ימי החג עצמם, לא "
       "את חופשות בית הספר",
       "אין חיבור לאינטרנט, או שהשרת אינו זמין, ולכן רשימת החופשות לא עודכנה. בינתיים התוכנה "
       "מחשבת בעצמה רק את ימי החג עצמם, לא את חופשות בית הספר. פרטים טכניים: רשימת החופשות: Could "
       "not resolve host: raw.githubusercontent.com",
       "لا يوجد اتصال بالإنترنت؛ لم تُنزَّل القائمة بعد. يحسب البرنامج بنفسه أيام الأعياد نفسها "
       "فقط، لا العطل المدرسية",
       // The feed's name before its own words is the page's: no Hebrew label on an Arabic page.
       "لا يوجد اتصال بالإنترنت، أو أن الخادم غير متاح، لذلك لم تُحدَّث قائمة العطل. وحتى ذلك "
       "الحين يحسب البرنامج بنفسه أيام الأعياد نفسها فقط، لا العطل المدرسية. تفاصيل تقنية: "
       "\u2066تقويم العطل المدرسية: Could not resolve host: raw.githubusercontent.com\u2069"},
      {"the server did not answer, a saved list",
       {Stage::failed,
        stamp,
        {feed(FetchErrorKind::timeout, {}, "timed out"), feed(FetchErrorKind::timeout, {}, "late")},
        ""},
       "אין חיבור לאינטרנט; נעשה שימוש ברשימה השמורה (עודכנה ב-01.09.2024 07:30)",
       "השרת לא ענה, ולכן רשימת החופשות לא עודכנה. בינתיים נעשה שימוש ברשימה השמורה "
       "מ-01.09.2024 07:30. פרטים טכניים: רשימת החופשות: timed out; חגי ישראל: late",
       "لا يوجد اتصال بالإنترنت؛ تُستخدم القائمة المحفوظة (حُدّثت في \u206601.09.2024 "
       "07:30\u2069)",
       "لم يرد الخادم، لذلك لم تُحدَّث قائمة العطل. وحتى ذلك الحين تُستخدم القائمة المحفوظة من "
       "\u206601.09.2024 07:30\u2069. تفاصيل تقنية: \u2066تقويم العطل المدرسية: timed out; "
       "أعياد إسرائيل: late\u2069"},
      {"the answers were not lists",
       {Stage::failed,
        stamp,
        {feed(FetchErrorKind::json, {}, "bad"), feed(FetchErrorKind::io, {}, "worse")},
        ""},
       "אין חיבור לאינטרנט; נעשה שימוש ברשימה השמורה (עודכנה ב-01.09.2024 07:30)",
       "התשובה שהתקבלה אינה רשימת חופשות, ולכן רשימת החופשות לא עודכנה. בינתיים נעשה שימוש "
       "ברשימה השמורה מ-01.09.2024 07:30. פרטים טכניים: רשימת החופשות: bad; חגי ישראל: worse",
       "لا يوجد اتصال بالإنترنت؛ تُستخدم القائمة المحفوظة (حُدّثت في \u206601.09.2024 "
       "07:30\u2069)",
       "الرد الذي وصل ليس قائمة عطل، لذلك لم تُحدَّث قائمة العطل. وحتى ذلك الحين تُستخدم القائمة "
       "المحفوظة من \u206601.09.2024 07:30\u2069. تفاصيل تقنية: \u2066تقويم العطل المدرسية: "
       "bad; أعياد إسرائيل: worse\u2069"},
      {"one feed failed after an earlier answer",
       {Stage::done, stamp, {feed(FetchErrorKind::json, answered, "bad"), feed({})}, ""},
       "עודכן לאחרונה ב-01.09.2024 07:30; רשימת החופשות לא התעדכנה (התקבלה תשובה פגומה); בשימוש "
       "הרשימה האחרונה מ-01.09.2024",
       "רשימת החופשות לא התעדכנה: התשובה שהתקבלה אינה רשימת חופשות. פרטים טכניים: רשימת החופשות: "
       "bad",
       "آخر تحديث: \u206601.09.2024 07:30\u2069؛ لم يُحدَّث تقويم العطل المدرسية (وصل رد "
       "تالف)؛ تُستخدم آخر قائمة من 01.09.2024",
       "لم يُحدَّث تقويم العطل المدرسية: الرد الذي وصل ليس قائمة عطل. تفاصيل تقنية: "
       "\u2066تقويم العطل المدرسية: bad\u2069"},
      {"the list could not be saved",
       {Stage::not_saved, stamp, {}, "disk full"},
       "לא ניתן לשמור את רשימת החופשות במחשב",
       "הרשימה שהורדה לא נשמרה בקובץ במחשב; היא בשימוש עד שהתוכנה תיסגר. פרטים טכניים: disk "
       "full",
       "تعذّر حفظ قائمة العطل في الحاسوب",
       "لم تُحفظ القائمة التي نُزّلت في ملف على الحاسوب؛ وهي مستخدمة إلى أن يُغلق البرنامج. "
       "تفاصيل تقنية: \u2066disk full\u2069"},
  };
  // One result answers for both languages, because the language is an argument of message() and
  // detail() and the result itself holds only facts.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.result.message(Language::he), row.he_line);
    EXPECT_EQ(row.result.detail(Language::he), row.he_detail);
    EXPECT_EQ(row.result.message(Language::ar), row.ar_line);
    EXPECT_EQ(row.result.detail(Language::ar), row.ar_detail);
  }
}

// The program log's line for each outcome: in English, each failed feed with its reason, then
// the feeds' own text.
TEST(SyncResultTest, TheLogSaysWhichFeedFailedAndWhy) {
  using Stage = SyncResult::Stage;
  const LocalTime stamp = at_time(year_month_day{2024y / September / 1}, 7, 30);
  // Here the feeds carry no text of their own; the words in brackets in the log line come from the
  // result's last member.
  auto feed = [](std::optional<FetchErrorKind> failure) {
    return HolidayStore::FeedStatus{failure, std::nullopt, false};
  };
  // Nothing is logged for a sync that has not begun or is still running, since there is no outcome
  // yet. `done` with one failed feed is a success in part, while `empty` is a failure although
  // neither feed reported an error: a reply without a single day off must not replace the holidays
  // known before.
  const std::pair<SyncResult, std::string> rows[] = {
      {{}, ""},
      {{Stage::running, stamp, {}, ""}, ""},
      {{Stage::done, stamp, {feed({}), feed({})}, ""}, "holiday sync succeeded"},
      {{Stage::done, stamp, {feed({}), feed(FetchErrorKind::timeout)}, "hebcal: timed out"},
       "holiday sync succeeded in part; the holiday feed: no answer in time (hebcal: timed out); "
       "that feed's last list stays in use"},
      {{Stage::failed,
        stamp,
        {feed(FetchErrorKind::network), feed(FetchErrorKind::json)},
        "Could not resolve host"},
       "holiday sync failed: the vacation feed: no connection, the holiday feed: an answer that "
       "is no JSON (Could not resolve host); the holidays known before stay in use"},
      {{Stage::empty, stamp, {feed({}), feed({})}, "no data"},
       "holiday sync failed: the feeds answered with no days off at all (no data); the holidays "
       "known before stay in use"},
      {{Stage::not_saved, stamp, {}, "disk full"},
       "holiday sync took the new list but could not save it (disk full); it is used until the "
       "program ends"},
  };
  for (const auto& [result, line] : rows) EXPECT_EQ(result.log_text(), line);
}

}  // namespace
}  // namespace veltano

namespace veltano {
namespace {

TEST_F(StateTest, TodaysBellsCarryTheirOutcomeAndTheMissedAndFailedOnesRaiseAlerts) {
  install_default_bell();
  RingLog log(root / "ring_log.jsonl", date_of(now));
  // The link has to be set before make(), which builds the window that reads it. The log is a
  // local of this test and the window belongs to the fixture, so the window is taken down before
  // the test returns.
  links.ring_log = &log;
  make();
  config->update([](Settings& s) {
    // An entry is a time, a switch, a label and a sound. Only 06:30 has a label, which must come
    // back in `today` beside its outcome.
    s.day(1).times = {{{5, 0}},  {{6, 0}}, {{6, 30}, true, "תפילה", ""},
                      {{6, 45}}, {{7, 0}}, {{8, 0}}};
  });
  // `at` is the same for every event, so a bell can find its outcome only through `planned`, the
  // date and minute it was due. That is also why the event planned for yesterday's 06:45 counts as
  // yesterday's, although its `at` is today.
  auto event = [](const char* planned, RingOutcome outcome, const char* detail) {
    RingEvent e;
    e.at = at_time(year_month_day{2024y / September / 2}, 6, 0);
    e.planned = planned;
    e.outcome = outcome;
    e.detail = detail;
    return e;
  };
  log.append(event("2024-09-02T06:00", RingOutcome::rang, ""));
  log.append(event("2024-09-02T06:30", RingOutcome::missed, "המחשב היה כבוי או במצב שינה"));
  log.append(event("2024-09-02T06:45", RingOutcome::failed, "לא ניתן להפעיל שמע"));
  log.append(event("2024-09-01T06:45", RingOutcome::failed, "אתמול"));  // not today's
  // 05:00 went by with nothing owed for it (before the first start, say); at 07:00:00 the
  // 07:00 bell is still to ring.
  Json s = window->controller().build_state();
  EXPECT_EQ(s["today"], Json::parse(R"([
    {"time":"05:00","label":"","outcome":"none"},
    {"time":"06:00","label":"","outcome":"rang"},
    {"time":"06:30","label":"תפילה","outcome":"missed"},
    {"time":"06:45","label":"","outcome":"failed"},
    {"time":"07:00","label":"","outcome":"upcoming"},
    {"time":"08:00","label":"","outcome":"upcoming"}])"));
  EXPECT_EQ(besides_vacations(s["alerts"]), Json::parse(R"([
    {"kind":"missed","text":"הצלצול של 06:30 לא נשמע: המחשב היה כבוי או במצב שינה","times":["06:30"]},
    {"kind":"failed","text":"הצלצול של 06:45 נכשל: לא ניתן להפעיל שמע","times":["06:45"]}])"));
  // The log lists all four events, yesterday's included; the limit to today applies to the
  // outcomes and the alerts, not to this list.
  ASSERT_EQ(s["ringLog"].size(), 4u);
  EXPECT_EQ(s["ringLog"][0]["detail"], "אתמול");  // newest first
  window.reset();                                 // before the log it reads
}

}  // namespace
}  // namespace veltano

namespace veltano {
namespace {

// Today's bells that did not ring come as one alert per outcome, whatever their number; the
// text names the bells and the causes, and stays the same all day so that the page, which
// closes an alert by its text, keeps it closed once it is closed.
TEST_F(StateTest, BellsThatDidNotRingTodayAreOneAlertPerOutcome) {
  struct Bell {
    const char* time;
    RingOutcome outcome;
    const char* detail;
  };
  struct Row {
    std::string what;
    std::vector<Bell> bells;
    Language lang;
    Json alerts;  // [kind, text, times] each
  };
  // The causes as the log stores them, in Hebrew. The Arabic rows give these same texts and expect
  // their translation, so the stored wording acts as a key and cannot be changed freely.
  const char* const not_running = "התוכנה לא פעלה";
  const char* const asleep = "המחשב היה כבוי או במצב שינה";
  // The text depends on the bells alone. One bell has its own sentence, two use the word for two
  // or the Arabic dual, three are counted in digits. "This morning" needs every bell to be before
  // noon: 11:50 with 12:30 already gives "today". A shared cause is written once, different causes
  // follow in the order of their bells. Alerts come in the order of their first bell, so a failure
  // at 08:00 precedes a miss at 09:00.
  const std::vector<Row> rows = {
      {"one bell keeps the sentence of one",
       {{"08:00", RingOutcome::missed, not_running}},
       Language::he,
       Json::array({Json::array(
           {"missed", "הצלצול של 08:00 לא נשמע: התוכנה לא פעלה", Json::array({"08:00"})})})},
      {"three in the morning",
       {{"08:00", RingOutcome::missed, not_running},
        {"08:45", RingOutcome::missed, not_running},
        {"08:50", RingOutcome::missed, not_running}},
       Language::he,
       Json::array(
           {Json::array({"missed", "3 צלצולים לא נשמעו הבוקר: 08:00, 08:45, 08:50 — התוכנה לא פעלה",
                         Json::array({"08:00", "08:45", "08:50"})})})},
      {"two, one after noon, two causes",
       {{"11:50", RingOutcome::missed, asleep}, {"12:30", RingOutcome::missed, not_running}},
       Language::he,
       Json::array({Json::array({"missed",
                                 "שני צלצולים לא נשמעו היום: 11:50, 12:30 — המחשב היה כבוי או "
                                 "במצב שינה; התוכנה לא פעלה",
                                 Json::array({"11:50", "12:30"})})})},
      {"missed and failed apart, rang ones not at all",
       {{"08:00", RingOutcome::failed, "לא ניתן להפעיל שמע"},
        {"08:45", RingOutcome::rang, ""},
        {"09:00", RingOutcome::missed, not_running},
        {"09:45", RingOutcome::failed, "לא ניתן להפעיל שמע"}},
       Language::he,
       Json::array(
           {Json::array({"failed", "שני צלצולים נכשלו הבוקר: 08:00, 09:45 — לא ניתן להפעיל שמע",
                         Json::array({"08:00", "09:45"})}),
            Json::array(
                {"missed", "הצלצול של 09:00 לא נשמע: התוכנה לא פעלה", Json::array({"09:00"})})})},
      {"one in Arabic",
       {{"08:00", RingOutcome::missed, asleep}},
       Language::ar,
       Json::array(
           {Json::array({"missed", "لم يُقرع جرس الساعة 08:00: كان الحاسوب مطفأً أو في وضع السكون",
                         Json::array({"08:00"})})})},
      {"two in Arabic",
       {{"08:00", RingOutcome::missed, not_running}, {"08:45", RingOutcome::missed, not_running}},
       Language::ar,
       Json::array(
           {Json::array({"missed", "لم يُقرع جرسان صباح اليوم: 08:00، 08:45 — البرنامج لم يكن يعمل",
                         Json::array({"08:00", "08:45"})})})},
      {"three in Arabic, after noon",
       {{"12:00", RingOutcome::failed, "לא ניתן להפעיל שמע: no device"},
        {"12:45", RingOutcome::failed, "לא ניתן להפעיל שמע: no device"},
        {"13:30", RingOutcome::failed, "לא ניתן להפעיל שמע: no device"}},
       Language::ar,
       Json::array({Json::array({"failed",
                                 "فشل قرع 3 أجراس اليوم: 12:00، 12:45، 13:30 — تعذّر تشغيل "
                                 "الصوت: \u2066no device\u2069",
                                 Json::array({"12:00", "12:45", "13:30"})})})},
  };
  install_default_bell();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(data_dir());
    // The log lies outside the data folder, so clearing that folder is not enough. It must be gone
    // before RingLog opens it, or this row would also report the bells of the last one.
    std::filesystem::remove(root / "ring_log.jsonl");
    RingLog log(root / "ring_log.jsonl", date_of(now));
    links.ring_log = &log;
    make();
    const Language lang = row.lang;
    config->update([lang](Settings& s) { s.language = lang; });
    for (const Bell& b : row.bells) {
      RingEvent e;
      e.at = at_time(year_month_day{2024y / September / 2}, 6, 0);
      // The fresh timetable has no bells at all, so these alerts are made from the log's events
      // and not by comparing them with the week's entries.
      e.planned = std::string("2024-09-02T") + b.time;
      e.outcome = b.outcome;
      e.detail = b.detail;
      log.append(e);
    }
    Json want = Json::array();
    for (const Json& a : row.alerts)
      want.push_back(Json::object({{"kind", a[0]}, {"text", a[1]}, {"times", a[2]}}));
    // The same document is expected at 10:00 and again at 16:00: "this morning" describes when the
    // bells were due, not when the page asks. A text that changed with the clock would bring back
    // an alert the user had closed.
    now = at_time(year_month_day{2024y / September / 2}, 10, 0);
    EXPECT_EQ(besides_vacations(window->controller().build_state()["alerts"]), want);
    now = at_time(year_month_day{2024y / September / 2}, 16, 0);
    EXPECT_EQ(besides_vacations(window->controller().build_state()["alerts"]), want)
        << "the same text all day";
    window.reset();  // before the log it reads
    // The log dies at the end of this pass, so the link must not keep its address; the next pass
    // sets a new one before its make().
    links.ring_log = nullptr;
    now = at_time(year_month_day{2024y / September / 2}, 7, 0);
  }
}

// The log keeps the program's reasons in Hebrew; the page shows them in its language, the
// words that changed ("שיר" for the sound file) in today's words, and the built-in bell by the
// name the sound tab gives it.
TEST_F(StateTest, TheRingLogSaysItsReasonsAndTheBuiltInBellInThePagesWords) {
  struct Row {
    const char* stored_detail;
    const char* stored_sound;
    const char* he_detail;
    const char* ar_detail;
    const char* he_sound;
    const char* ar_sound;
  };
  // Each stored text is matched against the program's known reasons. Old wording comes out in
  // today's words, even in Hebrew, where "שיר" becomes "צליל"; a text that is none of them, like
  // the MCI error, passes unchanged in both languages. The sound's name is treated in the same
  // way: only default_bell.wav is replaced by words.
  const Row rows[] = {
      {"התוכנה לא פעלה", "", "התוכנה לא פעלה", "البرنامج لم يكن يعمل", "", ""},
      {"שעון המחשב זז", "school.mp3", "שעון המחשב זז", "تغيّرت ساعة الحاسوب", "school.mp3",
       "school.mp3"},
      {"לא נמצא קובץ שיר", "", "לא נמצא קובץ צליל", "لم يُعثر على ملف صوت", "", ""},
      {"לא ניתן להשמיע את קובץ השיר שנבחר, ולכן נשמע הצלצול המובנה", "default_bell.wav",
       "לא ניתן להשמיע את קובץ הצליל שנבחר, ולכן נשמע הצלצול המובנה",
       "تعذّر تشغيل ملف الصوت المختار، لذلك قُرع الجرس المدمج", "צלצול מובנה", "الجرس المدمج"},
      {"", "default_bell.wav", "", "", "צלצול מובנה", "الجرس المدمج"},
      {"MCI error 277", "bell.mp3", "MCI error 277", "MCI error 277", "bell.mp3", "bell.mp3"},
  };
  install_default_bell();
  RingLog log(root / "ring_log.jsonl", date_of(now));
  links.ring_log = &log;
  make();
  for (const Row& row : rows) {
    RingEvent e;
    // Yesterday's date and the manual kind keep these events apart from today's planned bells; the
    // test is about the list alone.
    e.at = at_time(year_month_day{2024y / September / 1}, 8, 0);
    e.kind = RingKind::manual;
    e.detail = row.stored_detail;
    e.sound = row.stored_sound;
    log.append(e);
  }
  for (Language lang : {Language::he, Language::ar}) {
    config->update([lang](Settings& s) { s.language = lang; });
    const Json ring_log = window->controller().build_state()["ringLog"];
    ASSERT_EQ(ring_log.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
      // The rows were appended in order and the document lists them from the last, so of 6 rows
      // entry 0 is rows[5] and entry 5 is rows[0].
      const Row& row = rows[std::size(rows) - 1 - i];  // newest first
      SCOPED_TRACE(row.stored_detail);
      EXPECT_EQ(ring_log[i]["detail"], lang == Language::he ? row.he_detail : row.ar_detail);
      EXPECT_EQ(ring_log[i]["sound"], lang == Language::he ? row.he_sound : row.ar_sound);
    }
  }
  // A chosen sound of the same file name cannot be told from the built-in one: named as it is.
  config->update([](Settings& s) {
    s.language = Language::he;
    // The log keeps a file name without its folder, so from now on default_bell.wav could mean the
    // chosen file. The document then stops translating the name, even for events written before
    // the change.
    s.audio_file = "D:/Sounds/default_bell.wav";
  });
  const size_t builtin_row = 1;  // rows[4], newest first
  EXPECT_EQ(window->controller().build_state()["ringLog"][builtin_row]["sound"],
            "default_bell.wav");
  EXPECT_EQ(log.latest(2)[builtin_row].sound, "default_bell.wav") << "the file keeps what it had";
  window.reset();
}

// The rest of the document's own words in Arabic: the built-in sound's name, the week's days,
// and the alert of a settings file found damaged (its file name kept left to right).
TEST_F(StateTest, TheSoundTheWeekAndADamagedSettingsFileInArabic) {
  // The damaged file has to be there before make(), which loads the settings. It cannot carry a
  // language, so Arabic is chosen only afterwards, and the alert must follow although the damage
  // was found earlier.
  testing::write_bytes(data_dir() / "config.json", "{ not json");
  make();
  config->update([](Settings& s) { s.language = Language::ar; });
  const Json s = window->controller().build_state();
  EXPECT_EQ(s["audioName"], "الجرس المدمج (افتراضي)");
  const char* const days[] = {"الأحد",  "الاثنين", "الثلاثاء", "الأربعاء",
                              "الخميس", "الجمعة",  "السبت"};
  ASSERT_EQ(s["days"].size(), std::size(days));
  for (size_t i = 0; i < std::size(days); ++i) EXPECT_EQ(s["days"][i]["label"], days[i]);
  Json config_alerts = Json::array();
  for (const Json& a : s["alerts"])
    if (a["kind"] == "config") config_alerts.push_back(a["text"]);
  ASSERT_EQ(config_alerts.size(), 1u);
  const std::string text = config_alerts[0];
  EXPECT_EQ(
      text.rfind("ملف الإعدادات تالف. حُفظ في مجلد البرنامج في الملف \u2066config.json.broken-", 0),
      0u)
      << text;
  EXPECT_NE(text.find("\u2069. يعمل البرنامج وفق الإعدادات الافتراضية."), std::string::npos)
      << text;
}

TEST_F(StateTest, TheClocksAlertAgreesWithItsMinutesInArabic) {
  make();
  config->update([](Settings& s) { s.language = Language::ar; });
  struct Row {
    std::chrono::seconds server_minus_local;
    const char* text;  // "" for none
  };
  // A negative difference means the server's time is behind, so the computer's clock is fast and
  // bells come early. 59 seconds raise nothing and 60 count as one minute; 125 seconds count as 2.
  // The Arabic noun follows the number: a singular for 1, a dual for 2, a plural for 3, and the
  // singular form again for 11 and 100.
  const Row rows[] = {
      {std::chrono::seconds(-59), ""},
      {std::chrono::seconds(-60),
       "ساعة الحاسوب متقدمة بدقيقة: ستُقرع الأجراس مبكرًا. اضبطوا الساعة في Windows."},
      {std::chrono::seconds(-125),
       "ساعة الحاسوب متقدمة بدقيقتين: ستُقرع الأجراس مبكرًا. اضبطوا الساعة في Windows."},
      {std::chrono::minutes(3),
       "ساعة الحاسوب متأخرة بـ 3 دقائق: ستُقرع الأجراس متأخرة. اضبطوا الساعة في Windows."},
      {std::chrono::minutes(11),
       "ساعة الحاسوب متأخرة بـ 11 دقيقة: ستُقرع الأجراس متأخرة. اضبطوا الساعة في Windows."},
      {std::chrono::minutes(-100),
       "ساعة الحاسوب متقدمة بـ 100 دقيقة: ستُقرع الأجراس مبكرًا. اضبطوا الساعة في Windows."},
  };
  const auto local = std::chrono::system_clock::now();
  // The server's time is in whole seconds while the local reading has a fraction, which takes up
  // to a second off each difference. The result must not tip over because of it: +3 minutes may
  // arrive as 179.1 seconds and must still read 3, and -59 seconds as -59.9 must still raise
  // nothing.
  const auto server = std::chrono::floor<std::chrono::seconds>(local);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Each call replaces the reading before it, so the rows need no new window. The local time is
    // handed in and does not come from the injected clock, which stays in 2024.
    holidays->note_server_date(server + row.server_minus_local, local);
    Json texts = Json::array();
    const Json alerts = window->controller().build_state()["alerts"];
    for (const Json& a : alerts)
      if (a["kind"] == "clock") texts.push_back(a["text"]);
    // The first character tells whether a text is expected: an empty string starts with the
    // terminating zero and stands for no alert.
    EXPECT_EQ(texts, *row.text ? Json::array({row.text}) : Json::array());
  }
}

TEST_F(StateTest, AClockAMinuteOrMoreOffIsAnAlertAndNoReadingClaimsNothing) {
  make();
  auto clock_alerts = [&] {
    Json out = Json::array();
    const Json state = window->controller().build_state();
    for (const Json& a : state["alerts"])
      if (a["kind"] == "clock") out.push_back(a["text"]);
    return out;
  };
  // Before the first server reading nothing is known about the clock, and that must not look like
  // a clock that is wrong.
  EXPECT_EQ(clock_alerts(), Json::array());
  const auto local = std::chrono::system_clock::now();
  const auto server = std::chrono::floor<std::chrono::seconds>(local);
  holidays->note_server_date(server - std::chrono::seconds(59), local);
  EXPECT_EQ(clock_alerts(), Json::array());
  // 185 seconds behind the local clock are 3 whole minutes, the 5 seconds being dropped from the
  // text, and the clock is called fast. The reading after it has the opposite sign and must
  // replace this alert, not join it.
  holidays->note_server_date(server - std::chrono::seconds(185), local);
  EXPECT_EQ(
      clock_alerts(),
      Json::array({"שעון המחשב מקדים ב-3 דקות: הצלצולים יישמעו מוקדם. כוונו את השעון ב-Windows."}));
  holidays->note_server_date(server + std::chrono::minutes(10), local);
  EXPECT_EQ(clock_alerts(),
            Json::array(
                {"שעון המחשב מאחר ב-10 דקות: הצלצולים יישמעו באיחור. כוונו את השעון ב-Windows."}));
}

}  // namespace
}  // namespace veltano

namespace veltano {
namespace {

class AwakeStateTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    make([this](MainWindowSeams& s) {
      s.power_calls = [this] { return std::make_unique<testing::RecordingPowerCalls>(script); };
    });
    config->update([](Settings& s) { s.day(1).times = entries({"08:00", "13:00"}); });
    now = at_time(year_month_day{2024y / September / 2}, 10, 0);  // Monday, in school hours
  }
  Json awake_alerts(const Json& state) {
    Json out = Json::array();
    for (const Json& a : state["alerts"])
      if (a["kind"] == "awake") out.push_back(a);
    return out;
  }
  // Shared with the object the factory makes and the window then owns, so a test can still read
  // the calls and set a refusal after make(). It is initialised with the fixture, before SetUp()
  // runs.
  std::shared_ptr<testing::RecordingPowerCalls::Script> script =
      std::make_shared<testing::RecordingPowerCalls::Script>();
};

TEST_F(AwakeStateTest, AwakeShowsTheHeldRequestUntilTheDaysEndAndTheNextWake) {
  // The main window arms no timer in tests, so nothing reaches the system on its own.
  EXPECT_EQ(script->calls, std::vector<std::string>{});
  // Evaluation is what asks the system, and the document only reports what came of it. The request
  // lasts 2 minutes past the last bell, 13:00 to 13:02. The wake is set 10 minutes before the
  // first bell of the next day with bells, 08:00 on 2024-09-09, hence 07:50.
  window->keep_awake().evaluate();
  Json s = window->controller().build_state();
  EXPECT_EQ(s["keepAwake"], true);
  // Only Mondays have bells: the next wake is a week on.
  EXPECT_EQ(
      s["awake"],
      Json::object(
          {{"held", true}, {"until", "13:02"}, {"wakeAt", "2024-09-09T07:50"}, {"note", ""}}));
  EXPECT_EQ(awake_alerts(s), Json::array());
}

TEST_F(AwakeStateTest, ARequestThatCannotBeHeldInSchoolHoursIsAnAlertWhileTheSwitchIsOn) {
  // The refusal must be set before evaluate(), the point at which the request is made. This error
  // is one the office can act on, so it gets a plain note and an alert, with the system's words
  // kept under `detail`.
  script->refuse_hold = "SetThreadExecutionState: Access is denied. (5)";
  window->keep_awake().evaluate();
  Json s = window->controller().build_state();
  // Plain words for the office, the system's own behind them.
  const std::string text =
      "המחשב עלול להיכנס למצב שינה בשעות הלימודים: Windows לא אפשרה לתוכנה למנוע מהמחשב "
      "להירדם. ודאו שהמחשב מחובר לחשמל ובדקו את הגדרות צריכת החשמל.";
  EXPECT_EQ(s["awake"]["held"], false);
  EXPECT_EQ(s["awake"]["until"], "");
  EXPECT_EQ(s["awake"]["note"], text);
  EXPECT_EQ(s["awake"]["detail"], "SetThreadExecutionState: Access is denied. (5)");
  EXPECT_EQ(
      awake_alerts(s),
      Json::array({Json::object({{"kind", "awake"},
                                 {"text", text},
                                 {"detail", "SetThreadExecutionState: Access is denied. (5)"}})}));
  // Switched off: the reply already has no alert, before the driver looks again.
  Json reply = act(Json::object({{"op", "set_keep_awake"}, {"value", false}}));
  EXPECT_EQ(reply["state"]["keepAwake"], false);
  EXPECT_EQ(awake_alerts(reply["state"]), Json::array());
  // Outside school hours nothing is asked, so nothing is refused.
  act(Json::object({{"op", "set_keep_awake"}, {"value", true}}));
  // 14:00 is past 13:02, the end of the day's request. The refusal is still scripted, so an alert
  // would appear if the hold were asked for anyway; evaluating again also clears what the morning
  // left behind.
  now = at_time(year_month_day{2024y / September / 2}, 14, 0);
  window->keep_awake().evaluate();
  EXPECT_EQ(awake_alerts(window->controller().build_state()), Json::array());
}

TEST_F(AwakeStateTest, TheLinuxInhibitorsTechnicalFailuresRaiseNoAlertAndStayBehindTheNote) {
  // Marks the failures as technical ones the office can do nothing about. The note then stays
  // empty and no alert is raised, but `detail` still keeps the system's text for whoever looks
  // after the computer.
  script->failures_for_office = false;
  script->refuse_hold = "systemd-inhibit: Failed to connect to bus: No such file or directory";
  window->keep_awake().evaluate();
  for (Language lang : {Language::he, Language::ar}) {
    config->update([lang](Settings& s) { s.language = lang; });
    Json s = window->controller().build_state();
    EXPECT_EQ(awake_alerts(s), Json::array());
    EXPECT_EQ(s["awake"]["held"], false);
    EXPECT_EQ(s["awake"]["note"], "");
    EXPECT_EQ(s["awake"]["detail"],
              "systemd-inhibit: Failed to connect to bus: No such file or directory");
  }
}

// GET /api/state answers state_text() as it is: it must be the dump of build_state() byte for
// byte in every part of the document, with texts that need escaping or repair, in each status.
TEST_F(StateTest, TheTextIsTheDumpOfTheValueByteForByte) {
  write_cache(Json::array({range("2024-09-01", "2024-09-03", "חופשת \"קיץ\"", "vacation"),
                           range("2024-09-04", "2024-09-04", "tab\there\\"),
                           range("2024-10-03", "2024-10-03", "ראש השנה")}));
  install_default_bell();
  // A log that cannot be written (its path is a folder), with events of every shape.
  std::filesystem::create_directories(root / "ring_log.jsonl");
  // A folder now has the log file's name, so writing fails while the events stay in memory. That
  // adds the alert about the log to the document, a part the other tests leave out.
  RingLog log(root / "ring_log.jsonl", date_of(now));
  links.ring_log = &log;
  make();
  // The texts cover what a JSON writer has to handle: quotes, backslashes, a line break, control
  // characters, a lone byte \xFF and a Hebrew letter cut after its first byte \xD7. The special
  // days cover a past date, a present profile and an id, "gone", that no profile has.
  config->update([](Settings& s) {
    s.day(1).times = {{{6, 0}},
                      {{6, 30}, true, "שיעור \"1\"\n", "C:\\bells\\ring.wav"},
                      {{9, 15}, false, "bad \xFF byte", ""}};
    s.day(3).times = {{{8, 0}, true, "\x01\x1f", "/home/u/צלצול.mp3"}};
    s.profiles = {{"p1", "יום \"קצר\"", {{{8, 0}, true, "back\\slash", ""}}},
                  {"p2", "cut \xD7", {}}};
    s.date_overrides = {{"2024-08-01", "p2"}, {"2024-09-03", "p1"}, {"2024-09-05", "gone"}};
    s.extra_off_days = {"2024-09-20", "2024-09-22"};
    s.extra_off_day_names = {{"2024-09-20", "יום \"ספורט\""}};
    s.ignored_holidays = {"2024-10-03|2024-10-03|ראש השנה"};
  });
  act(Json::object({{"op", "add_time"}, {"day", "tuesday"}, {"time", "10:00"}}));
  auto event = [](const char* planned, RingOutcome outcome, const char* detail) {
    RingEvent e;
    e.at = at_time(year_month_day{2024y / September / 2}, 6, 0) + milliseconds(250);
    // A manual ring was not planned, so it passes null and the member stays empty; assigning a
    // null pointer to a std::string is undefined behaviour.
    if (planned) e.planned = planned;
    e.outcome = outcome;
    e.detail = detail;
    return e;
  };
  log.append(event("2024-09-02T06:00", RingOutcome::rang, ""));
  log.append(event("2024-09-02T06:30", RingOutcome::missed, "כבוי \"לגמרי\""));
  log.append(event("2024-09-02T09:15", RingOutcome::failed, "no \xC0 device"));
  // The one event with an onset time and a sound, so the members that the planned bells leave
  // empty are compared with real values as well.
  RingEvent manual = event(nullptr, RingOutcome::rang, "");
  manual.kind = RingKind::manual;
  manual.onset_ms = 412;
  manual.label = "ידני";
  manual.sound = "ring.wav";
  log.append(manual);
  // A condition for the rest of the test: if the log could be written after all, its alert would
  // be missing and that part of the document would go uncompared.
  ASSERT_FALSE(log.write_error().empty());
  const auto local = std::chrono::system_clock::now();
  holidays->note_server_date(std::chrono::floor<std::chrono::seconds>(local) - 185s, local);

  const auto monday = year_month_day{2024y / September / 2};
  struct Moment {
    const char* name;
    LocalTime at;
    bool paused;
  };
  // Each moment leads to another form of the status card. At 06:10 the 06:30 bell is next; at
  // 23:00 Monday is over; 2024-09-20 is a local day off; 2024-09-03 follows profile p1; the last
  // repeats the first moment with the pause on.
  const Moment moments[] = {
      {"a bell today", at_time(monday, 6, 10), false},
      {"a bell another day", at_time(monday, 23, 0), false},
      {"a day off today", at_time(year_month_day{2024y / September / 20}, 7, 0), false},
      {"a special day", at_time(year_month_day{2024y / September / 3}, 7, 0), false},
      {"paused", at_time(monday, 6, 10), true},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    now = m.at;
    config->update([&](Settings& s) { s.paused = m.paused; });
    // The two sides are made by different calls, but the injected clock stands still between them,
    // so the countdown cannot differ and a mismatch means that the two ways of writing the
    // document have drifted apart.
    const std::string text = window->controller().state_text();
    EXPECT_EQ(text, dump_json_compact(window->controller().build_state()));
  }
  // The value keeps texts as the settings hold them; the text repairs them as the dump does.
  now = at_time(monday, 6, 10);
  const Json state = window->controller().build_state();
  const std::string text = window->controller().state_text();
  // Entry 2 is Monday's 09:15. In the value its label still has the byte \xFF, which is not valid
  // UTF-8; in the text the byte is replaced by U+FFFD, the bytes EF BF BD. A comparison of values
  // alone would not notice this.
  EXPECT_EQ(state["days"][1]["times"][2]["label"].get<std::string>(), "bad \xFF byte");
  EXPECT_NE(text.find("\"bad \xEF\xBF\xBD byte\""), std::string::npos);
  EXPECT_NE(text.find("\"cut \xEF\xBF\xBD\""), std::string::npos);
  // The clock, the missed and the failed bell, the log.
  EXPECT_EQ(besides_vacations(state["alerts"]).size(), 4u);
  window.reset();  // before the log it reads
}

}  // namespace
}  // namespace veltano

namespace veltano {
namespace {

// The state text kept ready: shared within one second of the clock, written again at the next
// one, and after every change of a source at once, whatever the clock says.
class ReadyStateTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    install_default_bell();
    log = std::make_unique<RingLog>(root / "ring_log.jsonl", date_of(now));
    links.ring_log = log.get();
    make([this](MainWindowSeams& s) {
      s.power_calls = [this] { return std::make_unique<testing::RecordingPowerCalls>(script); };
    });
    config->update([](Settings& s) { s.day(1).times = entries({"08:00", "13:00"}); });
    // Monday in school hours, 45 seconds before a bell: the countdown shows seconds.
    now = at_time(year_month_day{2024y / September / 2}, 12, 59) + seconds(15);
  }
  Controller& controller() { return window->controller(); }
  std::shared_ptr<testing::RecordingPowerCalls::Script> script =
      std::make_shared<testing::RecordingPowerCalls::Script>();
  std::unique_ptr<RingLog> log;
};

TEST_F(ReadyStateTest, TheTextIsSharedWithinASecondAndWrittenAgainAtTheNext) {
  // shared_state_text() writes the text if it must and keeps it; ready_state_text() only hands out
  // what is kept and gives null when that is out of date. Comparing the pointers shows that the
  // same text is shared, not an equal one written again.
  const auto first = controller().shared_state_text();
  EXPECT_EQ(controller().ready_state_text(), first);
  now += milliseconds(999);  // 12:59:15.999
  EXPECT_EQ(controller().ready_state_text(), first);
  EXPECT_EQ(controller().shared_state_text(), first);
  EXPECT_EQ(controller().state_text(), *first);
  now += milliseconds(1);  // 12:59:16: the countdown moves on
  EXPECT_EQ(controller().ready_state_text(), nullptr);
  const auto next = controller().shared_state_text();
  // First the pointers differ, so the text was written anew; further down the contents differ too,
  // because the countdown went from 45 to 44 seconds.
  EXPECT_NE(next, first);
  EXPECT_EQ(*next, dump_json_compact(controller().build_state()));
  EXPECT_NE(*next, *first);
  EXPECT_EQ(controller().ready_state_text(), next);
  // A clock set back is another second too.
  now -= seconds(5);
  EXPECT_EQ(controller().ready_state_text(), nullptr);
  // The clock is now at 12:59:11 and the kept text belongs to 12:59:16. The kept text counts for
  // its own second only, so a test for "newer than" would wrongly go on using it here.
  EXPECT_EQ(*controller().shared_state_text(), dump_json_compact(controller().build_state()));
}

// The clock does not move in this test, so the passing of a second cannot be what makes the text
// stale: each source has to announce its own change. A source that stopped doing so would leave
// the page with old text for the rest of that second.
TEST_F(ReadyStateTest, EveryChangeOfASourceShowsInTheVeryNextText) {
  auto event = [this](RingKind kind) {
    RingEvent e;
    e.at = now;
    e.kind = kind;
    e.outcome = RingOutcome::rang;
    return e;
  };
  // The rows run in order on one window and build on each other: the player can only be seen
  // stopping because the row before started it. Every change must alter the document visibly, as
  // 31 seconds does against the default of 12.
  const struct {
    const char* source;
    std::function<void()> change;
  } rows[] = {
      {"settings", [&] { config->update([](Settings& s) { s.duration_seconds = 31; }); }},
      {"an action",
       [&] {
         act(Json::object({{"op", "add_time"}, {"day", "tuesday"}, {"time", "10:00"}}));
       }},
      {"holidays' clock reading",
       [&] {
         const auto local = std::chrono::system_clock::now();
         holidays->note_server_date(floor<seconds>(local) + minutes(10), local);
       }},
      {"the player starting", [&] { ASSERT_EQ(audio->play("", 5, 0.5), std::nullopt); }},
      {"the player stopping", [&] { audio->stop(); }},
      {"the ring log", [&] { log->append(event(RingKind::manual)); }},
      {"the sync's line",
       [&] {
         controller().sync.start();
         // The sync works on other threads, so the test waits for them; otherwise a later change
         // could arrive between the two texts compared below.
         controller().sync.wait_for_workers();
       }},
      {"the sleep request", [&] { window->keep_awake().evaluate(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.source);
    // Fills the kept text first. Without it ready_state_text() would be null after the change for
    // want of a text, and the check would prove nothing.
    const auto before = controller().shared_state_text();
    row.change();
    EXPECT_EQ(controller().ready_state_text(), nullptr);
    const auto after = controller().shared_state_text();
    // The null above shows that the old text was dropped; this shows that the new one really
    // contains the change, and the comparison with the dump that it is complete.
    EXPECT_NE(*after, *before);
    EXPECT_EQ(*after, dump_json_compact(controller().build_state()));
  }
}

}  // namespace
}  // namespace veltano
