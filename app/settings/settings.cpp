// The settings record's JSON form: the field table, normalisation, and the time texts.
#include "app/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <variant>

#include "app/base/text.h"

namespace veltano {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Texts of the elements, trimmed, kept when `keep` says so and not seen before; source order.
template <class Keep>
std::vector<std::string> clean_text_list(const Json& raw, Keep keep) {
  std::vector<std::string> out;
  if (!raw.is_array()) return out;
  for (const auto& e : raw) {
    std::string t = trimmed(text_of(e));
    if (keep(t) && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

// How one member is read from its JSON value (always succeeding) and written back.
struct Flag {
  static bool read(const Json& v, const bool&) { return truth(v); }
};
struct BellSeconds {
  static long long read(const Json& v, const long long& fallback) {
    return std::clamp(whole_number(v).value_or(fallback), MIN_DURATION_SECONDS, MAX_DURATION_SECONDS);
  }
};
struct Volume {
  static double read(const Json& v, const double& fallback) {
    double volume = real_number(v).value_or(fallback);
    // NaN counts as loud rather than silent, and a negative zero is written as 0.0.
    if (std::isnan(volume)) volume = 1.0;
    volume = std::clamp(volume, 0.0, 1.0);
    return volume == 0.0 ? 0.0 : volume;
  }
};
struct SoundPath {
  static std::string read(const Json& v, const std::string&) {
    return truth(v) ? text_of(v) : std::string();
  }
};
struct OffDays {
  static std::vector<std::string> read(const Json& v, const std::vector<std::string>&) {
    return clean_text_list(v, [](const std::string& t) { return is_date_text(t); });
  }
};
struct HolidayKeys {
  static std::vector<std::string> read(const Json& v, const std::vector<std::string>&) {
    return clean_text_list(v, [](const std::string& t) { return !t.empty(); });
  }
};
struct EnabledDays {
  static std::array<DaySchedule, 7> read(const Json& v, const std::array<DaySchedule, 7>& week) {
    auto out = week;
    if (!v.is_object()) return out;
    for (size_t i = 0; i < DAY_KEYS.size(); ++i)
      if (auto it = v.find(std::string(DAY_KEYS[i])); it != v.end()) out[i].enabled = truth(*it);
    return out;
  }
  static Json write(const std::array<DaySchedule, 7>& week) {
    Json days = Json::object();
    for (size_t i = 0; i < DAY_KEYS.size(); ++i) days[std::string(DAY_KEYS[i])] = week[i].enabled;
    return days;
  }
};
struct Schedule {
  static std::array<DaySchedule, 7> read(const Json& v, const std::array<DaySchedule, 7>& week) {
    auto out = week;
    if (!v.is_object()) return out;
    for (size_t i = 0; i < DAY_KEYS.size(); ++i) {
      auto it = v.find(std::string(DAY_KEYS[i]));
      out[i].times = it != v.end() ? times_from_json(*it) : std::vector<TimeEntry>{};
    }
    return out;
  }
  static Json write(const std::array<DaySchedule, 7>& week) {
    Json schedule = Json::object();
    for (size_t i = 0; i < DAY_KEYS.size(); ++i) schedule[std::string(DAY_KEYS[i])] = week[i].times;
    return schedule;
  }
};

template <class T, class Kind>
struct Field {
  const char* key;
  T Settings::*member;
  Kind kind;
};

// The members of config.json in the order the file holds them; the two timetable members both
// live in `week` and are read after the others.
const auto FIELDS = std::make_tuple(
    Field{"audio_file", &Settings::audio_file, SoundPath{}},
    Field{"duration_seconds", &Settings::duration_seconds, BellSeconds{}},
    Field{"volume", &Settings::volume, Volume{}},
    Field{"autostart", &Settings::autostart, Flag{}},
    Field{"paused", &Settings::paused, Flag{}},
    Field{"skip_holidays", &Settings::skip_holidays, Flag{}},
    Field{"extra_off_days", &Settings::extra_off_days, OffDays{}},
    Field{"ignored_holidays", &Settings::ignored_holidays, HolidayKeys{}},
    Field{"tray_hint_shown", &Settings::tray_hint_shown, Flag{}},
    Field{"eula_accepted", &Settings::eula_accepted, Flag{}},
    Field{"schedule_locked", &Settings::schedule_locked, Flag{}},
    Field{"enabled_days", &Settings::week, EnabledDays{}},
    Field{"schedule", &Settings::week, Schedule{}});

template <class F>
void for_each_field(F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, FIELDS);
}

template <class T, class Kind>
Json write_member(const Settings& s, const Field<T, Kind>& field) {
  if constexpr (requires { Kind::write(s.*field.member); })
    return Kind::write(s.*field.member);
  else
    return Json(s.*field.member);
}

bool is_known_key(const std::string& key) {
  bool known = false;
  for_each_field([&](const auto& field) { known = known || key == field.key; });
  return known;
}

}  // namespace

std::optional<int> day_index(std::string_view day_key) {
  for (size_t i = 0; i < DAY_KEYS.size(); ++i)
    if (DAY_KEYS[i] == day_key) return static_cast<int>(i);
  return std::nullopt;
}

bool is_time_text(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != 1 && colon != 2) return false;
  if (s.size() != colon + 3) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != colon && !is_digit(s[i])) return false;
  return true;
}

std::optional<TimeOfDay> parse_time(std::string_view text) {
  std::string_view t = trim_ascii(text);
  if (!is_time_text(t)) return std::nullopt;
  size_t colon = t.find(':');
  int hour = 0;
  for (size_t i = 0; i < colon; ++i) hour = hour * 10 + (t[i] - '0');
  int minute = (t[colon + 1] - '0') * 10 + (t[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return TimeOfDay{hour, minute};
}

std::string time_text(TimeOfDay t) {
  std::string out = "00:00";
  out[0] = static_cast<char>('0' + t.hour / 10);
  out[1] = static_cast<char>('0' + t.hour % 10);
  out[3] = static_cast<char>('0' + t.minute / 10);
  out[4] = static_cast<char>('0' + t.minute % 10);
  return out;
}

bool is_date_text(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

std::array<DaySchedule, 7> Settings::default_week() {
  std::array<DaySchedule, 7> week{};
  week[6].enabled = false;  // Saturday
  return week;
}

std::vector<TimeEntry> times_from_json(const Json& raw) {
  std::vector<TimeEntry> out;
  if (!raw.is_array()) return out;
  for (const auto& item : raw) {
    std::optional<TimeOfDay> time;
    bool enabled = true;
    if (item.is_string()) {
      time = parse_time(item.get_ref<const std::string&>());
    } else if (item.is_object()) {
      if (auto t = item.find("time"); t != item.end() && t->is_string())
        time = parse_time(t->get_ref<const std::string&>());
      if (auto e = item.find("enabled"); e != item.end()) enabled = truth(*e);
    }
    if (!time) continue;
    bool seen = std::any_of(out.begin(), out.end(), [&](const TimeEntry& e) { return e.time == *time; });
    if (!seen) out.push_back({*time, enabled});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TimeEntry& a, const TimeEntry& b) { return a.time < b.time; });
  return out;
}

void to_json(Json& j, const TimeEntry& e) {
  j = Json::object();
  j["time"] = time_text(e.time);
  j["enabled"] = e.enabled;
}

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  for_each_field([&](const auto& field) { j[field.key] = write_member(s, field); });
  for (auto it = s.unknown.begin(); it != s.unknown.end(); ++it) j[it.key()] = it.value();
}

void from_json(const Json& j, Settings& s) {
  s = Settings{};
  if (!j.is_object()) return;
  // The timetable's two members fill one array, so the days' switches are read before their
  // times whatever order the file has them in.
  for_each_field([&](const auto& field) {
    using Kind = std::decay_t<decltype(field.kind)>;
    if (auto it = j.find(field.key); it != j.end())
      s.*field.member = Kind::read(*it, s.*field.member);
  });
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!is_known_key(it.key())) s.unknown[it.key()] = it.value();
}

}  // namespace veltano
