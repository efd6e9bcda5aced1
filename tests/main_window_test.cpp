// The main window: its address, ringing with the settings, pausing, the holiday synchronisation
// and its status line, quitting, and the server it starts, seen through real sockets.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/ui/control_server.h"
#include "support/controller_fixture.h"
#include "support/http_client.h"
#include "support/power_fakes.h"

namespace veltano {
namespace {

using testing::http_exchange;
using testing::http_request;

class MainWindowTest : public testing::ControllerTest {
 protected:
  // The port is read from the window each time, because the server may have settled on a later one
  // than the first it tried.
  std::string host() const { return "127.0.0.1:" + std::to_string(window->port()); }
  // Runs the main loop until a posted quit_app ends it.
  void quit_through_the_loop() {
    // Posted before run() is entered, so the quit is carried out by the loop itself and not from
    // outside it. run() then reports false.
    window->post_after(std::chrono::milliseconds(0), [this] { window->quit_app(); });
    EXPECT_FALSE(window->run());
  }
};

TEST_F(MainWindowTest, UrlNamesTheServersPortAndTheServerAnswersThere) {
  make();
  ASSERT_GT(window->port(), 0);
  EXPECT_EQ(window->url(), "http://127.0.0.1:" + std::to_string(window->port()) + "/");
  auto reply = http_exchange(window->port(), http_request("GET", "/api/state", host()));
  ASSERT_EQ(reply.status, 200);
  Json state = Json::parse(reply.body);
  // Pins the number of top-level fields: adding one to the state or dropping one means changing
  // this count too.
  EXPECT_EQ(state.size(), 23u);
  // Compared as text, so the server must use the same compact form and field order as
  // dump_json_compact. It also needs a state that does not change between the request and this
  // call.
  EXPECT_EQ(reply.body, dump_json_compact(window->controller().build_state()));
}

TEST_F(MainWindowTest, ActionsThroughTheServer) {
  make();
  struct Row {
    std::string body;
    int status;
    Json ok;
    std::optional<std::string> error;  // absent: not looked at
  };
  // The rows run in order against one window, so what an accepted row sets is still there for the
  // rows after it. A refusal is still HTTP 200: the page learns of it from "ok" and "error".
  for (const Row& row : std::vector<Row>{
           {"", 200, false, say(Language::he, "actions.unknown_op")},
           {R"({"op":"set_duration","value":"40"})", 200, true, std::nullopt},
           // A field it cannot read is refused in the page's words, not failed.
           {R"({"op":"set_volume","value":"abc"})", 200, false,
            "הבקשה אינה תקינה: בשדה \u2066value\u2069 צריך להיות מספר."},
           {R"({"op":"set_duration","value":{"seconds":30}})", 200, false,
            "הבקשה אינה תקינה: בשדה \u2066value\u2069 צריך להיות מספר."},
           {R"({"op":"set_duration"})", 200, false,
            "הבקשה אינה תקינה: חסר בה השדה \u2066value\u2069."},
       }) {
    SCOPED_TRACE(row.body);
    auto reply =
        http_exchange(window->port(), http_request("POST", "/api/action", host(), {}, row.body));
    ASSERT_EQ(reply.status, row.status);
    Json j = Json::parse(reply.body);
    EXPECT_EQ(j["ok"], row.ok);
    if (row.error) {
      EXPECT_EQ(j["error"], *row.error);
    }
    // The reply carries the state as it is after the action, so the page needs no second request
    // to show the result.
    EXPECT_EQ(j["state"], window->controller().build_state());
  }
  // The 40 came as the string "40" in the second row. The two later set_duration rows were refused
  // and must not have touched it.
  EXPECT_EQ(config->settings().duration_seconds, 40);
  // The only set_volume row was refused, so the volume is still the default one.
  EXPECT_DOUBLE_EQ(config->settings().volume, Settings{}.volume);
}

TEST_F(MainWindowTest, RingNowPlaysTheConfiguredSoundForTheConfiguredTimeAndVolume) {
  make();
  // ring_now returns the reason when it cannot ring and nullopt when it does. No sound file is set
  // yet, so the reason comes back.
  EXPECT_EQ(window->controller().ring_now(), say(Language::he, "state.ring.no_file"));
  std::string bell = path_to_utf8(root / "my bell.wav");
  testing::write_bytes(root / "my bell.wav", "RIFF");
  config->update([&](Settings& s) {
    s.audio_file = bell;
    s.duration_seconds = 30;
    s.volume = 0.5;
  });
  config->update([](Settings& s) { s.paused = true; });  // ringing now ignores pause
  EXPECT_EQ(window->controller().ring_now(), std::nullopt);
  // The player counts volume in thousandths and time in milliseconds: 0.5 becomes 500, and 30
  // seconds become 30000.
  EXPECT_TRUE(player_log->wait_for("setaudio veltano volume to 500"));
  EXPECT_TRUE(player_log->wait_for("play veltano from 0 to 30000"));
  std::lock_guard<std::mutex> g(player_log->m);
  bool opened = false;
  // The path has a space in it, so the command must carry it in quotes or the player would take it
  // for two words. Any of the commands may be the one that names it.
  for (const auto& c : player_log->commands)
    opened = opened || c.find("\"" + bell + "\"") != std::string::npos;
  EXPECT_TRUE(opened);
}

TEST_F(MainWindowTest, SetPausedRewritesTheFileAndCallsTheHookEveryTime) {
  int hook = 0;
  links.on_pause_changed = [&] { ++hook; };
  make();
  // With the file gone, only a real write can bring it back, which shows that setting the same
  // value again is not skipped.
  std::filesystem::remove(config->path);
  window->controller().set_paused(false);  // the value it already has
  EXPECT_TRUE(std::filesystem::exists(config->path));
  EXPECT_EQ(hook, 1);
  window->controller().set_paused(true);
  EXPECT_EQ(config->settings().paused, true);
  EXPECT_EQ(hook, 2);
  // A settings file that cannot be written: the failure reaches the caller, the hook is skipped.
  std::filesystem::remove_all(data_dir());
  // A plain file now stands where the folder was, so the settings have nowhere to go and the write
  // must fail.
  testing::write_bytes(data_dir(), "a file where the folder was");
  EXPECT_ANY_THROW(window->controller().set_paused(false));
  EXPECT_EQ(hook, 2);
  // Clears the path again, so that a folder can be made there.
  std::filesystem::remove(data_dir());
}

class SyncMessageTest : public MainWindowTest {
 protected:
  // Returns the message only once the worker has ended. Read straight after start(), it could
  // still be the text for a synchronisation in progress.
  std::string sync_and_wait() {
    window->holiday_sync().start();
    window->holiday_sync().wait_for_workers();
    return window->holiday_sync().message();
  }
};

TEST_F(SyncMessageTest, MessagesFollowTheOutcome) {
  const Json vacation = Json::array(
      {Json::object({{"START", "2024-12-25"}, {"END", "2025-01-02"}, {"SUMMARY", "חנוכה"}})});
  const Json hebcal =
      Json::object({{"items", Json::array({Json::object({{"category", "holiday"},
                                                         {"yomtov", true},
                                                         {"date", "2024-10-03"},
                                                         {"hebrew", "ראש השנה"}})})}});
  // The cache keeps its ranges in its own form, with lower-case keys and a "source" that tells
  // which feed a range came from. That source lets a failed feed fall back on its own part of the
  // list.
  const Json cached_vacation = Json::array({Json::object({{"start", "2024-08-01"},
                                                          {"end", "2024-08-02"},
                                                          {"summary", "ישנה"},
                                                          {"source", "vacation"}})});
  struct Row {
    std::string what;
    // No value and an empty array are different cases: without a value there is no cache file,
    // while an empty array writes a file that has a stamp but no ranges. "both failed" appears
    // once with each and expects a different message.
    std::optional<Json> cache;  // the ranges of a cache file stamped 01.09.2024 07:30
    std::optional<std::string> vacation_fails, hebcal_fails;
    std::string message;
    std::string detail;  // what the failure means, then the feeds' own texts, behind the line
    // Rows that leave out the last two fields get nullopt here, and value_or below then picks the
    // good answers.
    std::optional<Json> hebcal_answer = std::nullopt;  // instead of the good ones
    std::optional<Json> vacation_answer = std::nullopt;
  };
  const std::vector<Row> rows = {
      {"both answer", {}, {}, {}, "עודכן לאחרונה ב-02.09.2024 07:00", ""},
      {"the vacation feed failed, nothing cached of it",
       {},
       "HTTP 404",
       {},
       "עודכן לאחרונה ב-02.09.2024 07:00; לוח החופשות לא התעדכן (אין חיבור); אין ממנו רשימה "
       "שמורה",
       "לוח החופשות לא התעדכן: אין חיבור לאינטרנט, או שהשרת אינו זמין. פרטים טכניים: לוח חופשות: "
       "HTTP 404"},
      {"the vacation feed failed, its list cached",
       cached_vacation,
       "HTTP 404",
       {},
       "עודכן לאחרונה ב-02.09.2024 07:00; לוח החופשות לא התעדכן (אין חיבור); בשימוש הרשימה "
       "השמורה במחשב",
       "לוח החופשות לא התעדכן: אין חיבור לאינטרנט, או שהשרת אינו זמין. פרטים טכניים: לוח חופשות: "
       "HTTP 404"},
      {"Hebcal failed",
       {},
       {},
       "timed out",
       "עודכן לאחרונה ב-02.09.2024 07:00; לוח החגים לא התעדכן (אין חיבור); אין ממנו רשימה שמורה",
       "לוח החגים לא התעדכן: אין חיבור לאינטרנט, או שהשרת אינו זמין. פרטים טכניים: חגי ישראל: "
       "timed out"},
      {"Hebcal answered with another form",
       {},
       {},
       {},
       "עודכן לאחרונה ב-02.09.2024 07:00; לוח החגים לא התעדכן (התקבלה תשובה פגומה); אין ממנו "
       "רשימה שמורה",
       "לוח החגים לא התעדכן: התשובה שהתקבלה אינה רשימת חופשות. פרטים טכניים: חגי ישראל: answer has "
       "no "
       "list of items",
       Json::object({{"items", "none"}})},
      {"both failed, no stamp",
       {},
       "no route",
       "timed out",
       say(Language::he, "state.sync.offline_never"),
       "אין חיבור לאינטרנט, או שהשרת אינו זמין, ולכן רשימת החופשות לא עודכנה. בינתיים התוכנה "
       "מחשבת בעצמה רק את ימי החג עצמם, לא את חופשות בית הספר. "
       "פרטים טכניים: לוח חופשות: no route; חגי ישראל: timed out"},
      {"both failed, cached stamp", Json::array(), "no route", "timed out",
       "אין חיבור לאינטרנט; נעשה שימוש ברשימה השמורה (עודכנה ב-01.09.2024 07:30)",
       "אין חיבור לאינטרנט, או שהשרת אינו זמין, ולכן רשימת החופשות לא עודכנה. בינתיים נעשה שימוש "
       "ברשימה השמורה מ-01.09.2024 "
       "07:30. פרטים טכניים: לוח חופשות: no route; חגי ישראל: timed out"},
      {"both answered with nothing",
       Json::array(),
       {},
       {},
       "המקורות לא החזירו ימי חופשה; נעשה שימוש ברשימה השמורה (עודכנה ב-01.09.2024 07:30)",
       "המקורות החזירו רשימה ריקה, ולכן רשימת החופשות לא עודכנה. בינתיים נעשה שימוש ברשימה "
       "השמורה מ-01.09.2024 07:30. פרטים טכניים: לא התקבלו נתונים",
       Json::object({{"items", Json::array()}}),
       Json::array()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Starts each row without the cache an earlier row left behind. The new cache and the feeds'
    // answers are in place before make() builds the row's window.
    std::filesystem::remove_all(data_dir());
    if (row.cache) write_cache(*row.cache);
    vacation_doc = row.vacation_answer.value_or(vacation);
    hebcal_doc = row.hebcal_answer.value_or(hebcal);
    vacation_failure = row.vacation_fails;
    hebcal_failure = row.hebcal_fails;
    make();
    // A stored list alone gives no message: even the rows with a cache start with an empty one.
    EXPECT_EQ(window->holiday_sync().message(), "");  // before the first synchronisation
    EXPECT_EQ(sync_and_wait(), row.message);
    // The page sees the same outcome through the state, the short line in syncLabel and the
    // explanation in syncDetail.
    EXPECT_EQ(window->controller().build_state()["syncLabel"], row.message);
    EXPECT_EQ(window->controller().build_state()["syncDetail"], row.detail);
  }
}

TEST_F(SyncMessageTest, AFeedThatFailsLaterIsReportedWithTheDateOfItsLastList) {
  vacation_doc = Json::array(
      {Json::object({{"START", "2024-12-25"}, {"END", "2025-01-02"}, {"SUMMARY", "חנוכה"}})});
  make();
  EXPECT_EQ(sync_and_wait(), "עודכן לאחרונה ב-02.09.2024 07:00");
  using namespace std::chrono;
  // From 02.09 07:00 to 03.09 08:00. Hebcal still answers, so the message gets the new stamp,
  // while the vacation list keeps the date of its own last success, 02.09.
  now += days{1} + hours{1};
  vacation_failure = "Could not resolve host";
  EXPECT_EQ(sync_and_wait(),
            "עודכן לאחרונה ב-03.09.2024 08:00; לוח החופשות לא התעדכן (אין חיבור); בשימוש הרשימה "
            "האחרונה מ-02.09.2024");
  EXPECT_EQ(window->controller().build_state()["syncDetail"],
            "לוח החופשות לא התעדכן: אין חיבור לאינטרנט, או שהשרת אינו זמין. פרטים טכניים: לוח "
            "חופשות: Could not resolve host");
  // The bells still go by the vacation of the last list.
  EXPECT_EQ(holidays->is_off_day(Date{2024y / December / 30}, {}, {}).first, true);
  // Another day on gives 04.09 08:00. With the feed answering again, both the warning in the
  // message and the detail must go.
  now += days{1};
  vacation_failure.reset();
  EXPECT_EQ(sync_and_wait(), "עודכן לאחרונה ב-04.09.2024 08:00");
  EXPECT_EQ(window->controller().build_state()["syncDetail"], "");
}

TEST_F(SyncMessageTest, ASyncThatFailsItselfSaysSoInsteadOfStayingInProgress) {
  // The seam replaces the whole synchronisation with one that throws on the worker's thread. An
  // exception leaving that thread would end the process, so it has to be caught there and turned
  // into a message.
  make(
      [](MainWindowSeams& s) { s.sync = []() -> bool { throw std::runtime_error("disk full"); }; });
  ::testing::internal::CaptureStderr();
  std::string message = sync_and_wait();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, say(Language::he, "state.sync.not_saved"));
  // The detail ends with the exception's own text, after the explanation in the user's language.
  EXPECT_EQ(
      window->holiday_sync().detail(),
      "הרשימה שהורדה לא נשמרה בקובץ במחשב; היא בשימוש עד שהתוכנה תיסגר. פרטים טכניים: disk full");
  // The failure is also written to stderr. sync_and_wait returns after the worker has ended, so
  // the capture holds everything it wrote.
  EXPECT_NE(err.find("disk full"), std::string::npos);
}

TEST_F(SyncMessageTest, ACacheFileThatCannotBeWrittenEndsInTheFailureText) {
  // The cache's folder is a file: the store's write fails after a good fetch.
  testing::write_bytes(root / "not a folder", "");
  cache_path = root / "not a folder" / "holidays_cache.json";
  make();
  // Set after make(), since the feed is asked only when the synchronisation runs. The fetch
  // succeeds and only the saving fails.
  vacation_doc = Json::array({Json::object({{"START", "2024-12-25"}, {"END", "2024-12-26"}})});
  ::testing::internal::CaptureStderr();
  std::string message = sync_and_wait();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, say(Language::he, "state.sync.not_saved"));
  // Only its presence is checked; the wording is left open.
  EXPECT_FALSE(window->holiday_sync().detail().empty());
}

TEST_F(SyncMessageTest, WorkersSyncOneAtATimeAndTheLastToFinishDecides) {
  // The seam below refers to these locals from the worker threads, so the workers must have ended
  // before the test returns. wait_for_workers sees to that.
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, most_inside = 0, entered = 0;
  bool open_gate = false;
  // By order of entry: the first synchronisation succeeds, the second fails.
  std::vector<bool> results = {true, false};
  make([&](MainWindowSeams& s) {
    s.sync = [&] {
      std::unique_lock<std::mutex> lk(m);
      // The order of entry, 0 or 1. Number 0 stays inside until the gate opens, number 1 passes
      // straight through the wait.
      int me = entered++;
      // Keeps the highest number of workers seen inside together. Two overlapping ones would leave
      // 2 here even after both have gone.
      most_inside = std::max(most_inside, ++inside);
      cv.notify_all();
      // Waiting releases m, so a second worker let in too early could enter and be counted.
      // Holding the lock would hide the very overlap this test looks for.
      cv.wait(lk, [&] { return open_gate || me > 0; });
      --inside;
      return results[static_cast<size_t>(me)];
    };
  });
  window->holiday_sync().start();
  {
    std::unique_lock<std::mutex> lk(m);
    // Goes on only when the first worker is surely inside; otherwise the second start() might not
    // overlap with it at all.
    cv.wait(lk, [&] { return entered == 1; });
  }
  window->holiday_sync().start();  // must wait while the first is inside
  EXPECT_EQ(window->holiday_sync().message(), say(Language::he, "state.sync.running"));
  // Gives a wrongly admitted second worker time to get in. A correct program passes however the
  // threads are scheduled; too few turns could only let a fault go unseen.
  for (int i = 0; i < 2000; ++i) std::this_thread::yield();
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(entered, 1);
    // Changed under the mutex, so the waiting worker cannot check the old value and then miss the
    // notification.
    open_gate = true;
  }
  cv.notify_all();
  window->holiday_sync().wait_for_workers();
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(most_inside, 1);
  // The second one finished last: its failure text stands.
  EXPECT_EQ(window->holiday_sync().message(), say(Language::he, "state.sync.offline_never"));
}

TEST_F(MainWindowTest, QuitEndsTheLoopAndStopsTheServer) {
  make();
  // Kept aside because the window is gone by the time the port is tried again.
  int port = window->port();
  EXPECT_EQ(http_exchange(port, http_request("GET", "/api/state", host())).status, 200);
  quit_through_the_loop();
  EXPECT_TRUE(window->closing());
  window->show_window();  // after quit: ignored, nothing runs
  window.reset();         // joins "ui-shutdown"
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  boost::system::error_code ec;
  // A connection is enough as a test: with the listener closed, nothing accepts on this port and
  // ec is set.
  s.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  EXPECT_TRUE(ec) << "the server still accepts after quit";
}

TEST_F(MainWindowTest, QuitGivesBackTheSleepRequestAndTheWakeTimer) {
  // Shared between the test and the recorder that the window owns, so the calls can be read from
  // here.
  auto script = std::make_shared<testing::RecordingPowerCalls::Script>();
  make([&](MainWindowSeams& s) {
    s.power_calls = [script] { return std::make_unique<testing::RecordingPowerCalls>(script); };
  });
  config->update([](Settings& s) { s.day(1).times = {{{8, 0}}}; });
  // 2 September 2024 is a Monday, the weekday of day(1), and 07:50 is ten minutes before its 08:00
  // bell.
  now = at_time(std::chrono::year_month_day{std::chrono::year{2024} / 9 / 2}, 7, 50);
  window->keep_awake().evaluate();
  ASSERT_TRUE(window->keep_awake().status().held);
  quit_through_the_loop();
  // The sleep request covers today's bell, so the wake timer is set for the next one: Monday 9
  // September, again ten minutes before 08:00. The whole list is compared, so a second release or
  // a missing cancel fails as well.
  EXPECT_EQ(script->calls,
            (std::vector<std::string>{"hold", "wake 2024-09-09T07:50:00", "release", "cancel"}));
  EXPECT_FALSE(window->keep_awake().status().held);
}

TEST_F(MainWindowTest, NoFreePortFailsTheConstructorWithItsText) {
  boost::asio::io_context ioc;
  std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> held;
  int base = 0;
  // Looks for twelve free ports in a row, since a single gap would give the window a place to go.
  // If 21005 is taken, the five already held are let go and the search goes on from 21053. After a
  // full run, base is its first port.
  for (int candidate = 21000; candidate < 32000 && held.size() < 12; candidate += 53) {
    held.clear();
    base = candidate;
    for (int p = candidate; p < candidate + 12; ++p) {
      auto a = std::make_unique<boost::asio::ip::tcp::acceptor>(ioc);
      boost::system::error_code ec;
      a->open(boost::asio::ip::tcp::v4(), ec);
      if (!ec) enable_address_reuse(*a);
      a->bind({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(p)}, ec);
      // Skipped when bind failed, so that the bind error is still in ec for the check below.
      if (!ec) a->listen(8, ec);
      if (ec) break;
      held.push_back(std::move(a));
    }
  }
  // Without a full run, base means nothing and the rest of the test would prove nothing.
  ASSERT_EQ(held.size(), 12u);
  try {
    // All twelve ports from base on are taken, so the constructor must give up with a text meant
    // for the user.
    make([base](MainWindowSeams& s) { s.first_port = base; });
    ADD_FAILURE() << "constructed without a free port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), say(Language::he, "desktop.no_free_port"));
  }
  // Only the last port of the range is let go, which shows that the window tries all twelve before
  // it gives up: base + 11 is the port it must find.
  held.pop_back();  // the twelfth port comes free
  make([base](MainWindowSeams& s) { s.first_port = base; });
  EXPECT_EQ(window->port(), base + 11);
  EXPECT_EQ(window->url(), "http://127.0.0.1:" + std::to_string(base + 11) + "/");
}

}  // namespace
}  // namespace veltano
