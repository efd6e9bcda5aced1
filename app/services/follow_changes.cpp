// The difference of two copies of the followed parts, counted per weekday and per kind, and its
// sentences in the catalogue's languages and in English.
#include "app/services/follow_changes.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/bells/timetable.h"

namespace veltano {

namespace {

// Bells added, removed and changed between two lists of one timetable, keyed by their time.
struct ListDiff {
  long long added = 0, removed = 0, changed = 0;
};

// Matches bells by time alone. Before 08:00 and 09:00, after 08:00 with another label and 10:00,
// gives one changed, one added, one removed. A bell moved from 09:00 to 09:05 therefore counts as
// one removed and one added, not as changed.
ListDiff diff_times(const std::vector<TimeEntry>& before, const std::vector<TimeEntry>& after) {
  std::map<TimeOfDay, const TimeEntry*> old;
  // The map points into `before`, which must outlive it. If two entries share a time, emplace
  // keeps the first and ignores the later one.
  for (const TimeEntry& e : before) old.emplace(e.time, &e);
  ListDiff d;
  for (const TimeEntry& e : after) {
    auto it = old.find(e.time);
    if (it == old.end()) {
      ++d.added;
      continue;
    }
    if (!(*it->second == e)) ++d.changed;
    // A matched entry is used up, so a second bell at the same time in `after` counts as added,
    // and what is left after the loop is exactly what was removed.
    old.erase(it);
  }
  d.removed = static_cast<long long>(old.size());
  return d;
}

// Looks one way only: elements of `from` that `in` lacks. Callers swap the arguments to get the
// other direction.
template <class T>
long long count_missing(const std::set<T>& from, const std::set<T>& in) {
  long long n = 0;
  for (const T& x : from) n += in.count(x) ? 0 : 1;
  return n;
}

const char* key_of(ChangeKind k) {
  switch (k) {
    case ChangeKind::bells_added:
      return "follow.change.bells_added";
    case ChangeKind::bells_removed:
      return "follow.change.bells_removed";
    case ChangeKind::bells_changed:
      return "follow.change.bells_changed";
    case ChangeKind::day_on:
      return "follow.change.day_on";
    case ChangeKind::day_off:
      return "follow.change.day_off";
    case ChangeKind::profiles_added:
      return "follow.change.profiles_added";
    case ChangeKind::profiles_removed:
      return "follow.change.profiles_removed";
    case ChangeKind::profiles_changed:
      return "follow.change.profiles_changed";
    case ChangeKind::special_days:
      return "follow.change.special_days";
    case ChangeKind::days_off_added:
      return "follow.change.days_off_added";
    case ChangeKind::days_off_removed:
      return "follow.change.days_off_removed";
    case ChangeKind::days_off_renamed:
      return "follow.change.days_off_renamed";
    case ChangeKind::off_ranges:
      return "follow.change.off_ranges";
    case ChangeKind::sound:
      return "follow.change.sound";
    case ChangeKind::duration:
      return "follow.change.duration";
    case ChangeKind::volume:
      return "follow.change.volume";
  }
  // Reached only by a value outside the enumerators; a new kind needs its case here and in
  // english().
  return "";
}

std::string english(const FollowedChange& c) {
  static constexpr const char* DAYS[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
  // The range check keeps the default day of -1 from indexing the array; index 0 is Sunday.
  const std::string day = c.day >= 0 && c.day < 7 ? DAYS[c.day] : "";
  const std::string n = std::to_string(c.count);
  // Only a count of exactly 1 takes the singular: "1 bell", "3 bells".
  auto counted = [&](const char* one, const char* many) {
    return n + " " + (c.count == 1 ? one : many);
  };
  switch (c.kind) {
    case ChangeKind::bells_added:
      return counted("bell", "bells") + " added on " + day;
    case ChangeKind::bells_removed:
      return counted("bell", "bells") + " removed on " + day;
    case ChangeKind::bells_changed:
      return counted("bell", "bells") + " changed on " + day;
    case ChangeKind::day_on:
      return day + " switched on";
    case ChangeKind::day_off:
      return day + " switched off";
    case ChangeKind::profiles_added:
      return counted("special timetable", "special timetables") + " added";
    case ChangeKind::profiles_removed:
      return counted("special timetable", "special timetables") + " removed";
    case ChangeKind::profiles_changed:
      return counted("special timetable", "special timetables") + " changed";
    case ChangeKind::special_days:
      return counted("special day", "special days") + " changed";
    case ChangeKind::days_off_added:
      return counted("day off", "days off") + " added";
    case ChangeKind::days_off_removed:
      return counted("day off", "days off") + " removed";
    case ChangeKind::days_off_renamed:
      return "names of days off changed";
    case ChangeKind::off_ranges:
      return counted("range of days off", "ranges of days off") + " changed";
    case ChangeKind::sound:
      return "the sound changed";
    case ChangeKind::duration:
      return "the bell's length changed to " + n + " s";
    case ChangeKind::volume:
      return "the volume changed to " + n + "%";
  }
  return "";
}

}  // namespace

std::vector<FollowedChange> followed_changes(const Settings& before, const Settings& after) {
  std::vector<FollowedChange> out;
  // Drops counts of zero, so the comparisons below can pass their totals without testing them
  // first.
  auto add = [&](ChangeKind kind, long long count, int day = -1) {
    if (count > 0) out.push_back(FollowedChange{kind, day, count});
  };
  for (int day = 0; day < 7; ++day) {
    const DaySchedule& b = before.day(day);
    const DaySchedule& a = after.day(day);
    const ListDiff d = diff_times(b.times, a.times);
    add(ChangeKind::bells_added, d.added, day);
    add(ChangeKind::bells_removed, d.removed, day);
    add(ChangeKind::bells_changed, d.changed, day);
    // The switch is compared apart from the bells, so one day can report both. The count of 1 only
    // gets the entry past add(); the sentence shows no number.
    if (a.enabled != b.enabled) add(a.enabled ? ChangeKind::day_on : ChangeKind::day_off, 1, day);
  }

  // Timetables are matched by id: the same id with other content is changed, while the same
  // content under a new id is one removed and one added.
  std::map<std::string, const Profile*> old_profiles;
  for (const Profile& p : before.profiles) old_profiles.emplace(p.id, &p);
  long long p_added = 0, p_changed = 0;
  for (const Profile& p : after.profiles) {
    auto it = old_profiles.find(p.id);
    if (it == old_profiles.end()) {
      ++p_added;
      continue;
    }
    if (!(*it->second == p)) ++p_changed;
    old_profiles.erase(it);
  }
  add(ChangeKind::profiles_added, p_added);
  // Has to follow the loop, which erased every match and left only the timetables that are gone.
  add(ChangeKind::profiles_removed, static_cast<long long>(old_profiles.size()));
  add(ChangeKind::profiles_changed, p_changed);

  // Counts each date once over two passes. With A→x and B→y before, A→z and C→x after, the first
  // pass counts A (other timetable) and C (new), the second counts B (gone), making 3.
  long long special = 0;
  for (const auto& [date, id] : after.date_overrides) {
    auto it = before.date_overrides.find(date);
    special += it == before.date_overrides.end() || it->second != id ? 1 : 0;
  }
  for (const auto& [date, id] : before.date_overrides)
    special += after.date_overrides.count(date) ? 0 : 1;
  add(ChangeKind::special_days, special);

  // As sets, the lists compare without regard to order or repeats.
  const std::set<std::string> old_off(before.extra_off_days.begin(), before.extra_off_days.end());
  const std::set<std::string> new_off(after.extra_off_days.begin(), after.extra_off_days.end());
  add(ChangeKind::days_off_added, count_missing(new_off, old_off));
  add(ChangeKind::days_off_removed, count_missing(old_off, new_off));
  // A date without a name reads as an empty name, so a missing entry and an empty one are equal.
  auto name_of = [](const Settings& s, const std::string& date) {
    auto it = s.extra_off_day_names.find(date);
    return it == s.extra_off_day_names.end() ? std::string() : it->second;
  };
  // One flag for however many names differ. Only dates held in both copies are looked at, so an
  // added or removed day off is not reported as renamed too.
  bool renamed = false;
  for (const std::string& date : new_off)
    renamed = renamed || (old_off.count(date) && name_of(before, date) != name_of(after, date));
  add(ChangeKind::days_off_renamed, renamed ? 1 : 0);

  auto ranges = [](const Settings& s) {
    std::set<std::tuple<std::string, std::string, std::string>> held;
    for (const OffRange& r : s.extra_off_ranges) held.emplace(r.start, r.end, r.name);
    return held;
  };
  const auto old_ranges = ranges(before), new_ranges = ranges(after);
  // A range is its start, end and name together, so moving the end of one range counts 2: the old
  // triple is gone and a new one has come.
  add(ChangeKind::off_ranges,
      count_missing(new_ranges, old_ranges) + count_missing(old_ranges, new_ranges));

  if (trimmed(before.audio_file) != trimmed(after.audio_file)) add(ChangeKind::sound, 1);
  // The count carries the new length itself, not the difference.
  if (before.duration_seconds != after.duration_seconds)
    add(ChangeKind::duration, after.duration_seconds);
  // Bypasses add(), which would drop a volume turned down to 0. Rounding matters because 0.29 *
  // 100.0 falls just below 29 and plain truncation would give 28.
  if (before.volume != after.volume)
    out.push_back(FollowedChange{ChangeKind::volume, -1,
                                 static_cast<long long>(std::lround(after.volume * 100.0))});
  return out;
}

std::string changes_text(const std::vector<FollowedChange>& changes, Language lang) {
  std::string out;
  for (const FollowedChange& c : changes) {
    if (!out.empty()) out += say(lang, "follow.change.separator");
    // Kinds without a weekday still pass the slot, as an empty text.
    const std::string day = c.day >= 0 ? weekday_name(lang, c.day) : std::string();
    out += say_count(lang, key_of(c.kind), c.count, {{"day", day}});
  }
  return out;
}

std::string changes_log_text(const std::vector<FollowedChange>& changes) {
  std::string out;
  // Keeps the order of the list, as in "3 bells added on Sunday; the volume changed to 80%".
  for (const FollowedChange& c : changes) out += (out.empty() ? "" : "; ") + english(c);
  return out;
}

std::vector<std::string> missing_sounds(const Settings& s,
                                        const std::function<bool(const std::string&)>& is_file) {
  auto here = [&](const std::string& path) {
    if (is_file) return is_file(path);
    // With an error code, is_regular_file answers false instead of throwing, so a path that cannot
    // be examined counts as missing.
    std::error_code ec;
    return std::filesystem::is_regular_file(utf8_to_path(path), ec);
  };
  std::vector<std::string> named;
  // Trims before comparing, so names differing only in outer blanks are one, and skips empty
  // names. The linear search keeps the order in which the files were first named, which the result
  // follows.
  auto name = [&](const std::string& text) {
    std::string path = trimmed(text);
    if (!path.empty() && std::find(named.begin(), named.end(), path) == named.end())
      named.push_back(std::move(path));
  };
  name(s.audio_file);
  // Switched-off days are searched too, and below them special timetables whether or not a date
  // uses them.
  for (const DaySchedule& d : s.week)
    for (const TimeEntry& e : d.times) name(e.sound);
  for (const Profile& p : s.profiles)
    for (const TimeEntry& e : p.times) name(e.sound);
  std::vector<std::string> out;
  for (const std::string& path : named)
    if (!here(path)) out.push_back(path);
  return out;
}

}  // namespace veltano
