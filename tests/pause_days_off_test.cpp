// A pause until the end of the day and local days off as ranges, through the actions, the store,
// the scheduler, the state document and the tray, under the test's clock: nothing here sleeps.
#include <gtest/gtest.h>

#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/bells/scheduler.h"
#include "app/desktop/tray.h"
#include "app/settings/store.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

using namespace std::chrono;

// Drives a pause that ends with its day, and days off given as ranges, from the request down to
// the saved file. Requests go in through the controller, and each test then compares the settings
// in memory, the JSON on disk, the state built for the page, the tray or the moments a scheduler
// rang. The clock is the fixture's `now`, read by the scheduler at each tick, so a test moves time
// by assigning to it. `make()` has to come first, as it builds the stores that the requests and
// the scheduler work on, and calling it again stands for a restart.
LocalTime at(Date d, int h, int m, int s = 0) { return at_time(d, h, m) + seconds(s); }

constexpr Date kMonday = 2024y / September / 2;  // the fixture's today
constexpr Date kTuesday = 2024y / September / 3;
constexpr Date kWednesday = 2024y / September / 4;

class PauseAndRangesTest : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    install_default_bell();
  }

  // Sends a request that must succeed and hands back the whole reply, so a caller can go on to
  // read its `state`. A refusal is reported with the request's text, but the test runs on.
  Json ok(const Json& request) {
    Json reply = act(request);
    EXPECT_EQ(reply["error"], nullptr) << request.dump();
    return reply;
  }

  // A scheduler over the fixture's stores, on the fixture's clock, recording what it plays;
  // with the test's uptime beside the clock when asked.
  std::unique_ptr<Scheduler> scheduler(bool with_uptime = false) {
    return std::make_unique<Scheduler>(
        *config, *holidays,
        [this](const std::string&, long long, double) {
          rang.push_back(now);
          return std::optional<std::string>();
        },
        [this] { return now; }, Scheduler::Wait{},
        with_uptime ? UptimeClock([this] { return up; }) : UptimeClock{});
  }

  // Time that passes moves the clock and both uptimes; a sleep the clock and the uptime that
  // runs through it; a step the clock alone. Each ticks once a second on the way.
  void pass(Scheduler& s, microseconds d, bool asleep = false) {
    for (microseconds left = d; left > 0us; left -= 1s) {
      const microseconds step = std::min<microseconds>(left, 1s);
      now += step;
      up.since_boot += step;
      if (!asleep) up.awake += step;
      if (!asleep) s.tick();
    }
    s.tick();
  }

  // Ticks at each moment; which of them rang.
  std::vector<bool> ticks(Scheduler& s, std::initializer_list<LocalTime> moments) {
    std::vector<bool> out;
    for (LocalTime t : moments) {
      // `rang` keeps growing through a test, so a ring shows as growth across one tick. Two rings
      // in the same tick would still give a single true.
      const size_t before = rang.size();
      // The clock has to move before the tick, since the scheduler asks for the time during it.
      now = t;
      s.tick();
      out.push_back(rang.size() > before);
    }
    return out;
  }

  Json file() const { return Json::parse(testing::read_bytes(config->path)); }

  std::vector<LocalTime> rang;
  Uptime up{hours(2), hours(2)};
};

// ---- the pause ------------------------------------------------------------------------------

TEST_F(PauseAndRangesTest, APauseUntilTheEndOfTheDayEndsAtMidnightWhileRunning) {
  make();
  // Each day gets a bell at 00:00 and one at 08:00. Day 6 is switched on explicitly, so no weekday
  // can be silent for a reason other than the pause.
  config->update([](Settings& s) {
    for (int d = 0; d < 7; ++d) s.day(d).times = {{{0, 0}}, {{8, 0}}};
    s.day(6).enabled = true;
  });
  now = at(kMonday, 7, 30);
  // The end is stored as a date, the last day the pause covers. Asked for at 07:30 on 2 September,
  // it becomes "2024-09-02", and that whole day counts as paused.
  ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
  EXPECT_EQ(file()["paused"], true);
  EXPECT_EQ(file()["paused_until"], "2024-09-02");

  auto s = scheduler();
  // The 08:00 bell is held back. No bell is due at 23:59:59; that tick is there to show that the
  // last second of the day still belongs to the pause.
  EXPECT_EQ(ticks(*s, {at(kMonday, 8, 0), at(kMonday, 23, 59, 59)}),
            (std::vector<bool>{false, false}));
  EXPECT_TRUE(config->settings().paused);
  // The first tick of the next day ends the pause before it decides, so midnight's bell rings.
  EXPECT_EQ(ticks(*s, {at(kTuesday, 0, 0)}), std::vector<bool>{true});
  // The tick itself cleared the pause in the settings and on disk. The end date is dropped from
  // the file altogether, not written as an empty string.
  EXPECT_FALSE(config->settings().paused);
  EXPECT_EQ(config->settings().paused_until, "");
  EXPECT_EQ(file()["paused"], false);
  EXPECT_FALSE(file().contains("paused_until"));
  EXPECT_EQ(ticks(*s, {at(kTuesday, 8, 0)}), std::vector<bool>{true});
}

// A Tuesday's bell after a pause until the end of Monday, while the disk refuses writes: the file
// cannot say the pause is over; its date says so to every query. The next day rings, and so does
// a day weeks before (the clock put back), which a pause meant for one day must not silence.
TEST_F(PauseAndRangesTest, APauseThatEndedWhileTheDiskRefusesWritesStillRingsTheNextDay) {
  for (const Date tuesday : {kTuesday, Date{2024y / August / 20}}) {
    SCOPED_TRACE(date_text(tuesday));
    std::filesystem::remove_all(data_dir());
    now = at(kMonday, 7, 30);
    make();
    config->update([](Settings& s) { s.day(2).times = {{{8, 0}}}; });
    ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
    auto s = scheduler();
    disk_full = true;
    EXPECT_EQ(ticks(*s, {at(tuesday, 0, 0), at(tuesday, 8, 0)}), (std::vector<bool>{false, true}));
    EXPECT_TRUE(config->settings().paused);
    EXPECT_EQ(window->controller().build_state()["status"]["kicker"],
              say(Language::he, "state.status.next_bell"));
    disk_full = false;
    ticks(*s, {at(tuesday, 8, 1)});
    EXPECT_FALSE(config->settings().paused);
    s.reset();
    window.reset();
  }
}

// Paused at 07:59 on Tuesday until the end of the day, and then the clock moves: a date that
// comes before its time (a computer that booted a day ahead and was set right, a clock put back
// weeks and forward again) does not end the pause, and Tuesday's 08:00 stays silent; the time
// that really passes ends it at Wednesday's midnight, awake or asleep.
TEST_F(PauseAndRangesTest, APauseUntilTonightOutlastsADateThatCameBeforeItsTime) {
  struct Case {
    const char* what;
    std::vector<microseconds> steps;  // the clock set by each, a few seconds apart
  };
  for (const Case& c : {Case{"a day forward and back", {days{1}, -days{1}}},
                        Case{"two weeks back and forward", {-days{14}, days{14}}},
                        Case{"a day forward, two back, one forward", {days{1}, -days{2}, days{1}}},
                        Case{"none", {}}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data_dir());
    now = at(kTuesday, 7, 59);
    make();
    config->update([](Settings& s) {
      s.day(2).times = {{{8, 0}}};
      s.day(3).times = {{{0, 0}}, {{8, 0}}};
    });
    ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
    rang.clear();
    auto s = scheduler(/*with_uptime=*/true);
    s->tick();
    for (microseconds step : c.steps) {
      now += step;
      pass(*s, 3s);
    }
    EXPECT_EQ(now, at(kTuesday, 7, 59, 3 * static_cast<int>(c.steps.size())));
    pass(*s, at(kTuesday, 8, 1) - now);
    EXPECT_TRUE(rang.empty());
    EXPECT_TRUE(config->settings().paused);
    EXPECT_EQ(config->settings().paused_until, "2024-09-03");
    EXPECT_EQ(file()["paused_until"], "2024-09-03");
    // Asleep from 08:01 to a second before midnight, then awake through it.
    pass(*s, at(kTuesday, 23, 59, 59) - now, /*asleep=*/true);
    EXPECT_TRUE(config->settings().paused);
    pass(*s, 2s);
    EXPECT_FALSE(config->settings().paused);
    EXPECT_EQ(rang, std::vector<LocalTime>{at(kWednesday, 0, 0)});
    s.reset();
    window.reset();
  }
}

// A start knows no time that really passed: the day after the pause's date may be a clock a day
// ahead, set right minutes later, so there the pause stays in the file, not in force. Two days on,
// or weeks back (a pause meant for one day would silence them all), its day is over for good.
TEST_F(PauseAndRangesTest, ALoadEndsAPauseLeftOverTheNightOnlyOnceItsDayIsOverForGood) {
  struct Case {
    const char* what;
    Date load_day;
    bool kept;      // in the file, paused with its end date
    bool in_force;  // the bells of the load day are paused
  };
  for (const Case& c :
       {Case{"started again the same day", kMonday, true, true},
        Case{"started the next day, or with the clock a day ahead", kTuesday, true, false},
        Case{"started two days later", kWednesday, false, false},
        Case{"started a week later", 2024y / September / 9, false, false},
        Case{"started with the clock a day back", 2024y / September / 1, true, true},
        Case{"started with the clock two weeks back", 2024y / August / 19, false, false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data_dir());
    now = at(kMonday, 15, 0);
    make();
    ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
    window.reset();
    now = at(c.load_day, 6, 0);
    make();  // a new start: the store loads the file
    EXPECT_EQ(config->settings().paused, c.kept);
    EXPECT_EQ(file()["paused"], c.kept);
    EXPECT_EQ(file().value("paused_until", ""), c.kept ? "2024-09-02" : "");
    const Json state = window->controller().build_state();
    EXPECT_EQ(state["paused"], c.in_force);
    EXPECT_EQ(state.contains("pausedUntil"), c.in_force);
    EXPECT_EQ(tray_state(config->settings(), *holidays, false, now).paused, c.in_force);
  }
}

// Paused on Tuesday until tonight; the computer then starts with its clock a day ahead and is set
// right minutes later, the program started again then or still running: Tuesday's 08:00 stays
// silent, and the pause ends at Tuesday's real midnight.
TEST_F(PauseAndRangesTest, AStartWithTheClockADayAheadKeepsTodaysPause) {
  for (const bool started_again : {true, false}) {
    SCOPED_TRACE(started_again ? "started again once set right" : "set right while running");
    std::filesystem::remove_all(data_dir());
    now = at(kTuesday, 7, 50);
    make();
    config->update([](Settings& s) {
      s.day(2).times = {{{8, 0}}};
      s.day(3).times = {{{0, 0}}, {{8, 0}}};
    });
    ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
    window.reset();
    rang.clear();
    now = at(kWednesday, 7, 55);
    up = Uptime{seconds(40), seconds(40)};  // a new boot
    make();
    auto s = scheduler(/*with_uptime=*/true);
    pass(*s, 5s);
    EXPECT_EQ(file()["paused_until"], "2024-09-03");
    EXPECT_EQ(window->controller().build_state()["paused"], false);
    now = at(kTuesday, 7, 56);
    if (started_again) {
      s.reset();
      make();
      s = scheduler(/*with_uptime=*/true);
    }
    pass(*s, at(kTuesday, 8, 1) - now);
    EXPECT_TRUE(rang.empty());
    EXPECT_EQ(window->controller().build_state()["paused"], true);
    EXPECT_EQ(file()["paused_until"], "2024-09-03");
    pass(*s, at(kTuesday, 23, 59, 59) - now, /*asleep=*/true);
    EXPECT_TRUE(config->settings().paused);
    pass(*s, 2s);
    EXPECT_FALSE(config->settings().paused);
    EXPECT_EQ(rang, std::vector<LocalTime>{at(kWednesday, 0, 0)});
    s.reset();
    window.reset();
  }
}

// Started on the next day with the clock right: the pause kept at the start does not hold, the
// day's bells ring, and the time that passes from the start ends it at the next midnight (by
// then its day is over even had the clock been a day ahead).
TEST_F(PauseAndRangesTest, APauseADayPastItsDateAtStartEndsAtTheNextMidnight) {
  now = at(kMonday, 15, 0);
  make();
  config->update([](Settings& s) {
    s.day(2).times = {{{8, 0}}};
    s.day(3).times = {{{0, 0}}};
  });
  ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
  window.reset();
  now = at(kTuesday, 7, 59);
  make();
  auto s = scheduler(/*with_uptime=*/true);
  pass(*s, at(kTuesday, 8, 1) - now);
  EXPECT_EQ(rang, std::vector<LocalTime>{at(kTuesday, 8, 0)});
  EXPECT_EQ(file()["paused_until"], "2024-09-02");
  pass(*s, at(kTuesday, 23, 59, 59) - now, /*asleep=*/true);
  EXPECT_TRUE(config->settings().paused);
  pass(*s, 2s);
  EXPECT_FALSE(config->settings().paused);
  EXPECT_FALSE(file().contains("paused_until"));
  EXPECT_EQ(rang, (std::vector<LocalTime>{at(kTuesday, 8, 0), at(kWednesday, 0, 0)}));
}

TEST_F(PauseAndRangesTest, ResumingOrPausingUntilResumedClearsTheEndAndAnUnknownEndIsRefused) {
  make();
  struct Step {
    Json request;
    bool paused;
    const char* until;
    std::optional<std::string> error;
  };
  const std::vector<Step> steps = {
      {{{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}}, true, "2024-09-02", {}},
      {{{"op", "set_paused"}, {"value", false}}, false, "", {}},
      {{{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}}, true, "2024-09-02", {}},
      {{{"op", "set_paused"}, {"value", true}}, true, "", {}},
      {{{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}}, true, "2024-09-02", {}},
      {{{"op", "set_paused"}, {"value", true}, {"until", "resumed"}}, true, "", {}},
      // Refused with nothing changed: the pause until resumed stays so.
      {{{"op", "set_paused"}, {"value", true}, {"until", "tomorrow"}},
       true,
       "",
       say(Language::he, "pause.unknown_until")},
      {{{"op", "set_paused"}, {"value", false}, {"until", "end_of_day"}}, false, "", {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.request.dump());
    Json reply = act(step.request);
    EXPECT_EQ(reply["error"], step.error ? Json(*step.error) : Json(nullptr));
    EXPECT_EQ(config->settings().paused, step.paused);
    EXPECT_EQ(config->settings().paused_until, step.until);
    EXPECT_EQ(reply["state"].contains("pausedUntil"), *step.until != '\0');
    if (*step.until) {
      EXPECT_EQ(reply["state"]["pausedUntil"], step.until);
    }
  }
}

TEST_F(PauseAndRangesTest, TheCardAndTheTraySayUntilWhen) {
  make();
  struct Case {
    Json request;
    const char* eta;
    const char* tooltip;
    const char* item;
  };
  for (const Case& c : {
           Case{{{"op", "set_paused"}, {"value", true}},
                "הצלצולים מושהים",
                "Merovin — מושהה",
                "חידוש הצלצולים"},
           Case{{{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}},
                "הצלצולים מושהים עד סוף היום (23:59)",
                "Merovin — מושהה עד סוף היום (23:59)",
                "חידוש הצלצולים (מושהים עד סוף היום)"},
           Case{{{"op", "set_paused"}, {"value", false}}, nullptr, nullptr, "השהיית הצלצולים"},
       }) {
    SCOPED_TRACE(c.request.dump());
    const Json state = ok(c.request)["state"];
    const TrayState tray = tray_state(config->settings(), *holidays, false, now);
    TrayIcon icon({{}, {}, {}, {}, {}, [&] { return tray; }});
    EXPECT_EQ(icon.menu_items().at(1).label, c.item);
    if (!c.eta) {
      EXPECT_FALSE(tray.paused);
      EXPECT_NE(state["status"]["kicker"], "מצב");
      continue;
    }
    EXPECT_EQ(state["status"]["kicker"], "מצב");
    EXPECT_EQ(state["status"]["time"], "מושהה");
    EXPECT_EQ(state["status"]["eta"], c.eta);
    EXPECT_EQ(tray_tooltip(tray), c.tooltip);
  }
  // In Arabic too, from the same catalogue.
  ok({{"op", "set_language"}, {"value", "ar"}});
  const Json state = ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}})["state"];
  EXPECT_EQ(state["status"]["eta"], "الأجراس متوقفة مؤقتًا حتى نهاية اليوم (23:59)");
  EXPECT_EQ(tray_tooltip(tray_state(config->settings(), *holidays, false, now)),
            "Merovin — إيقاف مؤقت حتى نهاية اليوم (23:59)");
}

TEST_F(PauseAndRangesTest, RingNowStillRingsWhilePaused) {
  make();
  ok({{"op", "set_paused"}, {"value", true}, {"until", "end_of_day"}});
  // A ring asked for by hand is not held back by a pause. The player's flag is checked as well,
  // because the reply alone would not show that a sound had started.
  EXPECT_EQ(act({{"op", "ring"}})["ok"], true);
  EXPECT_TRUE(audio->is_playing());
}

// ---- local ranges ---------------------------------------------------------------------------

TEST_F(PauseAndRangesTest, TheSchedulerSkipsEveryDayOfARangeAndNoDayAroundIt) {
  make();
  // Every weekday has an 08:00 bell and day 6 is switched on, so a silent morning can only come
  // from the range.
  config->update([](Settings& s) {
    for (int d = 0; d < 7; ++d) s.day(d).times = {{{8, 0}}};
    s.day(6).enabled = true;
  });
  ok({{"op", "add_holiday"},
      {"date", "2024-09-04"},
      {"end", "2024-09-17"},
      {"name", "חופשת סוכות"}});
  auto s = scheduler();
  // The offsets run from 2 to 19 September. The range's first day, the 4th, is offset 2 and its
  // last, the 17th, is offset 15, both silent; offsets 0, 1, 16 and 17 are the two days on each
  // side that must ring.
  for (int offset = 0; offset <= 17; ++offset) {
    const Date d{local_days{kMonday} + days{offset}};
    SCOPED_TRACE(date_text(d));
    const bool inside = offset >= 2 && offset <= 15;
    EXPECT_EQ(ticks(*s, {at(d, 8, 0)}), std::vector<bool>{!inside});
  }
  // The card names the range on its days.
  now = at(2024y / September / 10, 9, 0);
  const Json status = window->controller().build_state()["status"];
  // The day text may hold more than the name, so the name is searched for within it.
  EXPECT_NE(status["day"].get<std::string>().find("חופשת סוכות"), std::string::npos);
}

TEST_F(PauseAndRangesTest, RangesAreRefusedAsListedAndStoredOtherwise) {
  const auto with_range = [](Settings& s) {
    s.extra_off_ranges = {{"2024-10-01", "2024-10-10", "חופשה א"}};
  };
  struct Row {
    const char* what;
    const char* start;
    const char* end;
    std::optional<std::string> error;
  };
  const std::vector<Row> rows = {
      {"end before start", "2024-10-20", "2024-10-15",
       say(Language::he, "days_off.range_reversed")},
      {"longer than a year", "2024-10-20", "2025-10-21",
       say(Language::he, "days_off.range_too_long")},
      {"a year exactly", "2024-10-20", "2025-10-20", {}},
      {"the same range again", "2024-10-01", "2024-10-10",
       say(Language::he, "days_off.range_duplicate")},
      {"sharing its last day", "2024-10-10", "2024-10-12",
       "התאריכים חופפים לחופשה חופשה א (01.10.2024 – 10.10.2024). בחרו תאריכים אחרים או מחקו "
       "אותה קודם."},
      {"around it", "2024-09-30", "2024-10-11",
       "התאריכים חופפים לחופשה חופשה א (01.10.2024 – 10.10.2024). בחרו תאריכים אחרים או מחקו "
       "אותה קודם."},
      {"the day after it", "2024-10-11", "2024-10-12", {}},
      {"ended yesterday", "2024-08-25", "2024-09-01", say(Language::he, "days_off.range_past")},
      {"under way since last week", "2024-08-26", "2024-09-02", {}},
      // A date the calendar lacks is named as a single date is.
      {"no real date", "2024-02-30", "2024-03-03", "אין 30 בפברואר"},
      {"no date at all", "2024-02-x", "2024-03-03", say(Language::he, "days_off.range_invalid")},
      {"no date form", "4.9.2024", "2024-09-10", say(Language::he, "days_off.range_invalid")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove_all(data_dir());
    make();
    config->update(with_range);
    const Json before = Json(config->settings());
    Json reply = act({{"op", "add_holiday"}, {"date", row.start}, {"end", row.end}});
    EXPECT_EQ(reply["error"], row.error ? Json(*row.error) : Json(nullptr));
    const auto& ranges = config->settings().extra_off_ranges;
    if (row.error) {
      EXPECT_EQ(Json(config->settings()), before) << "a refusal changed the settings";
      continue;
    }
    ASSERT_EQ(ranges.size(), 2u);
    const OffRange added{row.start, row.end, ""};
    EXPECT_NE(std::find(ranges.begin(), ranges.end(), added), ranges.end());
    EXPECT_LT(ranges[0].start, ranges[1].start) << "kept in start order";
    EXPECT_EQ(file()["extra_off_ranges"], Json(ranges));
  }
}

TEST_F(PauseAndRangesTest, AOneDayRangeIsASingleDayAndANameTooLongIsRefused) {
  make();
  ok({{"op", "add_holiday"}, {"date", "2024-09-05"}, {"end", "2024-09-05"}, {"name", "טיול"}});
  EXPECT_EQ(config->settings().extra_off_days, std::vector<std::string>{"2024-09-05"});
  EXPECT_EQ(config->settings().extra_off_day_names.at("2024-09-05"), "טיול");
  EXPECT_TRUE(config->settings().extra_off_ranges.empty());
  EXPECT_EQ(act({{"op", "add_holiday"}, {"date", "2024-09-05"}, {"end", "2024-09-05"}})["error"],
            say(Language::he, "actions.date_listed"));
  EXPECT_EQ(act({{"op", "add_holiday"},
                 {"date", "2024-09-10"},
                 {"end", "2024-09-12"},
                 {"name", std::string(41, 'x')}})["error"],
            say(Language::he, "actions.name_too_long"));
}

TEST_F(PauseAndRangesTest, TheStateListsRangesWhereItListsLocalDaysAndRemovesThem) {
  make();
  ok({{"op", "add_holiday"}, {"date", "2024-09-20"}});
  ok({{"op", "add_holiday"}, {"date", "2024-09-10"}, {"end", "2024-09-12"}, {"name", "טיול"}});
  ok({{"op", "add_holiday"}, {"date", "2024-08-28"}, {"end", "2024-09-03"}});
  ok({{"op", "add_holiday"}, {"date", "2024-09-30"}, {"end", "2024-10-05"}});
  Json locals = Json::array();
  const Json state = window->controller().build_state();
  for (const Json& h : state["holidays"])
    if (h["local"] == true) locals.push_back(h);
  ASSERT_EQ(locals.size(), 4u) << locals.dump();
  EXPECT_EQ(locals[0]["span"], "28.08.2024 – 03.09.2024");
  EXPECT_EQ(locals[0]["summary"], say(Language::he, "days_off.range_unnamed"));
  EXPECT_EQ(locals[0]["date"], "2024-08-28");
  EXPECT_EQ(locals[0]["end"], "2024-09-03");
  EXPECT_EQ(locals[1]["summary"], "טיול");
  EXPECT_EQ(locals[1]["end"], "2024-09-12");
  EXPECT_EQ(locals[2]["date"], "2024-09-20");
  EXPECT_FALSE(locals[2].contains("end")) << "a single day keeps its form";
  EXPECT_EQ(locals[3]["span"], "30.09.2024 – 05.10.2024");

  // Removed by both ends; a start alone removes only a single day of that date.
  ok({{"op", "remove_holiday"}, {"date", "2024-09-10"}});
  EXPECT_EQ(config->settings().extra_off_ranges.size(), 3u);
  ok({{"op", "remove_holiday"}, {"date", "2024-09-10"}, {"end", "2024-09-12"}});
  EXPECT_EQ(config->settings().extra_off_ranges.size(), 2u);
  EXPECT_EQ(config->settings().extra_off_ranges[1].start, "2024-09-30");
}

TEST_F(PauseAndRangesTest, AnImportsUndoPutsRangesBackAsItDoesSingleDays) {
  make();
  ok({{"op", "add_holiday"}, {"date", "2024-10-01"}, {"end", "2024-10-10"}, {"name", "א"}});
  // The backup starts as a copy of the current settings, so the import differs only in the members
  // changed below.
  Json backup = Json(config->settings());
  backup["extra_off_ranges"] =
      Json::array({Json::object({{"start", "2024-12-01"}, {"end", "2024-12-05"}, {"name", "ב"}})});
  backup["extra_off_days"] = Json::array({"2024-11-11"});
  ASSERT_EQ(window->controller().import_settings(backup)["ok"], true);
  EXPECT_EQ(config->settings().extra_off_ranges,
            (std::vector<OffRange>{{"2024-12-01", "2024-12-05", "ב"}}));
  // Added after the import: stays through its undo.
  ok({{"op", "add_holiday"}, {"date", "2025-01-01"}, {"end", "2025-01-03"}});
  ok({{"op", "undo"}});
  // The undo takes out the December range and 11 November, which came with the import, brings
  // October back, and leaves the January range that was added afterwards.
  EXPECT_EQ(
      config->settings().extra_off_ranges,
      (std::vector<OffRange>{{"2024-10-01", "2024-10-10", "א"}, {"2025-01-01", "2025-01-03", ""}}));
  EXPECT_TRUE(config->settings().extra_off_days.empty());

  // A range entered since over dates of one the undo would bring back keeps them; one it only
  // meets elsewhere does not stop the others. Also when both have one span: the file keeps only
  // one of a span, so after a restart the settings would not be what the page showed.
  for (const OffRange& since :
       {OffRange{"2024-10-05", "2024-10-20", "ג"}, OffRange{"2024-10-01", "2024-10-10", "ד"}}) {
    // An import without ranges clears both stored ones, which makes room to enter the new range
    // before the undo.
    backup["extra_off_ranges"] = Json::array();
    ASSERT_EQ(window->controller().import_settings(backup)["ok"], true);
    ok({{"op", "add_holiday"}, {"date", since.start}, {"end", since.end}, {"name", since.name}});
    ok({{"op", "undo"}});
    EXPECT_EQ(config->settings().extra_off_ranges,
              (std::vector<OffRange>{since, {"2025-01-01", "2025-01-03", ""}}))
        << since.name;
    // Parsing the file applies the same clean-up as a start does, so equality here means that a
    // restart would change nothing.
    const Settings reread = file().get<Settings>();
    EXPECT_EQ(reread.extra_off_ranges, config->settings().extra_off_ranges);
    // Puts the October range back in place of the newer one, so the next pass starts from the same
    // two ranges.
    ok({{"op", "remove_holiday"}, {"date", since.start}, {"end", since.end}});
    ok({{"op", "add_holiday"}, {"date", "2024-10-01"}, {"end", "2024-10-10"}, {"name", "א"}});
  }
}

// A hand-edited or hostile file: what cannot be a range goes, the rest is kept in order.
TEST(OffRangesFromFile, AreNormalisedAndAPauseEndNeedsAPause) {
  const Json file = Json::parse(R"({
    "paused": false, "paused_until": "2024-09-02",
    "extra_off_ranges": [
      {"start": "2024-12-20", "end": "2024-12-31", "name": "  חנוכה  "},
      {"start": "2024-10-05", "end": "2024-10-01"},
      {"start": "2024-01-01", "end": "2025-01-02"},
      {"start": "2024-02-30", "end": "2024-03-02"},
      {"start": "2024-12-20", "end": "2024-12-31", "name": "again"},
      {"start": "2024-11-11", "end": "2024-11-11", "name": "one day"},
      {"start": 20241201, "end": "2024-12-02"},
      "2024-12-01", null, [],
      {"start": " 2024-10-20 ", "end": "2024-10-22"}
    ]})");
  const Settings s = file.get<Settings>();
  // The October range stands last in the input but comes first here, with the spaces around its
  // dates trimmed. Of the two entries for 20 to 31 December the first is kept, with its name
  // trimmed.
  EXPECT_EQ(s.extra_off_ranges, (std::vector<OffRange>{{"2024-10-20", "2024-10-22", ""},
                                                       {"2024-12-20", "2024-12-31", "חנוכה"}}));
  // An entry whose two ends are equal moves to the single days and takes its name along.
  EXPECT_EQ(s.extra_off_days, std::vector<std::string>{"2024-11-11"});
  EXPECT_EQ(s.extra_off_day_names.at("2024-11-11"), "one day");
  // The file says that the bells are not paused, so an end date has nothing to end and is dropped.
  EXPECT_EQ(s.paused_until, "");
  const Json written = Json(s);
  EXPECT_FALSE(written.contains("paused_until"));
  EXPECT_EQ(written.back(), Json(s.extra_off_ranges)) << "appended after every older member";

  // The month and day lack their leading zeros, so the text does not count as a date. Only the end
  // is dropped: the pause itself stays and waits to be resumed.
  const Settings paused =
      Json::parse(R"({"paused": true, "paused_until": "2024-9-2"})").get<Settings>();
  EXPECT_TRUE(paused.paused);
  EXPECT_EQ(paused.paused_until, "") << "no real date: paused until resumed";
}

}  // namespace
}  // namespace veltano
