// Fuzzes whole settings documents, every member (profiles, special days, labels, the bells' own
// sounds, the lists, the switches, unknown members) through the normaliser, the file form, the
// loader and a restore: the record is sound, normalising it again changes nothing, the saved file
// reads back to the same record, and a restore and its undo keep to the same rules.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "app/base/fileio.h"
#include "app/base/json.h"
#include "app/base/unicode.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"
#include "fuzz_support.h"

using namespace veltano;
using namespace veltano::fuzz;

namespace {

void check_times(const std::vector<TimeEntry>& times) {
  for (size_t i = 0; i < times.size(); ++i) {
    if (i > 0) FUZZ_CHECK(times[i - 1].time < times[i].time, "times sorted and unique");
    FUZZ_CHECK(clean_name(times[i].label) == times[i].label, "a label is clean");
  }
}

// The rules of the members check_record does not look into.
void check_newer_members(const Settings& s) {
  std::set<std::string> ids, names;
  for (const Profile& p : s.profiles) {
    FUZZ_CHECK(!p.id.empty() && ids.insert(p.id).second, "profile ids are unique, not empty");
    FUZZ_CHECK(!p.name.empty() && names.insert(p.name).second, "profile names are unique");
    FUZZ_CHECK(clean_name(p.name) == p.name, "a profile name is clean");
    FUZZ_CHECK(char_count(p.name) <= MAX_NAME_CHARS && is_valid_utf8(p.name),
               "a profile name is whole UTF-8 within the length limit");
    check_times(p.times);
  }
  for (const DaySchedule& d : s.week) check_times(d.times);
  std::set<std::string> off(s.extra_off_days.begin(), s.extra_off_days.end());
  for (const auto& [date, id] : s.date_overrides) {
    FUZZ_CHECK(is_date_text(date), "a special day is a date");
    FUZZ_CHECK(ids.count(id) == 1, "a special day names a profile that exists");
    FUZZ_CHECK(off.count(date) == 0, "a date is a day off or a special day, not both");
  }
  for (const auto& [date, name] : s.extra_off_day_names) {
    FUZZ_CHECK(off.count(date) == 1, "a day off's name belongs to a listed day off");
    FUZZ_CHECK(!name.empty() && clean_name(name) == name, "a day off's name is clean");
  }
}

// The normal record of `doc`, checked, and its normal form a fixed point.
Json normalised(const Json& doc) {
  const Settings s = doc.get<Settings>();
  const Json record = Json(s);
  check_record(record);
  check_newer_members(s);
  FUZZ_CHECK(Json(record.get<Settings>()) == record, "normalising a normal record changes it");
  FUZZ_CHECK(parse_json(dump_json_file(record, "\n")) == record,
             "the file form does not read back to the record");
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = as_text(data, size);
  // The same reader as the loader and the restore route, limits included.
  std::string_view body = bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  const Json doc = is_valid_utf8(body) ? parse_json(body) : Json(Json::value_t::discarded);
  const bool usable = !doc.is_discarded() && doc.is_object();
  const Json record = usable ? normalised(doc) : Json(Settings{});

  const auto file = fresh_file("document", "config.json");

  // Loading the document from disk gives its normal record (or the defaults).
  write_file(file, bytes);
  SettingsStore store(file);
  FUZZ_CHECK(Json(store.settings()) == record, "the loaded record is not the normal document");

  // A restore of the same document over a record that differs, then its undo.
  store.update([](Settings& s) {
    s.eula_accepted = true;
    s.profiles.push_back({"p1", "לוח קודם", {{{8, 0}, true, "שיעור 1", "bell.wav"}}});
    s.date_overrides["2030-01-01"] = "p1";
  });
  const Json before = Json(store.settings());
  const Json restored_doc = usable ? doc : Json(nullptr);
  store.import_settings(restored_doc, "שחזור");
  Json expected = Json(restored_doc.get<Settings>());
  expected["eula_accepted"] = true;  // the agreement's acceptance stays on this computer
  const Json imported = Json(store.settings());
  FUZZ_CHECK(imported == expected, "a restore does not give the normal document");
  check_record(imported);
  check_newer_members(store.settings());
  FUZZ_CHECK(parse_json(read_file(file, SETTINGS_FILE_MAX_BYTES)) == imported,
             "the restored file is not the record");
  SettingsStore again(file);
  FUZZ_CHECK(Json(again.settings()) == imported, "a restored file does not load back unchanged");

  // A restore that locks the timetable cannot be undone until someone unlocks it.
  if (store.settings().schedule_locked) {
    FUZZ_CHECK(store.undo() == EditResult::locked, "undo ran while the timetable is locked");
    store.update([](Settings& s) { s.schedule_locked = false; });
  }
  FUZZ_CHECK(store.undo() == EditResult::done, "a restore is one undo step");
  Json undone = Json(store.settings());
  // Undo keeps this computer's switches and the lock as they are now.
  for (const char* local :
       {"paused", "autostart", "eula_accepted", "tray_hint_shown", "keep_awake", "schedule_locked"})
    undone[local] = before[local];
  FUZZ_CHECK(undone == before, "undoing a restore does not give the record before it");
  return 0;
}
