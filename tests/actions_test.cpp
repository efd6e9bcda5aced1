// The action protocol: every operation with its conversions, lock test and texts; requests that
// name no day; failures that end the action before anything changes; the reply's shape.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/base/unicode.h"
#include "app/bells/ring_log.h"
#include "app/desktop/tray.h"
#include "app/ui/action_fields.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

// Adding and copying share this refusal; removing has the one below. A row that expects the wrong
// one of the two fails even though the action was refused.
const char* const LOCKED_EDIT = "הלוח נעול. בטלו את הנעילה כדי לערוך שעות.";
const char* const LOCKED_DELETE = "הלוח נעול. בטלו את הנעילה כדי למחוק שעות.";
const char* const TIME_FORMAT = "הקלידו שעה כמו 08:00";
// The refusal quotes the time as stored, so a request for "7:05" expects 07:05 here. It names
// Monday and therefore fits only rows that edit day 1.
const char* const MONDAY_HAS_0705 = "07:05 כבר בלוח של יום שני";
const char* const BAD_DATE = "יש לבחור תאריך תקין";
const char* const BAD_DAY = "יום לא תקין";
const char* const UNKNOWN = "פעולה לא מוכרת";

// Builds the JSON form of a day's list, to be compared with Json(d.day(n).times). Whole objects
// are compared, so a stored entry with a further key, such as a label, would not match.
Json times(std::initializer_list<std::pair<const char*, bool>> entries) {
  Json list = Json::array();
  for (const auto& [t, on] : entries) list.push_back(Json::object({{"time", t}, {"enabled", on}}));
  return list;
}

// Timetable entries, switched on, from their texts.
std::vector<TimeEntry> entries(std::initializer_list<const char*> texts) {
  // value() throws on a text that parse_time does not accept, so a slip in a test's own data fails
  // that test instead of storing a wrong entry.
  std::vector<TimeEntry> list;
  for (const char* t : texts) list.push_back({parse_time(t).value(), true});
  return list;
}

// A change of the settings, applied before the action.
using Change = std::function<void(Settings&)>;

// Replaces the lists of Sunday (day 0) and Monday (day 1) outright and leaves the other days and
// both switches alone; an empty list clears its day. The lambda keeps copies, because a Row
// applies the change long after the arguments are gone.
Change week_with(std::vector<TimeEntry> sunday, std::vector<TimeEntry> monday) {
  return [=](Settings& s) {
    s.day(0).times = sunday;
    s.day(1).times = monday;
  };
}

// `change`, then the schedule locked.
Change locked_after(Change change) {
  // `change` may be empty, as in locked_after({}), and calling an empty std::function throws,
  // hence the test before the call. The lock is set last, so nothing in `change` can undo it.
  return [=](Settings& s) {
    if (change) change(s);
    s.schedule_locked = true;
  };
}

// Drives the action protocol from tables: a test lists prepared settings, a request and the
// expected answer, and run() plays the rows one by one. Tests that need several actions in
// sequence call make() and act() themselves.
class ActionsTest : public testing::ControllerTest {
 protected:
  // One request and what must come of it. With `error` set and `check` empty, the settings must be
  // exactly as they were before the action; with `check` set, that function decides instead. With
  // neither, only the reply is compared.
  struct Row {
    std::string what;
    Change settings;  // applied with update before the action; empty: none
    Json request;
    std::optional<std::string> error;  // absent: ok
    std::function<void(const Settings& data)> check;
  };

  // Plays each row against a newly made window: prepare the settings, note them, act, then compare
  // the reply and the stored settings. The trace carries the row's name and request, since a
  // failure would otherwise point at the same few lines for every row.
  void run(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what + " " + row.request.dump());
      // Without this a row would start from what the one before it stored: the 07:05 that "add
      // normalises" puts on Monday would still be there for the rows after it.
      std::filesystem::remove_all(data_dir());
      make();
      if (row.settings) config->update(row.settings);
      // Taken after the row's own change, so "unchanged" means equal to the prepared settings and
      // not to the defaults.
      Json before = Json(config->settings());
      Json reply = act(row.request);
      EXPECT_EQ(reply["ok"], !row.error.has_value());
      EXPECT_EQ(reply["error"], row.error ? Json(*row.error) : Json(nullptr));
      // The reply's state must match one built just after the action. A state gathered before the
      // edit took effect would differ here, and the page would show old values.
      EXPECT_EQ(reply["state"], window->controller().build_state());
      Settings after = config->settings();
      if (row.check) {
        // A row's own check replaces the full comparison, even for a refusal: "a past date" in
        // LocalDaysOff has both an error and a check, so only its list of days off is looked at.
        row.check(after);
      } else if (row.error) {
        EXPECT_EQ(Json(after), before) << "a refused action changed the settings";
      }
    }
  }
};

// The order of the keys is part of what is tested: they are gathered by iteration and compared as
// a list, so a key that moved fails just as a missing one does. "notice" must be there even for an
// action that has nothing to tell.
TEST_F(ActionsTest, ReplyHasOkErrorAndStateInOrder) {
  install_default_bell();
  make();
  Json reply = act(Json::object({{"op", "accept_eula"}}));
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "error", "state", "notice"}));
  EXPECT_EQ(reply["state"]["eulaAccepted"], true);
}

// An operation's name that is absent, empty, null or a number gets the same refusal as an unknown
// name, not an exception. Case counts, so "RING" is not "ring"; blanks around a name are forgiven,
// as the next test shows. The empty checks make run() confirm that nothing was changed.
TEST_F(ActionsTest, UnknownAndMissingOperations) {
  run({
      {"no op", {}, Json::object(), UNKNOWN, nullptr},
      {"empty op", {}, Json::object({{"op", ""}}), UNKNOWN, nullptr},
      {"null op", {}, Json::object({{"op", nullptr}}), UNKNOWN, nullptr},
      {"other name", {}, Json::object({{"op", "delete_all"}}), UNKNOWN, nullptr},
      {"case matters", {}, Json::object({{"op", "RING"}}), UNKNOWN, nullptr},
      {"a number", {}, Json::object({{"op", 5}}), UNKNOWN, nullptr},
  });
}

// The steps build on one another: the ring leaves the player playing, so the first toggle_test
// stops it and the second starts it again. Reordering them changes what each toggle means.
TEST_F(ActionsTest, RingAndTestSoundThroughThePlayer) {
  make();
  // No configured sound and no built-in bell.
  Json reply = act(Json::object({{"op", "ring"}}));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "לא נמצא קובץ צליל");
  EXPECT_EQ(act(Json::object({{"op", "toggle_test"}}))["error"], "לא נמצא קובץ צליל");

  // Installed after make() on purpose: the ring that follows must succeed in the same window that
  // has just refused one, so the sound has to be looked for at the time of the action and not once
  // at start-up.
  install_default_bell();
  reply = act(Json::object({{"op", " ring\t"}}));  // blanks around the name
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["state"]["playing"], true);
  reply = act(Json::object({{"op", "toggle_test"}}));  // playing: stops
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["state"]["playing"], false);
  reply = act(Json::object({{"op", "toggle_test"}}));  // not playing: rings
  EXPECT_EQ(reply["state"]["playing"], true);
}

// MCI's answer that refuses to open the named files.
std::function<unsigned(const std::string&)> refuses_to_open(std::vector<std::string> names) {
  // Answers a command with 0 to let it through or 277 to refuse it. Only commands that begin with
  // `open "` are looked at; rfind with position 0 tests the beginning alone. A name may stand
  // anywhere in the command, so "damaged.mp3" matches its full path, and an empty list refuses
  // nothing.
  return [names](const std::string& command) -> unsigned {
    if (command.rfind("open \"", 0) != 0) return 0;
    for (const auto& n : names)
      if (command.find(n) != std::string::npos) return 277;
    return 0;
  };
}

// Keeps the alerts of kind "sound", so that alerts about other matters cannot upset a test's
// counts.
std::vector<Json> sound_alerts(const Json& state) {
  std::vector<Json> out;
  for (const Json& a : state["alerts"])
    if (a["kind"] == "sound") out.push_back(a);
  return out;
}

// The page's whole alert, file name included. It is shared by the test that rings the damaged
// sound and the one that chooses or restores it, since both must lead to the same words.
const std::string DAMAGED_ALERT =
    "לא ניתן להשמיע את קובץ הצליל damaged.mp3. בחרו קובץ אחר; עד אז יישמע במקומו הצלצול המובנה.";

// A chosen sound the device cannot open: the built-in bell rings in its place, and the reply,
// the ring log and the page's alerts say so. Only with the built-in bell failing too is the
// ring a failure.
TEST_F(ActionsTest, RingNowTellsWhatReallyRang) {
  // The built-in bell must be present, or there would be nothing to fall back to and the first two
  // rows would fail like the third.
  install_default_bell();
  const auto damaged = root / "damaged.mp3";
  testing::write_bytes(damaged, "not a sound");
  // `ok` is also the expected "playing" of the state: a fallback that rings counts as a success.
  // `error` and `notice` are each a text or null, and `refused` lists the files the device will
  // not open.
  struct Case {
    const char* name;
    const char* op;
    std::vector<std::string> refused;
    Json ok, error, notice;
    const char* outcome;
  };
  // The first two rows reach the fallback by different operations and must end alike. The third
  // refuses both files, which turns the notice into an error and the outcome into "failed". The
  // last refuses nothing and must leave notice and alerts empty.
  const Case cases[] = {
      {"ring", "ring", {"damaged.mp3"}, true, nullptr, BUILTIN_RANG_INSTEAD, "rang"},
      {"test sound", "toggle_test", {"damaged.mp3"}, true, nullptr, BUILTIN_RANG_INSTEAD, "rang"},
      {"the built-in bell fails too",
       "ring",
       {"damaged.mp3", "default_bell.wav"},
       false,
       "לא ניתן להפעיל שמע",
       nullptr,
       "failed"},
      {"a sound that plays", "ring", {}, true, nullptr, nullptr, "rang"},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.reset();
    // A log file of its own for each row, so the single event expected below can only come from
    // this row's ring.
    RingLog log(root / ("ring_log_" + std::to_string(row++) + ".jsonl"), date_of(now));
    links.ring_log = &log;
    // The recording, its answers and the links are set before make(), so that the window and
    // player built there work with this row's log and refusals.
    player_log = std::make_shared<testing::RecordingBackend::Log>();
    player_log->answer = refuses_to_open(c.refused);
    make();
    config->update([&](Settings& s) { s.audio_file = path_to_utf8(damaged); });

    const Json reply = act(Json::object({{"op", c.op}}));
    EXPECT_EQ(reply["ok"], c.ok);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(reply["notice"], c.notice);
    EXPECT_EQ(reply["state"]["playing"], c.ok);

    // Up to five events are asked for although one is expected: a fallback that logged the failed
    // sound and the built-in bell as two rings would show up as a second event.
    const std::vector<RingEvent> events = log.latest(5);
    ASSERT_EQ(events.size(), 1u);
    const Json event = events[0];
    EXPECT_EQ(event["outcome"], c.outcome);
    // The log's detail repeats what the user was told: the error if there is one, otherwise the
    // notice, otherwise nothing. For the three kinds of row that gives the built-in bell's notice,
    // the "cannot play" error and an empty text.
    EXPECT_EQ(event["detail"], c.error.is_string()    ? c.error
                               : c.notice.is_string() ? c.notice
                                                      : "");
    EXPECT_EQ(event["sound"], "damaged.mp3") << "the sound that was chosen";

    const std::vector<Json> alerts = sound_alerts(reply["state"]);
    // When both files are refused, the alert about the chosen sound must still come first, so only
    // the first is compared and more may follow.
    if (c.refused.empty()) {
      EXPECT_TRUE(alerts.empty());
    } else {
      ASSERT_FALSE(alerts.empty());
      EXPECT_EQ(alerts[0]["text"], DAMAGED_ALERT);
    }
    window.reset();  // before the log it reads
  }
}

TEST_F(ActionsTest, NumericSettingsConvertAndClamp) {
  auto volume_is = [](double v) {
    return [v](const Settings& d) { EXPECT_DOUBLE_EQ(d.volume, v); };
  };
  auto duration_is = [](long long v) {
    return [v](const Settings& d) { EXPECT_EQ(d.duration_seconds, v); };
  };
  auto set = [](const char* op, Json value) {
    return Json::object({{"op", op}, {"value", std::move(value)}});
  };
  run({
      {"duration 0 gives 12", {}, set("set_duration", 0), {}, duration_is(12)},
      {"duration 3 gives 5", {}, set("set_duration", 3), {}, duration_is(5)},
      {"duration 0.9 gives 5", {}, set("set_duration", 0.9), {}, duration_is(5)},
      {"duration 500 gives 120", {}, set("set_duration", 500), {}, duration_is(120)},
      {"duration text 30", {}, set("set_duration", "30"), {}, duration_is(30)},
      {"duration text 0 gives 5", {}, set("set_duration", "0"), {}, duration_is(5)},
      {"volume 150 gives 1.0", {}, set("set_volume", 150), {}, volume_is(1.0)},
      {"volume 50.7 gives 0.5", {}, set("set_volume", 50.7), {}, volume_is(0.5)},
      {"volume 0", {}, set("set_volume", 0), {}, volume_is(0.0)},
      {"volume -5 gives 0", {}, set("set_volume", -5), {}, volume_is(0.0)},
      {"volume text 40", {}, set("set_volume", " 40 "), {}, volume_is(0.4)},
  });
}

// Every operation of the action table, each of its fields given as something of another kind,
// and each needed field given as null or not at all: answered (never a failure) with ok false
// and the catalogue's text naming the field, in the page's language, and nothing changed. The
// operations and their fields are the table's own, so an operation added later is covered.
TEST_F(ActionsTest, EveryFieldOfEveryOperationIsCheckedBeforeAnythingChanges) {
  // A value of each kind, for the fields not under test, and values of other kinds.
  const std::map<FieldKind, Json> fine = {{FieldKind::text, ""},
                                          {FieldKind::number, 1},
                                          {FieldKind::on_off, true},
                                          {FieldKind::texts, ""},
                                          {FieldKind::object, Json::object()}};
  const Json list = Json::array({"monday"}), object = Json::object({{"a", 1}});
  const std::map<FieldKind, std::vector<Json>> wrong = {
      {FieldKind::text, {7, 2.5, false, list, object}},
      {FieldKind::number, {"x", "", "50.5", "1e3", true, Json::array({1}), object}},
      {FieldKind::on_off, {Json::array({true}), Json::array(), Json::object()}},
      {FieldKind::texts, {7, true, object, Json::array({1}), Json::array({"monday", 2})}},
      {FieldKind::object, {"x", 7, true, list}}};
  const char* const KINDS[] = {"text", "number", "on_off", "texts", "object"};

  install_default_bell();
  make();
  size_t cases = 0;
  for (Language lang : {Language::he, Language::ar}) {
    config->update([&](Settings& s) {
      s.language = lang;
      s.day(1).times = entries({"08:00"});
    });
    const std::string file_before = testing::read_bytes(config->path);
    const Json state_before = window->controller().build_state();
    const size_t commands_before = player_log->commands.size();
    for (const ActionShape& shape : action_shapes()) {
      for (const FieldRule& tested : shape.fields) {
        Json base = Json::object({{"op", shape.op}});
        for (const FieldRule& other : shape.fields)
          if (other.name != tested.name) base[std::string(other.name)] = fine.at(other.kind);
        const std::string name(tested.name);
        std::vector<std::pair<Json, std::string>> requests;
        for (const Json& value : wrong.at(tested.kind)) {
          Json r = base;
          r[name] = value;
          requests.emplace_back(
              r, say(lang, "actions.field_wrong",
                     {{"field", name},
                      {"kind", say(lang, std::string("actions.field_kind.") +
                                             KINDS[static_cast<int>(tested.kind)])}}));
        }
        if (tested.required) {
          const std::string missing = say(lang, "actions.field_missing", {{"field", name}});
          requests.emplace_back(base, missing);
          Json r = base;
          r[name] = nullptr;
          requests.emplace_back(r, missing);
        }
        for (const auto& [request, error] : requests) {
          SCOPED_TRACE(request.dump());
          Json reply;
          ASSERT_NO_THROW(reply = act(request));
          EXPECT_EQ(reply["ok"], false);
          EXPECT_EQ(reply["error"], error);
          EXPECT_NE(error.find("\u2066" + name + "\u2069"), std::string::npos);
          EXPECT_EQ(reply["state"], state_before);
          ++cases;
        }
      }
    }
    EXPECT_EQ(testing::read_bytes(config->path), file_before) << "a refused action wrote";
    EXPECT_EQ(player_log->commands.size(), commands_before) << "a refused action rang";
  }
  EXPECT_GT(cases, 100u);

  // The case the office met, word for word in both languages; and the same op well formed.
  config->update([](Settings& s) { s.language = Language::he; });
  Json reply = act({{"op", "set_volume"}, {"value", "x"}});
  EXPECT_EQ(reply["error"], "הבקשה אינה תקינה: בשדה \u2066value\u2069 צריך להיות מספר.");
  reply = act({{"op", "toggle_day"}, {"enabled", true}});
  EXPECT_EQ(reply["error"], "הבקשה אינה תקינה: חסר בה השדה \u2066day\u2069.");
  config->update([](Settings& s) { s.language = Language::ar; });
  reply = act({{"op", "set_volume"}, {"value", "x"}});
  EXPECT_EQ(reply["error"], "الطلب غير صالح: يجب أن يحمل الحقل \u2066value\u2069 رقمًا.");
  reply = act({{"op", "set_volume"}, {"value", "40"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_DOUBLE_EQ(config->settings().volume, 0.4);
}

// Given every field it reads, of its kind, each operation runs its handler: one that read a
// field its rules do not name would fail here instead of reading it unchecked.
TEST_F(ActionsTest, EveryOperationReadsOnlyTheFieldsItsRulesName) {
  const std::map<FieldKind, Json> fine = {{FieldKind::text, ""},
                                          {FieldKind::number, 1},
                                          {FieldKind::on_off, false},
                                          {FieldKind::texts, ""},
                                          {FieldKind::object, Json::object()}};
  // No main loop runs here to answer the file dialog: its wait ends at once.
  make([](MainWindowSeams& s) { s.pick_timeout = std::chrono::milliseconds(0); });
  ASSERT_FALSE(action_shapes().empty());
  for (const ActionShape& shape : action_shapes()) {
    SCOPED_TRACE(std::string(shape.op));
    Json request = Json::object({{"op", shape.op}});
    for (const FieldRule& f : shape.fields) request[std::string(f.name)] = fine.at(f.kind);
    Json reply;
    ASSERT_NO_THROW(reply = act(request));
    EXPECT_NE(reply["error"], say(Language::he, "actions.unknown_op"));
  }
  window->holiday_sync().wait_for_workers();
}

TEST_F(ActionsTest, SwitchesTakeTheTruthOfTheirValue) {
  auto flag_is = [](bool Settings::*flag, bool v) {
    return [flag, v](const Settings& d) { EXPECT_EQ(d.*flag, v); };
  };
  run({
      {"pause",
       {},
       Json::object({{"op", "set_paused"}, {"value", true}}),
       {},
       flag_is(&Settings::paused, true)},
      {"the text false is true",
       {},
       Json::object({{"op", "set_paused"}, {"value", "false"}}),
       {},
       flag_is(&Settings::paused, true)},
      {"resume",
       [](Settings& s) { s.paused = true; },
       Json::object({{"op", "set_paused"}, {"value", 0}}),
       {},
       flag_is(&Settings::paused, false)},
      {"lock",
       {},
       Json::object({{"op", "set_lock"}, {"value", 1}}),
       {},
       flag_is(&Settings::schedule_locked, true)},
      {"unlock",
       [](Settings& s) { s.schedule_locked = true; },
       Json::object({{"op", "set_lock"}, {"value", ""}}),
       {},
       flag_is(&Settings::schedule_locked, false)},
      {"skip off",
       {},
       Json::object({{"op", "set_skip"}, {"value", false}}),
       {},
       flag_is(&Settings::skip_holidays, false)},
      {"keep awake off",
       {},
       Json::object({{"op", "set_keep_awake"}, {"value", false}}),
       {},
       flag_is(&Settings::keep_awake, false)},
      {"keep awake on",
       [](Settings& s) { s.keep_awake = false; },
       Json::object({{"op", "set_keep_awake"}, {"value", "yes"}}),
       {},
       flag_is(&Settings::keep_awake, true)},
      {"eula",
       {},
       Json::object({{"op", "accept_eula"}, {"value", false}}),
       {},
       flag_is(&Settings::eula_accepted, true)},
  });
}

// The hook must run for every request, so two equal ones give two calls although the second
// changes nothing. The language hook differs: it runs for a real change only.
TEST_F(ActionsTest, PauseGoesThroughTheControllerAndItsHook) {
  int hook_calls = 0;
  links.on_pause_changed = [&] { ++hook_calls; };
  make();
  act(Json::object({{"op", "set_paused"}, {"value", true}}));
  act(Json::object({{"op", "set_paused"}, {"value", true}}));
  EXPECT_EQ(hook_calls, 2);
  EXPECT_EQ(config->settings().paused, true);
}

// The setting is stored first and the registration tried after it. When the registration fails,
// the reply is an error, yet the new setting stays; the refusal under an all-users install is the
// case where the stored value does not follow the request.
TEST_F(ActionsTest, AutostartIsStoredThenRegistered) {
  make();
  Json reply = act(Json::object({{"op", "set_autostart"}, {"value", false}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(autostart_calls, (std::vector<bool>{false}));
  EXPECT_EQ(config->settings().autostart, false);

  // From here the registration fails with this text, which the reply must carry after its own
  // words. The attempt is still recorded, so the list of calls grows to false, true.
  autostart_failure = "Access is denied. (5)";
  reply = act(Json::object({{"op", "set_autostart"}, {"value", true}}));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], "לא ניתן לעדכן הפעלה עם Windows: Access is denied. (5)");
  EXPECT_EQ(autostart_calls, (std::vector<bool>{false, true}));
  // The setting keeps its new value, and the page shows it.
  EXPECT_EQ(config->settings().autostart, true);
  EXPECT_EQ(reply["state"]["autostart"], true);

  // An all-users install starts the program for everyone: switching off is refused and the
  // switch stays on, in the settings' language.
  autostart_failure.reset();
  machine_autostart = true;
  // The switch is already on from the step above, so a false left behind by the refused request
  // would be seen. The language is changed before the request, because the refusal has to be told
  // in the language in force at that moment.
  for (auto [language, text] :
       {std::pair{"he",
                  "התוכנה הותקנה לכל המשתמשים במחשב ומופעלת עם Windows לכולם; רק מנהל "
                  "המחשב יכול לבטל זאת."},
        std::pair{"ar",
                  "ثُبِّت البرنامج لجميع مستخدمي الحاسوب ويعمل مع Windows للجميع؛ ولا "
                  "يستطيع إلغاء ذلك إلا مسؤول الحاسوب."}}) {
    act(Json::object({{"op", "set_language"}, {"value", language}}));
    reply = act(Json::object({{"op", "set_autostart"}, {"value", false}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], text);
    EXPECT_EQ(config->settings().autostart, true);
    EXPECT_EQ(reply["state"]["autostart"], true);
  }
}

TEST_F(ActionsTest, TimetableEditsAndTheirLock) {
  const Change locked = locked_after({});
  const Change with_0705 = week_with({}, entries({"07:05"}));
  const Change locked_with_0705 = locked_after(with_0705);
  auto monday_is = [](Json want) {
    return [want](const Settings& d) { EXPECT_EQ(Json(d.day(1).times), want); };
  };
  auto add = [](Json day, Json time) {
    return Json::object({{"op", "add_time"}, {"day", day}, {"time", time}});
  };
  auto remove = [](Json day, Json time) {
    return Json::object({{"op", "remove_time"}, {"day", day}, {"time", time}});
  };
  run({
      {"add normalises", {}, add("monday", " 7:05 "), {}, monday_is(times({{"07:05", true}}))},
      {"add again", with_0705, add("monday", "7:05"), MONDAY_HAS_0705, nullptr},
      {"7:5", {}, add("monday", "7:5"), TIME_FORMAT, nullptr},
      {"24:00", {}, add("monday", "24:00"), "אין שעה 24:00: שעה היא בין 00:00 ל-23:59", nullptr},
      {"empty time", {}, add("monday", ""), TIME_FORMAT, nullptr},
      {"add while locked", locked, add("monday", "08:00"), LOCKED_EDIT, nullptr},
      {"remove is exact",
       with_0705,
       remove("monday", "7:05"),
       {},
       monday_is(times({{"07:05", true}}))},
      {"remove", with_0705, remove("monday", "07:05"), {}, monday_is(Json::array())},
      {"remove while locked", locked_with_0705, remove("monday", "07:05"), LOCKED_DELETE, nullptr},
      {"toggle a time while locked",
       locked_with_0705,
       Json::object(
           {{"op", "toggle_time"}, {"day", "monday"}, {"time", "07:05"}, {"enabled", false}}),
       {},
       monday_is(times({{"07:05", false}}))},
      {"toggle a day while locked",
       locked,
       Json::object({{"op", "toggle_day"}, {"day", "monday"}, {"enabled", false}}),
       {},
       [](const Settings& d) { EXPECT_EQ(d.day(1).enabled, false); }},
      {"switch Saturday on",
       {},
       Json::object({{"op", "toggle_day"}, {"day", "saturday"}, {"enabled", "yes"}}),
       {},
       [](const Settings& d) { EXPECT_EQ(d.day(6).enabled, true); }},
  });
}

// The refusal's text is read from the store's one answer, so the lock outranks every other
// reason and a bad or repeated time on an open timetable is never called locked.
TEST_F(ActionsTest, AnAddTimeRefusalNamesTheStoresOwnReason) {
  // Each kind of request stands once on a locked and once on an open timetable where it would be
  // refused there too, so the same input must give two different reasons. A plain new time is
  // added to show the lock refusing on its own.
  const Change with_0705 = week_with({}, entries({"07:05"}));
  auto add = [](const char* time) {
    return Json::object({{"op", "add_time"}, {"day", "monday"}, {"time", time}});
  };
  run({
      {"locked, a new time", locked_after({}), add("08:00"), LOCKED_EDIT, nullptr},
      {"locked, a time already there", locked_after(with_0705), add("07:05"), LOCKED_EDIT, nullptr},
      {"locked, no time at all", locked_after({}), add("7:5"), LOCKED_EDIT, nullptr},
      {"open, a time already there", with_0705, add("07:05"), MONDAY_HAS_0705, nullptr},
      {"open, no time at all", {}, add("7:5"), TIME_FORMAT, nullptr},
  });
}

// Another request switching the lock while times are added: each reply tells what the store
// did with that very edit. Every time is new, so a bad-time refusal can only be a lock that
// was read apart from the edit; whatever the interleaving, the checks below must hold.
TEST_F(ActionsTest, AnAddTimeRacingASetLockIsNeverRefusedForTheWrongReason) {
  make();
  // The index becomes hour and minute, 0 to 00:00, 61 to 01:01 and 119 to 01:59, so the 120 times
  // are distinct and none can be refused as already there.
  constexpr int ATTEMPTS = 120;
  // Locks on even turns and unlocks on odd ones while the test's own thread adds times. Nothing
  // ties the two loops together, so any mix of added and refused times may come out, even one
  // without a single refusal.
  std::thread locker([&] {
    for (int i = 0; i < ATTEMPTS; ++i)
      act(Json::object({{"op", "set_lock"}, {"value", i % 2 == 0}}));
  });
  std::vector<Json> errors;
  for (int i = 0; i < ATTEMPTS; ++i) {
    std::string t = time_text(TimeOfDay{i / 60, i % 60});
    errors.push_back(
        act(Json::object({{"op", "add_time"}, {"day", "monday"}, {"time", t}}))["error"]);
  }
  // The store is read only after the other thread has ended, and the replies are judged against
  // that final list. No request here removes a time, so one that was added must still be in it.
  locker.join();
  const std::vector<TimeEntry> stored = config->settings().day(1).times;
  for (int i = 0; i < ATTEMPTS; ++i) {
    TimeOfDay t{i / 60, i % 60};
    SCOPED_TRACE(time_text(t));
    bool added =
        std::any_of(stored.begin(), stored.end(), [&](const TimeEntry& e) { return e.time == t; });
    // Reply and store must agree both ways: no error means the time is stored, and an error must
    // be the lock's and the time absent. An edit that was made but reported as refused fails as
    // well.
    if (errors[static_cast<size_t>(i)].is_null()) {
      EXPECT_TRUE(added);
    } else {
      EXPECT_EQ(errors[static_cast<size_t>(i)], LOCKED_EDIT);
      EXPECT_FALSE(added);
    }
  }
}

// The two copies differ in one point: copy_day takes the day's switch along with its times,
// copy_all takes the times and leaves the switches as they are.
TEST_F(ActionsTest, CopiesAndTheirLock) {
  // Sunday on and Saturday off make the difference visible: after copy_day Saturday must be on,
  // after copy_all it must still be off. Monday's 10:00 shows whether a day that was not named has
  // been touched.
  const Change sunday_set = [](Settings& s) {
    week_with(entries({"08:00", "09:00"}), entries({"10:00"}))(s);
    s.day(0).enabled = true;
    s.day(6).enabled = false;
  };
  const Change locked = locked_after(sunday_set);
  const Json sunday_times = times({{"08:00", true}, {"09:00", true}});
  run({
      {"copy_day copies times and switch",
       sunday_set,
       Json::object({{"op", "copy_day"}, {"source", "sunday"}, {"dest", "saturday"}}),
       {},
       [&](const Settings& d) {
         EXPECT_EQ(Json(d.day(6).times), sunday_times);
         EXPECT_EQ(d.day(6).enabled, true);
         EXPECT_EQ(Json(d.day(1).times), times({{"10:00", true}}));
       }},
      {"copy_day onto itself changes nothing",
       sunday_set,
       Json::object({{"op", "copy_day"}, {"source", "sunday"}, {"dest", "sunday"}}),
       {},
       [&](const Settings& d) { EXPECT_EQ(Json(d.day(0).times), sunday_times); }},
      {"copy_day while locked", locked,
       Json::object({{"op", "copy_day"}, {"source", "sunday"}, {"dest", "monday"}}), LOCKED_EDIT,
       nullptr},
      {"copy_all leaves the switches",
       sunday_set,
       Json::object({{"op", "copy_all"}, {"source", "sunday"}}),
       {},
       [&](const Settings& d) {
         for (int day = 0; day < 7; ++day) EXPECT_EQ(Json(d.day(day).times), sunday_times) << day;
         EXPECT_EQ(d.day(6).enabled, false);
       }},
      {"copy_all while locked", locked, Json::object({{"op", "copy_all"}, {"source", "sunday"}}),
       LOCKED_EDIT, nullptr},
  });
}

// Texts that name no day (the field's kind is right; see the field table for the others). An
// edit of one timetable may name it by `day` or by `profile`, so for those no day at all is
// also refused as naming none.
TEST_F(ActionsTest, FieldsThatNameNoDayChangeNothing) {
  const Change week = week_with(entries({"08:00"}), entries({"10:00"}));
  std::vector<Row> rows;
  for (const Json& bad : {Json(nullptr), Json(""), Json("Sunday"), Json("funday")}) {
    auto with_day = [&](Json r, const char* name) {
      if (!bad.is_null()) r[name] = bad;  // null stands for the missing field
      return r;
    };
    std::string b = bad.dump();
    rows.push_back({"add_time " + b, week,
                    with_day(Json::object({{"op", "add_time"}, {"time", "09:00"}}), "day"), BAD_DAY,
                    nullptr});
    rows.push_back({"remove_time " + b, week,
                    with_day(Json::object({{"op", "remove_time"}, {"time", "08:00"}}), "day"),
                    BAD_DAY, nullptr});
    rows.push_back(
        {"toggle_time " + b, week,
         with_day(Json::object({{"op", "toggle_time"}, {"time", "08:00"}, {"enabled", false}}),
                  "day"),
         BAD_DAY, nullptr});
    if (bad.is_null()) continue;  // the fields below are needed: the field table refuses that
    rows.push_back({"toggle_day " + b, week,
                    with_day(Json::object({{"op", "toggle_day"}, {"enabled", false}}), "day"),
                    BAD_DAY, nullptr});
    rows.push_back({"copy_day source " + b, week,
                    with_day(Json::object({{"op", "copy_day"}, {"dest", "monday"}}), "source"),
                    BAD_DAY, nullptr});
    rows.push_back({"copy_day dest " + b, week,
                    with_day(Json::object({{"op", "copy_day"}, {"source", "sunday"}}), "dest"),
                    BAD_DAY, nullptr});
    rows.push_back(
        {"copy_day dest among others " + b, week,
         Json::object(
             {{"op", "copy_day"}, {"source", "sunday"}, {"dest", Json::array({"tuesday", bad})}}),
         BAD_DAY, nullptr});
    rows.push_back({"copy_all " + b, week, with_day(Json::object({{"op", "copy_all"}}), "source"),
                    BAD_DAY, nullptr});
  }
  run(rows);
}

TEST_F(ActionsTest, LocalDaysOff) {
  const Change with_day = [](Settings& s) { s.extra_off_days = {"2024-09-05"}; };
  auto list_is = [](std::vector<std::string> want) {
    return [want](const Settings& d) { EXPECT_EQ(d.extra_off_days, want); };
  };
  run({
      {"add trims",
       {},
       Json::object({{"op", "add_holiday"}, {"date", " 2024-09-05 "}}),
       {},
       list_is({"2024-09-05"})},
      {"add again", with_day, Json::object({{"op", "add_holiday"}, {"date", "2024-09-05"}}),
       "התאריך כבר ברשימה", nullptr},
      {"a past date",
       {},
       Json::object({{"op", "add_holiday"}, {"date", "2024-09-01"}}),
       "התאריך כבר עבר. בחרו את היום או תאריך עתידי.",
       list_is({})},
      {"today with a name",
       {},
       Json::object({{"op", "add_holiday"}, {"date", "2024-09-02"}, {"name", " טיול שנתי "}}),
       {},
       [](const Settings& d) {
         EXPECT_EQ(d.extra_off_days, std::vector<std::string>{"2024-09-02"});
         EXPECT_EQ(d.extra_off_day_names.at("2024-09-02"), "טיול שנתי");
       }},
      {"bad shape",
       {},
       Json::object({{"op", "add_holiday"}, {"date", "2024-9-1"}}),
       BAD_DATE,
       nullptr},
      {"empty date", {}, Json::object({{"op", "add_holiday"}, {"date", ""}}), BAD_DATE, nullptr},
      {"remove keeps blanks",
       with_day,
       Json::object({{"op", "remove_holiday"}, {"date", " 2024-09-05 "}}),
       {},
       list_is({"2024-09-05"})},
      {"remove",
       with_day,
       Json::object({{"op", "remove_holiday"}, {"date", "2024-09-05"}}),
       {},
       list_is({})},
  });
}

TEST_F(ActionsTest, IgnoringAHolidayByTheIdTheStateGives) {
  write_cache(Json::array({Json::object({{"start", "2024-10-03"},
                                         {"end", "2024-10-04"},
                                         {"summary", "ראש השנה"},
                                         {"source", "hebcal"}})}));
  make();
  Json state = window->controller().build_state();
  // The cached holiday first, then the computed ones of 2025, a year the cache has none for.
  ASSERT_EQ(state["holidays"].size(), 1u + 9u);
  std::string id = state["holidays"][0]["id"];
  EXPECT_EQ(id, "2024-10-03|2024-10-04|ראש השנה");
  Json reply = act(Json::object({{"op", "ignore_holiday"}, {"id", id}, {"ignored", true}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["state"]["holidays"][0]["ignored"], true);
  EXPECT_EQ(config->settings().ignored_holidays, std::vector<std::string>{id});
  reply = act(Json::object({{"op", "ignore_holiday"}, {"id", ""}, {"ignored", true}}));
  EXPECT_EQ(config->settings().ignored_holidays, std::vector<std::string>{id});
  reply = act(Json::object({{"op", "ignore_holiday"}, {"id", id}, {"ignored", false}}));
  EXPECT_EQ(reply["state"]["holidays"][0]["ignored"], false);
  EXPECT_EQ(config->settings().ignored_holidays, std::vector<std::string>{});
}

TEST_F(ActionsTest, SchoolCalendarChoiceChangesTheDaysOffAndIsOneUndoStep) {
  write_cache(Json::array({Json::object({{"start", "2024-10-03"},
                                         {"end", "2024-10-04"},
                                         {"summary", "ראש השנה"},
                                         {"source", "hebcal"}})}));
  make();
  const std::string refused = "לוח השנה שנבחר אינו מוכר. רעננו את הדף ובחרו לוח מהרשימה.";
  for (Json value : {Json("armenian"), Json(""), Json(" ")}) {
    SCOPED_TRACE(value.dump());
    Json reply = act(Json::object({{"op", "set_school_calendar"}, {"value", value}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], refused);
    EXPECT_EQ(config->settings().school_calendar, "jewish");
  }
  Json state = window->controller().build_state();
  EXPECT_EQ(state["holidays"][0]["summary"], "ראש השנה");
  EXPECT_FALSE(state["holidays"][0].contains("arabic"));

  Json reply = act(Json::object({{"op", "set_school_calendar"}, {"value", "muslim"}}));
  EXPECT_EQ(reply["ok"], true);
  // School year 2024/25: the Muslim calendar's 13 days (the Prophet's Birthday, al-Isra, Eid
  // al-Fitr's 3 days and its eve, Eid al-Adha's 4 and the Day of Arafat, the Hijri new year
  // 1447, Independence Day) against the Israeli holidays' 9 (Rosh Hashana twice, Yom Kippur,
  // Sukkot, Shemini Atzeret, two days of Pesach, Shavuot, Independence Day); Independence Day
  // is in both.
  EXPECT_EQ(reply["notice"],
            "מעכשיו החגים היהודיים אינם ימי חופשה אלא החגים המוסלמיים; נוספו 12 ימי חופשה ובוטלו "
            "8 ימי חופשה בשנת הלימודים הזאת");
  EXPECT_EQ(window->controller().build_state()["undo"]["what"], "לוח ימי החופשה של בית הספר הוחלף");
  EXPECT_EQ(config->settings().school_calendar, "muslim");
  EXPECT_EQ(reply["state"]["schoolCalendar"], "muslim");
  // The holiday feed's Rosh Hashana counts no more; the first of the computed days is the
  // Prophet's Birthday 1446 (15 September 2024), with its Arabic name appended.
  const Json& first = reply["state"]["holidays"][0];
  EXPECT_EQ(first["summary"], "מולד הנביא");
  EXPECT_EQ(first["date"], "2024-09-15");
  EXPECT_EQ(first["computed"], true);
  EXPECT_EQ(first["arabic"], "المولد النبوي الشريف");
  EXPECT_EQ(first["estimated"], true);
  // After the members it had, the feast and its span: kept and usual, a day of its own.
  std::vector<std::string> tail;
  for (auto it = first.find("estimated"); it != first.end(); ++it) tail.push_back(it.key());
  EXPECT_EQ(tail, (std::vector<std::string>{"estimated", "feast", "spanBefore", "spanAfter",
                                            "usualBefore", "usualAfter"}));
  EXPECT_EQ(first["feast"], "prophets_birthday");
  EXPECT_EQ(first["spanBefore"], 0);
  EXPECT_EQ(first["usualAfter"], 0);

  reply = act(Json::object({{"op", "undo"}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(config->settings().school_calendar, "jewish");
  EXPECT_FALSE(reply["state"].contains("schoolCalendar"));
  EXPECT_EQ(reply["state"]["holidays"][0]["summary"], "ראש השנה");
}

TEST_F(ActionsTest, ChangingBetweenTheChristianCalendarsCountsInBothDirections) {
  make();
  act(Json::object({{"op", "set_school_calendar"}, {"value", "christian_latin"}}));
  // 2024/25: the western Christmas vacation, 24 December to 1 January, goes but for New Year's
  // Day (8 days); the eastern Christmas of 7 January and Epiphany of 19 January come, 6 January
  // (the western Epiphany, the eastern Christmas Eve) stays, as do Easter (20 April for both)
  // and Independence Day.
  Json reply = act(Json::object({{"op", "set_school_calendar"}, {"value", "christian_orthodox"}}));
  EXPECT_EQ(reply["notice"],
            "מעכשיו החגים הנוצריים של הכנסייה המערבית אינם ימי חופשה אלא החגים הנוצריים של "
            "הכנסייה המזרחית; נוספו שני ימי חופשה ובוטלו 8 ימי חופשה בשנת הלימודים הזאת");
  act(Json::object({{"op", "set_language"}, {"value", "ar"}}));
  reply = act(Json::object({{"op", "set_school_calendar"}, {"value", "christian_latin"}}));
  EXPECT_EQ(reply["notice"],
            "من الآن لم تعد الأعياد المسيحية للكنيسة الشرقية أيام عطلة، بل الأعياد المسيحية "
            "للكنيسة الغربية؛ أُضيفت 8 أيام عطلة وأُلغي يوما عطلة في هذه السنة الدراسية");
}

TEST_F(ActionsTest, MovingAComputedDayByOneDay) {
  make();
  auto move = [&](Json date, Json by) {
    return act(Json::object({{"op", "move_holiday"}, {"date", date}, {"by", by}}));
  };
  EXPECT_EQ(move("2025-03-30", -1)["error"],
            "ימי החופשה של החגים היהודיים נקבעים לפי הלוח העברי ואינם זזים.");
  act(Json::object({{"op", "set_school_calendar"}, {"value", "muslim"}}));
  const std::string bad_step = "אפשר להזיז יום חופשה ביום אחד בלבד, מוקדם יותר או מאוחר יותר.";
  const std::string not_computed =
      "התאריך אינו יום חופשה מחושב של לוח בית הספר. רעננו את הדף ונסו שוב.";
  struct Case {
    Json date, by;
    std::string error;
  };
  const Case refused[] = {
      {"2025-03-29", 2, bad_step},     {"2025-03-29", 0, bad_step},
      {"2025-03-29", "1", bad_step},   {"2025-03-29", 1.5, bad_step},
      {"2025-03-29", "-1", bad_step},  {"2025-03-30", 1, not_computed},
      {"2025-02-30", 1, not_computed}, {"", 1, not_computed},
      {"2025-3-30", 1, not_computed},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.date.dump() + " " + c.by.dump());
    Json reply = move(c.date, c.by);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
  }
  EXPECT_TRUE(config->settings().moved_holidays.empty());

  // Eid al-Fitr 1446, computed 30 March - 1 April 2025 and kept from its eve, 29 March, a day
  // earlier: the page and the bells.
  Json reply = move("2025-03-29", -1);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["notice"], "עיד אל-פיטר הוזז ל-28.03.2025");
  EXPECT_EQ(config->settings().moved_holidays, (std::map<std::string, int>{{"2025-03-29", -1}}));
  Json eid;
  for (const auto& h : reply["state"]["holidays"])
    if (h["summary"] == "עיד אל-פיטר") eid = h;
  ASSERT_TRUE(eid.is_object());
  EXPECT_EQ(eid["date"], "2025-03-28");
  EXPECT_EQ(eid["span"], "28.03.2025 – 31.03.2025");
  EXPECT_EQ(eid["estimated"], true);
  EXPECT_EQ(eid["moved"], -1);
  EXPECT_EQ(eid["computedDate"], "2025-03-29");
  EXPECT_EQ(eid["feast"], "eid_al_fitr");
  EXPECT_TRUE(holidays->is_off_day(Date{std::chrono::year{2025} / 3 / 28}, {}, {}).first);
  EXPECT_FALSE(holidays->is_off_day(Date{std::chrono::year{2025} / 4 / 1}, {}, {}).first);
  // Two days away is refused; back to its date removes the entry.
  EXPECT_EQ(move("2025-03-29", -1)["error"],
            "יום החופשה כבר הוזז ביום אחד; אפשר רק להחזיר אותו למקומו.");
  reply = move("2025-03-29", 1);
  EXPECT_EQ(reply["notice"], "עיד אל-פיטר חזר ל-29.03.2025");
  EXPECT_TRUE(config->settings().moved_holidays.empty());
  // Each move is one undo step.
  move("2025-03-29", 1);
  EXPECT_EQ(config->settings().moved_holidays, (std::map<std::string, int>{{"2025-03-29", 1}}));
  act(Json::object({{"op", "undo"}}));
  EXPECT_TRUE(config->settings().moved_holidays.empty());
  act(Json::object({{"op", "undo"}}));
  EXPECT_EQ(config->settings().moved_holidays, (std::map<std::string, int>{{"2025-03-29", -1}}));
  EXPECT_EQ(config->settings().school_calendar, "muslim");
}

TEST_F(ActionsTest, TheVacationFeedAddress) {
  make();
  const std::string bad =
      "כתובת לוח החופשות אינה תקינה: הזינו כתובת https://, כתובת file: או נתיב מלא לקובץ.";
  struct Case {
    Json value;
    std::string error;
  };
  const Case refused[] = {
      {"http://school.example/v.json",
       "כתובת http:// אינה מאובטחת. הזינו כתובת שמתחילה ב-https://."},
      {"ftp://school.example/v.json", bad},
      {"javascript:alert(1)", bad},
      {"v.json", bad},
      {"/srv/a\tb.json", bad},
      {"https://school.example/" + std::string(2000, 'a'),
       "כתובת לוח החופשות ארוכה מדי: עד 2,000 תווים."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.value.dump().substr(0, 60));
    Json reply = act(Json::object({{"op", "set_vacation_feed_url"}, {"value", c.value}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(config->settings().vacation_feed_url, "");
  }
  Json reply = act(Json::object(
      {{"op", "set_vacation_feed_url"}, {"value", " \\\\server\\share\\vacations.json "}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["notice"], "כתובת לוח החופשות נשמרה");
  EXPECT_EQ(config->settings().vacation_feed_url, "\\\\server\\share\\vacations.json");
  EXPECT_EQ(reply["state"]["vacationFeedUrl"], "\\\\server\\share\\vacations.json");
  reply = act(Json::object({{"op", "set_vacation_feed_url"}, {"value", ""}}));
  EXPECT_EQ(reply["notice"], "כתובת לוח החופשות נמחקה");
  EXPECT_EQ(config->settings().vacation_feed_url, "");
  EXPECT_FALSE(reply["state"].contains("vacationFeedUrl"));
}

TEST_F(ActionsTest, LanguageChoiceIsStoredAndUnknownCodesAreRefused) {
  make();
  for (Json value : {Json("en"), Json(""), Json("AR "), Json("אר")}) {
    SCOPED_TRACE(value.dump());
    Json reply = act(Json::object({{"op", "set_language"}, {"value", value}}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "השפה שנבחרה אינה מוכרת. רעננו את הדף ובחרו שפה מהרשימה.");
    EXPECT_EQ(config->settings().language, Language::he);
    EXPECT_FALSE(reply["state"].contains("language"));
  }
  Json reply = act(Json::object({{"op", "set_language"}, {"value", "ar"}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["state"]["language"], "ar");
  EXPECT_EQ(std::prev(reply["state"].end()).key(), "language");
  EXPECT_EQ(parse_json(testing::read_bytes(data_dir() / "config.json"))["language"], "ar");
  // Refused now in the language the page shows.
  reply = act(Json::object({{"op", "set_language"}, {"value", "fr"}}));
  EXPECT_EQ(reply["error"], "اللغة المختارة غير معروفة. حدِّثوا الصفحة واختاروا لغة من القائمة.");
  reply = act(Json::object({{"op", "set_language"}, {"value", "he"}}));
  EXPECT_FALSE(reply["state"].contains("language"));
  EXPECT_FALSE(parse_json(testing::read_bytes(data_dir() / "config.json")).contains("language"));
}

// A pasted timetable: one notice for what was added and what was there; refused only when
// nothing was new. Counts agree with their number, lists join as each language joins them.
TEST_F(ActionsTest, APastedTimetableTellsWhatWasAddedAndWhatWasThere) {
  // `sunday` is what the day holds before the paste and `count_after` how many times it holds
  // afterwards. `notice` and `error` exclude each other: a paste that adds at least one time is a
  // success.
  struct Case {
    Language lang;
    std::vector<TimeEntry> sunday;
    const char* pasted;
    Json notice;  // null: none
    std::optional<std::string> error;
    size_t count_after;
  };
  const auto ar = Language::ar, he = Language::he;
  // In the third case five times are pasted onto a day that has two of them: three are added, two
  // are named as already there, and the day ends with 2 + 3 = 5. Blanks, commas and line breaks
  // all separate times, and "8:00" is recognised as the stored 08:00.
  const Case cases[] = {
      {he, {}, "08:00", "נוסף צלצול אחד", {}, 1},
      {he, {}, "08:00 09:00", "נוספו שני צלצולים", {}, 2},
      {he,
       entries({"08:00", "08:45"}),
       "08:00 08:45 09:00 10:00 11:00",
       "נוספו 3 צלצולים; 08:00 ו-08:45 כבר היו",
       {},
       5},
      {he,
       entries({"08:00", "08:45", "09:30"}),
       "8:00, 08:45\n09:30 12:00",
       "נוסף צלצול אחד; 08:00, 08:45 ו-09:30 כבר היו",
       {},
       4},
      {he, entries({"08:00"}), "08:00 09:00", "נוסף צלצול אחד; 08:00 כבר היה", {}, 2},
      // A time pasted twice is simply added once, and was not there before.
      {he, {}, "08:00 08:00", "נוסף צלצול אחד", {}, 1},
      {he, entries({"08:00"}), "08:00", nullptr, "08:00 כבר בלוח של יום ראשון", 1},
      {he, entries({"08:00", "09:00"}), "09:00 08:00", nullptr,
       "כל השעות כבר בלוח של יום ראשון: 09:00 ו-08:00", 2},
      {ar,
       entries({"08:00", "08:45"}),
       "08:00 08:45 09:00 10:00 11:00",
       "أُضيفت 3 أجراس؛ 08:00 و 08:45 كانا موجودين",
       {},
       5},
      {ar, entries({"08:00"}), "08:00 09:00", "أُضيف جرس واحد؛ 08:00 كان موجودًا", {}, 2},
      {ar, entries({"08:00", "09:00"}), "08:00 09:00", nullptr,
       "كل الأوقات موجودة في جدول يوم الأحد: 08:00 و 09:00", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pasted);
    std::filesystem::remove_all(data_dir());
    make();
    config->update([&](Settings& st) {
      st.language = c.lang;
      st.day(0).times = c.sunday;
    });
    Json reply = act({{"op", "add_times"}, {"day", "sunday"}, {"times", c.pasted}});
    EXPECT_EQ(reply["ok"], !c.error.has_value());
    EXPECT_EQ(reply["error"], c.error ? Json(*c.error) : Json(nullptr));
    EXPECT_EQ(reply["notice"], c.notice);
    EXPECT_EQ(config->settings().day(0).times.size(), c.count_after);
  }
  // Eleven in Arabic takes the singular after the number, a hundred too.
  make();
  config->update([](Settings& st) { st.language = Language::ar; });
  std::string eleven;
  // Writes 00:30 to 10:30, eleven different times, with a zero before the hours below ten.
  for (int h = 0; h < 11; ++h) eleven += (h < 10 ? "0" : "") + std::to_string(h) + ":30 ";
  EXPECT_EQ(act({{"op", "add_times"}, {"day", "monday"}, {"times", eleven}})["notice"],
            "أُضيف 11 جرسًا");
}

// A pasted timetable's labels come with its new bells in the same step: undo takes the labelled
// bells away too, and a bell that was there keeps the label it had.
TEST_F(ActionsTest, APastedTimetableLabelsItsNewBellsInOneStep) {
  make();
  config->update([](Settings& st) {
    st.day(0).times = entries({"08:00"});
    st.day(0).times[0].label = "בוקר";
  });
  Json reply = act({{"op", "add_times"},
                    {"day", "sunday"},
                    {"times", "08:00 8:45 09:30"},
                    {"labels", {{"08:00", "שיעור 1"}, {"8:45", " סוף שיעור 1 "}, {"23:00", "x"}}}});
  EXPECT_EQ(reply["ok"], true);
  const auto labels = [&] {
    std::vector<std::pair<std::string, std::string>> out;
    const Settings now = config->settings();
    for (const TimeEntry& e : now.day(0).times) out.emplace_back(time_text(e.time), e.label);
    return out;
  };
  using Labels = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(labels(), (Labels{{"08:00", "בוקר"}, {"08:45", "סוף שיעור 1"}, {"09:30", ""}}));
  act(Json::object({{"op", "undo"}}));
  EXPECT_EQ(labels(), (Labels{{"08:00", "בוקר"}}));

  // One label too long refuses the paste as a label of its own would be; nothing is added.
  reply = act({{"op", "add_times"},
               {"day", "sunday"},
               {"times", "10:00 11:00"},
               {"labels", {{"11:00", std::string(41, 'a')}}}});
  EXPECT_EQ(reply["ok"], false);
  EXPECT_EQ(reply["error"], Json(say(Language::he, "actions.label_too_long")));
  EXPECT_EQ(labels(), (Labels{{"08:00", "בוקר"}}));
  // Labels that are no texts leave their times to be added unlabelled.
  for (const Json& odd : {Json({{"10:00", 5}}), Json({{"10:00", nullptr}, {"12:00", "x"}})}) {
    std::filesystem::remove_all(data_dir());
    make();
    reply =
        act({{"op", "add_times"}, {"day", "monday"}, {"times", "10:00 11:00"}, {"labels", odd}});
    EXPECT_EQ(reply["ok"], true) << odd.dump();
    EXPECT_EQ(config->settings().day(1).times, entries({"10:00", "11:00"})) << odd.dump();
  }
}

// Words of the replies in either language: the copy names its source, counts agree, dates the
// calendar lacks are named, and the same request is refused in the language of the settings.
TEST_F(ActionsTest, RepliesSpeakTheLanguageOfTheSettings) {
  struct Case {
    Language lang;
    Json request;
    Json error;
    Json notice;
  };
  const auto ar = Language::ar, he = Language::he;
  const Case cases[] = {
      {he,
       {{"op", "copy_day"},
        {"source", "sunday"},
        {"dest", {"monday", "tuesday", "wednesday", "friday"}}},
       nullptr,
       "השעות של יום א׳ הועתקו לימים ב׳–ד׳, ו׳"},
      {ar,
       {{"op", "copy_day"}, {"source", "sunday"}, {"dest", {"monday", "tuesday", "wednesday"}}},
       nullptr,
       "نُسخت أوقات يوم الأحد إلى أيام الاثنين–الأربعاء"},
      {he, {{"op", "add_holiday"}, {"date", "2025-02-31"}}, "אין 31 בפברואר", nullptr},
      {he, {{"op", "add_holiday"}, {"date", "2025-04-31"}}, "אין 31 באפריל", nullptr},
      {he, {{"op", "add_holiday"}, {"date", "2025-13-01"}}, "יש לבחור תאריך תקין", nullptr},
      {ar, {{"op", "add_holiday"}, {"date", "2025-02-29"}}, "لا يوجد يوم 29 في شهر شباط", nullptr},
      {ar,
       {{"op", "set_special_day"}, {"date", "2025-02-30"}, {"profile", "x"}},
       "لا يوجد يوم 30 في شهر شباط",
       nullptr},
      {he,
       {{"op", "add_time"}, {"day", "monday"}, {"time", "25:00"}},
       "אין שעה 25:00: שעה היא בין 00:00 ל-23:59",
       nullptr},
      {ar,
       {{"op", "add_time"}, {"day", "monday"}, {"time", "25:00"}},
       "لا توجد ساعة 25:00: الساعة بين 00:00 و 23:59",
       nullptr},
      {ar,
       {{"op", "add_time"}, {"day", "monday"}, {"time", "07:05"}},
       "07:05 موجود في جدول يوم الاثنين",
       nullptr},
      {ar, {{"op", "toggle_day"}, {"day", "funday"}, {"enabled", true}}, "يوم غير صالح", nullptr},
      {ar, {{"op", "no_such_op"}}, "عملية غير معروفة", nullptr},
      {ar, {{"op", "undo"}}, "لا يوجد ما يمكن التراجع عنه", nullptr},
      {ar, {{"op", "set_volume"}, {"value", 250}}, nullptr, "تم تحديد مستوى الصوت بـ 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.dump());
    std::filesystem::remove_all(data_dir());
    make();
    config->update([&](Settings& st) {
      st.language = c.lang;
      st.day(0).times = entries({"08:00"});
      st.day(1).times = entries({"07:05"});
    });
    Json reply = act(c.request);
    EXPECT_EQ(reply["error"], c.error);
    EXPECT_EQ(reply["notice"], c.notice);
  }
  // A day the store would take as a text of the right form is not kept.
  EXPECT_TRUE(config->settings().extra_off_days.empty());
}

// A value outside the limits is stored at the nearest one and the notice says so: 1 becomes 5 and
// 300 becomes 120. In Arabic 5 takes the plural of "second" and 120 the singular, so the word has
// to follow the number.
TEST_F(ActionsTest, DurationLimitsAgreeWithTheirCount) {
  const std::tuple<Language, int, const char*> cases[] = {
      {Language::he, 1, "המשך הוגבל ל-5 שניות"},
      {Language::he, 300, "המשך הוגבל ל-120 שניות"},
      {Language::ar, 1, "تم تحديد مدة الرنين بـ 5 ثوانٍ"},
      {Language::ar, 300, "تم تحديد مدة الرنين بـ 120 ثانية"},
  };
  make();
  for (const auto& [lang, asked, told] : cases) {
    config->update([lang = lang](Settings& s) { s.language = lang; });
    EXPECT_EQ(act({{"op", "set_duration"}, {"value", asked}})["notice"], told) << asked;
  }
}

// The tray reads its words through its state, so a change of language shows in the next menu;
// the controller's hook (which has the tooltip brought up to date) runs only for a real change.
TEST_F(ActionsTest, TheTrayFollowsTheLanguageAtOnce) {
  // Counts the language hook; the expected totals below run through the whole test, so a step
  // added between them shifts the later ones.
  int hooked = 0;
  links.on_language_changed = [&] { ++hooked; };
  install_default_bell();  // a bell is due only with a sound to ring
  make();
  // The five actions do nothing, as only words are tested. The state is fetched anew at each call
  // and reads `now`, the settings and the holidays at that moment, which is what lets the test
  // change them underneath.
  TrayIcon tray(
      TrayCallbacks{[] {}, [] {}, [] {}, [] {}, [] {},
                    [this] { return tray_state(config->settings(), *holidays, false, now); }});
  // Asks for the menu again on every call, so a menu that kept its words from an earlier language
  // would be caught.
  auto labels = [&] {
    std::vector<std::string> out;
    for (const auto& item : tray.menu_items()) out.push_back(item.label);
    return out;
  };
  config->update([](Settings& s) { s.day(1).times = entries({"08:00"}); });
  const std::vector<std::string> hebrew = {"פתח", "השהה צלצולים", "צלצל עכשיו", "", "יציאה"};
  EXPECT_EQ(labels(), hebrew);
  EXPECT_EQ(tray_tooltip(tray.callbacks.state()), "Merovin — הצלצול הבא: 08:00");

  EXPECT_EQ(act({{"op", "set_language"}, {"value", "ar"}})["ok"], true);
  EXPECT_EQ(hooked, 1);
  // The pause item is left to its own change; the rest is Arabic.
  const auto arabic = labels();
  EXPECT_EQ(arabic[0], "فتح");
  EXPECT_EQ(arabic[2], "قرع الجرس الآن");
  EXPECT_EQ(arabic[4], "خروج");
  EXPECT_EQ(tray_tooltip(tray.callbacks.state()), "Merovin — الجرس التالي: 08:00");
  // The only bell is on Monday and today is Monday, so the tooltip first gives just the hour. One
  // day later the next bell is almost a week off and the text has to name its day.
  now += std::chrono::days(1);
  EXPECT_EQ(tray_tooltip(tray.callbacks.state()), "Merovin — الجرس التالي: يوم الاثنين 08:00");
  EXPECT_EQ(quit_question(Language::ar),
            "لن تُقرع الأجراس حتى يُشغَّل البرنامج من جديد. هل تريدون الخروج؟");
  EXPECT_EQ(first_run_hint_title(Language::ar), "Merovin يواصل العمل في الخلفية");

  act({{"op", "set_language"}, {"value", "ar"}});  // no change, no hook
  EXPECT_EQ(hooked, 1);
  act({{"op", "set_language"}, {"value", "he"}});
  EXPECT_EQ(hooked, 2);
  EXPECT_EQ(labels(), hebrew);
  // A restore that brings Arabic brings its words.
  Json doc = Json(config->settings());
  doc["language"] = "ar";
  window->controller().import_settings(doc);
  EXPECT_EQ(hooked, 3);
  EXPECT_EQ(labels()[0], "فتح");
  // Its undo keeps the language, as it keeps this computer's other choices.
  EXPECT_EQ(act({{"op", "undo"}})["notice"], "تم التراجع عن التغيير");
  EXPECT_EQ(hooked, 3);
}

// A restore refuses what is no settings document, and offers its undo in words of the backup,
// never a file name.
TEST_F(ActionsTest, ARestoreTakesOnlyASettingsDocumentAndOffersItsUndo) {
  // Follows a restore through refusal, success, undo and the choice of language for its messages.
  make();
  config->update([](Settings& s) { s.day(0).times = entries({"08:00"}); });
  const Json kept = Json(config->settings());
  // Keys must match exactly, so "schedule_" and "Volume" do not make a document a backup, and
  // neither does an empty object or something that is no object.
  for (const Json& bad : {Json::parse(R"({"hello":1})"), Json::object(), Json::array(), Json(3),
                          Json(nullptr), Json::parse(R"({"schedule_":{}, "Volume": 1})")}) {
    SCOPED_TRACE(bad.dump());
    Json reply = window->controller().import_settings(bad);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"], "הקובץ אינו גיבוי של הגדרות התוכנה. לא שונה דבר.");
    EXPECT_EQ(Json(config->settings()), kept);
    // A refused restore must leave no undo step. The Sunday time set above leaves none either,
    // because it went straight through the store and not through an action.
    EXPECT_EQ(reply["state"]["undo"]["available"], false);
  }
  // One known key is enough to be taken as a backup. What the document lacks is not kept from
  // before: Sunday's 08:00 is gone after this restore and comes back only by undo.
  Json reply = window->controller().import_settings(Json::parse(R"({"volume":0.3})"));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["notice"], "ההגדרות שוחזרו מהגיבוי");
  EXPECT_EQ(reply["state"]["undo"],
            Json::parse(R"({"available":true,"what":"ההגדרות שוחזרו מהגיבוי"})"));
  EXPECT_TRUE(config->settings().day(0).times.empty());
  EXPECT_EQ(act({{"op", "undo"}})["ok"], true);
  EXPECT_EQ(config->settings().day(0).times.size(), 1u);
  // Told in the language the backup brings, refused in the one shown.
  config->update([](Settings& s) { s.language = Language::ar; });
  // The settings are Arabic at this point, so the refusal is Arabic; the restore that follows
  // brings Hebrew, and its notice must already use it.
  EXPECT_EQ(window->controller().import_settings(Json::parse(R"({"hello":1})"))["error"],
            "الملف ليس نسخة احتياطية لإعدادات البرنامج. لم يتغير شيء.");
  EXPECT_EQ(window->controller().import_settings(Json::parse(R"({"language":"he"})"))["notice"],
            "ההגדרות שוחזרו מהגיבוי");
}

// The sync is held until the test lets it go, so act() can return only if it does not wait for the
// worker. If it did wait, the test would hang here and not merely fail.
TEST_F(ActionsTest, SyncAnswersAtOnceWithTheInProgressText) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  make([&](MainWindowSeams& s) {
    s.sync = [&] {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return release; });
      return true;
    };
  });
  Json reply = act(Json::object({{"op", "sync"}}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["state"]["syncLabel"], "מעדכן לוח חופשות...");
  {
    // The flag is set under the mutex that the waiting worker uses; set without it, the change
    // could fall between the worker's test and its sleep, and the wake-up would be lost.
    std::lock_guard<std::mutex> g(m);
    release = true;
  }
  cv.notify_all();
  // The worker uses the mutex, the condition and the flag of this function, so it has to be
  // finished before they go. The test's sync fetches nothing, so the label then still says that no
  // update has been made.
  window->holiday_sync().wait_for_workers();
  EXPECT_EQ(window->controller().build_state()["syncLabel"], "עודכן לאחרונה ב-טרם עודכן");
}

// pick_file runs the dialog on the main thread; here the test's thread is the main thread and
// the action comes from a request thread, as in the program.
class PickFileTest : public ActionsTest {
 protected:
  // Sends pick_file from a second thread while this one runs the main loop, because the action
  // waits for a dialog that only the loop can show. Returns the reply, or throws here what the
  // action threw there.
  Json pick_on_request_thread() {
    Json reply;
    std::exception_ptr failure;
    std::thread request([&] {
      try {
        reply = act(Json::object({{"op", "pick_file"}}));
      } catch (...) {
        // An exception leaving a thread's function ends the whole process, so it is carried over
        // and thrown again after the join.
        failure = std::current_exception();
      }
      // Posted after success and failure alike: without it run() would not return and the test
      // would hang.
      window->post_after(std::chrono::milliseconds(0), [this] { window->quit_app(); });
    });
    // The loop must run before the join. Joined first, the request would wait for a dialog that
    // nobody shows.
    window->run();
    request.join();
    if (failure) std::rethrow_exception(failure);
    return reply;
  }
};

TEST_F(PickFileTest, ASoundTheDeviceCannotPlayIsToldWhenChosenOrRestored) {
  const auto damaged = root / "damaged.mp3";
  const auto good = root / "good.mp3";
  testing::write_bytes(damaged, "not a sound");
  testing::write_bytes(good, "ID3");
  // The refusal goes by file name, so the bytes written to the two files do not matter; what
  // counts is that damaged.mp3 cannot be opened and good.mp3 can.
  player_log->answer = refuses_to_open({"damaged.mp3"});
  make();

  picked = path_to_utf8(damaged);
  Json reply = pick_on_request_thread();
  // Choosing a sound that cannot be played is not an error: the choice is stored and the alert
  // tells that the built-in bell will ring in its place.
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(sound_alerts(reply["state"]),
            std::vector<Json>{Json::object({{"kind", "sound"}, {"text", DAMAGED_ALERT}})});

  // Backups restored: one naming a file that plays, then one naming the damaged file.
  Json backup = Json::parse(testing::read_bytes(config->path));
  backup["audio_file"] = path_to_utf8(good);
  reply = window->controller().import_settings(backup);
  EXPECT_TRUE(sound_alerts(reply["state"]).empty()) << "the damaged file is no longer chosen";
  backup["audio_file"] = path_to_utf8(damaged);
  reply = window->controller().import_settings(backup);
  EXPECT_EQ(sound_alerts(reply["state"]).size(), 1u);
}

TEST_F(PickFileTest, AChosenFileIsStored) {
  make();
  // A Windows path with a Hebrew file name: it must be stored unchanged, while the page gets just
  // the part after the last backslash.
  picked = "D:\\Sounds\\שיר.mp3";
  Json reply = pick_on_request_thread();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(config->settings().audio_file, "D:\\Sounds\\שיר.mp3");
  EXPECT_EQ(reply["state"]["audioName"], "שיר.mp3");
}

TEST_F(PickFileTest, ACancelledDialogChangesNothing) {
  make();
  config->update([](Settings& s) { s.audio_file = "/x/old.wav"; });
  // An empty answer is how the dialog reports a cancel. The count of calls below shows that the
  // dialog was really asked, so the old sound was kept and not just left untouched by a request
  // that did nothing.
  picked = "";
  Json reply = pick_on_request_thread();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(pick_calls, 1);
  EXPECT_EQ(config->settings().audio_file, "/x/old.wav");
}

// The dialog fails on the main thread, but the exception must come out of act() on the thread that
// asked; the helper then brings it back here. The sound stays unset.
TEST_F(PickFileTest, ADialogFailureReachesTheCaller) {
  make();
  pick_failure = "dialog broke";
  EXPECT_THROW(pick_on_request_thread(), std::runtime_error);
  EXPECT_EQ(config->settings().audio_file, "");
}

TEST_F(PickFileTest, AnAnswerAfterTheWaitRanOutIsDropped) {
  // With no time to wait, the action gives up before the dialog has run, which stands in the main
  // loop's queue until run() is called.
  make([](MainWindowSeams& s) { s.pick_timeout = std::chrono::milliseconds(0); });
  picked = "/late/choice.mp3";
  // The main loop is not running, so the wait runs out at once.
  Json reply = act(Json::object({{"op", "pick_file"}}));
  EXPECT_EQ(reply["ok"], true);
  // Still 0: the reply came without the dialog having been shown, and it counts as ok because
  // nothing went wrong from the caller's view.
  EXPECT_EQ(pick_calls, 0);
  // Now the dialog runs and answers, too late.
  window->post_after(std::chrono::milliseconds(0), [this] { window->quit_app(); });
  window->run();
  // The dialog did run and give its answer, yet the setting stays empty: an answer nobody waits
  // for any longer must not change the sound behind the user's back.
  EXPECT_EQ(pick_calls, 1);
  EXPECT_EQ(config->settings().audio_file, "");
}

}  // namespace
}  // namespace veltano
