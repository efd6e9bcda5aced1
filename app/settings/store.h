// SettingsStore: the thread-safe owner of config.json and the edits the page and the tray make.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/settings/settings.h"

namespace veltano {

// What an edit did. Each refusal is decided under the store's lock, so the answer holds for
// the moment the edit was tried (a concurrent lock cannot slip in between).
enum class EditResult {
  done,
  locked,        // the timetable is locked
  invalid,       // a time or date text that is no time or date
  duplicate,     // the time or date is already there
  no_profile,    // no profile has the id given
  no_time,       // the timetable named has no such time
  name_taken,    // another profile has that name
  bad_name,      // a name or label that is empty or longer than MAX_NAME_CHARS
  past_date,     // a date before today
  out_of_range,  // a time text of the right form whose hour or minute does not exist
  nothing_to_undo,
};

// One record kept before an edit that removed or replaced times, and what that edit was.
struct UndoStep {
  Settings before;
  std::string what;
};
inline constexpr size_t UNDO_DEPTH = 20;

// A timetable the time edits work on: a weekday (an index into DAY_KEYS) or a profile id.
using TimetableRef = std::variant<int, std::string>;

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
  // The time edits answer no_profile for a profile id that names no profile.
  EditResult add_time(const TimetableRef& where, std::string_view time_text, bool enabled = true);
  // Removes the entry whose time text is exactly `time_text` (none may match).
  EditResult remove_time(const TimetableRef& where, std::string_view time_text,
                         std::string_view what = {});
  // Works on a locked timetable too: switching a bell off is no edit of the times.
  EditResult set_time_enabled(const TimetableRef& where, std::string_view time_text, bool enabled);
  // The source's times to `dest`, and between weekdays the switch too; a timetable onto itself
  // changes and writes nothing.
  EditResult copy_day(const TimetableRef& source, const TimetableRef& dest,
                      std::string_view what = {});
  // The same to each of `dests` in one undo step.
  EditResult copy_to(const TimetableRef& source, const std::vector<TimetableRef>& dests,
                     std::string_view what);
  // The source's times to every other day; their switches stay.
  EditResult copy_day_to_all(int source, std::string_view what = {});
  // Every time of `texts` that is new, in one undo step. The first refusal, if any, and its
  // text: a time that is not new is passed over and told.
  struct AddTimesResult {
    EditResult result = EditResult::done;
    std::string refused;  // the text the result is about
    int added = 0;
  };
  AddTimesResult add_times(const TimetableRef& where, const std::vector<std::string>& texts,
                           std::string_view what);
  // A local day off, with a name of its own when `name` is not empty. `today` decides what is
  // past; an empty `today` accepts any date.
  EditResult add_extra_off_day(std::string_view date_text, std::string_view name = {},
                               std::string_view today = {});
  void remove_extra_off_day(std::string_view date_text);
  // An empty key (after trimming) changes nothing and writes nothing.
  void set_holiday_ignored(std::string_view key, bool ignored);

  // A bell's label (trimmed, at most MAX_NAME_CHARS; empty removes it) and its own sound (a
  // path; empty gives it the general sound again).
  EditResult set_label(const TimetableRef& where, std::string_view time_text,
                       std::string_view label);
  EditResult set_bell_sound(const TimetableRef& where, std::string_view time_text,
                            std::string_view path);

  // A new profile with no times; its id on success.
  std::pair<EditResult, std::string> add_profile(std::string_view name);
  EditResult rename_profile(std::string_view id, std::string_view name);
  // The profile and every special day that uses it.
  EditResult remove_profile(std::string_view id, std::string_view what = {});
  // The date uses the profile from now on (an empty id removes the special day); a date that
  // was a local day off is one no more. `today` decides what is past.
  EditResult set_special_day(std::string_view date_text, std::string_view profile_id,
                             std::string_view today);

  // A whole settings document in place of the record (normalised as a file read from disk),
  // one undo step; the agreement's acceptance on this computer is kept. The file as it was is
  // kept as "config.json.before-import" first.
  void import_settings(const Json& document, std::string_view what);
  // The record before the latest undoable edit, back in place (the switches of this computer,
  // pause, start with Windows, the agreement, stay as they are now).
  EditResult undo();
  // What the latest undoable edit was, or "" when there is nothing to undo.
  std::string undo_what() const;

  const std::filesystem::path path;

  // Where an unusable settings file is kept: `path` with ".broken" appended.
  std::filesystem::path broken_path() const;

 private:
  void save_unlocked();
  void push_undo(std::string_view what);
  void push_undo(std::string_view what, Settings before);
  std::vector<TimeEntry>* times_of(const TimetableRef& where);
  // The profile's name rules; bad_name or name_taken (against every other profile) or done.
  EditResult check_name(const std::string& name, std::string_view own_id) const;
  mutable std::mutex lock_;
  Settings settings_;
  std::deque<UndoStep> undo_;  // newest last, at most UNDO_DEPTH, in memory only
};

}  // namespace veltano
