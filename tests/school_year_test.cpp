// The school year without a vacation list: its estimated vacations (the dates held against ICU's
// Hebrew calendar, written out here), the card's alert and its end, the action that adds the
// estimate and what a computed estimate may not do, the weekly days offered, and the settings
// the estimate reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/bells/timetable.h"
#include "app/holidays/dates.h"
#include "app/holidays/school_year.h"
#include "app/services/holiday_sync.h"
#include "app/services/school_choice.h"
#include "holiday_fakes.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::ymd;

// "start..end name" of each vacation.
std::vector<std::string> listed(const std::vector<EstimatedVacation>& list) {
  std::vector<std::string> out;
  for (const auto& v : list)
    out.push_back(date_text(v.start) + ".." + date_text(v.end) + " " + v.name);
  return out;
}

// The dates below were read off ICU's Hebrew calendar (python3-icu, "@calendar=hebrew"), not off
// this program: 29 Elul, 2 and 9-10 Tishri, 14 and 23 Tishri, 26 Kislev and seven days on, 14
// (and 15) of the last Adar, 8 and 22 Nisan, 18 Iyyar, 5-6 Sivan.
TEST(EstimatedVacations, TheJewishSchoolYears5787And5788) {
  struct Case {
    const char* what;
    int first_year;
    SchoolYearRules rules;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"5787, a leap year: Purim in Adar II; a primary school",
       2026,
       {},
       {"2026-09-11..2026-09-13 ראש השנה", "2026-09-20..2026-09-21 יום כיפור",
        "2026-09-25..2026-10-04 חופשת סוכות", "2026-12-06..2026-12-12 חופשת חנוכה",
        "2027-03-23..2027-03-23 פורים", "2027-04-15..2027-04-29 חופשת פסח",
        "2027-05-25..2027-05-25 ל״ג בעומר", "2027-06-10..2027-06-11 שבועות",
        "2027-07-01..2027-08-31 חופשת הקיץ"}},
      {"5787, a secondary school in Jerusalem",
       2026,
       {true, true},
       {"2026-09-11..2026-09-13 ראש השנה", "2026-09-20..2026-09-21 יום כיפור",
        "2026-09-25..2026-10-04 חופשת סוכות", "2026-12-06..2026-12-12 חופשת חנוכה",
        "2027-03-23..2027-03-24 פורים ושושן פורים", "2027-04-15..2027-04-29 חופשת פסח",
        "2027-05-25..2027-05-25 ל״ג בעומר", "2027-06-10..2027-06-11 שבועות",
        "2027-06-21..2027-08-31 חופשת הקיץ"}},
      {"5788, a common year: Hanukkah over the civil new year",
       2027,
       {},
       {"2027-10-01..2027-10-03 ראש השנה", "2027-10-10..2027-10-11 יום כיפור",
        "2027-10-15..2027-10-24 חופשת סוכות", "2027-12-26..2028-01-01 חופשת חנוכה",
        "2028-03-12..2028-03-12 פורים", "2028-04-04..2028-04-18 חופשת פסח",
        "2028-05-14..2028-05-14 ל״ג בעומר", "2028-05-30..2028-05-31 שבועות",
        "2028-07-01..2028-08-31 חופשת הקיץ"}},
      {"5788 in Jerusalem, secondary",
       2027,
       {true, true},
       {"2027-10-01..2027-10-03 ראש השנה", "2027-10-10..2027-10-11 יום כיפור",
        "2027-10-15..2027-10-24 חופשת סוכות", "2027-12-26..2028-01-01 חופשת חנוכה",
        "2028-03-12..2028-03-13 פורים ושושן פורים", "2028-04-04..2028-04-18 חופשת פסח",
        "2028-05-14..2028-05-14 ל״ג בעומר", "2028-05-30..2028-05-31 שבועות",
        "2028-06-21..2028-08-31 חופשת הקיץ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        listed(estimated_vacations(SchoolCalendar::jewish, c.first_year, c.rules, Language::he)),
        c.want);
  }
}

TEST(EstimatedVacations, OtherCalendarsTheSummerOnlyNamedInThePagesLanguage) {
  // Their feasts are computed days already, each as long as the school keeps it.
  for (SchoolCalendar c : {SchoolCalendar::muslim, SchoolCalendar::christian_latin,
                           SchoolCalendar::christian_orthodox, SchoolCalendar::druze}) {
    SCOPED_TRACE(std::string(calendar_text(c)));
    EXPECT_EQ(listed(estimated_vacations(c, 2026, {}, Language::ar)),
              std::vector<std::string>{"2027-07-01..2027-08-31 العطلة الصيفية"});
    EXPECT_EQ(listed(estimated_vacations(c, 2026, {true, false}, Language::he)),
              std::vector<std::string>{"2027-06-21..2027-08-31 חופשת הקיץ"});
  }
  const auto arabic = estimated_vacations(SchoolCalendar::jewish, 2026, {}, Language::ar);
  ASSERT_EQ(arabic.size(), 9u);
  EXPECT_EQ(arabic[0].name, "رأس السنة العبرية");
  EXPECT_TRUE(estimated_vacations(SchoolCalendar::jewish, 0, {}, Language::he).empty());
  EXPECT_TRUE(estimated_vacations(SchoolCalendar::jewish, 9999, {}, Language::he).empty());
}

TEST(EstimatedVacations, TheSchoolYearRunsFromSeptemberToAugust) {
  struct Case {
    Date today, first, last;
  };
  const Case cases[] = {
      {ymd(2026, 8, 31), ymd(2025, 9, 1), ymd(2026, 8, 31)},
      {ymd(2026, 9, 1), ymd(2026, 9, 1), ymd(2027, 8, 31)},
      {ymd(2027, 1, 15), ymd(2026, 9, 1), ymd(2027, 8, 31)},
  };
  for (const auto& c : cases) {
    const auto [first, last] = school_year_of(c.today);
    EXPECT_EQ(first, c.first) << date_text(c.today);
    EXPECT_EQ(last, c.last) << date_text(c.today);
  }
}

// ---- the card's alert, the action, and the estimate that never silences a bell by itself -----

class SchoolYearAlert : public testing::ControllerTest {
 protected:
  Json vacations_alert_of(const Json& state) {
    for (const Json& a : state["alerts"])
      if (a["kind"] == "vacations") return a;
    return nullptr;
  }
  Json alert() { return vacations_alert_of(window->controller().build_state()); }
  void sync() {
    window->holiday_sync().start();
    window->holiday_sync().wait_for_workers();
  }
};

TEST_F(SchoolYearAlert, WhileNoListWasEverDownloadedAndEndedByOneOfThisYear) {
  vacation_failure = "Could not resolve host";
  hebcal_failure = "Could not resolve host";
  make();
  sync();
  const Json a = alert();
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a["text"],
            "חופשות שנת הלימודים אינן ידועות: לוח החופשות לא הורד מעולם, ולכן הפעמון יצלצל "
            "בחופשות (מלבד ימי החג עצמם). אפשר להוסיף את החופשות הרגילות של השנה כהערכה ולבדוק "
            "אותן מול לוח בית הספר, או להתחבר לאינטרנט ולעדכן בלשונית ימי חופשה.");
  EXPECT_EQ(a["action"], "add_estimated_vacations");
  EXPECT_EQ(a["actionLabel"], "הוספת החופשות המשוערות");
  config->update([](Settings& s) { s.language = Language::ar; });
  EXPECT_EQ(alert()["actionLabel"], "إضافة العطل التقديرية");

  // A list that reaches only the year before is one of a past school year.
  vacation_failure.reset();
  hebcal_failure.reset();
  vacation_doc = Json::parse(R"([{"START":"2024-07-01","END":"2024-08-31","SUMMARY":"קיץ"}])");
  sync();
  config->update([](Settings& s) { s.language = Language::he; });
  EXPECT_TRUE(alert()["text"].get<std::string>().starts_with(
      "חופשות שנת הלימודים הזאת אינן ידועות: לוח החופשות שבמחשב הוא משנה קודמת"));
  // One that holds a vacation of this school year ends it.
  vacation_doc = Json::parse(R"([{"START":"2024-12-26","END":"2025-01-02","SUMMARY":"חנוכה"}])");
  sync();
  EXPECT_EQ(alert(), nullptr);
  // Holidays not skipped at all: there is nothing to warn of either way.
  vacation_doc = Json::array({Json::object({{"START", "2023-12-26"}, {"END", "2024-01-02"}})});
  sync();
  ASSERT_TRUE(alert().is_object());
  config->update([](Settings& s) { s.skip_holidays = false; });
  EXPECT_EQ(alert(), nullptr);
}

TEST_F(SchoolYearAlert, ACalendarWithoutAListOfItsOwnSaysWhereToGiveOne) {
  make();
  config->update([](Settings& s) { s.school_calendar = "druze"; });
  EXPECT_TRUE(alert()["text"].get<std::string>().starts_with("לבית הספר אין לוח חופשות"));
  // A range of a week or more entered by the office says she keeps her vacations herself; a
  // day or two for a trip does not.
  config->update([](Settings& s) { s.extra_off_ranges = {{"2024-10-01", "2024-10-02", "טיול"}}; });
  EXPECT_TRUE(alert().is_object());
  config->update([](Settings& s) { s.extra_off_ranges = {{"2024-12-22", "2024-12-28", "חורף"}}; });
  EXPECT_EQ(alert(), nullptr);
  // A file of its own that holds nothing of this year, or could not be read: no network to
  // blame, the file to mend.
  config->update([](Settings& s) {
    s.extra_off_ranges.clear();
    s.vacation_feed_url = "\\\\office\\share\\vacations.json";
  });
  const std::string text = alert()["text"];
  EXPECT_TRUE(text.starts_with("חופשות שנת הלימודים אינן ידועות: בקובץ החופשות של בית הספר"))
      << text;
  EXPECT_EQ(text.find("אינטרנט"), std::string::npos);
}

TEST_F(SchoolYearAlert, TheEstimateSilencesNoBellUntilTheOfficeAddsItAndUndoTakesItBack) {
  make();
  config->update([](Settings& s) { s.day(1).times = {{{8, 0}}}; });  // Mondays at 08:00
  const Date pesach_monday = ymd(2025, 4, 7);  // 8 Nisan 5785 was Sunday 6 April
  const Date hanukkah_monday = ymd(2024, 12, 30);
  auto rings = [&](Date d) { return !times_on(*config->snapshot(), d, *holidays).bells.empty(); };
  // Computed, listed nowhere, silencing nothing: the Pesach vacation's Monday rings.
  EXPECT_TRUE(rings(pesach_monday));
  EXPECT_TRUE(rings(hanukkah_monday));
  EXPECT_TRUE(config->settings().extra_off_ranges.empty());

  Json reply = act({{"op", "add_estimated_vacations"}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["notice"],
            "נוספו 9 חופשות משוערות לשנת הלימודים תשפ״ה. בדקו אותן מול לוח בית הספר, ושנו או "
            "מחקו את מה שאינו מתאים.");
  EXPECT_EQ(vacations_alert_of(reply["state"]), nullptr);
  const auto& ranges = config->settings().extra_off_ranges;
  ASSERT_EQ(ranges.size(), 9u);
  for (const OffRange& r : ranges) EXPECT_TRUE(r.estimated) << r.start;
  EXPECT_FALSE(rings(pesach_monday));
  EXPECT_FALSE(rings(hanukkah_monday));
  EXPECT_EQ(times_on(*config->snapshot(), pesach_monday, *holidays).bells.size(), 0u);
  // The page lists each as a local range it can remove, marked as an estimate; Purim is one
  // day and still a range, by both its dates.
  Json purim;
  for (const Json& h : reply["state"]["holidays"])
    if (h["summary"] == "פורים") purim = h;
  ASSERT_TRUE(purim.is_object());
  EXPECT_EQ(purim["local"], true);
  EXPECT_EQ(purim["estimated"], true);
  EXPECT_EQ(purim["date"], "2025-03-14");
  EXPECT_EQ(purim["end"], "2025-03-14");
  // Written, and read back the same, the one-day range included.
  EXPECT_EQ(SettingsStore(config->path).settings().extra_off_ranges, ranges);

  // Pressed again: all there already, nothing added, in words.
  reply = act({{"op", "add_estimated_vacations"}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "החופשות המשוערות של שנת הלימודים כבר עברו או כבר ברשימה.");

  // The office removes one and undoes the set: the rest go, the bells ring again.
  act({{"op", "remove_holiday"}, {"date", "2025-03-14"}, {"end", "2025-03-14"}});
  EXPECT_EQ(config->settings().extra_off_ranges.size(), 8u);
  EXPECT_EQ(act({{"op", "undo"}})["ok"], true);
  EXPECT_TRUE(config->settings().extra_off_ranges.empty());
  EXPECT_TRUE(rings(pesach_monday));
}

TEST_F(SchoolYearAlert, LaterInTheYearThePastOnesAndTheOfficesOwnArePassedOver) {
  now = at_time(year_month_day{2025y / March / 1}, 7, 0);
  make();
  // Her own Pesach vacation, entered before.
  config->update([](Settings& s) {
    s.extra_off_ranges = {{"2025-04-10", "2025-04-24", "פסח שלנו"}};
    s.school_level = "secondary";
  });
  const Json reply = act({{"op", "add_estimated_vacations"}});
  ASSERT_EQ(reply["ok"], true);
  // Purim (14 March), Lag BaOmer, Shavuot and the summer; four are over, Pesach overlaps hers.
  EXPECT_EQ(reply["notice"],
            "נוספו 4 חופשות משוערות לשנת הלימודים תשפ״ה (5 לא נוספו, כי הן כבר עברו או חופפות "
            "ימי חופשה מקומיים שכבר ברשימה). בדקו אותן מול לוח בית הספר, ושנו או מחקו את מה "
            "שאינו מתאים.");
  std::vector<std::string> starts;
  for (const OffRange& r : config->settings().extra_off_ranges) starts.push_back(r.start);
  EXPECT_EQ(starts, (std::vector<std::string>{"2025-03-14", "2025-04-10", "2025-05-16",
                                              "2025-06-01", "2025-06-21"}));
  EXPECT_FALSE(config->settings().extra_off_ranges[1].estimated);
}

// ---- the weekly days offered with a calendar ----------------------------------------------

TEST_F(SchoolYearAlert, TheUsualWeekIsOfferedWhileItDiffersAndTakenInOneUndoStep) {
  make();
  Json state = window->controller().build_state();
  EXPECT_FALSE(state.contains("usualWeek"));  // Sunday to Friday, the state schools' week
  state = act({{"op", "set_school_calendar"}, {"value", "muslim"}})["state"];
  ASSERT_TRUE(state.contains("usualWeek"));
  EXPECT_EQ(state["usualWeek"]["days"],
            Json::array({"sunday", "monday", "tuesday", "wednesday", "thursday", "saturday"}));
  EXPECT_EQ(state["usualWeek"]["text"],
            "בבתי ספר מוסלמיים לומדים בדרך כלל בימים שבת, ראשון, שני, שלישי, רביעי וחמישי, ויום "
            "שישי הוא יום המנוחה. לצלצל בימים האלה?");

  Json reply = act({{"op", "set_week_days"}, {"days", state["usualWeek"]["days"]}});
  EXPECT_EQ(reply["notice"], "ימי הצלצול מעכשיו: שבת, ראשון, שני, שלישי, רביעי וחמישי");
  EXPECT_FALSE(reply["state"].contains("usualWeek"));
  EXPECT_FALSE(config->settings().day(5).enabled);
  EXPECT_TRUE(config->settings().day(6).enabled);
  // The office keeps what she chooses: a Friday switched back on is hers.
  act({{"op", "toggle_day"}, {"day", "friday"}, {"enabled", true}});
  EXPECT_TRUE(config->settings().day(5).enabled);
  EXPECT_TRUE(window->controller().build_state().contains("usualWeek"));

  for (const Json& bad : {Json::array({"funday"}), Json::array(), Json("monday"), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(act({{"op", "set_week_days"}, {"days", bad}})["ok"], false);
  }
  EXPECT_TRUE(config->settings().day(5).enabled);
  // The week's change is one undo step of its own.
  act({{"op", "set_week_days"}, {"days", Json::array({"monday"})}});
  EXPECT_EQ(act({{"op", "undo"}})["ok"], true);
  EXPECT_TRUE(config->settings().day(0).enabled);
  EXPECT_TRUE(config->settings().day(6).enabled);
}

// ---- the settings the estimate and the calendar read -------------------------------------------

TEST(SchoolYearSettings, ReadAndWrittenOnlyWhenNotTheDefault) {
  Settings s = Json::parse(R"({"school_level":"secondary","jerusalem":1,"easter":"western",
      "feast_spans":{"eid_al_adha":{"before":1,"after":2},"christmas":{"after":3},
                     "Bad":{"before":1},"easter":{"before":1.5},"epiphany":{"before":15},
                     "new_year":"x"},
      "extra_off_ranges":[{"start":"2027-03-23","end":"2027-03-23","name":"פורים",
                           "estimated":true},
                          {"start":"2027-05-25","end":"2027-05-25","name":"ל״ג בעומר"}]})")
                   .get<Settings>();
  EXPECT_EQ(s.school_level, "secondary");
  EXPECT_TRUE(s.jerusalem);
  EXPECT_EQ(s.easter, "western");
  EXPECT_EQ(s.feast_spans,
            (std::map<std::string, FeastSpanRule>{{"christmas", {0, 3}}, {"eid_al_adha", {1, 2}}}));
  // An estimated day stays a range with its mark; any other one-day range is a single day off.
  ASSERT_EQ(s.extra_off_ranges.size(), 1u);
  EXPECT_TRUE(s.extra_off_ranges[0].estimated);
  EXPECT_EQ(s.extra_off_days, std::vector<std::string>{"2027-05-25"});
  Json written = Json(s);
  std::vector<std::string> tail;
  for (auto it = written.find("school_level"); it != written.end(); ++it) tail.push_back(it.key());
  EXPECT_EQ(tail, (std::vector<std::string>{"school_level", "jerusalem", "easter", "feast_spans"}));
  EXPECT_EQ(written["extra_off_ranges"][0]["estimated"], true);
  EXPECT_EQ(written.get<Settings>().feast_spans, s.feast_spans);

  const Json plain = Json(Json::parse(R"({"school_level":"kindergarten","jerusalem":false,
      "easter":"gregorian","feast_spans":[]})")
                              .get<Settings>());
  for (const char* key : {"school_level", "jerusalem", "easter", "feast_spans"})
    EXPECT_FALSE(plain.contains(key)) << key;
}

}  // namespace
}  // namespace veltano
