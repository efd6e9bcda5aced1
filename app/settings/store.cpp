// The settings store: config.json read once, kept typed in memory, rewritten after each edit.
#include "app/settings/store.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "app/base/log.h"
#include "app/base/paths.h"
#include "app/base/text.h"
#include "app/settings/config_file.h"
#include "app/settings/store_draft.h"
#include "app/settings/undo.h"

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

std::vector<TimeEntry>* times_of(Settings& s, const TimetableRef& where) {
  if (const int* day = std::get_if<int>(&where)) return &s.day(*day).times;
  Profile* p = s.profile(std::get<std::string>(where));
  return p ? &p->times : nullptr;
}

// The profile's name rules; bad_name or name_taken (against every other profile) or done.
EditResult check_name(const Settings& s, const std::string& name, std::string_view own_id) {
  if (name.empty() || char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  for (const Profile& p : s.profiles)
    if (p.name == name && p.id != own_id) return EditResult::name_taken;
  return EditResult::done;
}

}  // namespace

SettingsStore::SettingsStore(std::optional<std::filesystem::path> file, SettingsStoreSeams seams)
    : path(file ? std::move(*file) : config_path()), seams_(std::move(seams)) {
  if (!seams_.clock) seams_.clock = [] { return local_now(); };
  if (!seams_.sleep)
    seams_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!seams_.read)
    seams_.read = [](const std::filesystem::path& p) {
      return read_file(p, SETTINGS_FILE_MAX_BYTES);
    };
  current_ = std::make_shared<const Settings>();
  load();
}

std::filesystem::path SettingsStore::broken_path() const {
  Guard g(state_lock_);
  return broken_path_;
}

std::optional<LoadProblem> SettingsStore::load_problem() const {
  Guard g(state_lock_);
  return load_problem_;
}

std::optional<LeftOut> SettingsStore::left_out() const {
  Guard g(state_lock_);
  return left_out_;
}

std::optional<std::string> SettingsStore::save_failure() const {
  Guard g(state_lock_);
  return save_failure_;
}

std::shared_ptr<const Settings> SettingsStore::snapshot() const {
  Guard g(state_lock_);
  return current_;
}

Settings SettingsStore::settings() const { return *snapshot(); }

std::string SettingsStore::undo_what() const {
  Guard g(state_lock_);
  return undo_what_;
}

void SettingsStore::commit(Settings next, UndoChange change, std::optional<UndoStep> step) {
  // Every edit, undo and restore included, comes through here: the one place that keeps what
  // another computer decides as it decided it.
  if (const auto base = snapshot(); !taking_followed_ && !base->follow_settings_from.empty())
    copy_followed(*base, next);
  write_record(next);
  if (change == UndoChange::push) {
    undo_.push_back(std::move(*step));
    if (undo_.size() > UNDO_DEPTH) undo_.pop_front();
  } else if (change == UndoChange::pop && !undo_.empty()) {
    undo_.pop_back();
  } else if (change == UndoChange::clear) {
    undo_.clear();
  }
  auto record = std::make_shared<const Settings>(std::move(next));
  std::string what = undo_.empty() ? std::string() : undo_.back().what;
  std::shared_ptr<const Settings> old;
  {
    Guard g(state_lock_);
    old = std::exchange(current_, std::move(record));
    undo_what_ = std::move(what);
    save_failure_.reset();
    // The file now holds the record as it is: what loading left out is no longer in it.
    left_out_.reset();
    generation_.fetch_add(1, std::memory_order_release);
  }
  // `old` goes here, outside the lock, unless a reader still holds it.
}

void SettingsStore::save() {
  Draft d(*this);
  d.commit();
}

void SettingsStore::update(const std::function<void(Settings&)>& change) {
  Draft d(*this);
  change(d.next);
  // A change may have put a value out of range; the file only ever holds normalised records.
  d.next = Json(d.next).get<Settings>();
  d.commit();
}

bool SettingsStore::own_update(const std::function<void(Settings&)>& change) {
  if (left_out()) return false;
  update(change);
  return true;
}

void SettingsStore::set_day_enabled(int day, bool enabled) {
  Draft d(*this);
  d.next.day(day).enabled = enabled;
  d.commit();
}

EditResult SettingsStore::add_time(const TimetableRef& where, std::string_view text, bool enabled) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  auto* list = times_of(d.next, where);
  if (!list) return EditResult::no_profile;
  EditResult result = insert_time(*list, text, enabled);
  if (result == EditResult::done) d.commit();
  return result;
}

EditResult SettingsStore::remove_time(const TimetableRef& where, std::string_view text,
                                      std::string_view what) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  auto* times = times_of(d.next, where);
  if (!times) return EditResult::no_profile;
  if (auto it = find_time(*times, text); it != times->end()) {
    times->erase(it);
    d.commit_undoable(what);
  } else {
    d.commit();
  }
  return EditResult::done;
}

EditResult SettingsStore::set_time_enabled(const TimetableRef& where, std::string_view text,
                                           bool enabled) {
  Draft d(*this);
  auto* times = times_of(d.next, where);
  if (!times) return EditResult::no_profile;
  if (auto it = find_time(*times, text); it != times->end()) it->enabled = enabled;
  d.commit();
  return EditResult::done;
}

EditResult SettingsStore::copy_day(const TimetableRef& source, const TimetableRef& dest,
                                   std::string_view what) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  auto* from = times_of(d.next, source);
  auto* to = times_of(d.next, dest);
  if (!from || !to) return EditResult::no_profile;
  if (from == to) return EditResult::done;
  *to = *from;
  const int* a = std::get_if<int>(&source);
  const int* b = std::get_if<int>(&dest);
  if (a && b) d.next.day(*b).enabled = d.next.day(*a).enabled;
  d.commit_undoable(what);
  return EditResult::done;
}

EditResult SettingsStore::copy_to(const TimetableRef& source,
                                  const std::vector<TimetableRef>& dests, std::string_view what) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  if (!times_of(d.next, source)) return EditResult::no_profile;
  for (const auto& dest : dests)
    if (!times_of(d.next, dest)) return EditResult::no_profile;
  const std::vector<TimeEntry> times = *times_of(d.next, source);
  const int* from_day = std::get_if<int>(&source);
  for (const auto& dest : dests) {
    *times_of(d.next, dest) = times;
    if (const int* day = std::get_if<int>(&dest); day && from_day)
      d.next.day(*day).enabled = d.next.day(*from_day).enabled;
  }
  d.commit_undoable(what);
  return EditResult::done;
}

SettingsStore::AddTimesResult SettingsStore::add_times(
    const TimetableRef& where, const std::vector<std::string>& texts, std::string_view what,
    const std::map<TimeOfDay, std::string>& labels) {
  Draft d(*this);
  AddTimesResult out;
  if (d.next.schedule_locked) return {EditResult::locked, {}, 0, {}};
  auto* times = times_of(d.next, where);
  if (!times) return {EditResult::no_profile, {}, 0, {}};
  for (const auto& [time, label] : labels)
    if (char_count(trimmed(label)) > MAX_NAME_CHARS)
      return {EditResult::bad_name, time_text(time), 0, {}};
  const std::vector<TimeEntry> before = *times;
  for (const std::string& text : texts) {
    EditResult r = insert_time(*times, text, true);
    if (r == EditResult::done) {
      ++out.added;
      // In the same step as the bell itself, so undoing the paste takes the labelled bells too.
      const TimeOfDay t = *parse_time(text);
      if (auto label = labels.find(t); label != labels.end())
        find_time(*times, time_text(t))->label = trimmed(label->second);
    } else if (r == EditResult::duplicate) {
      // A time that was there is no fault of a pasted list, only told; one pasted twice is
      // simply added once.
      const TimeOfDay t = *parse_time(text);
      const bool was_there = std::any_of(before.begin(), before.end(),
                                         [&](const TimeEntry& e) { return e.time == t; });
      if (was_there &&
          std::find(out.existed.begin(), out.existed.end(), time_text(t)) == out.existed.end())
        out.existed.push_back(time_text(t));
    } else if (out.result == EditResult::done) {
      out.result = r;
      out.refused = trimmed(text);
    }
  }
  if (out.added > 0) d.commit_undoable(what);
  return out;
}

EditResult SettingsStore::copy_day_to_all(int source, std::string_view what) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  for (int day = 0; day < 7; ++day)
    if (day != source) d.next.day(day).times = d.next.day(source).times;
  d.commit_undoable(what);
  return EditResult::done;
}

EditResult SettingsStore::set_paused(bool paused, std::string_view until) {
  if (paused && !until.empty() && !is_calendar_date(until)) return EditResult::invalid;
  Draft d(*this);
  d.next.paused = paused;
  d.next.paused_until = paused ? std::string(until) : std::string();
  d.commit();
  return EditResult::done;
}

bool SettingsStore::end_pause_if_over(std::string_view today) {
  // See end_pause_over_at_load: the bells ring by paused_on meanwhile.
  if (left_out()) return false;
  Draft d(*this);
  if (!pause_over(d.next, today)) return false;
  d.next.paused = false;
  d.next.paused_until.clear();
  d.commit();
  log_event("the pause until " + d.base().paused_until + " ended");
  return true;
}

void SettingsStore::import_settings(const Json& document, std::string_view what) {
  Draft d(*this);
  Settings imported = document.get<Settings>();
  imported.eula_accepted = d.base().eula_accepted;
  // Where this computer follows from and publishes to are its own, like the agreement: a
  // backup of the office's computer must not make this one publish over the office's file.
  imported.follow_settings_from = d.base().follow_settings_from;
  imported.publish_settings_to = d.base().publish_settings_to;
  // So are the office's identity and its count of publishes, and the office a follower trusts:
  // an old backup must not lower the count, nor another computer's make this one that office.
  imported.office_id = d.base().office_id;
  imported.publish_sequence = d.base().publish_sequence;
  imported.followed_origin = d.base().followed_origin;
  // Who may change the bells is the computer's, not a backup's.
  imported.operators = d.base().operators;
  // The file as it was, so a restore from the wrong backup can be taken back by hand too; an
  // unreadable file is kept in the form the store holds it.
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    std::string bytes;
    try {
      bytes = seams_.read(path);
    } catch (const std::exception&) {
      bytes = dump_json_file(Json(d.base()));
    }
    const std::filesystem::path kept = with_suffix(path, ".before-import");
    try {
      write_durably(kept, bytes);
    } catch (const std::exception& e) {
      refuse(e);
    }
  }
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(imported), d.base(), imported};
  commit(std::move(imported), UndoChange::push, std::move(step));
  // Settings restored from a backup answer what the damaged file took away.
  Guard g(state_lock_);
  load_problem_.reset();
  generation_.fetch_add(1, std::memory_order_release);
}

void SettingsStore::set_follow_source(std::string_view path_text) {
  Draft d(*this);
  const std::string source = trimmed(path_text);
  if (d.base().follow_settings_from == source) return;
  d.next.follow_settings_from = source;
  // Following again later trusts the first file it then takes, whichever office it comes from.
  if (source.empty()) d.next.followed_origin = Publication{};
  commit(std::move(d.next), source.empty() ? UndoChange::none : UndoChange::clear);
}

bool SettingsStore::take_followed(const Settings& copy, std::string_view from,
                                  const std::optional<Publication>& origin) {
  Draft d(*this);
  // Following was stopped or moved elsewhere while the file was read: that copy is no longer
  // this computer's to take.
  if (from.empty() || d.base().follow_settings_from != from) return false;
  const bool parts_change = !same_followed(d.base(), copy);
  if (origin) d.next.followed_origin = *origin;
  if (!parts_change && d.next.followed_origin == d.base().followed_origin) return false;
  copy_followed(copy, d.next);
  taking_followed_ = true;
  try {
    commit(std::move(d.next), UndoChange::clear);
  } catch (...) {
    taking_followed_ = false;
    throw;
  }
  taking_followed_ = false;
  return parts_change;
}

EditResult SettingsStore::undo() {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  if (undo_.empty()) return EditResult::nothing_to_undo;
  const UndoStep& step = undo_.back();
  if (step.whole && step.imported) {
    // What belongs to this computer and this moment (pause, start with Windows, the agreement,
    // the hint, keep-awake) and the lock are not put back; the rest member by member.
    undo_import(d.next, *step.whole, *step.imported);
  }
  // A profile that came back may share its name with a later one; see normalised_after_undo.
  // Two statements: the record must be changed before it is handed on, and the order in which
  // a call's arguments are evaluated is the compiler's choice.
  const std::vector<std::string> named_back = undo_into(d.next, step.before, step.after);
  d.next = normalised_after_undo(std::move(d.next), named_back);
  commit(std::move(d.next), UndoChange::pop);
  return EditResult::done;
}

EditResult SettingsStore::set_label(const TimetableRef& where, std::string_view text,
                                    std::string_view label_text) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  std::string label = trimmed(label_text);
  if (char_count(label) > MAX_NAME_CHARS) return EditResult::bad_name;
  auto* times = times_of(d.next, where);
  if (!times) return EditResult::no_profile;
  auto it = find_time(*times, text);
  if (it == times->end()) return EditResult::no_time;
  it->label = std::move(label);
  d.commit();
  return EditResult::done;
}

EditResult SettingsStore::set_bell_sound(const TimetableRef& where, std::string_view text,
                                         std::string_view sound) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  auto* times = times_of(d.next, where);
  if (!times) return EditResult::no_profile;
  auto it = find_time(*times, text);
  if (it == times->end()) return EditResult::no_time;
  it->sound = std::string(sound);
  d.commit();
  return EditResult::done;
}

std::pair<EditResult, std::string> SettingsStore::add_profile(std::string_view name_text) {
  Draft d(*this);
  if (d.next.schedule_locked) return {EditResult::locked, {}};
  std::string name = trimmed(name_text);
  if (EditResult r = check_name(d.next, name, {}); r != EditResult::done) return {r, {}};
  Profile p{new_profile_id(d.next.profiles), std::move(name), {}};
  std::string id = p.id;
  d.next.profiles.push_back(std::move(p));
  d.commit();
  return {EditResult::done, id};
}

EditResult SettingsStore::rename_profile(std::string_view id, std::string_view name_text) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  Profile* p = d.next.profile(id);
  if (!p) return EditResult::no_profile;
  std::string name = trimmed(name_text);
  if (EditResult r = check_name(d.next, name, id); r != EditResult::done) return r;
  p->name = std::move(name);
  d.commit();
  return EditResult::done;
}

EditResult SettingsStore::remove_profile(std::string_view id, std::string_view what) {
  Draft d(*this);
  if (d.next.schedule_locked) return EditResult::locked;
  if (!d.next.profile(id)) return EditResult::no_profile;
  std::erase_if(d.next.profiles, [&](const Profile& p) { return p.id == id; });
  std::erase_if(d.next.date_overrides, [&](const auto& entry) { return entry.second == id; });
  d.commit_undoable(what);
  return EditResult::done;
}

EditResult SettingsStore::set_special_day(std::string_view date_text, std::string_view profile_id,
                                          std::string_view today) {
  Draft d(*this);
  std::string date = trimmed(date_text);
  if (!is_calendar_date(date)) return EditResult::invalid;
  std::string id = trimmed(profile_id);
  if (id.empty()) {
    d.next.date_overrides.erase(date);
  } else {
    if (date < today) return EditResult::past_date;
    if (!d.next.profile(id)) return EditResult::no_profile;
    d.next.date_overrides[date] = id;
    std::erase(d.next.extra_off_days, date);
    d.next.extra_off_day_names.erase(date);
  }
  d.commit();
  return EditResult::done;
}

void SettingsStore::set_week_days(const std::array<bool, 7>& enabled, std::string_view what) {
  Draft d(*this);
  for (int day = 0; day < 7; ++day) d.next.day(day).enabled = enabled[static_cast<size_t>(day)];
  if (d.next.week == d.base().week) return;
  d.commit_undoable(what);
}

}  // namespace veltano
