// The settings record (defaults, normalisation) and Config, its thread-safe store.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/json.h"

namespace veltano {

// The week starts on Sunday; every per-day table follows this order.
inline constexpr std::array<std::string_view, 7> DAY_KEYS = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
// The Hebrew name users see for DAY_KEYS[i] is DAY_LABELS[i].
inline constexpr std::array<std::string_view, 7> DAY_LABELS = {"ראשון", "שני",  "שלישי", "רביעי",
                                                               "חמישי", "שישי", "שבת"};
// Hebrew label of a day key ("" for a name that is not a day key).
std::string_view day_label(std::string_view day_key);
bool is_day_key(std::string_view name);

// The whole text is one or two digits, a colon and exactly two digits (ASCII digits only).
bool matches_time_re(std::string_view s);
// The whole text is dddd-dd-dd (ASCII digits only, no calendar test).
bool matches_date_pattern(std::string_view s);

// A fresh record with every default; the caller owns and may change it.
Json default_config();
// A fresh schedule object: the seven day keys in order, each with an empty array.
Json _empty_schedule();
// "7:05" (blanks around allowed) to "07:05"; no value for anything that is no time of day.
std::optional<std::string> normalize_time(const std::optional<std::string>& value);
// Any value to a day list: unique times, first occurrence wins, sorted by time.
Json normalize_times(const Json& raw);
// Any value to a full record (a value that is not an object counts as an empty one). Members
// the record does not know follow `schedule` unchanged, in their order. Never fails.
Json _merge_defaults(const Json& data);

// Owner of the config data. Every public operation holds `_lock` for its whole course, file
// write included; data() and get() hand out deep copies. Any thread may call any operation.
// Write failures reach the caller (std::system_error, std::filesystem::filesystem_error, or
// WinError on Windows; all std::runtime_error); the change is then already in memory and the
// file keeps its previous content.
// Loading: a missing file gives the defaults, written at once. An existing file that cannot be
// used (unreadable, not UTF-8, not JSON, not an object) is first renamed to
// "config.json.broken" (replacing an older one), then the defaults are written. A leading UTF-8
// byte-order mark is skipped. A usable file is normalised in memory and left as it is on disk.
// Day names are taken literally: a name that is no day key gets its own member until the next
// update(). copy_day and copy_day_to_all refuse (false, nothing changed) a source that is
// neither a day key nor present in `schedule`, so a stray name cannot empty real days.
class Config {
 public:
  explicit Config(std::optional<std::filesystem::path> file = std::nullopt);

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

  // Where an unusable settings file is kept: `path` with ".broken" appended.
  std::filesystem::path broken_path() const;

 private:
  bool _locked() const;
  bool _refuses_source(const std::string& source) const;
  void _save_unlocked();
  mutable std::recursive_mutex _lock;
  Json _data;
};

}  // namespace veltano
