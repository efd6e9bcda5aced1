// The settings store under faults: a write that fails at each of its steps, reads that fail,
// damaged files, the last good copy; undo that takes back only its own edit; readers that do
// not wait behind a write; and what the page is told about all of it.
#include "app/settings/store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <set>
#include <system_error>

#include "app/base/json.h"
#include "app/base/unicode.h"
#include "app/services/follow.h"
#include "support/controller_fixture.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::temporaries_in;
using testing::write_bytes;

TimeEntry entry(int hour, int minute, bool enabled = true) { return {{hour, minute}, enabled}; }
// Records are compared through this text, so a comparison covers whatever the JSON form writes,
// its order included, and a mismatch appears in the test output as readable JSON.
std::string file_form(const Settings& s) { return dump_json_file(Json(s)); }

// The store's clock stands still at this moment, which is why the names of damaged files can be
// spelled out below: 2 September 2024, 07:00 gives the stamp 20240902-070000.
LocalTime fixed_now() {
  using namespace std::chrono;
  return at_time(year_month_day{2024y / September / 2}, 7, 0);
}

class FaultyStore : public testing::Sandbox {
 protected:
  fs::path file() const { return root / "data" / "config.json"; }

  // A store whose writes fail at `fail_at` for targets whose name ends in `fail_for`, whose
  // reads fail `read_failures` times, and whose waits and clock are the test's.
  std::unique_ptr<SettingsStore> open() {
    SettingsStoreSeams seams;
    seams.write_probe = [this](WriteStep step, const fs::path& target) {
      const std::string name = target.filename().string();
      if (fail_at && *fail_at == step && name.size() >= fail_for.size() &&
          name.compare(name.size() - fail_for.size(), fail_for.size(), fail_for) == 0)
        throw std::system_error(ENOSPC, std::generic_category(), "write " + name);
    };
    seams.read = [this](const fs::path& p) {
      ++reads;
      if (p == file() && read_failures > 0) {
        --read_failures;
        throw std::system_error(EACCES, std::generic_category(), "read");
      }
      return read_file(p, SETTINGS_FILE_MAX_BYTES);
    };
    seams.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    seams.clock = [] { return fixed_now(); };
    return std::make_unique<SettingsStore>(file(), std::move(seams));
  }

  // A store on a known record: two days with times, a profile with a special day.
  std::unique_ptr<SettingsStore> open_with_record() {
    Settings r;
    r.day(0).times = {entry(8, 0), entry(9, 0)};
    r.day(1).times = {entry(10, 0)};
    r.profiles = {{"p1", "יום קצר", {entry(8, 0)}}};
    r.date_overrides = {{"2024-09-10", "p1"}, {"2024-09-11", "p1"}};
    fs::create_directories(file().parent_path());
    // Written directly rather than through a store, so a fault that is already switched on cannot
    // hit this step.
    write_json_file(file(), Json(r));
    return open();
  }

  // Empty means that writes work; fail_for then has no effect.
  std::optional<WriteStep> fail_at;
  std::string fail_for = "config.json";
  int read_failures = 0;
  int reads = 0;
  int sleeps = 0;
};

// ---- a write that fails ---------------------------------------------------------------------

struct Edit {
  const char* name;
  std::function<void(SettingsStore&)> run;
};

// Apart from save, each edit would change the record of open_with_record if its write worked, so a
// half-applied edit shows up in the comparisons.
const std::vector<Edit>& edits() {
  static const std::vector<Edit> list = {
      {"update", [](SettingsStore& s) { s.update([](Settings& r) { r.volume = 0.1; }); }},
      {"add_time", [](SettingsStore& s) { s.add_time(0, "07:00"); }},
      {"remove_time (undoable)", [](SettingsStore& s) { s.remove_time(0, "08:00", "נמחקה"); }},
      {"remove_profile (undoable)", [](SettingsStore& s) { s.remove_profile("p1", "נמחק"); }},
      {"add_extra_off_day", [](SettingsStore& s) { s.add_extra_off_day("2024-12-01"); }},
      {"import",
       [](SettingsStore& s) {
         // The import gets past its backup, since "config.json.before-import" does not end in
         // "config.json"; the fault then hits the write of the record itself.
         s.import_settings(Json{{"volume", 0.2}}, "שוחזר");
       }},
      {"undo",
       [](SettingsStore& s) {
         // The step is made before the fault is switched on; see the test.
         s.undo();
       }},
      {"save", [](SettingsStore& s) { s.save(); }},
  };
  return list;
}

TEST_F(FaultyStore, AWriteThatFailsAtAnyStepLeavesMemoryFileAndUndoAsTheyWere) {
  for (const WriteStep step : {WriteStep::write, WriteStep::flush, WriteStep::rename}) {
    for (const Edit& edit : edits()) {
      SCOPED_TRACE(std::string(edit.name) + " failing at step " +
                   std::to_string(static_cast<int>(step)));
      fs::remove_all(root / "data");
      fail_at.reset();
      auto store = open_with_record();
      store->remove_time(1, "10:00", "הצעד הקודם");  // an undo step to keep or take back
      const std::string file_before = read_bytes(file());
      const std::string memory_before = file_form(store->settings());
      const std::string undo_before = store->undo_what();

      fail_at = step;
      EXPECT_THROW(edit.run(*store), SettingsNotSaved);
      EXPECT_EQ(file_form(store->settings()), memory_before);
      EXPECT_EQ(read_bytes(file()), file_before);
      EXPECT_EQ(store->undo_what(), undo_before);
      EXPECT_TRUE(temporaries_in(root / "data").empty());
      EXPECT_TRUE(store->save_failure().has_value());

      // The failure stands until a write works; that one carries its own change only.
      fail_at.reset();
      EXPECT_TRUE(store->save_failure().has_value());
      store->set_day_enabled(6, true);
      EXPECT_FALSE(store->save_failure().has_value());
      Settings expected = Json::parse(memory_before).get<Settings>();
      expected.day(6).enabled = true;
      EXPECT_EQ(read_bytes(file()), file_form(expected));
      EXPECT_EQ(file_form(store->settings()), file_form(expected));
    }
  }
}

TEST_F(FaultyStore, AFailedBackupRefusesTheImportAndTheBackupIsWrittenWhole) {
  auto store = open_with_record();
  const std::string before = read_bytes(file());
  const fs::path kept = root / "data" / "config.json.before-import";
  for (const WriteStep step : {WriteStep::write, WriteStep::flush, WriteStep::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    fail_at = step;
    fail_for = "before-import";
    EXPECT_THROW(store->import_settings(Json{{"volume", 0.2}}, "שוחזר"), SettingsNotSaved);
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_EQ(store->settings().volume, 0.85);
    EXPECT_EQ(store->undo_what(), "");
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(temporaries_in(root / "data").empty());
  }
  fail_at.reset();
  store->import_settings(Json{{"volume", 0.2}}, "שוחזר");
  EXPECT_EQ(read_bytes(kept), before);
  EXPECT_EQ(store->settings().volume, 0.2);
}

TEST_F(FaultyStore, TheLastGoodCopyFollowsEverySaveAndItsOwnFailureCostsNothingElse) {
  auto store = open_with_record();
  const fs::path good = store->last_good_path();
  EXPECT_EQ(read_bytes(good), read_bytes(file()));  // a good load keeps a copy
  store->add_time(2, "12:00");
  EXPECT_EQ(read_bytes(good), read_bytes(file()));
  const std::string kept = read_bytes(good);
  fail_at = WriteStep::rename;
  fail_for = "last-good";
  store->add_time(2, "13:00");  // config.json takes it; the copy stays the older whole one
  EXPECT_FALSE(store->save_failure().has_value());
  EXPECT_EQ(read_bytes(file()), file_form(store->settings()));
  EXPECT_EQ(read_bytes(good), kept);
  EXPECT_TRUE(temporaries_in(root / "data").empty());
}

// ---- loading --------------------------------------------------------------------------------

TEST_F(FaultyStore, AReadThatFailsIsTriedAgainBeforeTheFileCountsAsUnreadable) {
  // A wait follows each failed try except the last. One failure gives one wait; READ_TRIES
  // failures give READ_TRIES - 1, and 100 failures give no more, because the store has stopped
  // trying. The literal 2 beside READ_TRIES - 1 failures holds as long as READ_TRIES is 3.
  struct Case {
    int failures;
    bool kept_aside;
    int waits;
  };
  for (const Case c : {Case{0, false, 0}, Case{1, false, 1}, Case{READ_TRIES - 1, false, 2},
                       Case{READ_TRIES, true, READ_TRIES - 1}, Case{100, true, READ_TRIES - 1}}) {
    SCOPED_TRACE(c.failures);
    fs::remove_all(root / "data");
    Settings r;
    r.day(3).times = {entry(11, 11)};
    fs::create_directories(file().parent_path());
    write_json_file(file(), Json(r));
    const std::string bytes = read_bytes(file());
    // Set after the file's bytes are noted; read_bytes does not go through the seam, so it uses up
    // no failure.
    read_failures = c.failures;
    sleeps = 0;
    auto store = open();
    EXPECT_EQ(sleeps, c.waits);
    auto problem = store->load_problem();
    ASSERT_EQ(problem.has_value(), c.kept_aside);
    if (!c.kept_aside) {
      EXPECT_EQ(store->settings().day(3).times, std::vector{entry(11, 11)});
      EXPECT_EQ(read_bytes(file()), bytes);
      continue;
    }
    EXPECT_TRUE(problem->unreadable);
    // The original bytes end up under the new name although reading them had failed.
    EXPECT_EQ(read_bytes(problem->kept_as), bytes);
    EXPECT_EQ(problem->kept_as, store->broken_path());
    EXPECT_EQ(read_bytes(file()), file_form(store->settings()));
  }
}

TEST_F(FaultyStore, DamagedFilesAreKeptUnderNamesOfTheirOwn) {
  std::vector<fs::path> kept;
  // Three kinds of damage: JSON that breaks off, valid JSON that is no object, and bytes that are
  // not UTF-8.
  const std::string damaged[] = {"{\"volume\": ", "[1, 2]", "\xff\xfe"};
  for (const std::string& bytes : damaged) {
    write_bytes(file(), bytes);
    auto store = open();
    ASSERT_TRUE(store->load_problem());
    // The bytes could be fetched here, they just make no record, so the file does not count as
    // unreadable.
    EXPECT_FALSE(store->load_problem()->unreadable);
    kept.push_back(store->broken_path());
  }
  // The clock stands still, so all three files ask for the same stamp and the later two get "-2"
  // and "-3". Without the number the second would replace the first.
  EXPECT_EQ(kept[0].filename(), "config.json.broken-20240902-070000");
  EXPECT_EQ(kept[1].filename(), "config.json.broken-20240902-070000-2");
  EXPECT_EQ(kept[2].filename(), "config.json.broken-20240902-070000-3");
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(read_bytes(kept[i]), damaged[i]);
}

TEST_F(FaultyStore, ADamagedFileGivesWayToTheLastGoodCopyElseToTheDefaults) {
  {
    auto store = open_with_record();
    store->add_time(4, "14:00");
  }
  // A second store reads the record back, so saved holds what is on disk and not just what the
  // first store had in memory.
  const Settings saved = [&] {
    auto again = open();
    return again->settings();
  }();
  ASSERT_EQ(saved.day(4).times, std::vector{entry(14, 0)});

  write_bytes(file(), "{\"schedule\": {");  // damaged by something outside
  {
    auto store = open();
    EXPECT_EQ(file_form(store->settings()), file_form(saved));
    ASSERT_TRUE(store->load_problem());
    EXPECT_TRUE(store->load_problem()->from_last_good);
    // The copy's record is written back to config.json during the load, before any edit.
    EXPECT_EQ(read_bytes(file()), file_form(saved));
  }

  // With the copy damaged too there is nothing but the defaults.
  write_bytes(file(), "{\"schedule\": {");
  write_bytes(root / "data" / "config.json.last-good", "nonsense");
  auto store = open();
  EXPECT_EQ(file_form(store->settings()), file_form(Settings{}));
  ASSERT_TRUE(store->load_problem());
  EXPECT_FALSE(store->load_problem()->from_last_good);
  // A restore from a backup answers the damage; the alert ends with it.
  store->import_settings(Json(saved), "שוחזר");
  EXPECT_FALSE(store->load_problem());
}

// ---- undo -----------------------------------------------------------------------------------

TEST_F(FaultyStore, UndoTakesBackOnlyItsOwnEditAndNotWhileLocked) {
  auto store = open_with_record();
  ASSERT_EQ(store->remove_time(0, "08:00", "השעה 08:00 נמחקה"), EditResult::done);
  store->update([](Settings& s) {
    // These four values all differ from their defaults, so an undo that fell back to the whole old
    // record would show.
    s.volume = 0.3;
    s.duration_seconds = 30;
    s.skip_holidays = false;
    s.schedule_locked = true;
  });
  store->add_extra_off_day("2024-12-01");
  store->add_time(1, "11:00");  // refused: locked
  // A refused undo keeps its step: the same text is still on offer, and the undo works once the
  // lock is off.
  EXPECT_EQ(store->undo(), EditResult::locked);
  EXPECT_EQ(store->undo_what(), "השעה 08:00 נמחקה");

  store->update([](Settings& s) { s.schedule_locked = false; });
  store->add_time(1, "11:00");
  store->add_time(0, "09:30");  // the same day, after the delete
  ASSERT_EQ(store->undo(), EditResult::done);
  const Settings s = store->settings();
  // 08:00 returns to its sorted place, and 09:30, added to the same day after the delete, stays.
  // Putting back a saved copy of the day would have lost it.
  EXPECT_EQ(s.day(0).times, (std::vector{entry(8, 0), entry(9, 0), entry(9, 30)}));
  EXPECT_EQ(s.day(1).times, (std::vector{entry(10, 0), entry(11, 0)}));
  EXPECT_EQ(s.volume, 0.3);
  EXPECT_EQ(s.duration_seconds, 30);
  EXPECT_FALSE(s.skip_holidays);
  EXPECT_FALSE(s.schedule_locked);
  EXPECT_EQ(s.extra_off_days, std::vector<std::string>{"2024-12-01"});
  EXPECT_EQ(store->undo(), EditResult::nothing_to_undo);
  EXPECT_EQ(read_bytes(file()), file_form(s));
}

TEST_F(FaultyStore, UndoOfEachKindOfEditKeepsWhatCameLater) {
  struct Case {
    const char* name;
    std::function<void(SettingsStore&)> edit;   // the undoable edit
    std::function<void(SettingsStore&)> later;  // unrelated or overlapping later edits
    std::function<void(Settings&)> expect;      // the record before the edit, made into the result
  };
  const Case cases[] = {
      {"copy to Saturday, then Saturday switched off and a copied bell labelled",
       [](SettingsStore& s) { s.copy_day(0, 6, "הועתק"); },
       [](SettingsStore& s) {
         s.set_day_enabled(6, false);
         s.set_label(6, "09:00", "הפסקה");
       },
       [](Settings& r) {
         r.day(6).enabled = false;
         r.day(6).times = {entry(9, 0)};
         r.day(6).times[0].label = "הפסקה";
       }},
      {"copy to all, then Monday's bell switched off",
       [](SettingsStore& s) { s.copy_day_to_all(1, "הועתק"); },
       [](SettingsStore& s) { s.set_time_enabled(0, "10:00", false); },
       [](Settings& r) { r.day(0).times.push_back(entry(10, 0, false)); }},
      {"pasted times, then one of the old ones switched off",
       [](SettingsStore& s) {
         s.add_times(0, {"12:00", "13:00"}, "נוספו");
       },
       [](SettingsStore& s) { s.set_time_enabled(0, "08:00", false); },
       [](Settings& r) { r.day(0).times[0].enabled = false; }},
      {"profile removed, then a new one takes its id, and a special date becomes a day off",
       [](SettingsStore& s) { s.remove_profile("p1", "נמחק"); },
       [](SettingsStore& s) {
         ASSERT_EQ(s.add_profile("מבחנים").second, "p1");
         s.add_extra_off_day("2024-09-11");
       },
       [](Settings& r) {
         r.profiles[0].id = "p2";
         r.profiles.push_back({"p1", "מבחנים", {}});
         r.date_overrides = {{"2024-09-10", "p2"}};
         r.extra_off_days = {"2024-09-11"};
       }},
      // Names stay unique: the profile that holds the name now keeps it, and the one the undo
      // brings back (or names back) is numbered.
      {"profile removed, then a new one takes its id and its name",
       [](SettingsStore& s) { s.remove_profile("p1", "נמחק"); },
       [](SettingsStore& s) { ASSERT_EQ(s.add_profile("יום קצר").second, "p1"); },
       [](Settings& r) {
         r.profiles[0].id = "p2";
         r.profiles[0].name = "יום קצר 2";
         r.profiles.push_back({"p1", "יום קצר", {}});
         r.date_overrides = {{"2024-09-10", "p2"}, {"2024-09-11", "p2"}};
       }},
      {"profile renamed by an import, then a new one takes the old name",
       [](SettingsStore& s) {
         s.import_settings(Json::parse(R"({"profiles": [{"id": "p1", "name": "אחר"}],
                                           "date_overrides": {"2024-09-10": "p1"}})"),
                           "שוחזר");
       },
       [](SettingsStore& s) { ASSERT_EQ(s.add_profile("יום קצר").second, "p2"); },
       [](Settings& r) {
         r.profiles[0].name = "יום קצר 2";
         r.profiles.push_back({"p2", "יום קצר", {}});
       }},
      // The special day given since holds the profile: the later edit relies on it.
      {"profile brought by an import, then a day off of the import made a special day with it",
       [](SettingsStore& s) {
         s.import_settings(Json::parse(R"({"profiles": [{"id": "p1", "name": "יום קצר"},
                                                         {"id": "p2", "name": "מבחנים"}],
                                           "extra_off_days": ["2024-09-20"]})"),
                           "שוחזר");
       },
       [](SettingsStore& s) {
         ASSERT_EQ(s.set_special_day("2024-09-20", "p2", "2024-09-02"), EditResult::done);
         ASSERT_EQ(s.add_profile("מבחנים").first, EditResult::name_taken);
       },
       [](Settings& r) {
         r.profiles.push_back({"p2", "מבחנים", {}});
         r.date_overrides["2024-09-20"] = "p2";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root / "data");
    auto store = open_with_record();
    Settings expected = store->settings();
    c.edit(*store);
    c.later(*store);
    ASSERT_EQ(store->undo(), EditResult::done);
    c.expect(expected);
    EXPECT_EQ(file_form(store->settings()), file_form(expected));
  }
}

// An import is undone member by member too: what it replaced comes back (its volume, the
// timetable it emptied), while this computer's switches and whatever changed after it stay.
TEST_F(FaultyStore, UndoOfAnImportPutsBackWhatItReplacedAndKeepsWhatCameLater) {
  auto store = open_with_record();
  Settings expected = store->settings();
  store->import_settings(Json{{"volume", 0.2}, {"paused", true}, {"duration_seconds", 30}},
                         "שוחזר");
  store->update([](Settings& s) {
    s.duration_seconds = 40;
    s.autostart = false;
  });
  ASSERT_EQ(store->undo(), EditResult::done);
  expected.paused = true;
  expected.autostart = false;
  // The value went 12, 30, 40. It is no longer the 30 the import wrote, so the undo leaves it; the
  // volume is still the imported 0.2 and goes back to 0.85.
  expected.duration_seconds = 40;
  EXPECT_EQ(file_form(store->settings()), file_form(expected));
}

// ---- readers and writers --------------------------------------------------------------------

TEST_F(FaultyStore, ReadersDoNotWaitBehindAWriteAndSeeTheNewRecordOnlyWhenItIsOnDisk) {
  // Two signals steer the writer: it sets writing when it has reached the rename step, and release
  // lets it go on.
  std::promise<void> writing, release;
  auto released = release.get_future().share();
  std::atomic<bool> hold{false};
  SettingsStoreSeams seams;
  seams.write_probe = [&](WriteStep step, const fs::path& target) {
    if (hold && step == WriteStep::rename && target == file()) {
      // Cleared before the signal, since a second set_value on the same promise would throw.
      hold = false;
      writing.set_value();
      released.wait();
    }
  };
  SettingsStore store(file(), std::move(seams));
  // Switched on only now: the constructor writes the defaults for the missing file, and with hold
  // set earlier that write would wait for a release this thread could no longer give.
  hold = true;
  auto writer = std::async(std::launch::async, [&] { store.add_time(2, "08:15"); });
  writing.get_future().wait();
  // The writer is inside its file work now; a reader gets the record as it was, at once.
  auto reader = std::async(std::launch::async, [&] {
    return std::make_pair(store.settings().day(2).times.size(), store.undo_what());
  });
  // The ten seconds are an upper limit, not a pause. A reader that had to wait for the writer
  // could not finish at all, because release is given further down.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Tuesday still has no times: readers get the new record after the file is in place, not before.
  EXPECT_EQ(reader.get().first, 0u);
  release.set_value();
  writer.get();
  EXPECT_EQ(store.snapshot()->day(2).times, std::vector{entry(8, 15)});
}

// ---- what the page is told ------------------------------------------------------------------

class StorePage : public testing::ControllerTest {};

// The alerts' kinds but the school year's vacations, which a fresh data folder without a
// vacation list always has.
std::vector<std::string> alert_kinds(const Json& state) {
  std::vector<std::string> out;
  for (const Json& a : state["alerts"])
    if (a["kind"] != "vacations") out.push_back(a["kind"].get<std::string>());
  return out;
}

TEST_F(StorePage, AChangeTheDiskRefusesIsToldInHebrewAndAlertedUntilASaveWorks) {
  make();
  // Set after make, so what is written at start is not refused.
  disk_full = true;
  const Json requests[] = {
      Json{{"op", "add_time"}, {"day", "monday"}, {"time", "08:00"}},
      Json{{"op", "set_volume"}, {"value", 30}},
      Json{{"op", "set_lock"}, {"value", true}},
  };
  for (const Json& request : requests) {
    SCOPED_TRACE(request.dump());
    const Json reply = act(request);
    EXPECT_FALSE(reply["ok"].get<bool>());
    EXPECT_EQ(reply["error"],
              "השינוי לא נשמר: לא ניתן לכתוב את קובץ ההגדרות (הדיסק מלא או מוגן מפני כתיבה). "
              "ההגדרות הקודמות נשארו בתוקף.");
    // Three refusals in a row still give one alert: it stands for the lasting failure, not for a
    // single request.
    EXPECT_EQ(alert_kinds(reply["state"]), std::vector<std::string>{"save"});
    EXPECT_TRUE(reply["state"]["days"][1]["times"].empty());
    // The page gets the volume in per cent: 0.85 is shown as 85.
    EXPECT_EQ(reply["state"]["volume"], 85);
    EXPECT_FALSE(reply["state"]["locked"].get<bool>());
  }
  const Json refused = window->controller().import_settings(Json{{"volume", 0.1}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  EXPECT_EQ(refused["state"]["volume"], 85);

  disk_full = false;
  const Json reply = act(Json{{"op", "set_volume"}, {"value", 30}});
  EXPECT_TRUE(reply["ok"].get<bool>());
  EXPECT_TRUE(alert_kinds(reply["state"]).empty());
  EXPECT_EQ(reply["state"]["volume"], 30);
}

TEST_F(StorePage, ADamagedSettingsFileIsToldWithWhereItWasPut) {
  // The object is never closed, and the file is in place before make, so the damage is met at
  // start.
  write_bytes(data_dir() / "config.json", "{\"volume\": 0.5,");
  make();
  const Json state = window->controller().build_state();
  ASSERT_EQ(alert_kinds(state), std::vector<std::string>{"config"});
  EXPECT_EQ(state["alerts"][0]["text"],
            "קובץ ההגדרות נפגע. הוא נשמר בתיקיית התוכנה בקובץ config.json.broken-20240902-070000. "
            "התוכנה פועלת לפי הגדרות ברירת המחדל. שחזרו את ההגדרות מגיבוי או הזינו את הלוח מחדש.");
  EXPECT_EQ(read_bytes(data_dir() / "config.json.broken-20240902-070000"), "{\"volume\": 0.5,");
}

// ---- timetable entries that cannot be read -----------------------------------------------

// Each form of a time another program or a hand edit may write, through every way a settings
// file comes in: config.json at a start (the rest rings, the page says what was left out, the
// file is kept as it was and is no good copy), a restore, a followed file and the installer's
// check (each refused whole, naming the entry).
class UnreadSettings : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    share_file = root / "share" / "merovin-settings.json";
    before_window = [this] {
      FollowSeams seams;
      seams.clock = [this] { return now; };
      follow = std::make_unique<FollowService>(*config, data_dir() / "followed_settings.json",
                                               nullptr, seams);
      links.follow = follow.get();
    };
  }
  void TearDown() override {
    window.reset();
    follow.reset();
    ControllerTest::TearDown();
  }
  fs::path file() const { return data_dir() / "config.json"; }
  fs::path last_good() const { return data_dir() / "config.json.last-good"; }
  std::vector<fs::path> unread_copies() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data_dir()))
      if (e.path().filename().string().starts_with("config.json.unread-")) out.push_back(e.path());
    return out;
  }
  std::vector<std::string> monday() const {
    std::vector<std::string> out;
    const Settings s = config->settings();
    for (const TimeEntry& e : s.day(1).times) out.push_back(time_text(e.time));
    return out;
  }

  fs::path share_file;
  std::unique_ptr<FollowService> follow;
};

std::string unread_alert(const Json& state) {
  for (const Json& a : state["alerts"])
    if (a["kind"] == "unread") return a["text"].get<std::string>();
  return {};
}

TEST_F(UnreadSettings, EachWrongTimeFormIsLeftOutAndToldAtStartAndRefusedEverywhereElse) {
  struct Case {
    const char* name;
    const char* document;  // with the readable rest: volume 0.4, and Monday's 08:30 but once
    const char* named;     // the entry as the page names it
    const char* english;   // and as the installer's check does
  };
  const Case cases[] = {
      {"a time as a number",
       R"({"volume": 0.4, "schedule": {"sunday": [{"time": 745, "enabled": true}], "monday": ["08:30"]}})",
       "ראשון 745", "schedule.sunday[0].time 745"},
      {"a time with AM",
       R"({"volume": 0.4, "schedule": {"sunday": ["7:45 AM"], "monday": ["08:30"]}})",
       "ראשון 7:45 AM", "schedule.sunday[0] \"7:45 AM\""},
      {"a time with pm",
       R"({"volume": 0.4, "schedule": {"sunday": [{"time": "7:45pm"}], "monday": ["08:30"]}})",
       "ראשון 7:45pm", "schedule.sunday[0].time \"7:45pm\""},
      {"a day as a text",
       R"({"volume": 0.4, "schedule": {"sunday": "07:45", "monday": ["08:30"]}})", "ראשון 07:45",
       "schedule.sunday \"07:45\""},
      {"the week as a list", R"({"volume": 0.4, "schedule": ["07:45", "08:30"]})",
       "הלוח השבועי [\"07:45\",\"08:30\"]", "schedule [\"07:45\",\"08:30\"]"},
  };
  const bool monday_kept[] = {true, true, true, true, false};
  const std::string good_copy = "{\"volume\": 0.9, \"schedule\": {\"monday\": [\"10:00\"]}}";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string bytes = c.document;

    // config.json at a start: the rest, an alert that names the entry, the file kept as it was
    // beside it and the last good copy as it was.
    write_bytes(file(), bytes);
    write_bytes(last_good(), good_copy);
    make();
    Json state = window->controller().build_state();
    EXPECT_EQ(unread_alert(state),
              "בקובץ ההגדרות יש צלצולים שהתוכנה אינה יכולה לקרוא, והם לא יצלצלו: " +
                  std::string(c.named) +
                  ". הקובץ כפי שהיה נשמר בתיקיית התוכנה בקובץ config.json.unread-20240902-070000. "
                  "הזינו אותם מחדש בלוח, או תקנו את הקובץ (שעה בצורה 07:45) והפעילו את התוכנה "
                  "מחדש.");
    EXPECT_EQ(state["volume"], 40);
    EXPECT_EQ(monday(),
              monday_kept[i] ? std::vector<std::string>{"08:30"} : std::vector<std::string>{});
    EXPECT_EQ(read_bytes(file()), bytes);
    EXPECT_EQ(read_bytes(last_good()), good_copy);
    const fs::path copy = data_dir() / "config.json.unread-20240902-070000";
    EXPECT_EQ(unread_copies(), std::vector<fs::path>{copy});
    if (fs::exists(copy)) {
      EXPECT_EQ(read_bytes(copy), bytes);
    }
    EXPECT_FALSE(fs::exists(config->broken_path()));

    // The next start finds the same file: the alert again, but no second copy.
    now += std::chrono::hours(1);
    make();
    EXPECT_FALSE(unread_alert(window->controller().build_state()).empty());
    EXPECT_EQ(unread_copies().size(), 1u);
    EXPECT_EQ(read_bytes(last_good()), good_copy);

    // Until the office saves a change: the file then holds what the page shows, and is good.
    const Json reply = act({{"op", "set_volume"}, {"value", 50}});
    EXPECT_TRUE(unread_alert(reply["state"]).empty());
    EXPECT_EQ(read_bytes(last_good()), read_bytes(file()));
    EXPECT_EQ(unread_copies().size(), 1u);

    // A restore of such a backup is refused whole, saying which entry.
    const Json restored = window->controller().import_settings(Json::parse(bytes));
    EXPECT_FALSE(restored["ok"].get<bool>());
    EXPECT_EQ(restored["error"], "הגיבוי לא שוחזר: יש בו צלצולים שהתוכנה אינה יכולה לקרוא (" +
                                     std::string(c.named) + "). לא שונה דבר.");
    EXPECT_EQ(restored["state"]["volume"], 50);

    // A followed file: the last good copy stays, and the page says why.
    write_bytes(share_file,
                "{\"volume\": 0.6, \"enabled_days\": {}, "
                "\"schedule\": {\"monday\": [\"11:00\"]}}");
    EXPECT_EQ(act({{"op", "set_follow"}, {"value", path_to_utf8(share_file)}})["ok"], true);
    follow->check();
    EXPECT_EQ(monday(), std::vector<std::string>{"11:00"});
    // A share file has both timetable members; a followed file with only one is no settings file.
    Json shared = Json::parse(bytes);
    shared["enabled_days"] = Json::object();
    write_bytes(share_file, shared.dump());
    now += std::chrono::minutes(1);
    follow->check();
    EXPECT_EQ(follow->status().problem, FollowProblem::unread);
    EXPECT_EQ(monday(), std::vector<std::string>{"11:00"});
    EXPECT_DOUBLE_EQ(config->settings().volume, 0.6);
    EXPECT_EQ(window->controller().build_state()["follow"]["problem"],
              "הקריאה האחרונה נכשלה: יש בקובץ צלצולים שהתוכנה אינה יכולה לקרוא (" +
                  std::string(c.named) + "). הלוח שנקרא קודם נשאר בתוקף.");

    // The installer's check of a /CONFIG= file.
    write_bytes(root / "given.json", bytes);
    EXPECT_EQ(settings_file_refusal(root / "given.json"),
              std::string("1 timetable entry cannot be read: ") + c.english);

    TearDown();
    SetUp();
  }
}

TEST_F(UnreadSettings, AGoodFileLoadsAsBeforeAndTheCheckTakesOnlySettingsFiles) {
  const std::string good = "{\"zeta\": [745], \"schedule\": {\"monday\": [\"8:30\", \"08:30\"]}}";
  write_bytes(file(), good);
  make();
  EXPECT_TRUE(unread_alert(window->controller().build_state()).empty());
  EXPECT_FALSE(config->left_out());
  EXPECT_EQ(read_bytes(last_good()), good);
  EXPECT_TRUE(unread_copies().empty());

  struct Check {
    const char* name;
    std::string bytes;
    std::optional<std::string> refusal;
  };
  const Check checks[] = {
      {"a good file", good, std::nullopt},
      {"with a byte-order mark", "\xEF\xBB\xBF" + good, std::nullopt},
      {"no JSON", "{\"schedule\": ", "the file is not JSON (or nests too deep, or is too large)"},
      {"not UTF-8", "{\"audio_file\": \"\xff\"}", "the file is not UTF-8 text"},
      {"nothing the settings know", "{\"ranges\": []}",
       "the file is no settings file of this program"},
      {"an array", "[]", "the file is no settings file of this program"},
  };
  for (const Check& c : checks) {
    SCOPED_TRACE(c.name);
    write_bytes(root / "given.json", c.bytes);
    EXPECT_EQ(settings_file_refusal(root / "given.json"), c.refusal);
  }
  EXPECT_EQ(settings_file_refusal(root / "none.json"), "the file does not exist");
  EXPECT_EQ(settings_file_refusal(root), "it is no regular file");
}

TEST_F(UnreadSettings, WhatTheProgramChangesOfItselfIsNotWrittenOverTheEntriesLeftOut) {
  // Paused on Sunday until the end of that day; the program starts on Monday morning, for the
  // first time on this computer (its tray hint not yet shown).
  const std::string bytes = R"({"paused": true, "paused_until": "2024-09-01",
      "schedule": {"monday": ["07:30", "7:45 AM"]}})";
  write_bytes(file(), bytes);
  make();
  EXPECT_FALSE(unread_alert(window->controller().build_state()).empty());
  EXPECT_FALSE(paused_on(config->settings(), "2024-09-02"));
  EXPECT_FALSE(config->end_pause_if_over("2024-09-02"));
  EXPECT_FALSE(config->own_update([](Settings& s) { s.tray_hint_shown = true; }));
  EXPECT_FALSE(config->settings().tray_hint_shown);
  EXPECT_EQ(read_bytes(file()), bytes);
  EXPECT_FALSE(unread_alert(window->controller().build_state()).empty());
  // The office's next change writes the file, and the program's own changes then go on.
  act({{"op", "set_volume"}, {"value", 50}});
  EXPECT_TRUE(config->end_pause_if_over("2024-09-02"));
  EXPECT_FALSE(config->settings().paused);
  EXPECT_TRUE(config->own_update([](Settings& s) { s.tray_hint_shown = true; }));
  EXPECT_TRUE(config->settings().tray_hint_shown);
}

}  // namespace
}  // namespace veltano
