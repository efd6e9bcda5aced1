// SettingsStore: the thread-safe owner of config.json and the edits the page and the tray make.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/settings/settings.h"

namespace veltano {

// What an edit did. Each refusal is decided under the store's lock, so the answer holds for
// the moment the edit was tried (a concurrent lock cannot slip in between).
enum class EditResult {
  done,
  locked,     // the timetable is locked
  invalid,    // a time or date text that is no time or date
  duplicate,  // the time or date is already there
};

// Every public operation holds the lock for its whole course, file write included; settings()
// hands out a copy. Any thread may call any operation.
// Write failures reach the caller (std::system_error, std::filesystem::filesystem_error, or
// WinError on Windows; all std::runtime_error); the change is then already in memory and the
// file keeps its previous content.
// Loading: a missing file gives the defaults, written at once. An existing file that cannot be
// used (unreadable, not UTF-8, not JSON, not an object) is first renamed to
// "config.json.broken" (replacing an older one), then the defaults are written. A leading UTF-8
// byte-order mark is skipped. A usable file is normalised in memory and left as it is on disk.
// Days are indices into DAY_KEYS (0..6); callers check names with day_index first.
class SettingsStore {
 public:
  explicit SettingsStore(std::optional<std::filesystem::path> file = std::nullopt);

  Settings settings() const;

  void load();
  void save();
  // Changes the record in `change` and writes it; for the members with no rule of their own.
  void update(const std::function<void(Settings&)>& change);

  void set_day_enabled(int day, bool enabled);
  EditResult add_time(int day, std::string_view time_text, bool enabled = true);
  // Removes the entry whose time text is exactly `time_text` (none may match).
  EditResult remove_time(int day, std::string_view time_text);
  // Works on a locked timetable too: switching a bell off is no edit of the times.
  void set_time_enabled(int day, std::string_view time_text, bool enabled);
  // The source's times and switch to `dest`; a day onto itself changes and writes nothing.
  EditResult copy_day(int source, int dest);
  // The source's times to every other day; their switches stay.
  EditResult copy_day_to_all(int source);
  EditResult add_extra_off_day(std::string_view date_text);
  void remove_extra_off_day(std::string_view date_text);
  // An empty key (after trimming) changes nothing and writes nothing.
  void set_holiday_ignored(std::string_view key, bool ignored);

  const std::filesystem::path path;

  // Where an unusable settings file is kept: `path` with ".broken" appended.
  std::filesystem::path broken_path() const;

 private:
  void save_unlocked();
  mutable std::mutex lock_;
  Settings settings_;
};

}  // namespace veltano
