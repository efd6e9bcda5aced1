// The settings record: defaults, normalisation, and the Config store that owns config.json.
#include "app/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool holds_text(const Json& list, const std::string& text) {
  for (const auto& e : list)
    if (e.is_string() && e.get_ref<const std::string&>() == text) return true;
  return false;
}

// Texts of the elements, trimmed, kept when `keep` says so and not seen before; source order.
template <class Keep>
Json clean_text_list(const Json& raw, Keep keep) {
  Json out = Json::array();
  if (!raw.is_array()) return out;
  for (const auto& e : raw) {
    std::string t = trimmed(text_of(e));
    if (keep(t) && !holds_text(out, t)) out.push_back(std::move(t));
  }
  return out;
}

Json clean_off_days(const Json& raw) {
  return clean_text_list(raw, [](const std::string& t) { return matches_date_pattern(t); });
}

Json clean_ignored(const Json& raw) {
  return clean_text_list(raw, [](const std::string& t) { return !t.empty(); });
}

const std::string& time_of(const Json& entry) {
  static const std::string none;
  if (!entry.is_object()) return none;
  auto it = entry.find("time");
  if (it == entry.end() || !it->is_string()) return none;
  return it->get_ref<const std::string&>();
}

void sort_by_time(Json& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Json& a, const Json& b) { return time_of(a) < time_of(b); });
}

Json time_entry(std::string time, bool enabled) {
  Json e = Json::object();
  e["time"] = std::move(time);
  e["enabled"] = enabled;
  return e;
}

// A list member that should be an array; anything else counts as an empty list.
Json& list_member(Json& table, const std::string& name) {
  Json& list = table[name];
  if (!list.is_array()) list = Json::array();
  return list;
}

}  // namespace

std::string_view day_label(std::string_view day_key) {
  for (size_t i = 0; i < DAY_KEYS.size(); ++i)
    if (DAY_KEYS[i] == day_key) return DAY_LABELS[i];
  return {};
}

bool is_day_key(std::string_view name) {
  return std::find(DAY_KEYS.begin(), DAY_KEYS.end(), name) != DAY_KEYS.end();
}

bool matches_time_re(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != 1 && colon != 2) return false;
  if (s.size() != colon + 3) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != colon && !is_digit(s[i])) return false;
  return true;
}

bool matches_date_pattern(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

Json _empty_schedule() {
  Json s = Json::object();
  for (auto day : DAY_KEYS) s[std::string(day)] = Json::array();
  return s;
}

Json default_config() {
  Json c = Json::object();
  c["audio_file"] = "";
  c["duration_seconds"] = 12;
  c["volume"] = 0.85;
  c["autostart"] = true;
  c["paused"] = false;
  c["skip_holidays"] = true;
  c["extra_off_days"] = Json::array();
  c["ignored_holidays"] = Json::array();
  c["tray_hint_shown"] = false;
  c["eula_accepted"] = false;
  c["schedule_locked"] = false;
  Json days = Json::object();
  for (auto day : DAY_KEYS) days[std::string(day)] = day != "saturday";
  c["enabled_days"] = std::move(days);
  c["schedule"] = _empty_schedule();
  return c;
}

std::optional<std::string> normalize_time(const std::optional<std::string>& value) {
  std::string t = trimmed(value.value_or(""));
  if (!matches_time_re(t)) return std::nullopt;
  size_t colon = t.find(':');
  int hour = 0;
  for (size_t i = 0; i < colon; ++i) hour = hour * 10 + (t[i] - '0');
  int minute = (t[colon + 1] - '0') * 10 + (t[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  std::string out = "00:00";
  out[0] = static_cast<char>('0' + hour / 10);
  out[1] = static_cast<char>('0' + hour % 10);
  out[3] = static_cast<char>('0' + minute / 10);
  out[4] = static_cast<char>('0' + minute % 10);
  return out;
}

Json normalize_times(const Json& raw) {
  Json out = Json::array();
  if (!raw.is_array()) return out;
  for (const auto& item : raw) {
    std::optional<std::string> time;
    bool enabled = true;
    if (item.is_string()) {
      time = normalize_time(item.get<std::string>());
    } else if (item.is_object()) {
      auto t = item.find("time");
      if (t == item.end())
        time = normalize_time(std::nullopt);
      else if (t->is_string())
        time = normalize_time(t->get<std::string>());
      auto e = item.find("enabled");
      if (e != item.end()) enabled = truth(*e);
    } else {
      continue;
    }
    if (!time) continue;
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const Json& entry) { return time_of(entry) == *time; });
    if (seen) continue;
    out.push_back(time_entry(std::move(*time), enabled));
  }
  sort_by_time(out);
  return out;
}

Json _merge_defaults(const Json& data) {
  Json rec = default_config();
  const Json src = data.is_object() ? data : Json::object();

  // Known keys keep the default's position; unknown ones follow in the source's order.
  for (auto it = src.begin(); it != src.end(); ++it) {
    if (it.key() == "schedule" || it.key() == "enabled_days") continue;
    rec[it.key()] = it.value();
  }

  if (auto it = src.find("enabled_days"); it != src.end() && it->is_object()) {
    for (auto day : DAY_KEYS) {
      auto v = it->find(std::string(day));
      if (v != it->end()) rec["enabled_days"][std::string(day)] = truth(*v);
    }
  }

  if (auto it = src.find("schedule"); it != src.end() && it->is_object()) {
    for (auto day : DAY_KEYS) {
      auto v = it->find(std::string(day));
      rec["schedule"][std::string(day)] = v != it->end() ? normalize_times(*v) : Json::array();
    }
  }

  rec["extra_off_days"] = clean_off_days(rec["extra_off_days"]);
  rec["ignored_holidays"] = clean_ignored(rec["ignored_holidays"]);

  long long duration = whole_number(rec["duration_seconds"]).value_or(12);
  rec["duration_seconds"] = std::clamp<long long>(duration, 5, 120);

  double volume = real_number(rec["volume"]).value_or(0.85);
  // NaN counts as loud rather than silent, and a negative zero is written as 0.0.
  if (std::isnan(volume)) volume = 1.0;
  volume = std::clamp(volume, 0.0, 1.0);
  if (volume == 0.0) volume = 0.0;
  rec["volume"] = volume;

  const Json& audio = rec["audio_file"];
  rec["audio_file"] = truth(audio) ? text_of(audio) : std::string();

  for (const char* flag : {"autostart", "paused", "skip_holidays", "tray_hint_shown",
                           "eula_accepted", "schedule_locked"})
    rec[flag] = truth(rec[flag]);
  return rec;
}

// ---- Config ---------------------------------------------------------------------------------

Config::Config(std::optional<std::filesystem::path> file)
    : path(file ? std::move(*file) : config_path()) {
  load();
}

std::filesystem::path Config::broken_path() const {
  std::filesystem::path p = path;
  p += ".broken";
  return p;
}

Json Config::data() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _data;
}

Json Config::get(const std::string& key, const Json& default_value) const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  auto it = _data.find(key);
  return it != _data.end() ? *it : default_value;
}

void Config::load() {
  std::lock_guard<std::recursive_mutex> g(_lock);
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
        Json doc = Json::parse(body.begin(), body.end(), nullptr, false);
        if (!doc.is_discarded() && doc.is_object()) {
          _data = _merge_defaults(doc);
          return;
        }
      }
    }
    // Keep what the user had (a timetable with one stray comma is still worth a lot) before
    // the defaults take its place. If it cannot be kept aside, the failure goes to the caller.
    std::filesystem::rename(path, broken_path());
  }
  _data = default_config();
  _save_unlocked();
}

void Config::save() {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _save_unlocked();
}

void Config::_save_unlocked() {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  try {
    write_json_file(path, _data);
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

bool Config::_locked() const {
  auto it = _data.find("schedule_locked");
  return it != _data.end() && truth(*it);
}

bool Config::_refuses_source(const std::string& source) const {
  if (is_day_key(source)) return false;
  auto it = _data.find("schedule");
  return it == _data.end() || !it->is_object() || !it->contains(source);
}

void Config::update(const Json& changes_in) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  Json changes = changes_in.is_object() ? changes_in : Json::object();

  if (auto it = changes.find("schedule"); it != changes.end()) {
    if (it->is_object()) {
      for (auto day : DAY_KEYS) {
        auto v = it->find(std::string(day));
        if (v != it->end()) _data["schedule"][std::string(day)] = normalize_times(*v);
      }
    }
    changes.erase(it);
  }
  if (auto it = changes.find("enabled_days"); it != changes.end()) {
    if (it->is_object()) {
      for (auto day : DAY_KEYS) {
        auto v = it->find(std::string(day));
        if (v != it->end()) _data["enabled_days"][std::string(day)] = truth(*v);
      }
    }
    changes.erase(it);
  }
  if (auto it = changes.find("extra_off_days"); it != changes.end()) {
    _data["extra_off_days"] = clean_off_days(*it);
    changes.erase(it);
  }
  if (auto it = changes.find("ignored_holidays"); it != changes.end()) {
    _data["ignored_holidays"] = clean_ignored(*it);
    changes.erase(it);
  }
  for (auto it = changes.begin(); it != changes.end(); ++it) _data[it.key()] = it.value();

  _data = _merge_defaults(_data);
  _save_unlocked();
}

void Config::set_day_enabled(const std::string& day, bool enabled) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _data["enabled_days"][day] = enabled;
  _save_unlocked();
}

void Config::set_times(const std::string& day, const Json& times) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  _data["schedule"][day] = normalize_times(times);
  _save_unlocked();
}

bool Config::add_time(const std::string& day, const std::optional<std::string>& time_value,
                      bool enabled) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  if (_locked()) return false;
  auto time = normalize_time(time_value);
  if (!time) return false;
  Json& list = list_member(_data["schedule"], day);
  for (const auto& e : list)
    if (time_of(e) == *time) return false;
  list.push_back(time_entry(std::move(*time), enabled));
  sort_by_time(list);
  _save_unlocked();
  return true;
}

bool Config::remove_time(const std::string& day, const std::string& time_value) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  if (_locked()) return false;
  Json& list = list_member(_data["schedule"], day);
  Json kept = Json::array();
  for (auto& e : list)
    if (time_of(e) != time_value) kept.push_back(std::move(e));
  list = std::move(kept);
  _save_unlocked();
  return true;
}

void Config::set_time_enabled(const std::string& day, const std::string& time_value, bool enabled) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  Json& schedule = _data["schedule"];
  // Looking up a day must not create a member for it.
  if (auto it = schedule.find(day); it != schedule.end() && it->is_array()) {
    for (auto& e : *it) {
      if (time_of(e) == time_value) {
        e["enabled"] = enabled;
        break;
      }
    }
  }
  _save_unlocked();
}

bool Config::copy_day(const std::string& source, const std::string& dest) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  if (_locked() || _refuses_source(source)) return false;
  const Json& schedule = _data["schedule"];
  Json times = Json::array();
  if (auto it = schedule.find(source); it != schedule.end() && it->is_array()) times = *it;
  const Json& days = _data["enabled_days"];
  bool on = true;
  if (auto it = days.find(source); it != days.end()) on = truth(*it);
  _data["schedule"][dest] = std::move(times);
  _data["enabled_days"][dest] = on;
  _save_unlocked();
  return true;
}

bool Config::copy_day_to_all(const std::string& source) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  if (_locked() || _refuses_source(source)) return false;
  Json& schedule = _data["schedule"];
  Json times = Json::array();
  if (auto it = schedule.find(source); it != schedule.end() && it->is_array()) times = *it;
  for (auto day : DAY_KEYS)
    if (day != source) schedule[std::string(day)] = times;
  _save_unlocked();
  return true;
}

bool Config::add_extra_off_day(const std::optional<std::string>& day) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  std::string d = trimmed(day.value_or(""));
  if (!matches_date_pattern(d)) return false;
  Json& list = list_member(_data, "extra_off_days");
  if (holds_text(list, d)) return false;
  list.push_back(d);
  std::stable_sort(list.begin(), list.end(),
                   [](const Json& a, const Json& b) { return text_of(a) < text_of(b); });
  _save_unlocked();
  return true;
}

void Config::remove_extra_off_day(const std::string& day) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  Json& list = list_member(_data, "extra_off_days");
  Json kept = Json::array();
  for (auto& e : list)
    if (!(e.is_string() && e.get_ref<const std::string&>() == day)) kept.push_back(std::move(e));
  list = std::move(kept);
  _save_unlocked();
}

void Config::set_holiday_ignored(const std::optional<std::string>& key, bool ignored) {
  std::lock_guard<std::recursive_mutex> g(_lock);
  std::string k = trimmed(key.value_or(""));
  if (k.empty()) return;
  Json& list = list_member(_data, "ignored_holidays");
  if (ignored) {
    if (!holds_text(list, k)) list.push_back(k);
  } else {
    Json kept = Json::array();
    for (auto& e : list)
      if (!(e.is_string() && e.get_ref<const std::string&>() == k)) kept.push_back(std::move(e));
    list = std::move(kept);
  }
  _save_unlocked();
}

}  // namespace veltano
