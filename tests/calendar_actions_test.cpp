// The calendar's actions beyond its choice, through the action protocol: a feast's span for
// every year and its undo, the western church's Easter, Independence Day fixed under every
// calendar, and the two settings of the year's estimate.
#include <gtest/gtest.h>

#include <string>

#include "app/holidays/dates.h"
#include "app/holidays/sector_calendars.h"
#include "holiday_fakes.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

using testing::ymd;

class CalendarActions : public testing::ControllerTest {
 protected:
  // A computed range's last day is not in the row; the span text has it.
  std::vector<std::string> shown(const Json& state, const std::string& feast) {
    std::vector<std::string> out;
    for (const Json& h : state["holidays"])
      if (h.value("feast", "") == feast) out.push_back(h["span"].get<std::string>());
    return out;
  }
};

TEST_F(CalendarActions, AFeastsSpanIsKeptEveryYearWrittenAndUndone) {
  make();
  act({{"op", "set_school_calendar"}, {"value", "muslim"}});
  // Eid al-Adha 1446 (6-9 June 2025), from the Day of Arafat.
  EXPECT_EQ(shown(window->controller().build_state(), "eid_al_adha"),
            std::vector<std::string>{"05.06.2025 – 09.06.2025"});
  const auto eid_1447 = std::chrono::year_month_day{*from_hijri({1447, 12, 10})};
  auto off = [&](std::chrono::year_month_day d, int by) {
    return holidays
        ->is_off_day(std::chrono::year_month_day{std::chrono::sys_days{d} + std::chrono::days{by}},
                     {}, {})
        .first;
  };
  EXPECT_FALSE(off(eid_1447, 4));
  Json reply =
      act({{"op", "set_feast_span"}, {"feast", "eid_al_adha"}, {"before", 1}, {"after", 2}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["notice"],
            "עיד אל-אדחא: מעכשיו 7 ימי חופשה בכל שנה (בפעם הבאה: \u206605.06.2025 – "
            "11.06.2025\u2069)");
  EXPECT_EQ(shown(reply["state"], "eid_al_adha"),
            std::vector<std::string>{"05.06.2025 – 11.06.2025"});
  // The next year's too: the rule is for every year.
  EXPECT_TRUE(off(eid_1447, -1));
  EXPECT_TRUE(off(eid_1447, 5));
  EXPECT_FALSE(off(eid_1447, 6));
  const Json& row = reply["state"]["holidays"];
  for (const Json& h : row)
    if (h.value("feast", "") == "eid_al_adha") {
      EXPECT_EQ(h["spanBefore"], 1);
      EXPECT_EQ(h["spanAfter"], 2);
      EXPECT_EQ(h["usualBefore"], 1);
      EXPECT_EQ(h["usualAfter"], 0);
    }
  EXPECT_TRUE(holidays->is_off_day(ymd(2025, 6, 11), {}, {}).first);
  EXPECT_FALSE(holidays->is_off_day(ymd(2025, 6, 12), {}, {}).first);
  // Stored as a rule, appended to the file, and read back so.
  EXPECT_EQ(SettingsStore(config->path).settings().feast_spans,
            (std::map<std::string, FeastSpanRule>{{"eid_al_adha", {1, 2}}}));
  EXPECT_EQ(window->controller().build_state()["undo"]["what"], reply["notice"]);

  // A later change of something else stays when the span is undone.
  act({{"op", "set_volume"}, {"value", 40}});
  EXPECT_EQ(act({{"op", "undo"}})["ok"], true);
  EXPECT_TRUE(config->settings().feast_spans.empty());
  EXPECT_EQ(config->settings().volume, 0.4);
  EXPECT_FALSE(holidays->is_off_day(ymd(2025, 6, 11), {}, {}).first);
  EXPECT_FALSE(off(eid_1447, 5));

  // The usual span given again is no rule of the school's own.
  act({{"op", "set_feast_span"}, {"feast", "eid_al_fitr"}, {"before", 0}, {"after", 0}});
  EXPECT_EQ(config->settings().feast_spans,
            (std::map<std::string, FeastSpanRule>{{"eid_al_fitr", {0, 0}}}));
  act({{"op", "set_feast_span"}, {"feast", "eid_al_fitr"}, {"before", 1}, {"after", 0}});
  EXPECT_TRUE(config->settings().feast_spans.empty());
}

TEST_F(CalendarActions, SpansRefusedInWords) {
  make();
  const std::string fixed = "יום העצמאות נקבע בחוק, ולכן תאריכו אינו זז ואינו מתארך בשום לוח חגים.";
  EXPECT_EQ(act({{"op", "set_feast_span"},
                 {"feast", "eid_al_adha"},
                 {"before", 1},
                 {"after", 0}})["error"],
            "ימי החג של החגים היהודיים נקבעים לפי הלוח העברי; את החופשות שסביבם מוסיפים בכפתור "
            "«הוספת החופשות המשוערות» או כימי חופשה מקומיים.");
  act({{"op", "set_school_calendar"}, {"value", "christian_latin"}});
  struct Case {
    Json request;
    std::string error;
  };
  const std::string unknown = "החג אינו מחגי לוח בית הספר. רעננו את הדף ונסו שוב.";
  const std::string bad = "מספרי הימים לפני החג ואחריו צריכים להיות מספרים שלמים.";
  const std::string range =
      "אפשר להוסיף או להוריד עד 14 ימים לפני החג ואחריו, ולהשאיר לחג יום אחד לפחות.";
  const Case cases[] = {
      {{{"feast", "independence_day"}, {"before", 1}, {"after", 0}}, fixed},
      {{{"feast", "eid_al_adha"}, {"before", 1}, {"after", 0}}, unknown},  // not this calendar's
      {{{"feast", "../x"}, {"before", 1}, {"after", 0}}, unknown},
      {{{"feast", "christmas"}, {"before", "1"}, {"after", 0}}, bad},
      {{{"feast", "christmas"}, {"before", 1.5}, {"after", 0}}, bad},
      // A missing member is refused as in every op, naming it.
      {{{"feast", "christmas"}, {"after", 0}},
       say(Language::he, "actions.field_missing", {{"field", "before"}})},
      {{{"feast", "christmas"}, {"before", 15}, {"after", 0}}, range},
      {{{"feast", "christmas"}, {"before", -1}, {"after", 0}}, range},  // no day left
      {{{"feast", "easter"}, {"before", -2}, {"after", -2}}, range},
  };
  for (const auto& c : cases) {
    Json request = c.request;
    request["op"] = "set_feast_span";
    SCOPED_TRACE(request.dump());
    const Json reply = act(request);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
  }
  EXPECT_TRUE(config->settings().feast_spans.empty());
  // At the limits: kept.
  EXPECT_EQ(
      act({{"op", "set_feast_span"}, {"feast", "easter"}, {"before", -3}, {"after", 14}})["ok"],
      true);
}

TEST_F(CalendarActions, IndependenceDayIsRefusedToMoveUnderEachCalendar) {
  make();
  // Independence Day 2025 was Thursday 1 May (5 Iyyar fell on a Saturday).
  for (const char* calendar :
       {"jewish", "muslim", "christian_latin", "christian_orthodox", "druze"}) {
    SCOPED_TRACE(calendar);
    act({{"op", "set_school_calendar"}, {"value", calendar}});
    for (int by : {-1, 1}) {
      const Json reply = act({{"op", "move_holiday"}, {"date", "2025-05-01"}, {"by", by}});
      EXPECT_EQ(reply["ok"], false);
      EXPECT_EQ(reply["error"],
                "יום העצמאות נקבע בחוק, ולכן תאריכו אינו זז ואינו מתארך בשום לוח חגים.");
    }
    EXPECT_TRUE(config->settings().moved_holidays.empty());
    // Its row offers neither.
    const Json state = window->controller().build_state();
    for (const Json& h : state["holidays"])
      if (h.value("feast", "") == "independence_day") {
        EXPECT_FALSE(h.contains("spanBefore"));
      }
  }
  act({{"op", "set_language"}, {"value", "ar"}});
  EXPECT_EQ(act({{"op", "move_holiday"}, {"date", "2025-05-01"}, {"by", 1}})["error"],
            "يوم الاستقلال محدَّد بالقانون، لذلك لا يُنقل موعده ولا يُمدَّد في أي تقويم.");
  // Another computed day of the same calendar still moves.
  EXPECT_EQ(act({{"op", "move_holiday"}, {"date", "2025-09-10"}, {"by", 1}})["ok"], true);
}

TEST_F(CalendarActions, TheWesternChurchsEasterIsOneUndoStep) {
  now = at_time(std::chrono::year_month_day{std::chrono::year{2026} / 9 / 1}, 7, 0);
  make();
  act({{"op", "set_school_calendar"}, {"value", "christian_latin"}});
  Json state = window->controller().build_state();
  // The Julian Easter of 2027, 2 May, the Orthodox one: Good Friday to Easter Monday.
  EXPECT_EQ(shown(state, "easter"), std::vector<std::string>{"30.04.2027 – 03.05.2027"});
  EXPECT_FALSE(state.contains("easter"));
  EXPECT_EQ(act({{"op", "set_easter"}, {"value", "gregorian"}})["error"],
            "הבחירה בתאריך חג הפסחא אינה מוכרת. רעננו את הדף ונסו שוב.");
  Json reply = act({{"op", "set_easter"}, {"value", "western"}});
  EXPECT_EQ(reply["notice"],
            "חג הפסחא נחשב מעכשיו לפי התאריך המערבי של ירושלים ובית לחם (בפעם הבאה: "
            "\u206626.03.2027 – 29.03.2027\u2069)");
  EXPECT_EQ(reply["state"]["easter"], "western");
  EXPECT_EQ(shown(reply["state"], "easter"), std::vector<std::string>{"26.03.2027 – 29.03.2027"});
  EXPECT_EQ(config->settings().easter, "western");
  EXPECT_NE(testing::read_bytes(config->path).find("\"easter\": \"western\""), std::string::npos);
  // Christmas stays 25 December, with its eve and the vacation to 1 January.
  EXPECT_EQ(shown(reply["state"], "christmas"),
            (std::vector<std::string>{"24.12.2026 – 01.01.2027", "24.12.2027 – 01.01.2028"}));
  EXPECT_EQ(act({{"op", "undo"}})["ok"], true);
  EXPECT_EQ(config->settings().easter, "julian");
  EXPECT_EQ(testing::read_bytes(config->path).find("\"easter\""), std::string::npos);
}

TEST_F(CalendarActions, TheSchoolLevelAndJerusalem) {
  make();
  EXPECT_EQ(act({{"op", "set_school_level"}, {"value", "college"}})["error"],
            "שלב החינוך שנבחר אינו מוכר. רעננו את הדף ונסו שוב.");
  act({{"op", "set_school_level"}, {"value", "secondary"}});
  act({{"op", "set_jerusalem"}, {"value", true}});
  Json state = window->controller().build_state();
  EXPECT_EQ(state["schoolLevel"], "secondary");
  EXPECT_EQ(state["jerusalem"], true);
  act({{"op", "add_estimated_vacations"}});
  const auto& ranges = config->settings().extra_off_ranges;
  ASSERT_EQ(ranges.size(), 9u);
  EXPECT_EQ(ranges[4].start + ".." + ranges[4].end, "2025-03-14..2025-03-15");
  EXPECT_EQ(ranges[4].name, "פורים ושושן פורים");
  EXPECT_EQ(ranges[8].start, "2025-06-21");
  act({{"op", "set_school_level"}, {"value", "primary"}});
  act({{"op", "set_jerusalem"}, {"value", false}});
  state = window->controller().build_state();
  EXPECT_FALSE(state.contains("schoolLevel"));
  EXPECT_FALSE(state.contains("jerusalem"));
}

}  // namespace
}  // namespace veltano
