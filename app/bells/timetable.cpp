// Schedule queries on wall-clock local time; every span is taken as if each day had 24 hours.
#include "app/bells/timetable.h"

#include <chrono>

#include "app/bells/player.h"
#include "app/settings/settings.h"

namespace veltano {

namespace {

using namespace std::chrono;

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Hour and minute of a time text of one or two digits, a colon and two digits; a normalised
// record only holds valid ones, anything else is passed over rather than guessed at.
std::optional<std::pair<int, int>> hour_minute(const std::string& text) {
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
    return std::nullopt;
  int values[2] = {0, 0};
  const std::string parts[2] = {text.substr(0, colon), text.substr(colon + 1)};
  for (int i = 0; i < 2; ++i) {
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return std::nullopt;
      values[i] = values[i] * 10 + (c - '0');
    }
  }
  if (values[0] > 23 || values[1] > 59) return std::nullopt;
  return std::pair{values[0], values[1]};
}

Date add_days(Date d, int n) { return Date{local_days{d} + days{n}}; }

}  // namespace

std::string weekday_key(LocalTime moment) {
  weekday wd{floor<days>(moment)};
  return std::string(DAY_KEYS[wd.c_encoding()]);  // c_encoding: Sunday is 0
}

std::string weekday_key() { return weekday_key(local_now()); }

std::vector<std::string> enabled_times(const Json& config_data, const std::string& day) {
  std::vector<std::string> out;
  const Json* schedule = member(config_data, "schedule");
  const Json* list = schedule ? member(*schedule, day.c_str()) : nullptr;
  if (!list || !list->is_array()) return out;
  for (const Json& entry : *list) {
    const Json* time = member(entry, "time");
    if (!time) continue;
    const Json* enabled = member(entry, "enabled");
    if (enabled && !truth(*enabled)) continue;
    out.push_back(text_of(*time));
  }
  return out;
}

std::string format_delta(LocalTime target, LocalTime now) {
  // duration_cast cuts toward zero: 59.9 s gives 59, -0.5 s gives 0.
  long long secs = duration_cast<seconds>(target - now).count();
  if (secs <= 0) return "עכשיו";
  if (secs < 60) return "בעוד " + std::to_string(secs) + " שניות";
  long long mins = secs / 60;
  if (mins < 60) return "בעוד " + std::to_string(mins) + " דקות";
  long long hrs = mins / 60;
  long long rest = mins % 60;
  if (hrs < 48) {
    if (rest != 0)
      return "בעוד " + std::to_string(hrs) + " שעות ו-" + std::to_string(rest) + " דקות";
    return "בעוד " + std::to_string(hrs) + " שעות";
  }
  return "בעוד " + std::to_string(hrs / 24) + " ימים";
}

std::string format_delta(LocalTime target) { return format_delta(target, local_now()); }

DayOffSettings _day_off_settings(const Json& config_data) {
  auto text_list = [&](const char* key) {
    std::vector<std::string> out;
    const Json* v = member(config_data, key);
    if (v && v->is_array())
      for (const Json& item : *v) out.push_back(text_of(item));
    return out;
  };
  DayOffSettings s;
  const Json* skip = member(config_data, "skip_holidays");
  s.skip = skip ? truth(*skip) : true;
  s.extra_off_days = text_list("extra_off_days");
  s.ignored_holidays = text_list("ignored_holidays");
  return s;
}

bool _day_enabled(const Json& config_data, const std::string& day) {
  const Json* days_table = member(config_data, "enabled_days");
  const Json* v = days_table ? member(*days_table, day.c_str()) : nullptr;
  return v && truth(*v);
}

std::optional<std::string> _audio_setting(const Json& config_data) {
  const Json* v = member(config_data, "audio_file");
  if (!v || v->is_null()) return std::nullopt;
  return text_of(*v);
}

std::string _day_off_name(const std::optional<std::string>& name) {
  return name && !name->empty() ? *name : std::string("חופשה");
}

NextBellInfo next_bell(const Json& config_data, const DayOffTest& holidays, LocalTime now) {
  const Date today = date_of(now);
  const std::string audio = resolve_audio_file(_audio_setting(config_data));

  NextBellInfo info;
  const Json* paused = member(config_data, "paused");
  if (paused && truth(*paused)) {
    info.kind = "paused";
    return info;
  }
  if (audio.empty()) {
    info.kind = "no_audio";
    return info;
  }

  const DayOffSettings off = _day_off_settings(config_data);
  auto is_off = [&](Date d) {
    return holidays.is_off_day(d, off.extra_off_days, off.ignored_holidays);
  };

  std::optional<std::string> today_name;
  if (off.skip) {
    auto [today_off, name] = is_off(today);
    if (today_off) today_name = _day_off_name(name);
  }

  for (int offset = 0; offset <= 20; ++offset) {
    const Date date = add_days(today, offset);
    const std::string day = weekday_key(LocalTime{local_days{date}});
    if (!_day_enabled(config_data, day)) continue;
    if (off.skip) {
      // Today's answer is already known; asking again could only disagree with it.
      bool date_off = offset == 0 ? today_name.has_value() : is_off(date).first;
      if (date_off) continue;
    }
    for (const std::string& time : enabled_times(config_data, day)) {
      auto hm = hour_minute(time);
      if (!hm) continue;
      LocalTime moment = at_time(date, hm->first, hm->second);
      if (moment <= now) continue;
      info.kind = "bell";
      info.when = moment;
      info.day = day;
      info.day_label = std::string(day_label(day));
      info.time = time;
      info.today_holiday = today_name;
      return info;
    }
  }

  if (today_name) {
    info.kind = "holiday";
    info.name = *today_name;
  } else {
    info.kind = "empty";
  }
  return info;
}

NextBellInfo next_bell(const Json& config_data, const DayOffTest& holidays) {
  return next_bell(config_data, holidays, local_now());
}

}  // namespace veltano
