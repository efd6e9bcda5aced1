// Special days and the office's edits through the controller and the real server: profiles,
// labels and bell sounds, special days, undo, a pasted list of times, and backup and restore.
#include <gtest/gtest.h>

#include <thread>

#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/bells/scheduler.h"
#include "app/settings/store.h"
#include "support/controller_fixture.h"
#include "support/http_client.h"

namespace veltano {
namespace {

using testing::http_exchange;
using testing::http_request;

// Wraps act() from the fixture so that each request also checks its outcome: ok() for accepted
// ones, refused() for ones that must leave the settings alone, act_with_dialog() for ones that
// open a file dialog. A request that is partly accepted fits neither of the first two and goes to
// act() directly.
class SpecialDaysTest : public testing::ControllerTest {
 protected:
  // The reply is not const, so indexing a missing "error" yields null, and a reply without that
  // member passes as well as one with an explicit null. The check does not stop the test; the
  // reply comes back either way, and a failure prints the request.
  Json ok(const Json& request) {
    Json reply = act(request);
    EXPECT_EQ(reply["error"], nullptr) << request.dump();
    return reply;
  }
  // Takes the settings as JSON before the action and compares the whole of them after it, so a
  // half-applied edit fails here even when the error text is right. An error that is not a string
  // comes back as "", which then fails the caller's comparison with the expected text.
  std::string refused(const Json& request) {
    const Json before = Json(config->settings());
    Json reply = act(request);
    EXPECT_EQ(reply["ok"], false) << request.dump();
    EXPECT_EQ(Json(config->settings()), before) << "a refusal changed the settings";
    return reply["error"].is_string() ? reply["error"].get<std::string>() : "";
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(window->port()); }
  // The dialog runs on the main thread (this one) while the action waits on another, as in
  // the program.
  Json act_with_dialog(const Json& request) {
    // Written by the worker and read here only after join(), so it needs no lock.
    Json reply;
    std::thread worker([&] {
      reply = act(request);
      // Posted after act() has returned, so the loop keeps serving the dialog until the reply is
      // there. Quitting earlier could end the loop while the action still waits for its dialog.
      window->post_after(std::chrono::milliseconds(0), [this] { window->quit_app(); });
    });
    // The loop has to run before the join: joining first would block this thread while the worker
    // waits for a dialog that this thread must show.
    window->run();
    worker.join();
    return reply;
  }
};

TEST_F(SpecialDaysTest, ProfilesTheirTimesLabelsAndRefusals) {
  make();
  // The blanks around the name are there to be trimmed: the stored name is compared without them
  // below.
  Json state = ok({{"op", "add_profile"}, {"name", " יום קצר "}})["state"];
  ASSERT_EQ(state["profiles"].size(), 1u);
  const std::string id = state["profiles"][0]["id"];
  EXPECT_EQ(state["profiles"][0]["name"], "יום קצר");
  // "9:30" goes in without its leading zero and is expected back as "09:30", the form in which
  // later requests and replies name a time.
  for (const char* t : {"08:00", "9:30", "10:15"})
    ok({{"op", "add_time"}, {"profile", id}, {"time", t}});
  ok({{"op", "set_label"}, {"profile", id}, {"time", "08:00"}, {"label", " שיעור 1 "}});
  ok({{"op", "toggle_time"}, {"profile", id}, {"time", "10:15"}, {"enabled", false}});
  state = ok({{"op", "add_profile"}, {"name", "טקס"}})["state"];
  const std::string second = state["profiles"][1]["id"];
  EXPECT_NE(second, id);
  EXPECT_EQ(state["profiles"][0]["times"], Json::parse(R"([
    {"time":"08:00","enabled":true,"label":"שיעור 1","soundName":""},
    {"time":"09:30","enabled":true,"label":"","soundName":""},
    {"time":"10:15","enabled":false,"label":"","soundName":""}])"));

  // A weekday seeds a profile and back.
  ok({{"op", "add_time"}, {"day", "sunday"}, {"time", "07:45"}});
  // One op serves both directions: source and dest each take a weekday name or a profile id.
  ok({{"op", "copy_day"}, {"source", "sunday"}, {"dest", second}});
  // The copy takes whole entries, not just times: friday gets all three, the switched-off 10:15
  // among them, and the label of 08:00.
  ok({{"op", "copy_day"}, {"source", id}, {"dest", "friday"}});
  const Settings s = config->settings();
  ASSERT_EQ(s.profile(second)->times.size(), 1u);
  EXPECT_EQ(s.day(5).times.size(), 3u);
  EXPECT_EQ(s.day(5).times[0].label, "שיעור 1");

  const std::string locked = say(Language::he, "actions.locked_edit");
  // Each of these letters takes two bytes in UTF-8, so the name is 41 letters but 82 bytes. The
  // label row below uses 41 one-byte letters instead.
  std::string forty_one_letters;
  for (int i = 0; i < 41; ++i) forty_one_letters += "א";
  struct Row {
    Json request;
    std::string error;
  };
  // A refusal changes nothing, so all rows run against the same two profiles and their order does
  // not matter. Two rows fix which check wins: 2024-02-30 is both past and impossible, and the
  // impossible date is what gets told; copying from the unknown p99 is told as a bad day, while
  // adding a time to p99 is told as a missing profile.
  const std::vector<Row> rows = {
      {{{"op", "add_profile"}, {"name", "יום קצר"}}, say(Language::he, "actions.name_taken")},
      {{{"op", "add_profile"}, {"name", "  "}}, say(Language::he, "actions.profile_name_length")},
      {{{"op", "add_profile"}, {"name", forty_one_letters}},
       say(Language::he, "actions.profile_name_length")},
      {{{"op", "rename_profile"}, {"id", "p99"}, {"name", "x"}},
       say(Language::he, "actions.no_profile")},
      {{{"op", "rename_profile"}, {"id", second}, {"name", "יום קצר"}},
       say(Language::he, "actions.name_taken")},
      {{{"op", "add_time"}, {"profile", "p99"}, {"time", "08:00"}},
       say(Language::he, "actions.no_profile")},
      {{{"op", "add_time"}, {"profile", id}, {"time", "08:00"}}, "08:00 כבר בלוח יום קצר"},
      {{{"op", "set_label"}, {"profile", id}, {"time", "11:11"}, {"label", "x"}},
       say(Language::he, "actions.no_time")},
      {{{"op", "set_label"}, {"profile", id}, {"time", "08:00"}, {"label", std::string(41, 'a')}},
       say(Language::he, "actions.label_too_long")},
      {{{"op", "copy_day"}, {"source", "p99"}, {"dest", "sunday"}},
       say(Language::he, "actions.bad_day")},
      {{{"op", "set_special_day"}, {"date", "2024-09-01"}, {"profile", id}},
       say(Language::he, "actions.past_date")},
      {{{"op", "set_special_day"}, {"date", "2024-02-30"}, {"profile", id}}, "אין 30 בפברואר"},
      {{{"op", "set_special_day"}, {"date", "2024-09-09"}, {"profile", "p99"}},
       say(Language::he, "actions.no_profile")},
  };
  for (const Row& row : rows) EXPECT_EQ(refused(row.request), row.error) << row.request.dump();

  // The lock covers profiles as it covers days.
  ok({{"op", "set_lock"}, {"value", true}});
  // These requests name an existing profile and time or a free name, so the lock is what refuses
  // them. The sound pick can go through refused() without a running loop because it is turned down
  // before any dialog is needed.
  for (const Json& r :
       {Json{{"op", "add_profile"}, {"name", "חדש"}},
        Json{{"op", "rename_profile"}, {"id", id}, {"name", "חדש"}},
        Json{{"op", "remove_profile"}, {"id", id}},
        Json{{"op", "add_time"}, {"profile", id}, {"time", "12:00"}},
        Json{{"op", "set_label"}, {"profile", id}, {"time", "08:00"}, {"label", "x"}},
        Json{{"op", "clear_bell_sound"}, {"profile", id}, {"time", "08:00"}},
        Json{{"op", "pick_bell_sound"}, {"profile", id}, {"time", "08:00"}}})
    EXPECT_EQ(refused(r), locked) << r.dump();
  EXPECT_EQ(pick_calls, 0);  // refused before the dialog opened
}

TEST_F(SpecialDaysTest, ASpecialDayShowsInTheCardAndGoesWithItsProfile) {
  install_default_bell();
  make();
  const std::string id =
      ok({{"op", "add_profile"}, {"name", "יום קצר"}})["state"]["profiles"][0]["id"];
  ok({{"op", "add_time"}, {"profile", id}, {"time", "07:30"}});
  ok({{"op", "set_label"}, {"profile", id}, {"time", "07:30"}, {"label", "סוף יום"}});
  // A decoy: had the weekday's times been used, the next bell after 07:00 would be 08:00, so the
  // 07:30 in the status below shows that the profile's times replaced them.
  ok({{"op", "add_time"}, {"day", "monday"}, {"time", "08:00"}});
  // Today (Monday 2024-09-02 07:00) is also a local day off: the special day replaces it.
  ok({{"op", "add_holiday"}, {"date", "2024-09-02"}});
  // A date is either a day off or a special day. Setting one removes the other, and the test goes
  // through both directions.
  Json state = ok({{"op", "set_special_day"}, {"date", "2024-09-02"}, {"profile", id}})["state"];
  EXPECT_EQ(config->settings().extra_off_days, std::vector<std::string>{});
  // The id is made by the program, so it is spliced into the expected JSON instead of being
  // written out.
  EXPECT_EQ(state["specialDays"], Json::parse(R"([{"date":"2024-09-02","span":"02.09.2024",
    "profile":")" + id + R"(","profileName":"יום קצר"}])"));
  EXPECT_EQ(state["status"]["time"], "07:30");
  EXPECT_EQ(state["status"]["label"], "סוף יום");
  EXPECT_EQ(state["status"]["profileName"], "יום קצר");
  EXPECT_EQ(state["status"]["day"], say(Language::he, "state.day.today"));
  // A day off set on the date clears the special day again.
  state = ok({{"op", "add_holiday"}, {"date", "2024-09-02"}})["state"];
  EXPECT_EQ(state["specialDays"], Json::array());
  ok({{"op", "remove_holiday"}, {"date", "2024-09-02"}});
  ok({{"op", "set_special_day"}, {"date", "2024-09-03"}, {"profile", id}});
  // Removing a profile takes the dates that point to it along; otherwise 2024-09-03 would name a
  // profile that no longer exists. Both the reply and the stored map are checked.
  state = ok({{"op", "remove_profile"}, {"id", id}})["state"];
  EXPECT_EQ(state["specialDays"], Json::array());
  EXPECT_EQ(config->settings().date_overrides.size(), 0u);
}

TEST_F(SpecialDaysTest, ABellPlaysItsOwnSoundWhenItsFileExistsElseTheGeneralOne) {
  make();
  const auto own = root / "warning.wav";
  Settings s;
  s.audio_file = path_to_utf8(root / "general.wav");
  // Four bytes are no playable sound, but they are enough here: the choice turns on whether the
  // file exists, not on what is in it.
  testing::write_bytes(root / "general.wav", "RIFF");
  // The fields in order are time, enabled, label and sound.
  TimeEntry bell{{8, 0}, true, "", path_to_utf8(own)};
  EXPECT_EQ(bell_sound(bell, s), path_to_utf8(root / "general.wav"));  // not there yet
  // The bell and the settings stay the same between the two calls and only the disk changes, so
  // the file has to be looked for at each call.
  testing::write_bytes(own, "RIFF");
  EXPECT_EQ(bell_sound(bell, s), path_to_utf8(own));
  bell.sound.clear();
  EXPECT_EQ(bell_sound(bell, s), path_to_utf8(root / "general.wav"));
}

TEST_F(SpecialDaysTest, PickingAndClearingABellsSound) {
  make();
  ok({{"op", "add_time"}, {"day", "monday"}, {"time", "08:00"}});
  picked = "";  // cancelled: nothing changes
  // A cancelled dialog is a success without a change, not a refusal. The count of one below shows
  // that the dialog did open.
  EXPECT_EQ(
      act_with_dialog({{"op", "pick_bell_sound"}, {"day", "monday"}, {"time", "08:00"}})["ok"],
      true);
  EXPECT_EQ(config->settings().day(1).times[0].sound, "");
  EXPECT_EQ(pick_calls, 1);
  make();  // the loop ended with the first dialog; a fresh window for the second
  picked = "C:\\Music\\שיר.mp3";
  // Relies on the 08:00 added before the second make(): the settings outlive the window.
  Json state =
      act_with_dialog({{"op", "pick_bell_sound"}, {"day", "monday"}, {"time", "08:00"}})["state"];
  EXPECT_EQ(config->settings().day(1).times[0].sound, picked);
  // The settings hold the full path, while the page gets just the file name. Index 1 is Monday, as
  // days count from Sunday at 0.
  EXPECT_EQ(state["days"][1]["times"][0]["soundName"], "שיר.mp3");
  ok({{"op", "clear_bell_sound"}, {"day", "monday"}, {"time", "08:00"}});
  EXPECT_EQ(config->settings().day(1).times[0].sound, "");
}

TEST_F(SpecialDaysTest, UndoRestoresWhatACopyOrADeleteReplacedAndTellsWhatItWas) {
  make();
  // Comma and line break both separate times here, and the whole list counts as a single undo
  // step.
  ok({{"op", "add_times"}, {"day", "sunday"}, {"times", "08:00, 08:45\n09:30"}});
  ok({{"op", "add_times"}, {"day", "friday"}, {"times", "08:00 12:00"}});
  // Taken after both lists are in, so undoing the delete and the copy must lead back to exactly
  // this.
  const Settings before = config->settings();
  // Four target days make one step, so one undo restores them all; the notice joins adjacent days
  // into a range.
  Json reply = ok({{"op", "copy_day"},
                   {"source", "friday"},
                   {"dest", Json::array({"monday", "tuesday", "wednesday", "thursday"})}});
  EXPECT_EQ(reply["notice"], "השעות של יום ו׳ הועתקו לימים ב׳\xE2\x80\x93ה׳");
  EXPECT_EQ(reply["state"]["undo"],
            Json::parse(R"({"available":true,"what":"השעות של יום ו׳ הועתקו לימים ב׳–ה׳"})"));
  reply = ok({{"op", "remove_time"}, {"day", "sunday"}, {"time", "08:45"}});
  EXPECT_EQ(reply["notice"], "השעה 08:45 נמחקה");
  // Ctrl+Z twice: the delete, then the copy.
  EXPECT_EQ(ok({{"op", "undo"}})["notice"], say(Language::he, "actions.undone"));
  EXPECT_EQ(config->settings().day(0).times.size(), 3u);
  ok({{"op", "undo"}});
  EXPECT_EQ(Json(config->settings()), Json(before));
  // The two add_times steps remain; past them there is nothing to undo.
  ok({{"op", "undo"}});
  // Four steps were recorded: two lists, the copy and the delete. This is the fourth undo, so the
  // next one is refused. An undo does not itself add a step.
  ok({{"op", "undo"}});
  EXPECT_EQ(refused({{"op", "undo"}}), say(Language::he, "actions.nothing_to_undo"));
  // The pause switch is this moment's, not part of what an undo brings back.
  ok({{"op", "copy_all"}, {"source", "sunday"}});
  ok({{"op", "set_paused"}, {"value", true}});
  ok({{"op", "undo"}});
  EXPECT_TRUE(config->settings().paused);
}

TEST_F(SpecialDaysTest, UndoKeepsTheLatestTwentySteps) {
  make();
  ok({{"op", "add_time"}, {"day", "sunday"}, {"time", "08:00"}});
  // From the second copy on, monday already holds the same times, yet each copy still counts as a
  // step. With the first add that makes 26, more than the twenty kept.
  for (int i = 0; i < 25; ++i) ok({{"op", "copy_day"}, {"source", "sunday"}, {"dest", "monday"}});
  for (int i = 0; i < 20; ++i) ok({{"op", "undo"}});
  EXPECT_EQ(refused({{"op", "undo"}}), say(Language::he, "actions.nothing_to_undo"));
  // Twenty undos lead back to the state after the fifth copy, where monday already had its 08:00.
  // Without the cap, monday would be empty by now only if the first copy were undone too.
  EXPECT_EQ(config->settings().day(1).times.size(), 1u);  // the oldest five are gone for good
}

TEST_F(SpecialDaysTest, APastedListAddsWhatIsNewAndNamesTheFirstRefusal) {
  make();
  ok({{"op", "add_time"}, {"day", "sunday"}, {"time", "09:00"}});
  // Goes through act() because the reply carries an error and a change at once: 8:00 and 10:00 are
  // added although 25:00 is refused. Semicolon, comma and blank all separate.
  Json reply = act({{"op", "add_times"}, {"day", "sunday"}, {"times", "8:00;09:00, 25:00 10:00"}});
  // The time that was there is only told; the impossible one is the refusal.
  EXPECT_EQ(reply["error"], "אין שעה 25:00: שעה היא בין 00:00 ל-23:59");
  EXPECT_EQ(reply["notice"], "נוספו שני צלצולים; 09:00 כבר היה");
  std::vector<TimeOfDay> times;
  const Settings s = config->settings();
  for (const auto& e : s.day(0).times) times.push_back(e.time);
  // 09:00 was there first, so this order also shows that new times are put in by the clock, not at
  // the end.
  EXPECT_EQ(times, (std::vector<TimeOfDay>{{8, 0}, {9, 0}, {10, 0}}));
  // With nothing left to add, the same error comes as a full refusal, and the settings stay as
  // they were.
  EXPECT_EQ(refused({{"op", "add_times"}, {"day", "sunday"}, {"times", "25:00"}}),
            "אין שעה 25:00: שעה היא בין 00:00 ל-23:59");
  EXPECT_EQ(refused({{"op", "add_times"}, {"day", "sunday"}, {"times", " "}}),
            say(Language::he, "actions.bad_time"));
}

TEST_F(SpecialDaysTest, DurationOutOfRangeIsToldAsTheProgramKeptIt) {
  make();
  // Too large a value is cut to the limit and accepted: 300 becomes 120, and the notice tells it.
  // A value in range brings no notice.
  EXPECT_EQ(ok({{"op", "set_duration"}, {"value", 300}})["notice"], "המשך הוגבל ל-120 שניות");
  EXPECT_EQ(ok({{"op", "set_duration"}, {"value", 30}})["notice"], nullptr);
}

TEST_F(SpecialDaysTest, ExportThenImportGivesTheSameFileAndBadBodiesChangeNothing) {
  make();
  const std::string id = ok({{"op", "add_profile"}, {"name", "טקס"}})["state"]["profiles"][0]["id"];
  ok({{"op", "add_time"}, {"profile", id}, {"time", "10:00"}});
  ok({{"op", "set_special_day"}, {"date", "2024-09-05"}, {"profile", id}});
  auto exported = http_exchange(window->port(), http_request("GET", "/api/export", host()));
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.header("Content-Disposition"),
            "attachment; filename=\"merovin-settings-2024-09-02.json\"");
  const std::string file = testing::read_bytes(config->path);
  EXPECT_EQ(exported.body, file);

  // Replaced by something else, then restored from the backup.
  ok({{"op", "remove_profile"}, {"id", id}});
  // Makes the present settings differ from the backup in a member that the import must not bring
  // back.
  ok({{"op", "accept_eula"}});
  // The headers come in by value, so the content type can be appended to whatever a call passes,
  // such as the foreign Origin below.
  auto post = [&](const std::string& body,
                  std::vector<std::pair<std::string, std::string>> h = {}) {
    h.emplace_back("Content-Type", "application/json");
    return http_exchange(window->port(), http_request("POST", "/api/import", host(), h, body));
  };
  auto restored = post(exported.body);
  ASSERT_EQ(restored.status, 200);
  Json reply = Json::parse(restored.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["notice"], say(Language::he, "actions.restored"));
  EXPECT_EQ(reply["state"]["profiles"][0]["name"], "טקס");
  EXPECT_EQ(reply["state"]["eulaAccepted"], true);  // this computer's acceptance stays
  // The acceptance is the one expected difference from the backup. Setting it back in a copy lets
  // everything else be compared byte for byte with the exported file.
  Settings now_settings = config->settings();
  now_settings.eula_accepted = false;
  EXPECT_EQ(dump_json_file(Json(now_settings)), file);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "config.json.before-import"));

  const std::string kept = testing::read_bytes(config->path);
  // Any JSON object is no backup: only one with a member the settings know reaches the store.
  for (const std::string bad :
       {"not json", "[1, 2]", "\"x\"", "", "{}", R"({"hello":1})", R"({"Schedule":{}})"}) {
    // A bad body is answered with status 200 and an error in the JSON, as other refused actions
    // are; 403 is for requests turned away by their headers. {"Schedule":{}} is in the list
    // because member names are matched by case.
    auto r = post(bad);
    ASSERT_EQ(r.status, 200) << bad;
    EXPECT_EQ(Json::parse(r.body)["error"], say(Language::he, "actions.not_a_backup")) << bad;
    EXPECT_EQ(testing::read_bytes(config->path), kept) << bad;
  }
  // Another site's page cannot restore over the settings, nor read them.
  EXPECT_EQ(post(exported.body, {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(http_exchange(window->port(), http_request("GET", "/api/export", host(),
                                                       {{"Sec-Fetch-Site", "cross-site"}}))
                .status,
            403);
  EXPECT_EQ(testing::read_bytes(config->path), kept);
}

// Needs no window or controller: it goes straight from JSON to Settings and back.
TEST(SpecialDaysFile, ProfilesOverridesLabelsAndSoundsRoundTripAndDanglingOnesAreDropped) {
  const Json in = Json::parse(R"({
    "extra_off_days": ["2024-09-05", "2024-09-06"],
    "schedule": {"monday": [{"time": "8:00", "enabled": true, "label": " שיעור 1 ", "sound": "a.wav"}]},
    "profiles": [
      {"id": "p2", "name": "יום קצר", "times": ["09:00", "8:00"]},
      {"id": "p2", "name": "יום קצר", "times": []},
      {"name": "", "times": "none"},
      7
    ],
    "date_overrides": {"2024-09-05": "p2", "2024-09-07": "gone", "soon": "p2"}
  })");
  const Settings s = in.get<Settings>();
  // Four entries give three profiles: the bare 7 is dropped, while the one with an empty name and
  // unusable times is kept and given a name.
  ASSERT_EQ(s.profiles.size(), 3u);
  EXPECT_EQ(s.profiles[0].id, "p2");
  EXPECT_NE(s.profiles[1].id, "p2");  // a repeated id is kept under a new one
  EXPECT_NE(s.profiles[1].name, "יום קצר");
  EXPECT_FALSE(s.profiles[2].name.empty());
  EXPECT_EQ(s.profiles[0].times.size(), 2u);
  // "gone" names no profile and "soon" is no date, so both are dropped. The entry kept points to
  // the first p2, since the second gets a new id.
  EXPECT_EQ(s.date_overrides, (std::map<std::string, std::string>{{"2024-09-05", "p2"}}));
  // The date is a special day, so it is no longer also a day off.
  EXPECT_EQ(s.extra_off_days, std::vector<std::string>{"2024-09-06"});
  EXPECT_EQ(s.day(1).times[0].label, "שיעור 1");
  EXPECT_EQ(s.day(1).times[0].sound, "a.wav");
  const Json out = Json(s);
  // Written back in normal form: 8:00 has become 08:00 and the label has lost its outer blanks.
  EXPECT_EQ(out["schedule"]["monday"][0],
            Json::parse(R"({"time":"08:00","enabled":true,"label":"שיעור 1","sound":"a.wav"})"));
  EXPECT_EQ(Json(out.get<Settings>()), out);  // normal form reads back as itself
}

}  // namespace
}  // namespace veltano

namespace veltano {
namespace {

// The reopened unnamed namespace is the same one within this source file, so the fixture above is
// visible here. The ring in the middle gives the last stop something to end.
TEST_F(SpecialDaysTest, StopOnlyEverStops) {
  install_default_bell();
  make();
  EXPECT_EQ(ok({{"op", "stop"}})["state"]["playing"], false);  // nothing plays: nothing starts
  EXPECT_EQ(ok({{"op", "ring"}})["state"]["playing"], true);
  EXPECT_EQ(ok({{"op", "stop"}})["state"]["playing"], false);
}

}  // namespace
}  // namespace veltano
