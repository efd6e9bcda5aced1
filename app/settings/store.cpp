// The settings store: config.json read once, kept typed in memory, rewritten after each edit.
#include "app/settings/store.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "app/base/log.h"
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

// The object a file's text holds, or none when the text is unusable.
std::optional<Json> usable_document(std::string_view body) {
  // Many editors on Windows save UTF-8 with a byte-order mark; the content is still fine.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (!is_valid_utf8(body)) return std::nullopt;
  Json doc = parse_json(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// The record a file's text holds, or none when the text is unusable.
std::optional<Settings> usable_record(std::string_view body) {
  if (auto doc = usable_document(body)) return doc->get<Settings>();
  return std::nullopt;
}

TimetableParts parts_of(const Settings& s) { return {s.week, s.profiles, s.date_overrides}; }

// ---- undo: put back what an edit changed, unless a later edit changed it again -------------

template <class T>
bool same(const T* a, const T* b) {
  return (!a && !b) || (a && b && *a == *b);
}

// Each time of the day goes back to what it was before the edit (present or not) when it is
// still as the edit left it; a time changed since keeps its later form.
std::vector<TimeEntry> merge_back(const std::vector<TimeEntry>& before,
                                  const std::vector<TimeEntry>& after,
                                  const std::vector<TimeEntry>& now) {
  std::map<TimeOfDay, std::array<const TimeEntry*, 3>> by_time;
  for (const TimeEntry& e : before) by_time[e.time][0] = &e;
  for (const TimeEntry& e : after) by_time[e.time][1] = &e;
  for (const TimeEntry& e : now) by_time[e.time][2] = &e;
  std::vector<TimeEntry> out;
  for (const auto& [time, v] : by_time) {
    const TimeEntry* pick = same(v[1], v[2]) ? v[0] : v[2];
    if (pick) out.push_back(*pick);
  }
  return out;
}

template <class List>
auto* find_profile(List& list, const std::string& id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Profile& p) { return p.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// A member the edit changed from `before` to `after` goes back, unless it changed again since.
template <class T>
void put_back(T& now, const T& before, const T& after) {
  if (before != after && now == after) now = before;
}

// A list of texts element by element: those the edit added go, those it removed come back at
// the end, and whatever happened to the others since stays.
void put_back_list(std::vector<std::string>& now, const std::vector<std::string>& before,
                   const std::vector<std::string>& after) {
  const std::unordered_set<std::string> b(before.begin(), before.end());
  const std::unordered_set<std::string> a(after.begin(), after.end());
  std::erase_if(now, [&](const std::string& x) { return a.contains(x) && !b.contains(x); });
  std::unordered_set<std::string> present(now.begin(), now.end());
  for (const std::string& x : before)
    if (!a.contains(x) && present.insert(x).second) now.push_back(x);
}

template <class V>
void put_back_names(std::map<std::string, V>& now, const std::map<std::string, V>& before,
                    const std::map<std::string, V>& after) {
  std::set<std::string> keys;
  for (const auto& [k, v] : before) keys.insert(k);
  for (const auto& [k, v] : after) keys.insert(k);
  for (const std::string& k : keys) {
    auto b = before.find(k);
    auto a = after.find(k);
    auto n = now.find(k);
    const bool changed = (b == before.end()) != (a == after.end()) ||
                         (b != before.end() && a != after.end() && b->second != a->second);
    const bool as_left =
        (a == after.end()) ? n == now.end() : (n != now.end() && n->second == a->second);
    if (!changed || !as_left) continue;
    if (b == before.end())
      now.erase(k);
    else
      now[k] = b->second;
  }
}

// The local ranges as the single days are put back: those the edit added go, those it removed
// come back, and the others stay as later edits left them. A range added since over dates of one
// that would come back keeps them, as a special day keeps its date: that later edit decided them
// (and two ranges of one span would be one after the file is read again).
void put_back_ranges(std::vector<OffRange>& now, const std::vector<OffRange>& before,
                     const std::vector<OffRange>& after) {
  using Key = std::tuple<std::string, std::string, std::string>;
  auto keys = [](const std::vector<OffRange>& list) {
    std::set<Key> out;
    for (const OffRange& r : list) out.emplace(r.start, r.end, r.name);
    return out;
  };
  const std::set<Key> b = keys(before), a = keys(after);
  auto key = [](const OffRange& r) { return Key{r.start, r.end, r.name}; };
  std::erase_if(now, [&](const OffRange& r) { return a.count(key(r)) && !b.count(key(r)); });
  std::vector<OffRange> later;
  std::copy_if(now.begin(), now.end(), std::back_inserter(later),
               [&](const OffRange& r) { return !a.count(key(r)); });
  auto taken_since = [&](const OffRange& r) {
    return std::any_of(later.begin(), later.end(), [&](const OffRange& o) {
      return r.start <= o.end && o.start <= r.end;  // ISO dates compare as text
    });
  };
  std::set<Key> present = keys(now);
  for (const OffRange& r : before)
    if (!a.count(key(r)) && !taken_since(r) && present.insert(key(r)).second) now.push_back(r);
  std::stable_sort(now.begin(), now.end(), [](const OffRange& x, const OffRange& y) {
    return std::tie(x.start, x.end) < std::tie(y.start, y.end);
  });
}

void undo_import(Settings& s, const Settings& before, const Settings& after) {
  put_back(s.audio_file, before.audio_file, after.audio_file);
  put_back(s.duration_seconds, before.duration_seconds, after.duration_seconds);
  put_back(s.volume, before.volume, after.volume);
  put_back(s.skip_holidays, before.skip_holidays, after.skip_holidays);
  put_back(s.school_calendar, before.school_calendar, after.school_calendar);
  put_back(s.unknown, before.unknown, after.unknown);
  put_back_list(s.extra_off_days, before.extra_off_days, after.extra_off_days);
  put_back_list(s.ignored_holidays, before.ignored_holidays, after.ignored_holidays);
  put_back_names(s.extra_off_day_names, before.extra_off_day_names, after.extra_off_day_names);
  put_back(s.vacation_feed_url, before.vacation_feed_url, after.vacation_feed_url);
  put_back_names(s.moved_holidays, before.moved_holidays, after.moved_holidays);
  put_back_ranges(s.extra_off_ranges, before.extra_off_ranges, after.extra_off_ranges);
  put_back(s.school_level, before.school_level, after.school_level);
  put_back(s.jerusalem, before.jerusalem, after.jerusalem);
  put_back(s.easter, before.easter, after.easter);
  put_back_names(s.feast_spans, before.feast_spans, after.feast_spans);
}

// Returns the ids of the profiles whose names it put back (brought back, or renamed back), in
// the order they had before the edit: those yield their name to a profile that holds it now.
std::vector<std::string> undo_into(Settings& s, const TimetableParts& before,
                                   const TimetableParts& after) {
  std::vector<std::string> named_back;
  for (size_t i = 0; i < s.week.size(); ++i) {
    const DaySchedule& b = before.week[i];
    const DaySchedule& a = after.week[i];
    DaySchedule& now = s.week[i];
    if (b.times != a.times) now.times = merge_back(b.times, a.times, now.times);
    if (b.enabled != a.enabled && now.enabled == a.enabled) now.enabled = b.enabled;
  }

  // Profiles the edit added and nobody changed since go, except one that a special day given
  // since uses: that later edit relies on it, and its date would lose what it was given. Those
  // the edit removed come back in their place, under a new id if a later profile has taken
  // theirs (ids are reused after removal).
  auto used_since = [&](const std::string& id) {
    return std::any_of(s.date_overrides.begin(), s.date_overrides.end(), [&](const auto& now) {
      const auto then = after.date_overrides.find(now.first);
      return now.second == id && (then == after.date_overrides.end() || then->second != id);
    });
  };
  for (const Profile& a : after.profiles) {
    if (find_profile(before.profiles, a.id) || used_since(a.id)) continue;
    std::erase_if(s.profiles, [&](const Profile& p) { return p == a; });
  }
  std::map<std::string, std::string> moved;  // old id -> the id it came back under
  for (size_t i = 0; i < before.profiles.size(); ++i) {
    const Profile& b = before.profiles[i];
    const Profile* a = find_profile(after.profiles, b.id);
    Profile* now = find_profile(s.profiles, b.id);
    if (a && *a == b) continue;
    if (!a) {
      Profile back = b;
      if (now) {
        back.id = new_profile_id(s.profiles);
        moved[b.id] = back.id;
      }
      named_back.push_back(back.id);
      s.profiles.insert(
          s.profiles.begin() + static_cast<std::ptrdiff_t>(std::min(i, s.profiles.size())),
          std::move(back));
      continue;
    }
    if (!now) continue;  // removed since: that later edit stands
    if (b.name != a->name && now->name == a->name) {
      now->name = b.name;
      named_back.push_back(now->id);
    }
    if (b.times != a->times) now->times = merge_back(b.times, a->times, now->times);
  }

  std::map<std::string, std::array<const std::string*, 2>> dates;  // before, after
  for (const auto& [date, id] : before.date_overrides) dates[date][0] = &id;
  for (const auto& [date, id] : after.date_overrides) dates[date][1] = &id;
  for (const auto& [date, v] : dates) {
    auto it = s.date_overrides.find(date);
    const std::string* now = it == s.date_overrides.end() ? nullptr : &it->second;
    if (same(v[0], v[1]) || !same(v[1], now)) continue;
    if (!v[0]) {
      s.date_overrides.erase(date);
      continue;
    }
    // A date made a local day off since stays one: that later edit decided the date.
    if (std::find(s.extra_off_days.begin(), s.extra_off_days.end(), date) != s.extra_off_days.end())
      continue;
    auto m = moved.find(*v[0]);
    const std::string id = m == moved.end() ? *v[0] : m->second;
    if (s.profile(id)) s.date_overrides[date] = id;
  }
  return named_back;
}

// Normalises after an undo. Names stay unique: the normaliser keeps the first of two equal names
// and numbers the later one (" 2"), so the profiles whose names the undo put back are read last,
// in their old order. The profile that has the name now (a later edit) keeps it; the one the undo
// brought back or renamed back gets the number. The profiles' order stays as the undo left it.
Settings normalised_after_undo(Settings s, const std::vector<std::string>& named_back) {
  std::map<std::string, size_t> place, yields;
  for (size_t i = 0; i < s.profiles.size(); ++i) place.emplace(s.profiles[i].id, i);
  for (size_t i = 0; i < named_back.size(); ++i) yields.emplace(named_back[i], i);
  // 0 for the others, which come first; 1, 2, ... for those that yield, in their old order.
  auto yield_rank = [&](const Profile& p) {
    auto it = yields.find(p.id);
    return it == yields.end() ? 0 : it->second + 1;
  };
  auto place_of = [&](const Profile& p) {
    auto it = place.find(p.id);
    return it == place.end() ? place.size() : it->second;
  };
  std::stable_sort(s.profiles.begin(), s.profiles.end(), [&](const Profile& x, const Profile& y) {
    return yield_rank(x) < yield_rank(y);
  });
  s = Json(s).get<Settings>();
  std::stable_sort(s.profiles.begin(), s.profiles.end(),
                   [&](const Profile& x, const Profile& y) { return place_of(x) < place_of(y); });
  return s;
}

std::string stamp_of(LocalTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
  std::filesystem::path out = p;
  out += std::string(suffix);
  return out;
}

}  // namespace

// An edit in progress: the writer lock, the record it started from and the copy it changes.
class SettingsStore::Draft {
 public:
  explicit Draft(SettingsStore& store)
      : store_(store), lock_(store.write_lock_), base_(store.snapshot()), next(*base_) {}

  const Settings& base() const { return *base_; }
  void commit() { store_.commit(std::move(next)); }
  // One undo step for this edit: the timetable parts before it and as it leaves them.
  void commit_undoable(std::string_view what) {
    UndoStep step{std::string(what), parts_of(*base_), parts_of(next), std::nullopt};
    store_.commit(std::move(next), UndoChange::push, std::move(step));
  }

 private:
  SettingsStore& store_;
  Guard lock_;
  std::shared_ptr<const Settings> base_;

 public:
  Settings next;
};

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

std::filesystem::path SettingsStore::last_good_path() const {
  return with_suffix(path, ".last-good");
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

std::optional<std::string> SettingsStore::read_with_retries(const std::filesystem::path& p) {
  for (int attempt = 1;; ++attempt) {
    try {
      return seams_.read(p);
    } catch (const FileRefused&) {
      return std::nullopt;  // a FIFO, a device or an oversized file stays what it is
    } catch (const std::exception&) {
      if (attempt >= READ_TRIES) return std::nullopt;
    }
    seams_.sleep(READ_RETRY_WAIT);
  }
}

std::filesystem::path SettingsStore::free_aside_name(std::string_view kind) const {
  const std::filesystem::path first =
      with_suffix(path, "." + std::string(kind) + "-" + stamp_of(seams_.clock()));
  // Never over an earlier damaged file: each may be the only copy of someone's timetable.
  for (int n = 1; n <= 1000; ++n) {
    std::filesystem::path candidate = n == 1 ? first : with_suffix(first, "-" + std::to_string(n));
    std::error_code ec;
    if (std::filesystem::symlink_status(candidate, ec).type() ==
        std::filesystem::file_type::not_found)
      return candidate;
  }
  throw std::runtime_error("no free name to keep " + path_to_utf8(path) + " aside");
}

std::filesystem::path SettingsStore::keep_unread_copy(const std::string& bytes) {
  // One copy for each content: a school that starts the program every morning with the same
  // file keeps one copy of it, not one a day.
  namespace fs = std::filesystem;
  const std::string prefix = path_to_utf8(path.filename()) + ".unread-";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  int looked = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && looked < 10000;
       it.increment(ec), ++looked) {
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with(prefix) || name.ends_with(".tmp")) continue;
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular) continue;
    if (fs::file_size(it->path(), e) != bytes.size() || e) continue;
    try {
      if (seams_.read(it->path()) == bytes) return it->path();
    } catch (const std::exception&) {
    }
  }
  const fs::path kept = free_aside_name("unread");
  write_durably(kept, bytes);
  return kept;
}

void SettingsStore::load() {
  Guard g(write_lock_);
  {
    Guard s(state_lock_);
    left_out_.reset();
  }
  std::error_code ec;
  // A status we cannot read still means something may be there: treat it as present, so the
  // keep-aside below fails loudly instead of the defaults overwriting it.
  const bool present =
      std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;
  if (!present) {
    commit(Settings{});
    return;
  }

  const std::optional<std::string> text = read_with_retries(path);
  if (text) {
    if (std::optional<Json> document = usable_document(*text)) {
      UnreadEntries unread = unread_entries(*document);
      {
        Guard s(state_lock_);
        current_ = std::make_shared<const Settings>(document->get<Settings>());
        generation_.fetch_add(1, std::memory_order_release);
      }
      if (unread.count == 0) {
        // The file as it is, so the copy stays what a good start read; losing it costs only the
        // copy, never the start.
        try {
          write_durably(last_good_path(), *text);
        } catch (const std::exception&) {
        }
      } else {
        // The rest rings; what was left out is told, and the file is kept as it was, but it is
        // no good copy to start from another time.
        LeftOut left{std::move(unread), {}};
        try {
          left.kept_as = keep_unread_copy(*text);
        } catch (const std::exception& e) {
          log_event("a copy of " + path_to_utf8(path) + " was not kept: " + e.what());
        }
        log_event(path_to_utf8(path) + ": " + unread_entries_english(left.entries) +
                  "; they are left out" +
                  (left.kept_as.empty() ? std::string()
                                        : ", the file is kept as " + path_to_utf8(left.kept_as)));
        Guard s(state_lock_);
        left_out_ = std::move(left);
        generation_.fetch_add(1, std::memory_order_release);
      }
      end_pause_over_at_load();
      return;
    }
  }

  // Keep what the user had (a timetable with one stray comma is still worth a lot) before
  // another record takes its place. If it cannot be kept aside, the failure goes to the caller.
  LoadProblem problem;
  problem.unreadable = !text;
  problem.kept_as = free_aside_name("broken");
  std::filesystem::rename(path, problem.kept_as);
  Settings record;
  if (std::filesystem::exists(last_good_path(), ec)) {
    if (auto good = read_with_retries(last_good_path())) {
      if (auto r = usable_record(*good)) {
        record = std::move(*r);
        problem.from_last_good = true;
      }
    }
  }
  commit(std::move(record));
  end_pause_over_at_load();
  Guard s(state_lock_);
  broken_path_ = problem.kept_as;
  load_problem_ = std::move(problem);
  generation_.fetch_add(1, std::memory_order_release);
}

void SettingsStore::end_pause_over_at_load() {
  // The program may have been off at the midnight that ended the pause. But a start knows no
  // time that really passed: the day after the pause's date may be a clock a day ahead, set
  // right minutes later, so there the pause stays (not in force, by paused_on) for the scheduler
  // to end. A file that cannot be written keeps saying paused, but every query asks paused_on,
  // so the bells ring anyway; and so does one that still holds entries left out, which only a
  // change someone makes rewrites.
  if (left_out()) return;
  Settings next = *snapshot();
  if (!pause_over_for_good(next, date_text(date_of(seams_.clock())))) return;
  next.paused = false;
  next.paused_until.clear();
  try {
    commit(std::move(next));
    log_event("a pause that ended while the program was not running was ended");
  } catch (const SettingsNotSaved&) {
  }
}

void SettingsStore::refuse(const std::exception& failure) {
  {
    Guard g(state_lock_);
    save_failure_ = failure.what();
    generation_.fetch_add(1, std::memory_order_release);
  }
  throw SettingsNotSaved(failure.what());
}

void SettingsStore::write_durably(const std::filesystem::path& target, std::string_view bytes) {
  WriteProbe probe;
  if (seams_.write_probe) probe = [&](WriteStep step) { seams_.write_probe(step, target); };
  replace_file_atomically(target, bytes, probe);
}

void SettingsStore::write_record(const Settings& record) {
  const std::string bytes = dump_json_file(Json(record));
  try {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    write_durably(path, bytes);
  } catch (const std::exception& e) {
    log_event("settings not written to " + path_to_utf8(path) + ": " + e.what());
    refuse(e);
  }
  log_event("settings written to " + path_to_utf8(path));
  // The copy to start from when config.json is found damaged; config.json itself is saved, so
  // a failure here costs only a fresher copy.
  try {
    write_durably(last_good_path(), bytes);
  } catch (const std::exception&) {
  }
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

EditResult SettingsStore::add_extra_off_day(std::string_view text, std::string_view name_text,
                                            std::string_view today) {
  Draft d(*this);
  std::string date = trimmed(text);
  if (!is_date_text(date)) return EditResult::invalid;
  auto& days = d.next.extra_off_days;
  if (std::find(days.begin(), days.end(), date) != days.end()) return EditResult::duplicate;
  if (!today.empty() && date < today) return EditResult::past_date;
  std::string name = trimmed(name_text);
  if (char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  if (!name.empty()) d.next.extra_off_day_names[date] = name;
  d.next.date_overrides.erase(date);
  days.push_back(std::move(date));
  std::stable_sort(days.begin(), days.end());
  d.commit();
  return EditResult::done;
}

void SettingsStore::remove_extra_off_day(std::string_view text) {
  Draft d(*this);
  std::erase(d.next.extra_off_days, std::string(text));
  d.next.extra_off_day_names.erase(std::string(text));
  d.commit();
}

EditResult SettingsStore::add_extra_off_range(std::string_view start_text,
                                              std::string_view end_text, std::string_view name_text,
                                              std::string_view today) {
  std::string start = trimmed(start_text);
  std::string end = trimmed(end_text);
  const auto span = days_between(start, end);
  if (!span) return EditResult::invalid;
  if (*span == 0) return add_extra_off_day(start, name_text, today);
  if (*span < 0) return EditResult::range_reversed;
  if (*span >= MAX_OFF_RANGE_DAYS) return EditResult::range_too_long;
  Draft d(*this);
  auto& ranges = d.next.extra_off_ranges;
  for (const OffRange& r : ranges) {
    if (r.start == start && r.end == end) return EditResult::duplicate;
    if (r.start <= end && start <= r.end) return EditResult::range_overlaps;
  }
  // A break already under way may still be entered; one that is over helps nobody.
  if (!today.empty() && end < today) return EditResult::past_date;
  std::string name = trimmed(name_text);
  if (char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  OffRange range{std::move(start), std::move(end), std::move(name)};
  auto at =
      std::upper_bound(ranges.begin(), ranges.end(), range,
                       [](const OffRange& a, const OffRange& b) { return a.start < b.start; });
  ranges.insert(at, std::move(range));
  d.commit();
  return EditResult::done;
}

void SettingsStore::remove_extra_off_range(std::string_view start, std::string_view end) {
  Draft d(*this);
  std::erase_if(d.next.extra_off_ranges,
                [&](const OffRange& r) { return r.start == start && r.end == end; });
  d.commit();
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

void SettingsStore::set_holiday_ignored(std::string_view key_text, bool ignored) {
  Draft d(*this);
  std::string key = trimmed(key_text);
  if (key.empty()) return;
  auto& keys = d.next.ignored_holidays;
  bool present = std::find(keys.begin(), keys.end(), key) != keys.end();
  if (ignored && !present) keys.push_back(key);
  if (!ignored) std::erase(keys, key);
  d.commit();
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

EditResult SettingsStore::set_school_calendar(std::string_view name, std::string_view what) {
  Draft d(*this);
  if (std::find(SCHOOL_CALENDARS.begin(), SCHOOL_CALENDARS.end(), name) == SCHOOL_CALENDARS.end())
    return EditResult::invalid;
  // The calendar it already has changes nothing, and so leaves no step to undo.
  if (d.base().school_calendar == name) return EditResult::done;
  d.next.school_calendar = std::string(name);
  // Undone as an import is, member by member: the record before and after it, which differ in
  // the calendar alone.
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

EditResult SettingsStore::move_holiday(std::string_view date, int offset, std::string_view what) {
  Draft d(*this);
  if (!is_calendar_date(date) || offset < -1 || offset > 1) return EditResult::invalid;
  const std::string key(date);
  auto& moved = d.next.moved_holidays;
  if (offset == 0)
    moved.erase(key);
  else
    moved[key] = offset;
  if (moved == d.base().moved_holidays) return EditResult::done;
  if (moved.size() > MAX_MOVED_HOLIDAYS) return EditResult::invalid;
  // Undone as the calendar's choice is, member by member, so that a later move of another day
  // stays.
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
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

std::optional<std::string> settings_file_refusal(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return "the file does not exist";
  if (ec) return "the file cannot be looked at: " + ec.message();
  // A pipe or a device would be read for ever.
  if (st.type() != fs::file_type::regular) return "it is no regular file";
  const auto size = fs::file_size(file, ec);
  if (ec) return "the file cannot be looked at: " + ec.message();
  if (size > JSON_TEXT_LIMIT) return "the file is larger than a settings file can be";
  std::string bytes;
  try {
    bytes = read_file(file, SETTINGS_FILE_MAX_BYTES);
  } catch (const std::exception& e) {
    return std::string("the file cannot be read: ") + e.what();
  }
  // It may have grown between the two looks.
  if (bytes.size() > JSON_TEXT_LIMIT) return "the file is larger than a settings file can be";
  std::string_view body = bytes;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (!is_valid_utf8(body)) return "the file is not UTF-8 text";
  const Json doc = parse_json(body);
  if (doc.is_discarded()) return "the file is not JSON (or nests too deep, or is too large)";
  if (!is_settings_document(doc)) return "the file is no settings file of this program";
  if (const UnreadEntries unread = unread_entries(doc); unread.count)
    return unread_entries_english(unread);
  return std::nullopt;
}

SettingsStore::EstimatedRangesResult SettingsStore::add_estimated_ranges(
    const std::vector<OffRange>& ranges, std::string_view today, std::string_view what) {
  Draft d(*this);
  EstimatedRangesResult out;
  auto& list = d.next.extra_off_ranges;
  for (const OffRange& asked : ranges) {
    const auto span = days_between(asked.start, asked.end);
    const bool overlaps = std::any_of(list.begin(), list.end(), [&](const OffRange& r) {
      return r.start <= asked.end && asked.start <= r.end;  // ISO dates compare as text
    });
    if (!span || *span < 0 || *span >= MAX_OFF_RANGE_DAYS || overlaps ||
        (!today.empty() && asked.end < today)) {
      ++out.skipped;
      continue;
    }
    OffRange range{asked.start, asked.end, clean_name(asked.name), true};
    auto at = std::upper_bound(list.begin(), list.end(), range, [](const auto& a, const auto& b) {
      return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    list.insert(at, std::move(range));
    ++out.added;
  }
  if (out.added == 0) return out;
  // Undone as the calendar's choice is, member by member: the ranges the step added go, and
  // those the office changed since stay.
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return out;
}

EditResult SettingsStore::set_feast_span(std::string_view feast,
                                         const std::optional<FeastSpanRule>& span,
                                         std::string_view what) {
  const bool plain = !feast.empty() && feast.size() <= 40 &&
                     std::all_of(feast.begin(), feast.end(),
                                 [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  auto within = [](int n) {
    return n >= -MAX_FEAST_SPAN_RULE_DAYS && n <= MAX_FEAST_SPAN_RULE_DAYS;
  };
  if (!plain || (span && (!within(span->before) || !within(span->after))))
    return EditResult::invalid;
  Draft d(*this);
  auto& spans = d.next.feast_spans;
  if (span)
    spans[std::string(feast)] = *span;
  else
    spans.erase(std::string(feast));
  if (spans == d.base().feast_spans) return EditResult::done;
  if (spans.size() > MAX_FEAST_SPAN_RULES) return EditResult::invalid;
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

EditResult SettingsStore::set_easter(std::string_view name, std::string_view what) {
  Draft d(*this);
  if (std::find(EASTER_RECKONINGS.begin(), EASTER_RECKONINGS.end(), name) ==
      EASTER_RECKONINGS.end())
    return EditResult::invalid;
  if (d.base().easter == name) return EditResult::done;
  d.next.easter = std::string(name);
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

void SettingsStore::set_week_days(const std::array<bool, 7>& enabled, std::string_view what) {
  Draft d(*this);
  for (int day = 0; day < 7; ++day) d.next.day(day).enabled = enabled[static_cast<size_t>(day)];
  if (d.next.week == d.base().week) return;
  d.commit_undoable(what);
}

}  // namespace veltano
