// Schedule queries: day keys, a day's enabled times, the next bell, and spans in Hebrew words.
// Pure functions over a copy of the config data; none of them changes it or keeps state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/holidays/ranges.h"
#include "app/base/json.h"

namespace veltano {

struct NextBellInfo {
  std::string kind;  // "paused", "no_audio", "bell", "holiday", "empty"
  // "bell"
  LocalTime when{};  // the bell's date and time, seconds and fractions zero
  std::string day;   // its day key
  std::string day_label;
  std::string time;                          // the timetable's own text, e.g. "08:05"
  std::optional<std::string> today_holiday;  // today's day-off name, when days off are skipped
  // "holiday"
  std::string name;  // today's day-off name
};

// Day key of the moment's date ("sunday" .. "saturday"); the time of day plays no part.
std::string weekday_key(LocalTime moment);
std::string weekday_key();

// The `time` texts of the day's entries that are enabled (missing `enabled` counts as enabled),
// in list order. A missing schedule or day gives an empty list.
std::vector<std::string> enabled_times(const Json& config_data, const std::string& day);

// "עכשיו", "בעוד N שניות", ... for the span from `now` to `target`, taken on wall-clock values
// and cut toward zero to whole seconds.
std::string format_delta(LocalTime target, LocalTime now);
std::string format_delta(LocalTime target);

// The next bell within the 21 days from today (today included), or why there is none.
// `holidays` is asked at most once per date; its failures reach the caller.
NextBellInfo next_bell(const Json& config_data, const DayOffTest& holidays, LocalTime now);
NextBellInfo next_bell(const Json& config_data, const DayOffTest& holidays);

// How the timing rules read the record; shared by the scheduler so both read it alike.
struct DayOffSettings {
  bool skip = true;  // skip_holidays, true when missing
  std::vector<std::string> extra_off_days;
  std::vector<std::string> ignored_holidays;
};
DayOffSettings _day_off_settings(const Json& config_data);
// Whether `enabled_days` has the day and its value is true by the truth of a value.
bool _day_enabled(const Json& config_data, const std::string& day);
// The `audio_file` setting as resolve_audio_file takes it (absent when missing or null).
std::optional<std::string> _audio_setting(const Json& config_data);
// The day-off name the program shows: the test's name, or "חופשה" when it is empty or missing.
std::string _day_off_name(const std::optional<std::string>& name);

}  // namespace veltano
