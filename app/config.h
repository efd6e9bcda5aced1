// The settings record (defaults, normalisation) and Config, its thread-safe store.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.h"

namespace veltano {

inline constexpr std::array<std::string_view, 7> DAY_KEYS = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
// Hebrew label of a day key ("" for a name that is not a day key).
std::string_view day_label(std::string_view day_key);
bool is_day_key(std::string_view name);

// The whole text is one or two digits, a colon and exactly two digits.
bool matches_time_re(std::string_view s);
// The whole text is dddd-dd-dd (no calendar test).
bool matches_date_pattern(std::string_view s);

Json default_config();
Json _empty_schedule();
std::optional<std::string> normalize_time(const std::optional<std::string>& value);
Json normalize_times(const Json& raw);
Json _merge_defaults(const Json& data);

// Owner of the config data. Every public operation holds `_lock` for its whole course, file
// write included; data() and get() hand out deep copies. Write failures reach the caller
// (std::system_error / WinError); the change is then already in memory.
class Config {
 public:
  explicit Config(std::optional<std::filesystem::path> path = std::nullopt);

  Json data() const;
  Json get(const std::string& key, const Json& default_value = nullptr) const;

  void load();
  void save();
  // `changes` is an object of key to value.
  void update(const Json& changes);
  void set_day_enabled(const std::string& day, bool enabled);
  void set_times(const std::string& day, const Json& times);
  bool add_time(const std::string& day, const std::optional<std::string>& time_value,
                bool enabled = true);
  bool remove_time(const std::string& day, const std::string& time_value);
  void set_time_enabled(const std::string& day, const std::string& time_value, bool enabled);
  bool copy_day(const std::string& source, const std::string& dest);
  bool copy_day_to_all(const std::string& source);
  bool add_extra_off_day(const std::optional<std::string>& day);
  void remove_extra_off_day(const std::string& day);
  void set_holiday_ignored(const std::optional<std::string>& key, bool ignored);

  const std::filesystem::path path;

 private:
  void _save_unlocked();
  mutable std::recursive_mutex _lock;
  Json _data;
};

}  // namespace veltano
