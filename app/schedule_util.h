// Schedule queries: day keys, a day's enabled times, the next bell, and spans in Hebrew words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/clock.h"
#include "app/holidays.h"
#include "app/json.h"

namespace veltano {

struct NextBellInfo {
  std::string kind;  // "paused", "no_audio", "bell", "holiday", "empty"
  // "bell"
  LocalTime when{};
  std::string day;
  std::string day_label;
  std::string time;
  std::optional<std::string> today_holiday;
  // "holiday"
  std::string name;
};

std::string weekday_key(LocalTime moment);
std::string weekday_key();
std::vector<std::string> enabled_times(const Json& config_data, const std::string& day);
std::string format_delta(LocalTime target, LocalTime now);
std::string format_delta(LocalTime target);
NextBellInfo next_bell(const Json& config_data, const DayOffTest& holidays, LocalTime now);
NextBellInfo next_bell(const Json& config_data, const DayOffTest& holidays);

}  // namespace veltano
