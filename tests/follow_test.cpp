// Following another computer's settings: an office computer publishes to a temp folder that
// stands for the share, a follower reads it by its checks (called directly: no thread, no
// sleep), what is no good settings file never replaces the last good copy, and a good file of
// another office or an older one waits for the user's word.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/base/fileio.h"
#include "app/base/unicode.h"
#include "app/bells/ring_log.h"
#include "app/services/follow.h"
#include "app/services/publish.h"
#include "app/settings/store.h"
#include "support/controller_fixture.h"

namespace veltano::testing {
namespace {

// A path as the program puts it in a sentence: between LRI and PDI.
std::string ltr(const std::string& path) { return "\u2066" + path + "\u2069"; }

using namespace std::chrono;

// Publishes settings to a file in a temp folder, lets a follower read it, and checks the
// follower's timetable, status, page state and ring log after each step. Data goes from an
// office's SettingsStore through its SettingsPublisher to shared_file, and follow->check() brings
// it into config, the store behind the controller. The follow service exists only once
// before_window has run, so a test calls make() before it uses follow. Both sides read the time
// from now, which a test moves by hand, and share_unreachable makes the follower's reads fail
// without touching the disk.
class FollowTest : public ControllerTest {
 protected:
  // The base goes first, because the folders below are made under its root. Each store is made
  // before the publisher that is given a reference to it. The two offices get different ids,
  // office-a and office-b, which is what the follower tells them apart by.
  void SetUp() override {
    ControllerTest::SetUp();
    share = root / "share";
    std::filesystem::create_directories(share);
    shared_file = share / "merovin-settings.json";
    office_dir = root / "office";
    std::filesystem::create_directories(office_dir);
    // This test's controller is the follower; the office is a store of its own, and so is
    // another school's office that writes to the same share.
    office = std::make_unique<SettingsStore>(office_dir / "config.json");
    office_publisher =
        std::make_unique<SettingsPublisher>(*office, office_seams("office-a", "OFFICE-PC"));
    std::filesystem::create_directories(root / "stranger");
    stranger = std::make_unique<SettingsStore>(root / "stranger" / "config.json");
    stranger_publisher =
        std::make_unique<SettingsPublisher>(*stranger, office_seams("office-b", "OTHER-SCHOOL"));
    // Kept as a hook so that a second make() builds a new FollowService over the same data folder,
    // which is how a restart is played. The controller gets a plain pointer through links, so
    // follow must outlive the window.
    before_window = [this] {
      follow = std::make_unique<FollowService>(*config, data_dir() / "followed_settings.json",
                                               &*ring_log, seams());
      links.follow = follow.get();
    };
    // The hook above dereferences ring_log when it runs, not when it is set, so filling it here is
    // early enough as long as make() comes later.
    ring_log.emplace(root / "ring_log.jsonl", date_of(now));
    links.ring_log = &*ring_log;
  }
  // Users go before what they use: the window was given a plain pointer to follow, and follow was
  // given config and the ring log. The publishers go before the stores they refer to, and the base
  // is taken down last.
  void TearDown() override {
    window.reset();
    follow.reset();
    office_publisher.reset();
    stranger_publisher.reset();
    ControllerTest::TearDown();
  }

  // The id and name are captured by value, since the lambdas outlive this call. The clock reads
  // now at each call, so a test that moves the time moves the publish times too.
  PublishSeams office_seams(std::string id, std::string computer) {
    PublishSeams s;
    s.clock = [this] { return now; };
    s.new_office_id = [id] { return id; };
    s.computer_name = [computer] { return computer; };
    return s;
  }

  // The flag is looked at on each read, so a test can cut the share off and bring it back while
  // the service lives. Otherwise the real read_followed_file runs on the temp folder. The publish
  // part gives this computer an id of its own, different from both offices'.
  FollowSeams seams() {
    FollowSeams s;
    s.clock = [this] { return now; };
    s.read = [this](const std::filesystem::path& p, std::size_t max) {
      if (share_unreachable) return FollowRead{std::nullopt, FollowProblem::unreachable};
      return read_followed_file(p, max);
    };
    s.publish.new_office_id = [] { return std::string("follower-own"); };
    s.publish.computer_name = [] { return std::string("FOLLOWER-PC"); };
    return s;
  }

  // The office's settings on the share, the way its publish writes them.
  void office_publishes() { ASSERT_EQ(office_publisher->publish_to(shared()), PublishFault::none); }

  // The path as UTF-8 text, the form in which operations take it and the page state gives it back.
  std::string shared() const { return path_to_utf8(shared_file); }
  // Monday as the follower has it, from config and not from the office's store.
  std::vector<TimeEntry> monday() const { return config->settings().day(1).times; }
  // Turns entries into their time texts, so that a failed comparison prints readable times.
  static std::vector<std::string> texts(const std::vector<TimeEntry>& times) {
    std::vector<std::string> out;
    for (const TimeEntry& e : times) out.push_back(time_text(e.time));
    return out;
  }

  std::filesystem::path share, shared_file, office_dir;
  // Declared before the publishers, so that they are destroyed after them, even if TearDown does
  // not run to its end.
  std::unique_ptr<SettingsStore> office, stranger;
  std::unique_ptr<SettingsPublisher> office_publisher, stranger_publisher;
  // Optional because its path needs root, which is there once the base's SetUp has run. Declared
  // before follow, which keeps a pointer to it.
  std::optional<RingLog> ring_log;
  std::unique_ptr<FollowService> follow;
  bool share_unreachable = false;
};

// Follows one office through two publishes. Each copy taken must reach the store, the ring log and
// the page state.
TEST_F(FollowTest, PublishThenFollowTakesTheOfficeTimetableAtEachCheck) {
  office->add_time(TimetableRef{1}, "08:00");
  // Members outside the weekly timetable, to show that the volume, the days off and their names
  // come across with the bells.
  office->update([](Settings& s) {
    s.volume = 0.4;
    s.extra_off_days = {"2024-09-20"};
    s.extra_off_day_names["2024-09-20"] = "יום ספורט";
  });
  office_publishes();
  make();
  ASSERT_EQ(act({{"op", "set_follow"}, {"value", shared()}})["ok"], true);
  follow->check();
  EXPECT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
  EXPECT_DOUBLE_EQ(config->settings().volume, 0.4);
  EXPECT_EQ(config->settings().extra_off_day_names.at("2024-09-20"), "יום ספורט");
  // This computer's own members stay its own.
  EXPECT_EQ(config->settings().follow_settings_from, shared());
  EXPECT_TRUE(config->settings().skip_holidays);

  // The second copy is compared with the one in use, so the log line further down speaks of one
  // bell added, 08:45, and not of two.
  office->add_time(TimetableRef{1}, "08:45");
  office_publishes();
  now += minutes(1);
  follow->check();
  EXPECT_EQ(texts(monday()), (std::vector<std::string>{"08:00", "08:45"}));
  // One log line for each copy taken, none for a check that found the same file.
  follow->check();
  const auto log = ring_log->latest(10);
  // Three checks but two lines, newest first: log[0] is the copy taken at 07:01.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, RingKind::follow);
  EXPECT_EQ(log[0].outcome, RingOutcome::taken);
  EXPECT_EQ(log[0].detail,
            "מערכת הצלצולים התעדכנה מ-" + ltr(shared()) + ": צלצול אחד נוסף ביום שני.");
  EXPECT_EQ(Json(log[0])["kind"], "follow");

  const Json state = window->controller().build_state();
  EXPECT_EQ(state["follow"]["path"], shared());
  // The test starts at 07:00 and moved on by one minute. The text below gives the hour alone,
  // because the read was on the same day.
  EXPECT_EQ(state["follow"]["readAt"], "2024-09-02T07:01:00");
  EXPECT_EQ(state["follow"]["text"], "עוקב אחרי " + ltr(shared()) + " (נקרא ב-07:01)");
  EXPECT_TRUE(state["follow"]["problem"].is_null());
}

// Puts one bad thing after another at the shared path. The timetable must stay, the page must give
// the right reason, and the log must get no new line.
TEST_F(FollowTest, WhatIsNoGoodSettingsFileLeavesTheLastGoodCopyAndSaysWhy) {
  office->add_time(TimetableRef{1}, "08:00");
  office_publishes();
  // Kept whole for three uses: the truncated case takes its first half, the oversized one pads it,
  // and the end of the test puts it back.
  const std::string good = read_bytes(shared_file);
  make();
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  ASSERT_EQ(texts(monday()), std::vector<std::string>{"08:00"});

  struct Case {
    const char* name;
    std::function<void()> make_share;
    FollowProblem problem;
    const char* reason;
  };
  // Each file is wrong in one way, so that the reason is certain. The one that is not UTF-8 has
  // the keys of a settings file and a single bad byte. The oversized one is the good file with
  // FOLLOW_MAX_BYTES spaces after it, which is still valid JSON, so its size alone refuses it. In
  // the unreachable case there is no file either, but the read seam answers before the disk is
  // looked at.
  const Case cases[] = {
      {"truncated", [&] { write_bytes(shared_file, good.substr(0, good.size() / 2)); },
       FollowProblem::broken, "הקובץ פגום או שנכתב רק בחלקו"},
      {"not UTF-8",
       [&] { write_bytes(shared_file, "{\"schedule\":{},\"enabled_days\":{},\"x\":\"\xff\"}"); },
       FollowProblem::broken, "הקובץ פגום או שנכתב רק בחלקו"},
      {"other JSON", [&] { write_bytes(shared_file, R"({"ranges":[],"updated_at":"x"})"); },
       FollowProblem::not_settings, "הקובץ אינו קובץ הגדרות של התוכנה"},
      {"an array", [&] { write_bytes(shared_file, "[1,2]"); }, FollowProblem::not_settings,
       "הקובץ אינו קובץ הגדרות של התוכנה"},
      {"a folder",
       [&] {
         std::filesystem::remove(shared_file);
         std::filesystem::create_directories(shared_file);
       },
       FollowProblem::folder, "בנתיב יש תיקייה ולא קובץ הגדרות"},
      {"missing", [&] { std::filesystem::remove_all(shared_file); }, FollowProblem::missing,
       "הקובץ לא נמצא"},
      {"too big", [&] { write_bytes(shared_file, good + std::string(FOLLOW_MAX_BYTES, ' ')); },
       FollowProblem::too_big, "הקובץ גדול מדי לקובץ הגדרות"},
      {"unreachable", [&] { share_unreachable = true; }, FollowProblem::unreachable,
       "לא ניתן לקרוא את הקובץ (ייתכן שהתיקייה המשותפת אינה זמינה)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left a folder here, which write_bytes could not write over, or a
    // file that would hide a missing one.
    std::filesystem::remove_all(shared_file);
    share_unreachable = false;
    c.make_share();
    // The clock moves for each case, to 07:08 by the eighth, so a failed read that wrongly set
    // readAt would show in the check for 07:00 below.
    now += minutes(1);
    follow->check();
    EXPECT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
    EXPECT_EQ(follow->status().problem, c.problem);
    const Json state = window->controller().build_state();
    EXPECT_EQ(state["follow"]["problem"],
              "הקריאה האחרונה נכשלה: " + std::string(c.reason) + ". הלוח שנקרא קודם נשאר בתוקף.");
    // Still the time of the last good read.
    EXPECT_EQ(state["follow"]["readAt"], "2024-09-02T07:00:00");
    // The one line is from the good copy taken before the loop.
    EXPECT_EQ(ring_log->latest(10).size(), 1u);
  }

  // And the good file again is taken without a new line: it is the copy in use.
  share_unreachable = false;
  // Clears whatever the last case left, so that the good bytes are written to a free path.
  std::filesystem::remove_all(shared_file);
  write_bytes(shared_file, good);
  follow->check();
  EXPECT_EQ(follow->status().problem, FollowProblem::none);
  EXPECT_TRUE(window->controller().build_state()["follow"]["problem"].is_null());
}

// While a source is followed, edits of the followed parts are refused by the page's operations and
// held off by the store itself. The computer's own switches still work, and stopping opens the
// timetable again.
TEST_F(FollowTest, LocalEditsOfFollowedPartsAreRefusedAndTheRestWorks) {
  office->add_time(TimetableRef{1}, "08:00");
  office_publishes();
  make();
  // A local step to undo from before following: undo must not bring this timetable back.
  config->add_time(TimetableRef{2}, "09:00");
  // Adding and then removing leaves a step that undo could reverse, bringing Tuesday's 09:00 back.
  // The undo further down must fail and leave Tuesday empty.
  ASSERT_EQ(config->remove_time(TimetableRef{2}, "09:00", "השעה 09:00 נמחקה"), EditResult::done);
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  // Taken after the first check, as the measure for the rest of the test: same_followed against it
  // must hold after each attempt.
  const Settings followed = config->settings();

  const std::string refusal = "הלוח מגיע מ-" + ltr(shared()) + " ; שנו אותו במחשב המשרד";
  // One edit for each kind of followed data: bells, day switches, copying a day, days off,
  // profiles, special days, volume and length. Removing 08:00 names a bell that is there, and the
  // special day names a profile this test never makes; both must give the same refusal, so
  // following is what decides the answer.
  const Json edits[] = {
      {{"op", "add_time"}, {"day", "monday"}, {"time", "10:00"}},
      {{"op", "remove_time"}, {"day", "monday"}, {"time", "08:00"}},
      {{"op", "toggle_day"}, {"day", "monday"}, {"enabled", false}},
      {{"op", "copy_all"}, {"source", "sunday"}},
      {{"op", "add_holiday"}, {"date", "2024-10-01"}},
      {{"op", "add_profile"}, {"name", "יום קצר"}},
      {{"op", "set_volume"}, {"value", 10}},
      {{"op", "set_duration"}, {"value", 30}},
      {{"op", "set_special_day"}, {"date", "2024-10-01"}, {"profile", "p1"}},
  };
  for (const Json& edit : edits) {
    SCOPED_TRACE(edit.dump());
    const Json reply = act(edit);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], refusal);
  }
  EXPECT_TRUE(same_followed(config->settings(), followed));
  // Nor does any edit that reaches the store some other way.
  config->update([](Settings& s) { s.week[1].times.clear(); });
  EXPECT_TRUE(same_followed(config->settings(), followed));

  const Json undo = act({{"op", "undo"}});
  EXPECT_EQ(undo["ok"], false);
  EXPECT_TRUE(config->settings().day(2).times.empty());
  EXPECT_TRUE(same_followed(config->settings(), followed));

  // None of these four belongs to the followed parts, so they must succeed and be stored while
  // following goes on.
  EXPECT_EQ(act({{"op", "set_paused"}, {"value", true}})["ok"], true);
  EXPECT_EQ(act({{"op", "set_lock"}, {"value", true}})["ok"], true);
  EXPECT_EQ(act({{"op", "set_skip"}, {"value", false}})["ok"], true);
  EXPECT_EQ(act({{"op", "set_language"}, {"value", "ar"}})["ok"], true);
  const Settings s = config->settings();
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.schedule_locked);
  EXPECT_FALSE(s.skip_holidays);
  EXPECT_EQ(s.language, Language::ar);

  // Stopping gives the timetable back to this computer as it was followed.
  EXPECT_EQ(act({{"op", "set_lock"}, {"value", false}})["ok"], true);
  // An empty path ends the following. The bells stay, so the 10:00 added next joins the office's
  // 08:00 instead of starting an empty day.
  EXPECT_EQ(act({{"op", "set_follow"}, {"value", ""}})["ok"], true);
  EXPECT_TRUE(same_followed(config->settings(), followed));
  EXPECT_EQ(act({{"op", "add_time"}, {"day", "monday"}, {"time", "10:00"}})["ok"], true);
  EXPECT_EQ(texts(monday()), (std::vector<std::string>{"08:00", "10:00"}));
}

// The last good copy is kept in a file of its own beside config.json. After a restart it must put
// the office's timetable back even though the share cannot be read.
TEST_F(FollowTest, ARestartWithTheShareOutOfReachUsesTheLastGoodCopy) {
  office->add_time(TimetableRef{1}, "08:00");
  office_publishes();
  make();
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  ASSERT_TRUE(std::filesystem::exists(data_dir() / "followed_settings.json"));

  // The next start finds a config.json whose timetable is not the office's (put back from an
  // older copy, say), and the share down.
  window.reset();
  // Same order as in TearDown: the window goes before the service it points to.
  follow.reset();
  // The service is gone at this point, so it is the store alone that keeps the followed parts in
  // place.
  config->update([](Settings& s) { s.week[1].times.clear(); });  // still following: pinned
  ASSERT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
  {
    // An update would be held off as the one above was, so the altered settings are written
    // straight to config.json. The next make() loads them, which the empty Monday after it
    // confirms.
    Settings other = config->settings();
    other.week[1].times.clear();
    write_bytes(config->path, dump_json_file(Json(other)));
  }
  share_unreachable = true;
  // A full day, so that the last read falls on another date: the text below then gives 02.09.2024
  // as well as 07:00.
  now += hours(24);
  make();
  ASSERT_TRUE(monday().empty());
  // The read fails, yet this check brings Monday's bell back from the kept copy.
  follow->check();
  EXPECT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
  // The read time comes from the kept copy too: still 07:00 of the day before, with the problem
  // shown beside it.
  const Json state = window->controller().build_state();
  EXPECT_EQ(state["follow"]["readAt"], "2024-09-02T07:00:00");
  EXPECT_EQ(state["follow"]["text"], "עוקב אחרי " + ltr(shared()) + " (נקרא ב-02.09.2024 07:00)");
  EXPECT_FALSE(state["follow"]["problem"].is_null());

  // A copy kept from another path is not this path's.
  window.reset();
  follow.reset();
  // The kept copy was read from shared(), and the share is still out of reach. With no copy for
  // the new path, read_at must be empty rather than show the old file's time.
  config->set_follow_source(path_to_utf8(share / "other.json"));
  make();
  follow->check();
  EXPECT_FALSE(follow->status().read_at.has_value());
}

// Here the controller's own store is the one that publishes. A good path is written and
// remembered; a refused one changes neither the file found there nor the remembered path.
TEST_F(FollowTest, PublishWritesTheBackupFormAndRefusesAPathItCannotWrite) {
  make();
  config->add_time(TimetableRef{1}, "08:00");
  const Json reply = act({{"op", "publish_settings"}, {"value", shared()}});
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["notice"], "ההגדרות פורסמו ל-" + ltr(shared()));
  // The setting is remembered after the file is written, so the copy on the share is the
  // settings as they were just before.
  Settings published = parse_json(read_bytes(shared_file)).get<Settings>();
  EXPECT_EQ(texts(published.day(1).times), std::vector<std::string>{"08:00"});
  EXPECT_EQ(config->settings().publish_settings_to, shared());
  // The write goes through a temporary beside its target, and none may stay behind on the share.
  EXPECT_TRUE(temporaries_in(share).empty());
  EXPECT_EQ(window->controller().build_state()["follow"]["publishTo"], shared());

  // The parent folder does not exist, so the write itself must fail and the message must name the
  // path.
  const std::string unwritable = path_to_utf8(root / "no-such-folder" / "x.json");
  Json r = act({{"op", "publish_settings"}, {"value", unwritable}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "לא ניתן לכתוב את ההגדרות ל-" + ltr(unwritable) +
                            ". בדקו שהתיקייה קיימת ושיש הרשאה לכתוב בה. לא פורסם דבר.");
  // The earlier, working path stays, so one mistyped path does not end the publishing already set
  // up.
  EXPECT_EQ(config->settings().publish_settings_to, shared());
  // Something that is there and is no settings file is never replaced.
  const std::filesystem::path letter = share / "letter.txt";
  write_bytes(letter, "Dear parents,");
  // A text file and a folder get the same refusal. The letter is read again after the loop to show
  // that its bytes are untouched.
  for (const std::filesystem::path& taken : {letter, share}) {
    SCOPED_TRACE(path_to_utf8(taken));
    r = act({{"op", "publish_settings"}, {"value", path_to_utf8(taken)}});
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"], "בנתיב " + ltr(path_to_utf8(taken)) +
                              " יש כבר קובץ שאינו קובץ הגדרות של התוכנה, ולכן הוא לא הוחלף. בחרו "
                              "שם אחר לקובץ המשותף. לא פורסם דבר.");
    EXPECT_EQ(config->settings().publish_settings_to, shared());
  }
  EXPECT_EQ(read_file(letter, 1 << 24), "Dear parents,");
  // A path of spaces alone names no file and is refused.
  EXPECT_EQ(act({{"op", "publish_settings"}, {"value", "  "}})["ok"], false);
}

// Settings that neither follow nor publish give a config.json without the follow key and a page
// state without a follow part. Once set, the two paths stand last in the file.
TEST_F(FollowTest, TheTwoPathsAreWrittenOnlyWhenSetAndAtTheFileEnd) {
  make();
  EXPECT_EQ(read_bytes(config->path).find("follow_settings_from"), std::string::npos);
  EXPECT_FALSE(window->controller().build_state().contains("follow"));
  // The spaces around the path are trimmed before it is stored, as last.value() shows below.
  config->set_follow_source(" " + shared() + " ");
  config->update([&](Settings& s) { s.publish_settings_to = "x.json"; });
  const Json file = parse_json(read_bytes(config->path));
  // Steps back from the end of the object, so this relies on Json keeping its members in the order
  // of the file.
  auto last = file.end();
  --last;
  EXPECT_EQ(last.key(), "publish_settings_to");
  --last;
  EXPECT_EQ(last.key(), "follow_settings_from");
  EXPECT_EQ(last.value(), shared());
  // A restore keeps this computer's own two paths.
  Json backup = file;
  backup["follow_settings_from"] = "elsewhere.json";
  backup["publish_settings_to"] = "";
  // The backup names another source and an empty publish path. Taking either would point this
  // computer at another file or stop its publishing.
  config->import_settings(backup, "ההגדרות שוחזרו מהקובץ");
  EXPECT_EQ(config->settings().follow_settings_from, shared());
  EXPECT_EQ(config->settings().publish_settings_to, "x.json");
}

// The office of the first file taken becomes the trusted one. A file from elsewhere, or one that
// does not say where it is from, is held back until follow_accept, which moves the trust to its
// office.
TEST_F(FollowTest, AnotherOfficesFileWaitsForTheUsersWordAndThenBecomesTheTrustedOne) {
  office->add_time(TimetableRef{1}, "08:00");
  office_publishes();
  make();
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  ASSERT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
  // The first file taken names the office trusted from now on, in config.json.
  EXPECT_EQ(parse_json(read_file(config->path, 1 << 24))["followed_origin"]["office"], "office-a");
  // Accepting has a meaning only after a refusal over origin. The last read took its file, so
  // there is nothing to accept and the operation says so.
  EXPECT_EQ(act({{"op", "follow_accept"}})["error"],
            "אין קובץ שנדחה שאפשר לקבל: הקריאה האחרונה לא דחתה קובץ בגלל מקורו.");

  // The computer and office names come from the file and may be in either script, so each stands
  // between FSI and PDI, which keep it from disturbing the order of the Hebrew around it.
  const std::string refused_a =
      "הקובץ לא נלקח: הוא פורסם במחשב \u2068OTHER-SCHOOL\u2069 (משרד \u2068office-b\u2069), ולא "
      "במשרד שממנו נלקח הלוח עד כה: \u2068OFFICE-PC\u2069 (משרד \u2068office-a\u2069). הלוח שנלקח "
      "קודם נשאר בתוקף. אם זה המשרד הנכון, לחצו "
      "„קבלת הקובץ הזה”.";
  const std::string unnamed =
      "הקובץ לא נלקח: לא כתוב בו מאיזה משרד פורסם, והלוח נלקח עד כה מהמשרד \u2068OFFICE-PC\u2069 "
      "(משרד "
      "\u2068office-a\u2069). הלוח שנלקח קודם נשאר בתוקף. אם זה הקובץ הנכון, לחצו „קבלת הקובץ "
      "הזה”.";
  struct Case {
    const char* name;
    std::function<void()> make_share;
    std::string problem;
  };
  const Case cases[] = {
      {"another school's office",
       [&] {
         stranger->add_time(TimetableRef{1}, "11:11");
         ASSERT_EQ(stranger_publisher->publish_to(shared()), PublishFault::none);
       },
       refused_a},
      {"a file that names no office (an older program's, or made by hand)",
       [&] { write_bytes(shared_file, R"({"schedule":{"monday":["12:12"]},"enabled_days":{}})"); },
       unnamed},
      {"a publication of another form",
       [&] {
         // This file does name the trusted office-a, but its sequence is the text "9" and not a
         // number. The publication is then not understood, and the file counts as one that names
         // no office.
         write_bytes(shared_file, R"({"schedule":{"monday":["12:12"]},"enabled_days":{},)"
                                  R"("publication":{"office":"office-a","sequence":"9"}})");
       },
       unnamed},
  };
  // The cases differ in the file alone: each is well-formed settings with another Monday, 11:11 or
  // 12:12, so a wrongly taken file would show in the timetable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make_share();
    now += minutes(1);
    follow->check();
    EXPECT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
    const Json state = window->controller().build_state();
    EXPECT_EQ(state["follow"]["problem"], c.problem);
    EXPECT_EQ(state["follow"]["canAccept"], true);
    EXPECT_EQ(ring_log->latest(10).size(), 1u);
  }

  // Told to, it takes the other school's file, and trusts that office from then on.
  ASSERT_EQ(stranger_publisher->publish_to(shared()), PublishFault::none);
  // The loop ended on a file that names no office, so the stranger has published again. This check
  // is needed to refuse that very file, since accepting applies to what the last read refused.
  follow->check();
  const Json accepted = act({{"op", "follow_accept"}});
  EXPECT_EQ(accepted["ok"], true);
  EXPECT_EQ(accepted["notice"], "הקובץ התקבל, והלוח שבו נקרא עכשיו.");
  // Accepting gives the word; this check then reads the file and takes its 11:11.
  follow->check();
  EXPECT_EQ(texts(monday()), std::vector<std::string>{"11:11"});
  EXPECT_EQ(window->controller().build_state()["follow"]["canAccept"], false);
  EXPECT_TRUE(window->controller().build_state()["follow"]["problem"].is_null());
  EXPECT_EQ(config->settings().followed_origin.office, "office-b");
  EXPECT_EQ(config->settings().followed_origin.computer, "OTHER-SCHOOL");
  // And so the first office's file is now the stranger's.
  office_publishes();
  // Trust is for one office at a time. Having moved to office-b, the follower now refuses the
  // office it began with.
  follow->check();
  EXPECT_EQ(texts(monday()), std::vector<std::string>{"11:11"});
  EXPECT_EQ(follow->status().problem, FollowProblem::other_office);

  // Following stops: the next file followed is trusted as the first one was.
  act({{"op", "set_follow"}, {"value", ""}});
  // Stopping also forgets the origin. If it stayed office-b, the office's file now on the share
  // would be refused when following starts again.
  EXPECT_TRUE(config->settings().followed_origin.office.empty());
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  EXPECT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
  EXPECT_EQ(config->settings().followed_origin.office, "office-a");
}

// Each publish of an office carries a sequence number. A lower one than the last taken is held
// back like a stranger's file, and the user can accept it on purpose.
TEST_F(FollowTest, AnOlderPublishOfTheSameOfficeIsRefusedUntilTheUserTakesIt) {
  office->add_time(TimetableRef{1}, "08:00");
  office_publishes();
  // The bytes of publish number 1, made at 07:00. Number 2 follows at 07:05 with a second bell.
  const std::string first = read_file(shared_file, 1 << 24);
  now += minutes(5);
  office->add_time(TimetableRef{1}, "09:00");
  office_publishes();
  make();
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  ASSERT_EQ(texts(monday()), (std::vector<std::string>{"08:00", "09:00"}));
  EXPECT_EQ(config->settings().followed_origin.sequence, 2);

  // The share put back from last night's backup.
  write_bytes(shared_file, first);
  now += minutes(1);
  follow->check();
  EXPECT_EQ(texts(monday()), (std::vector<std::string>{"08:00", "09:00"}));
  EXPECT_EQ(follow->status().problem, FollowProblem::older);
  const Json state = window->controller().build_state();
  EXPECT_EQ(state["follow"]["problem"],
            "הקובץ לא נלקח: זהו פרסום ישן יותר (מספר 1, מ-07:00) מזה שכבר נלקח (מספר 2, מ-07:05). "
            "הלוח החדש יותר נשאר בתוקף. אם הקובץ הישן הוחזר בכוונה, לחצו „קבלת הקובץ הזה”.");
  EXPECT_EQ(state["follow"]["canAccept"], true);

  EXPECT_EQ(act({{"op", "follow_accept"}})["ok"], true);
  follow->check();
  EXPECT_EQ(texts(monday()), std::vector<std::string>{"08:00"});
  // Accepting moves the remembered number back from 2 to 1, so that the file just accepted is not
  // older than itself at the next check.
  EXPECT_EQ(config->settings().followed_origin.sequence, 1);
  // A later publish of that office is taken as before.
  office->add_time(TimetableRef{1}, "10:00");
  // The office goes on from its own count, though the file on the share says 1: this publish is
  // number 3, above the accepted 1, and is taken without asking.
  office_publishes();
  follow->check();
  EXPECT_EQ(texts(monday()), (std::vector<std::string>{"08:00", "09:00", "10:00"}));
  EXPECT_EQ(config->settings().followed_origin.sequence, 3);
}

// One copy that brings several changes must give one log line, with the changes in order and then
// the sound file that is absent on this computer.
TEST_F(FollowTest, ANewCopySaysWhatChangedAndWhichSoundsThisComputerLacks) {
  office_publishes();
  make();
  act({{"op", "set_follow"}, {"value", shared()}});
  follow->check();
  // Counted after the first copy, so that the comparison below sees just what the second one adds.
  const size_t lines = ring_log->latest(10).size();
  // A path under a folder that is never made, so the sound is sure to be absent here.
  const std::string sound = path_to_utf8(root / "office-only" / "bell.wav");
  office->add_times(TimetableRef{0}, {"08:00", "08:45", "09:30"}, "שלושה צלצולים נוספו");
  office->update([&](Settings& s) {
    s.week[5].enabled = false;
    s.audio_file = sound;
  });
  office_publishes();
  now += minutes(1);
  follow->check();
  const auto log = ring_log->latest(10);
  // Three bells, a day's switch and a new sound came in one publish, so they share one line.
  ASSERT_EQ(log.size(), lines + 1);
  EXPECT_EQ(log[0].detail, "מערכת הצלצולים התעדכנה מ-" + ltr(shared()) +
                               ": 3 צלצולים נוספו ביום ראשון; יום שישי הושבת; צליל הצלצול הוחלף. "
                               "קובץ הצליל " +
                               ltr(sound) +
                               " שבהגדרות המשותפות אינו נמצא במחשב זה; במקומו יושמע צליל ברירת "
                               "המחדל.");
}

// Runs the publisher inside the follow service by hand, tick by tick: a publish that works, one
// that fails while the share is gone, the retry, and at last a computer that follows its own
// publish path.
TEST_F(FollowTest, AutomaticPublishShowsOnThePageAndAFailureStaysAnAlertUntilOneWorks) {
  make();
  ASSERT_EQ(act({{"op", "publish_settings"}, {"value", shared()}})["ok"], true);
  // The service owns this publisher, so the reference is good for as long as follow is.
  SettingsPublisher& publisher = follow->publisher();
  Json state = window->controller().build_state();
  EXPECT_EQ(state["follow"]["published"], "פורסם ב-07:00");

  // The share goes away; an edit is published by itself and fails.
  std::filesystem::remove_all(share);
  // The time moves to 07:03, so that the earlier publish at 07:00 can be told from the later one
  // on the page.
  now += minutes(3);
  config->add_time(TimetableRef{1}, "08:00");
  publisher.tick();
  // By the second tick the edit has been tried, and the missing folder has made it fail.
  publisher.tick();
  EXPECT_EQ(publisher.status().fault, PublishFault::unwritable);
  // Builds the page state afresh on each call, so the same lambda shows the alert now and its
  // absence after the retry.
  auto publish_alerts = [&] {
    std::vector<std::string> out;
    const Json alerts = window->controller().build_state()["alerts"];
    for (const Json& a : alerts)
      if (a["kind"] == "publish") out.push_back(a["text"]);
    return out;
  };
  EXPECT_EQ(publish_alerts(),
            std::vector<std::string>{"פרסום ההגדרות ל-" + ltr(shared()) +
                                     " נכשל: לא ניתן לכתוב לקובץ (ייתכן שהתיקייה המשותפת אינה "
                                     "זמינה). המחשבים העוקבים נשארים עם הלוח הקודם עד שהפרסום "
                                     "יצליח; התוכנה תנסה שוב בעצמה."});
  // Still the time of the last publish that reached the share.
  EXPECT_EQ(window->controller().build_state()["follow"]["published"], "פורסם ב-07:00");

  // Back again: the next try, a while later, publishes the edit and the alert goes.
  std::filesystem::create_directories(share);
  // One tick fewer than PUBLISH_RETRY_TICKS must write nothing, and the next one must publish. If
  // the constant were 3, the loop would tick twice and the third tick would write.
  for (int i = 1; i < PUBLISH_RETRY_TICKS; ++i) publisher.tick();
  EXPECT_FALSE(std::filesystem::exists(shared_file));
  publisher.tick();
  EXPECT_EQ(texts(parse_json(read_file(shared_file, 1 << 24)).get<Settings>().day(1).times),
            std::vector<std::string>{"08:00"});
  EXPECT_TRUE(publish_alerts().empty());
  // The clock has not moved since the failed try, so the retry that worked is also stamped 07:03.
  EXPECT_EQ(window->controller().build_state()["follow"]["published"], "פורסם ב-07:03");

  // A computer that follows the very file it publishes to never writes over it.
  const std::string before = read_file(shared_file, 1 << 24);
  act({{"op", "set_follow"}, {"value", shared()}});
  // An edit of a member that is not followed, so the store accepts it and there is something new
  // that could be published.
  config->update([](Settings& s) { s.paused = true; });
  // Goes one tick past PUBLISH_LATEST_TICKS, so that an unchanged file means the publisher held
  // back and not that it was still waiting.
  for (int i = 0; i < PUBLISH_LATEST_TICKS + 1; ++i) publisher.tick();
  EXPECT_EQ(read_file(shared_file, 1 << 24), before);
  // Publishing by hand to the followed file is refused as well, with a message that names the
  // path.
  EXPECT_EQ(act({{"op", "publish_settings"}, {"value", shared()}})["error"],
            "מחשב זה עוקב אחרי " + ltr(shared()) +
                ", ולכן אי אפשר לפרסם אליו. הפסיקו את המעקב או בחרו קובץ אחר. לא פורסם דבר.");
}

}  // namespace
}  // namespace veltano::testing
