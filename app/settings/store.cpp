// The settings store: config.json read once, kept typed in memory, rewritten after each edit.
#include "app/settings/store.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

using Guard = std::lock_guard<std::mutex>;

std::vector<TimeEntry>::iterator find_time(std::vector<TimeEntry>& times, std::string_view text) {
  return std::find_if(times.begin(), times.end(),
                      [&](const TimeEntry& e) { return time_text(e.time) == text; });
}

// A new time in its place among `times`, or why not.
EditResult insert_time(std::vector<TimeEntry>& times, std::string_view text, bool enabled) {
  auto time = parse_time(text);
  if (!time) return is_time_text(trim_ascii(text)) ? EditResult::out_of_range : EditResult::invalid;
  auto at = std::lower_bound(times.begin(), times.end(), *time,
                             [](const TimeEntry& e, TimeOfDay t) { return e.time < t; });
  if (at != times.end() && at->time == *time) return EditResult::duplicate;
  times.insert(at, TimeEntry{*time, enabled, {}, {}});
  return EditResult::done;
}

}  // namespace

SettingsStore::SettingsStore(std::optional<std::filesystem::path> file)
    : path(file ? std::move(*file) : config_path()) {
  load();
}

std::filesystem::path SettingsStore::broken_path() const {
  std::filesystem::path p = path;
  p += ".broken";
  return p;
}

Settings SettingsStore::settings() const {
  Guard g(lock_);
  return settings_;
}

void SettingsStore::load() {
  Guard g(lock_);
  std::error_code ec;
  // A status we cannot read still means something may be there: treat it as present, so the
  // keep-aside below fails loudly instead of the defaults overwriting it.
  bool present = std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;

  if (present) {
    std::optional<std::string> text;
    try {
      text = read_file(path);
    } catch (const std::exception&) {
      // Unreadable: handled below like any other unusable file.
    }
    if (text) {
      std::string_view body = *text;
      // Many editors on Windows save UTF-8 with a byte-order mark; the content is still fine.
      if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
      if (is_valid_utf8(body)) {
        Json doc = parse_json(body);
        if (!doc.is_discarded() && doc.is_object()) {
          settings_ = doc.get<Settings>();
          return;
        }
      }
    }
    // Keep what the user had (a timetable with one stray comma is still worth a lot) before
    // the defaults take its place. If it cannot be kept aside, the failure goes to the caller.
    std::filesystem::rename(path, broken_path());
  }
  settings_ = Settings{};
  save_unlocked();
}

void SettingsStore::save() {
  Guard g(lock_);
  save_unlocked();
}

void SettingsStore::save_unlocked() {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  try {
    write_json_file(path, Json(settings_));
  } catch (...) {
    // Leave no stale temporary file behind; a folder of that name is not ours to remove.
    std::filesystem::path tmp = path;
    tmp.replace_extension(".tmp");
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(tmp, ec)))
      std::filesystem::remove(tmp, ec);
    throw;
  }
}

void SettingsStore::update(const std::function<void(Settings&)>& change) {
  Guard g(lock_);
  change(settings_);
  // A change may have put a value out of range; the file only ever holds normalised records.
  settings_ = Json(settings_).get<Settings>();
  save_unlocked();
}

void SettingsStore::set_day_enabled(int day, bool enabled) {
  Guard g(lock_);
  settings_.day(day).enabled = enabled;
  save_unlocked();
}

std::vector<TimeEntry>* SettingsStore::times_of(const TimetableRef& where) {
  if (const int* day = std::get_if<int>(&where)) return &settings_.day(*day).times;
  Profile* p = settings_.profile(std::get<std::string>(where));
  return p ? &p->times : nullptr;
}

EditResult SettingsStore::check_name(const std::string& name, std::string_view own_id) const {
  if (name.empty() || char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  for (const Profile& p : settings_.profiles)
    if (p.name == name && p.id != own_id) return EditResult::name_taken;
  return EditResult::done;
}

EditResult SettingsStore::add_time(const TimetableRef& where, std::string_view text, bool enabled) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  auto* list = times_of(where);
  if (!list) return EditResult::no_profile;
  EditResult result = insert_time(*list, text, enabled);
  if (result == EditResult::done) save_unlocked();
  return result;
}

EditResult SettingsStore::remove_time(const TimetableRef& where, std::string_view text,
                                      std::string_view what) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  auto* times = times_of(where);
  if (!times) return EditResult::no_profile;
  if (auto it = find_time(*times, text); it != times->end()) {
    push_undo(what);
    times->erase(it);
  }
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::set_time_enabled(const TimetableRef& where, std::string_view text,
                                           bool enabled) {
  Guard g(lock_);
  auto* times = times_of(where);
  if (!times) return EditResult::no_profile;
  if (auto it = find_time(*times, text); it != times->end()) it->enabled = enabled;
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::copy_day(const TimetableRef& source, const TimetableRef& dest,
                                   std::string_view what) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  auto* from = times_of(source);
  auto* to = times_of(dest);
  if (!from || !to) return EditResult::no_profile;
  if (from == to) return EditResult::done;
  push_undo(what);
  *to = *from;
  const int* a = std::get_if<int>(&source);
  const int* b = std::get_if<int>(&dest);
  if (a && b) settings_.day(*b).enabled = settings_.day(*a).enabled;
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::copy_to(const TimetableRef& source,
                                  const std::vector<TimetableRef>& dests, std::string_view what) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  if (!times_of(source)) return EditResult::no_profile;
  for (const auto& dest : dests)
    if (!times_of(dest)) return EditResult::no_profile;
  push_undo(what);
  const std::vector<TimeEntry> times = *times_of(source);
  const int* from_day = std::get_if<int>(&source);
  for (const auto& dest : dests) {
    *times_of(dest) = times;
    if (const int* day = std::get_if<int>(&dest); day && from_day)
      settings_.day(*day).enabled = settings_.day(*from_day).enabled;
  }
  save_unlocked();
  return EditResult::done;
}

SettingsStore::AddTimesResult SettingsStore::add_times(const TimetableRef& where,
                                                       const std::vector<std::string>& texts,
                                                       std::string_view what) {
  Guard g(lock_);
  AddTimesResult out;
  if (settings_.schedule_locked) return {EditResult::locked, {}, 0};
  if (!times_of(where)) return {EditResult::no_profile, {}, 0};
  const Settings before = settings_;
  for (const std::string& text : texts) {
    EditResult r = insert_time(*times_of(where), text, true);
    if (r == EditResult::done) {
      ++out.added;
    } else if (out.result == EditResult::done) {
      out.result = r;
      out.refused = trimmed(text);
    }
  }
  if (out.added > 0) {
    push_undo(what, before);
    save_unlocked();
  }
  return out;
}

EditResult SettingsStore::copy_day_to_all(int source, std::string_view what) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  push_undo(what);
  for (int day = 0; day < 7; ++day)
    if (day != source) settings_.day(day).times = settings_.day(source).times;
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::add_extra_off_day(std::string_view text, std::string_view name_text,
                                            std::string_view today) {
  Guard g(lock_);
  std::string date = trimmed(text);
  if (!is_date_text(date)) return EditResult::invalid;
  auto& days = settings_.extra_off_days;
  if (std::find(days.begin(), days.end(), date) != days.end()) return EditResult::duplicate;
  if (!today.empty() && date < today) return EditResult::past_date;
  std::string name = trimmed(name_text);
  if (char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  if (!name.empty()) settings_.extra_off_day_names[date] = name;
  settings_.date_overrides.erase(date);
  days.push_back(std::move(date));
  std::stable_sort(days.begin(), days.end());
  save_unlocked();
  return EditResult::done;
}

void SettingsStore::remove_extra_off_day(std::string_view text) {
  Guard g(lock_);
  std::erase(settings_.extra_off_days, std::string(text));
  settings_.extra_off_day_names.erase(std::string(text));
  save_unlocked();
}

void SettingsStore::set_holiday_ignored(std::string_view key_text, bool ignored) {
  Guard g(lock_);
  std::string key = trimmed(key_text);
  if (key.empty()) return;
  auto& keys = settings_.ignored_holidays;
  bool present = std::find(keys.begin(), keys.end(), key) != keys.end();
  if (ignored && !present) keys.push_back(key);
  if (!ignored) std::erase(keys, key);
  save_unlocked();
}

void SettingsStore::push_undo(std::string_view what) { push_undo(what, settings_); }

void SettingsStore::push_undo(std::string_view what, Settings before) {
  undo_.push_back({std::move(before), std::string(what)});
  if (undo_.size() > UNDO_DEPTH) undo_.pop_front();
}

void SettingsStore::import_settings(const Json& document, std::string_view what) {
  Guard g(lock_);
  Settings imported = document.get<Settings>();
  imported.eula_accepted = settings_.eula_accepted;
  std::filesystem::path kept = path;
  kept += ".before-import";
  std::error_code ec;
  if (std::filesystem::exists(path, ec))
    std::filesystem::copy_file(path, kept, std::filesystem::copy_options::overwrite_existing);
  push_undo(what);
  settings_ = std::move(imported);
  save_unlocked();
}

EditResult SettingsStore::undo() {
  Guard g(lock_);
  if (undo_.empty()) return EditResult::nothing_to_undo;
  Settings restored = std::move(undo_.back().before);
  undo_.pop_back();
  // What belongs to this computer and this moment is not part of what an edit replaced.
  restored.paused = settings_.paused;
  restored.autostart = settings_.autostart;
  restored.eula_accepted = settings_.eula_accepted;
  restored.tray_hint_shown = settings_.tray_hint_shown;
  restored.keep_awake = settings_.keep_awake;
  settings_ = std::move(restored);
  save_unlocked();
  return EditResult::done;
}

std::string SettingsStore::undo_what() const {
  Guard g(lock_);
  return undo_.empty() ? std::string() : undo_.back().what;
}

}  // namespace veltano

namespace veltano {

EditResult SettingsStore::set_label(const TimetableRef& where, std::string_view text,
                                    std::string_view label_text) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  std::string label = trimmed(label_text);
  if (char_count(label) > MAX_NAME_CHARS) return EditResult::bad_name;
  auto* times = times_of(where);
  if (!times) return EditResult::no_profile;
  auto it = find_time(*times, text);
  if (it == times->end()) return EditResult::no_time;
  it->label = std::move(label);
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::set_bell_sound(const TimetableRef& where, std::string_view text,
                                         std::string_view path) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  auto* times = times_of(where);
  if (!times) return EditResult::no_profile;
  auto it = find_time(*times, text);
  if (it == times->end()) return EditResult::no_time;
  it->sound = std::string(path);
  save_unlocked();
  return EditResult::done;
}

std::pair<EditResult, std::string> SettingsStore::add_profile(std::string_view name_text) {
  Guard g(lock_);
  if (settings_.schedule_locked) return {EditResult::locked, {}};
  std::string name = trimmed(name_text);
  if (EditResult r = check_name(name, {}); r != EditResult::done) return {r, {}};
  Profile p{new_profile_id(settings_.profiles), std::move(name), {}};
  std::string id = p.id;
  settings_.profiles.push_back(std::move(p));
  save_unlocked();
  return {EditResult::done, id};
}

EditResult SettingsStore::rename_profile(std::string_view id, std::string_view name_text) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  Profile* p = settings_.profile(id);
  if (!p) return EditResult::no_profile;
  std::string name = trimmed(name_text);
  if (EditResult r = check_name(name, id); r != EditResult::done) return r;
  p->name = std::move(name);
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::remove_profile(std::string_view id, std::string_view what) {
  Guard g(lock_);
  if (settings_.schedule_locked) return EditResult::locked;
  if (!settings_.profile(id)) return EditResult::no_profile;
  push_undo(what);
  std::erase_if(settings_.profiles, [&](const Profile& p) { return p.id == id; });
  std::erase_if(settings_.date_overrides, [&](const auto& entry) { return entry.second == id; });
  save_unlocked();
  return EditResult::done;
}

EditResult SettingsStore::set_special_day(std::string_view date_text, std::string_view profile_id,
                                          std::string_view today) {
  Guard g(lock_);
  std::string date = trimmed(date_text);
  if (!is_calendar_date(date)) return EditResult::invalid;
  std::string id = trimmed(profile_id);
  if (id.empty()) {
    settings_.date_overrides.erase(date);
  } else {
    if (date < today) return EditResult::past_date;
    if (!settings_.profile(id)) return EditResult::no_profile;
    settings_.date_overrides[date] = id;
    std::erase(settings_.extra_off_days, date);
    settings_.extra_off_day_names.erase(date);
  }
  save_unlocked();
  return EditResult::done;
}

}  // namespace veltano
