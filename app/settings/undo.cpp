// The undo merge: an undoable edit's changes put back, each unless a later edit changed it again.
#include "app/settings/undo.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <set>
#include <tuple>
#include <unordered_set>
#include <utility>

namespace veltano {

namespace {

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

}  // namespace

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

}  // namespace veltano
