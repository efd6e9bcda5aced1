// The keep-awake driver on an injected clock, its looks run by hand in place of the loop: the
// request held at the first bell less 15 minutes and released at the last plus 2, released when
// paused or switched off, a refusal told and tried again later, and the wake timer on the next
// school morning.
#include "app/services/keep_awake.h"

#include <gtest/gtest.h>

#include <deque>

#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "support/power_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::moment_text;
using testing::RecordingPowerCalls;
using Calls = std::vector<std::string>;

constexpr Date kMonday = 2024y / September / 2;
constexpr Date kTuesday = 2024y / September / 3;

LocalTime at(Date d, int h, int m, int s = 0) { return at_time(d, h, m) + seconds(s); }

// Reports every date as an ordinary day, so the weekly timetable and the settings alone decide
// when the driver acts.
class NoDaysOff : public DayOffTest {
 public:
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date, const std::vector<std::string>&, const std::vector<std::string>&) const override {
    return {false, std::nullopt};
  }
};

class KeepAwakeTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    store = std::make_unique<SettingsStore>(root / "config.json");
    store->update([](Settings& s) {
      // Days 0 to 5 ring at 08:00, 10:00 and 13:00, and every expected time below follows from
      // these: the request is held from 07:45 to 13:02, and the wake timer stands at 07:50, ten
      // minutes before the first bell.
      for (int d = 0; d < 6; ++d) s.day(d).times = {{{8, 0}}, {{10, 0}}, {{13, 0}}};
    });
    // The clock reads `now` at each call, so a test moves time by assigning it. The driver owns
    // its recorder, while the script is shared, so a test can change the answers and read the
    // calls from outside.
    driver = std::make_unique<KeepAwake>(
        *store, days_off, [this] { return now; }, std::make_unique<RecordingPowerCalls>(script));
  }
  void TearDown() override {
    // The driver was built on `*store`, so it goes before the store, and the store goes before the
    // sandbox that holds its file.
    driver.reset();
    store.reset();
    Sandbox::TearDown();
  }

  // The first look happens at once.
  void start() {
    note_calls([this] {
      // Stands in for the loop's timer: the look is queued with its delay and runs only when
      // run_until takes it out.
      driver->start([this](milliseconds delay, std::function<void()> fn) {
        posted.push_back({delay, std::move(fn)});
      });
    });
  }

  // Runs the posted looks up to `until`, each at its time, and notes what each one asked of
  // the system ("check", the look at a held request, left out).
  void run_until(LocalTime until) {
    // A look due exactly at `until` still runs. Afterwards `now` stays at the last look that ran,
    // not at `until`, so a second call carries on with the same spacing.
    while (!posted.empty() && now + posted.front().first <= until) {
      // Taken out of the queue before it runs, because a look posts its successor into the same
      // queue.
      auto [delay, fn] = std::move(posted.front());
      posted.pop_front();
      EXPECT_EQ(delay, KEEP_AWAKE_PERIOD);
      now += delay;
      note_calls(fn);
    }
  }
  // One look, at `at`, outside the timer.
  void look_at(LocalTime at) {
    now = at;
    note_calls([this] { driver->evaluate(); });
  }
  void note_calls(const std::function<void()>& fn) {
    // Only calls added while `fn` runs get a line, stamped with the clock's present time. Whatever
    // the driver asks outside this wrapper is in script->calls but not in the timeline.
    size_t before = script->calls.size();
    fn();
    for (size_t i = before; i < script->calls.size(); ++i)
      if (script->calls[i] != "check")
        timeline.push_back(moment_text(now) + " " + script->calls[i]);
  }

  NoDaysOff days_off;
  std::unique_ptr<SettingsStore> store;
  std::shared_ptr<RecordingPowerCalls::Script> script =
      std::make_shared<RecordingPowerCalls::Script>();
  std::unique_ptr<KeepAwake> driver;
  LocalTime now = at(kMonday, 7, 0);
  std::deque<std::pair<milliseconds, std::function<void()>>> posted;
  Calls timeline;
};

TEST_F(KeepAwakeTest, ASchoolDayHoldsFromTheFirstBellLessFifteenToTheLastPlusTwo) {
  start();
  run_until(at(kTuesday, 8, 0));
  // The look at 07:50 finds the timer's moment reached and moves it to the next morning, while the
  // request held since 07:45 stays untouched until 13:02.
  EXPECT_EQ(timeline, (Calls{
                          "2024-09-02T07:00:00 wake 2024-09-02T07:50:00",
                          "2024-09-02T07:45:00 hold",
                          "2024-09-02T07:50:00 wake 2024-09-03T07:50:00",
                          "2024-09-02T13:02:00 release",
                          "2024-09-03T07:45:00 hold",
                          "2024-09-03T07:50:00 wake 2024-09-04T07:50:00",
                      }));
  EXPECT_EQ(posted.size(), 1u);  // the looks go on
}

TEST_F(KeepAwakeTest, StatusSaysWhatIsHeldUntilWhenAndWhenTheComputerWakes) {
  look_at(at(kMonday, 10, 0));
  AwakeStatus s = driver->status();
  EXPECT_TRUE(s.held);
  // The end belongs to the whole day, not to the next bell: at 10:00 it is already 13:00 plus two
  // minutes. The look at exactly 13:02 below finds the request released, so the end itself is
  // outside the held time.
  EXPECT_EQ(s.until, at(kMonday, 13, 2));
  EXPECT_EQ(s.wake_at, at(kTuesday, 7, 50));
  EXPECT_EQ(s.failure, "");
  EXPECT_EQ(awake_note(s, Language::he), "");

  // After the day's last bell: released, and the timer set for the next day's first bell.
  look_at(at(kMonday, 13, 2));
  s = driver->status();
  EXPECT_FALSE(s.held);
  EXPECT_EQ(s.until, std::nullopt);
  EXPECT_EQ(s.wake_at, at(kTuesday, 7, 50));
}

TEST_F(KeepAwakeTest, PausingReleasesAndDisarmsAndResumingHoldsAgain) {
  look_at(at(kMonday, 9, 0));
  store->update([](Settings& s) { s.paused = true; });
  look_at(at(kMonday, 9, 0, 30));
  EXPECT_FALSE(driver->status().held);
  EXPECT_EQ(driver->status().wake_at, std::nullopt);
  look_at(at(kMonday, 9, 1));  // nothing more to release
  store->update([](Settings& s) { s.paused = false; });
  look_at(at(kMonday, 9, 1, 30));
  EXPECT_TRUE(driver->status().held);
  // The look at 09:01 leaves no line, so a paused driver does not repeat its release or cancel.
  // Resuming asks for both the request and the timer anew.
  EXPECT_EQ(timeline, (Calls{
                          "2024-09-02T09:00:00 hold",
                          "2024-09-02T09:00:00 wake 2024-09-03T07:50:00",
                          "2024-09-02T09:00:30 release",
                          "2024-09-02T09:00:30 cancel",
                          "2024-09-02T09:01:30 hold",
                          "2024-09-02T09:01:30 wake 2024-09-03T07:50:00",
                      }));
}

TEST_F(KeepAwakeTest, TheSwitchOffReleasesAndDisarmsAndAsksNothingMore) {
  look_at(at(kMonday, 9, 0));
  store->update([](Settings& s) { s.keep_awake = false; });
  look_at(at(kMonday, 9, 0, 30));
  look_at(at(kMonday, 9, 1));
  // Past the last bell as well, so neither the middle of the school day nor its end brings a
  // further call.
  look_at(at(kMonday, 14, 0));
  EXPECT_EQ(timeline, (Calls{
                          "2024-09-02T09:00:00 hold",
                          "2024-09-02T09:00:00 wake 2024-09-03T07:50:00",
                          "2024-09-02T09:00:30 release",
                          "2024-09-02T09:00:30 cancel",
                      }));
  const AwakeStatus s = driver->status();
  EXPECT_FALSE(s.held);
  EXPECT_EQ(s.wake_at, std::nullopt);
}

TEST_F(KeepAwakeTest, ARefusalIsToldAndTriedAgainFiveMinutesLater) {
  script->refuse_hold = "systemd-inhibit: Failed to connect to bus";
  // One minute before the held time begins, so the first look only sets the timer and the refused
  // request falls on a later look, at 07:45.
  now = at(kMonday, 7, 44);
  start();
  // Stops just short of the second try, due at 07:45 plus five minutes. The looks in between must
  // not ask again.
  run_until(at(kMonday, 7, 49, 59));
  AwakeStatus s = driver->status();
  EXPECT_FALSE(s.held);
  EXPECT_EQ(s.failure, "systemd-inhibit: Failed to connect to bus");
  EXPECT_EQ(awake_note(s, Language::he),
            "המחשב עלול להיכנס למצב שינה בשעות הלימודים: Windows לא אפשרה לתוכנה למנוע מהמחשב "
            "להירדם. ודאו שהמחשב מחובר לחשמל ובדקו את הגדרות צריכת החשמל.");
  // The system's own words are kept apart from the note, which gives the user advice instead.
  EXPECT_EQ(awake_detail(s), "systemd-inhibit: Failed to connect to bus");
  script->refuse_hold.reset();
  run_until(at(kMonday, 7, 50, 30));
  // A refused try is recorded as "hold" too, so the two holds are the refusal at 07:45 and the
  // success at 07:50.
  EXPECT_EQ(timeline, (Calls{
                          "2024-09-02T07:44:00 wake 2024-09-02T07:50:00",
                          "2024-09-02T07:45:00 hold",
                          "2024-09-02T07:50:00 hold",
                          "2024-09-02T07:50:00 wake 2024-09-03T07:50:00",
                      }));
  s = driver->status();
  EXPECT_TRUE(s.held);
  EXPECT_EQ(s.failure, "");
  EXPECT_EQ(awake_note(s, Language::he), "");
}

TEST_F(KeepAwakeTest, ARequestThatEndedOnItsOwnIsHeldAgain) {
  look_at(at(kMonday, 9, 0));
  script->ended = "systemd-inhibit הסתיים עם קוד 1";
  look_at(at(kMonday, 9, 0, 30));
  // The ended request is given back and a new one taken within the same look, without the
  // five-minute wait that follows a refusal. The timer is still right, so it is not set again.
  EXPECT_EQ(timeline, (Calls{
                          "2024-09-02T09:00:00 hold",
                          "2024-09-02T09:00:00 wake 2024-09-03T07:50:00",
                          "2024-09-02T09:00:30 release",
                          "2024-09-02T09:00:30 hold",
                      }));
  EXPECT_TRUE(driver->status().held);
}

TEST_F(KeepAwakeTest, TheNoteTellsWhenTheTimerCannotWakeTheComputer) {
  struct Row {
    WakeTimerState state;
    const char* detail;
    bool armed;
    const char* note_start;  // empty: no note
  };
  const Row rows[] = {
      {WakeTimerState::set, "", true, ""},
      {WakeTimerState::cannot_wake, "not supported", true,
       "כדי שהמחשב יתעורר לבד לצלצול הראשון, הפעילו ב-Windows את \"אפשר שעוני השכמה\""},
      {WakeTimerState::not_available, "", false, ""},
      {WakeTimerState::failed, "Access is denied. (5)", false,
       "לא ניתן לכוון השכמה לצלצול הראשון: Access is denied. (5)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.note_start);
    script->wake_answer = {row.state, row.detail};
    // A new driver for each row, so no answer from an earlier row is carried over.
    KeepAwake fresh(
        *store, days_off, [this] { return now; }, std::make_unique<RecordingPowerCalls>(script));
    // After the last bell no request is due, so the note can only be about the timer.
    now = at(kMonday, 15, 0);
    fresh.evaluate();
    const AwakeStatus s = fresh.status();
    EXPECT_EQ(s.wake_at.has_value(), row.armed);
    const std::string start = row.note_start;
    const std::string note = awake_note(s, Language::he);
    EXPECT_EQ(note.substr(0, start.size()), start);
    // An empty prefix matches any note, so the rows without one need this second check.
    EXPECT_EQ(note.empty(), start.empty());
  }
}

TEST_F(KeepAwakeTest, StopGivesEverythingBackAndLaterLooksDoNothing) {
  now = at(kMonday, 9, 0);
  start();
  driver->stop();
  // Stopping does not take back the look already queued. It runs below, asks nothing and posts no
  // successor, which leaves the queue empty.
  ASSERT_EQ(posted.size(), 1u);
  run_until(at(kMonday, 9, 5));
  look_at(at(kMonday, 9, 10));
  EXPECT_EQ(timeline,
            (Calls{"2024-09-02T09:00:00 hold", "2024-09-02T09:00:00 wake 2024-09-03T07:50:00"}));
  // The release and cancel come from stop(), called outside note_calls, so only the raw list shows
  // them. That list also keeps "check", which proves that the later looks did not even examine a
  // request.
  EXPECT_EQ(script->calls, (Calls{"hold", "wake 2024-09-03T07:50:00", "release", "cancel"}));
  EXPECT_TRUE(posted.empty());
  EXPECT_FALSE(driver->status().held);
}

}  // namespace
}  // namespace veltano
