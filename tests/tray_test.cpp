// The tray as every edition sees it: the menu's entries following the state, the tooltip, the
// state taken from the settings, and the icon's life cycle.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "app/base/messages.h"
#include "app/desktop/tray.h"
#include "app/holidays/store.h"
#include "app/settings/settings.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;

// Pins what the tray shows and does without a real settings store or player behind it. The fixture
// builds an icon whose callbacks only count their calls and whose state callback reads two flags,
// so a test sets the flags, asks for the menu again and compares. The tooltip and the state are
// checked through the free functions tray_tooltip and tray_state, which need no icon. The last
// tests build, start and stop icons, also out of the usual order and with a second thread calling
// in.
class NoDaysOff : public DayOffTest {
 public:
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
    // With no date off, the next bell in the state test depends only on the week's times, the
    // pause and the sound file.
    return {false, std::nullopt};
  }
};

class Tray : public testing::Sandbox {
 protected:
  // The callbacks capture the fixture, so an icon must not outlive it; the tests keep each one in
  // a local variable or a temporary.
  std::unique_ptr<TrayIcon> make_tray() {
    return std::make_unique<TrayIcon>(
        TrayCallbacks{[this] { ++shows; }, [this] { ++toggles; }, [this] { ++rings; },
                      [this] { ++stops; }, [this] { ++quits; },
                      [this] {
                        // Read afresh at each call, so a changed flag shows in the next query
                        // without building a new icon. No bell is given because the tests that use
                        // this icon never look at its tooltip.
                        return TrayState{paused.load(), playing.load(), std::nullopt, {}};
                      }});
  }
  // Checked beside a single counter: if that one and the sum both rise by exactly 1, no other
  // callback ran.
  int total() const { return shows + toggles + rings + stops + quits; }
  std::atomic<int> shows{0}, toggles{0}, rings{0}, stops{0}, quits{0};
  // Atomic because the last test writes `paused` from a second thread while the started icon may
  // be asking for its state.
  std::atomic<bool> paused{false}, playing{false};
};

TEST_F(Tray, MenuEntriesFollowPauseAndPlayingAndCallTheirOwnCallback) {
  auto tray = make_tray();
  struct Case {
    bool paused, playing;
    std::vector<std::string> labels;
    std::vector<int> commands;
  };
  // Command 0 marks the separator. The stop entry goes in before it, so QUIT moves from position 4
  // to position 5 while a bell plays.
  const std::vector<int> usual = {TrayIcon::OPEN, TrayIcon::TOGGLE_PAUSE, TrayIcon::RING, 0,
                                  TrayIcon::QUIT};
  const std::vector<int> with_stop = {
      TrayIcon::OPEN, TrayIcon::TOGGLE_PAUSE, TrayIcon::RING, TrayIcon::STOP_RING, 0,
      TrayIcon::QUIT};
  const std::string open = say(Language::he, "desktop.menu_open"),
                    pause = say(Language::he, "pause.tray_pause"),
                    resume = say(Language::he, "pause.tray_resume"),
                    ring = say(Language::he, "desktop.menu_ring"),
                    stop = say(Language::he, "desktop.menu_stop_ring"),
                    quit = say(Language::he, "desktop.menu_quit");
  // One icon serves all rows. The last row repeats the first to show that the stop entry goes away
  // again once nothing plays.
  const Case cases[] = {
      {false, false, {open, pause, ring, "", quit}, usual},
      {true, false, {open, resume, ring, "", quit}, usual},
      {false, true, {open, pause, ring, stop, "", quit}, with_stop},
      {true, true, {open, resume, ring, stop, "", quit}, with_stop},
      {false, false, {open, pause, ring, "", quit}, usual},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.paused ? "paused" : "ringing") + (c.playing ? ", playing" : ""));
    paused = c.paused;  // as the control page or a bell would change them between two builds
    playing = c.playing;
    auto items = tray->menu_items();
    // Must end the test on a mismatch: the loop below indexes labels and commands by the menu's
    // size and would read past their ends if the menu were longer.
    ASSERT_EQ(items.size(), c.labels.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      SCOPED_TRACE(k);
      const bool separator = c.commands[k] == 0;
      EXPECT_EQ(items[k].label, c.labels[k]);
      EXPECT_EQ(items[k].command, c.commands[k]);
      EXPECT_EQ(items[k].is_default, k == 0);
      EXPECT_EQ(items[k].separator, separator);
      EXPECT_EQ(static_cast<bool>(items[k].action), !separator);
    }
  }

  // Playing brings in the stop entry, so all five actions can be run from one menu. Position 4 is
  // left out below, as the separator has no action to call.
  playing = true;
  auto items = tray->menu_items();
  struct Run {
    std::size_t entry;
    std::atomic<int>* counter;
  };
  for (const Run& r :
       {Run{0, &shows}, Run{1, &toggles}, Run{2, &rings}, Run{3, &stops}, Run{5, &quits}}) {
    SCOPED_TRACE(items[r.entry].label);
    int counts_before = total();
    int before = *r.counter;
    items[r.entry].action();
    EXPECT_EQ(*r.counter, before + 1);
    EXPECT_EQ(total(), counts_before + 1) << "another callback ran";
  }
}

TEST(TrayTooltip, TellsThePauseOrTheNextBell) {
  const Date monday = 2024y / September / 2;
  const LocalTime now = at_time(monday, 7, 30);
  auto on = [](Date d, int h, int m) { return std::optional<LocalTime>(at_time(d, h, m)); };
  const Date tuesday = 2024y / September / 3, thursday = 2024y / September / 5;
  struct Row {
    const char* what;
    TrayState state;
    std::string tooltip;
  };
  // The day is told by calendar date, not by hours: from Monday 23:59 to 00:05 is six minutes, yet
  // it reads as tomorrow. Thursday, three days ahead, gets its weekday's name; 11 September, nine
  // days ahead, gets its date.
  const Row rows[] = {
      {"later today", {false, false, on(monday, 8, 0), now}, "Merovin — הצלצול הבא: 08:00"},
      {"a bell that plays does not change it",
       {false, true, on(monday, 8, 45), now},
       "Merovin — הצלצול הבא: 08:45"},
      {"tomorrow", {false, false, on(tuesday, 7, 5), now}, "Merovin — הצלצול הבא: מחר 07:05"},
      {"just after midnight",
       {false, false, on(tuesday, 0, 5), at_time(monday, 23, 59)},
       "Merovin — הצלצול הבא: מחר 00:05"},
      {"this week",
       {false, false, on(thursday, 8, 0), now},
       "Merovin — הצלצול הבא: יום חמישי 08:00"},
      {"beyond the week: the date",
       {false, false, on(2024y / September / 11, 8, 0), now},
       "Merovin — הצלצול הבא: 11.09 08:00"},
      {"paused", {true, false, std::nullopt, now}, "Merovin — מושהה"},
      {"paused wins over a bell", {true, false, on(monday, 8, 0), now}, "Merovin — מושהה"},
      {"no bell due", {false, false, std::nullopt, now}, "Merovin"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(tray_tooltip(row.state), row.tooltip);
  }
}

TEST_F(Tray, TheStateComesFromTheSettingsThePlayerAndTheTimetable) {
  // Four bytes are enough here, since the next bell needs the file to be present; removing it at
  // the end of the test takes the bell away.
  testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
  Settings s;
  // Every day starts with an empty list, so only the Monday times set next can give a bell.
  for (auto& day : s.week) day = DaySchedule{true, {}};
  s.week[1].times = {TimeEntry{{8, 0}}, TimeEntry{{9, 30}}};  // Mondays
  const NoDaysOff holidays;
  const LocalTime monday_8_10 = at_time(2024y / September / 2, 8, 10);

  TrayState st = tray_state(s, holidays, true, monday_8_10);
  EXPECT_FALSE(st.paused);
  EXPECT_TRUE(st.playing);
  EXPECT_EQ(st.now, monday_8_10);
  ASSERT_TRUE(st.next_bell.has_value());
  // At 8:10 the 8:00 bell is already past, which leaves 9:30.
  EXPECT_EQ(*st.next_bell, at_time(2024y / September / 2, 9, 30));
  EXPECT_EQ(tray_tooltip(st), "Merovin — הצלצול הבא: 09:30");

  // After the last bell of Monday the next is a week on.
  st = tray_state(s, holidays, false, at_time(2024y / September / 2, 10, 0));
  ASSERT_TRUE(st.next_bell.has_value());
  // At 10:00 both Monday times are past and the six days after have none, so the search must reach
  // the following Monday.
  EXPECT_EQ(*st.next_bell, at_time(2024y / September / 9, 8, 0));

  s.paused = true;
  st = tray_state(s, holidays, false, monday_8_10);
  EXPECT_TRUE(st.paused);
  // The 9:30 bell is still in the timetable; the pause alone empties the field.
  EXPECT_EQ(st.next_bell, std::nullopt);

  // The pause is lifted first, so that the missing sound is the only reason left for having no
  // bell.
  s.paused = false;
  std::filesystem::remove(resources / "assets" / "default_bell.wav");
  st = tray_state(s, holidays, false, monday_8_10);
  EXPECT_EQ(st.next_bell, std::nullopt) << "no sound to play, no bell to announce";
}

TEST_F(Tray, AnUnreadablePictureFailsTheConstructor) {
  testing::write_bytes(resources / "assets" / "icon.png", "not a picture");
  // The picture is read while the icon is being built, so the error reaches the caller before any
  // start.
  EXPECT_THROW(make_tray(), std::runtime_error);
  std::filesystem::remove(resources / "assets" / "icon.png");
  EXPECT_NO_THROW(make_tray()) << "a missing picture is drawn instead";
}

TEST_F(Tray, StopUpdateMenuAndNotifyNeverFail) {
  {
    auto never_started = make_tray();
    // Stopping before any start has to be remembered: the later start must then create no window.
    never_started->stop();
    never_started->update_menu();
    never_started->notify("title", "text");
    never_started->start();  // a stopped icon stays stopped
    EXPECT_EQ(never_started->native_window(), nullptr);
  }
  auto tray = make_tray();
  tray->start();
  // Updates arrive from a thread that did not start the icon, with the pause flipping on each of
  // the 20 rounds.
  std::thread other([&] {
    for (int k = 0; k < 20; ++k) {
      paused = k % 2 == 0;
      tray->update_menu();
    }
  });
  // Joined before the state callback is replaced, so this thread is no longer calling update_menu
  // by then.
  other.join();
  tray->callbacks.state = []() -> TrayState { throw std::runtime_error("settings unreadable"); };
  // The exception from the state query must stay inside update_menu and not reach its caller.
  EXPECT_NO_THROW(tray->update_menu());
  tray->stop();
  // A second stop must do no harm, and later updates and notifications must be accepted although
  // the icon is gone.
  tray->stop();
  tray->update_menu();
  tray->notify("title", "text");
  EXPECT_EQ(tray->native_window(), nullptr);
}

}  // namespace
}  // namespace veltano
