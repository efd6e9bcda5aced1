// SettingsStore: the thread-safe owner of config.json and the edits the page and the tray make.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/base/clock.h"
#include "app/base/fileio.h"
#include "app/settings/settings.h"

namespace veltano {

// What an edit did. Each refusal is decided under the store's writer lock, so the answer holds
// for the moment the edit was tried (a concurrent lock cannot slip in between).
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
  range_reversed,  // a range whose end comes before its start
  range_too_long,  // a range of more than MAX_OFF_RANGE_DAYS days
  range_overlaps,  // a range that shares a day with a local range already there
};

// The timetable parts an undoable edit can change.
struct TimetableParts {
  std::array<DaySchedule, 7> week;
  std::vector<Profile> profiles;
  std::map<std::string, std::string> date_overrides;
};

// What an undoable edit changed: the timetable parts as they were before it and as it left
// them, so that undo puts back only what the edit itself changed; an import keeps the whole
// record before it.
struct UndoStep {
  std::string what;
  TimetableParts before;
  TimetableParts after;
  // An import's record before it and as it left it: undo then puts back each member the
  // import changed and nothing has changed since.
  std::optional<Settings> whole;
  std::optional<Settings> imported;
};
inline constexpr size_t UNDO_DEPTH = 20;

// A timetable the time edits work on: a weekday (an index into DAY_KEYS) or a profile id.
using TimetableRef = std::variant<int, std::string>;

// Thrown by an operation whose file write failed (create the folder, write, flush, rename):
// memory and the file are then as they were before the operation. what() is the platform's
// text.
class SettingsNotSaved : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What loading found wrong with config.json, for the page to tell.
struct LoadProblem {
  bool unreadable = false;        // the file could not be read; else its content was unusable
  std::filesystem::path kept_as;  // where the file was put aside
  bool from_last_good = false;    // the record came from the last good copy; else the defaults
};

// What loading left out of a config.json that it read: the timetable entries it cannot read
// (see unread_entries), and where the file was kept as it was.
struct LeftOut {
  UnreadEntries entries;
  std::filesystem::path kept_as;  // empty when no copy could be written
};

struct SettingsStoreSeams {
  // Before each step of every file the store writes; a test throws to fail that step.
  std::function<void(WriteStep, const std::filesystem::path& target)> write_probe;
  // Reads a whole file; read_file when empty.
  std::function<std::string(const std::filesystem::path&)> read;
  // The wait between two tries of a read; std::this_thread::sleep_for when empty.
  std::function<void(std::chrono::milliseconds)> sleep;
  Clock clock;  // the time stamp in a damaged file's new name; local_now when empty
};

// A read of config.json that fails is tried this many times in all before the file counts as
// unusable: a virus scanner or a backup program may hold it for a moment.
inline constexpr int READ_TRIES = 3;
inline constexpr std::chrono::milliseconds READ_RETRY_WAIT{200};
// The most a settings file (config.json, its copies, a backup) may hold, as the installer checks
// a /CONFIG= file; no larger text would parse anyway.
inline constexpr std::uintmax_t SETTINGS_FILE_MAX_BYTES = JSON_TEXT_LIMIT;

// Commit, then publish: an edit works on a copy of the record, writes it, and only then puts
// it in place of the old one. Readers (settings(), snapshot(), undo_what(), the alerts) take a
// short lock that no file work is done under, so they never wait behind a write. Edits take a
// second lock for their whole course, file work included, so two edits cannot lose each other
// and the file is written in the order of the changes. Any thread may call any operation.
// A failed write throws SettingsNotSaved: memory and the file stay as they were (no temporary
// file is left), and save_failure() tells it until a later write succeeds.
// Each successful save, and a good load, also writes "config.json.last-good" (best effort).
// Loading: a missing file gives the defaults, written at once. A read that fails is tried
// READ_TRIES times; what is no regular file or is over SETTINGS_FILE_MAX_BYTES is unreadable at
// once. A file that still cannot be read, or whose content is unusable (not UTF-8,
// not JSON, not an object), is renamed to "config.json.broken-YYYYMMDD-HHMMSS" (a counter is
// added rather than replace an earlier one); the record then comes from the last good copy when
// that is usable, else from the defaults, and is written at once; load_problem() tells it. A
// leading UTF-8 byte-order mark is skipped. A usable file is normalised in memory and left as it
// is on disk. If the file cannot be put aside or the record not written, load throws.
// A pause until the end of a day is ended at load only when its day is over for good
// (pause_over_for_good); the day after its date it stays in the file, not in force.
// A usable file with timetable entries that cannot be read (unread_entries) gives the record of
// the rest; the file stays as it is, a copy of it is kept as "config.json.unread-YYYYMMDD-HHMMSS"
// (once for each content: a start that finds the same file again writes none), it never
// becomes the last good copy, and left_out() tells it until the next change is saved. Meanwhile
// a pause whose day is over is not ended in the file (the bells ring all the same, see
// paused_on), so that nothing but a change someone makes rewrites what the file still holds.
// Days are indices into DAY_KEYS (0..6); callers check names with day_index first.
class SettingsStore {
 public:
  explicit SettingsStore(std::optional<std::filesystem::path> file = std::nullopt,
                         SettingsStoreSeams seams = {});

  // The record as last published: a copy, or the shared record itself (never changed).
  Settings settings() const;
  std::shared_ptr<const Settings> snapshot() const;

  void load();
  void save();
  // Changes the record in `change` and writes it; for the members with no rule of their own.
  void update(const std::function<void(Settings&)>& change);
  // The same for a change the program makes of its own accord (a hint it has shown, a switch
  // brought in line with the computer), not one someone asked for: while left_out() holds it
  // changes and writes nothing and answers false, so that only a change someone makes rewrites
  // what the file still holds. The next start asks again.
  bool own_update(const std::function<void(Settings&)>& change);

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
  // Every time of `texts` that is new, in one undo step. A time that is there already is passed
  // over and listed in `existed` (once, as HH:MM, in the order given); the first other refusal,
  // if any, and its text. `labels` names some of the new bells (a pasted timetable's "שיעור 1");
  // a bell that was there keeps its own label, and one too long refuses the whole paste.
  struct AddTimesResult {
    EditResult result = EditResult::done;
    std::string refused;  // the text the result is about
    int added = 0;
    std::vector<std::string> existed;
  };
  AddTimesResult add_times(const TimetableRef& where, const std::vector<std::string>& texts,
                           std::string_view what,
                           const std::map<TimeOfDay, std::string>& labels = {});
  // A local day off, with a name of its own when `name` is not empty. `today` decides what is
  // past; an empty `today` accepts any date.
  EditResult add_extra_off_day(std::string_view date_text, std::string_view name = {},
                               std::string_view today = {});
  void remove_extra_off_day(std::string_view date_text);
  // A local day off from `start` to `end` (both dddd-dd-dd, real dates). An end equal to the
  // start adds the single day as add_extra_off_day does. Refused: invalid dates, an end before
  // the start, more than MAX_OFF_RANGE_DAYS days, a day shared with another local range (the
  // same range again is duplicate), an end before `today` (empty `today`: none is past), a name
  // longer than MAX_NAME_CHARS. Single days and special days inside it stay as they are: a
  // special day still rings its own bells.
  EditResult add_extra_off_range(std::string_view start, std::string_view end,
                                 std::string_view name = {}, std::string_view today = {});
  // The range with exactly these ends (texts as stored); the file is written also when there
  // was none.
  void remove_extra_off_range(std::string_view start, std::string_view end);
  // Pauses until resumed (`until` empty) or until the end of `until`, a real date; resuming
  // clears the end date. The file is written even when nothing changes. invalid for an end
  // date that is no real date, writing nothing.
  EditResult set_paused(bool paused, std::string_view until = {});
  // Ends a pause whose last date lies before `today` (dddd-dd-dd) and writes it; true when it
  // did. Nothing is written for any other record. Throws SettingsNotSaved.
  bool end_pause_if_over(std::string_view today);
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
  // The school calendar (one of SCHOOL_CALENDARS; invalid for any other text, writing nothing),
  // one undo step; the calendar the record already has writes nothing and adds no step.
  EditResult set_school_calendar(std::string_view name, std::string_view what);
  // The computed day off of `date` (dddd-dd-dd) `offset` days (-1, 0 or 1) from its computed
  // date, 0 removing the entry; one undo step. Invalid for another date text or offset; whether
  // the date is a computed day is the caller's to check.
  EditResult move_holiday(std::string_view date, int offset, std::string_view what);
  // Following another computer's settings file (`path`; empty: this computer keeps its own
  // from now on, the parts it followed staying as they are). Starting to follow drops the undo
  // steps: they would bring back a timetable that is no longer this computer's. Stopping
  // forgets the office the followed files came from.
  // While the record follows one, no edit changes the followed parts (see copy_followed): only
  // take_followed does. The callers tell the user why.
  void set_follow_source(std::string_view path);
  // The followed parts of `copy` in place of the record's, when the record still follows
  // `from`; drops the undo steps then. `origin`, when given, becomes the record's
  // followed_origin in the same write. True when the followed parts changed.
  bool take_followed(const Settings& copy, std::string_view from,
                     const std::optional<Publication>& origin = std::nullopt);
  // The year's estimated vacations as local ranges marked estimated, in one undo step named
  // `what`: each range that ends before `today` (dddd-dd-dd) or shares a day with a local range
  // already there (the same one added before included) is passed over and counted. Nothing is
  // written when none is added.
  struct EstimatedRangesResult {
    int added = 0;
    int skipped = 0;
  };
  EstimatedRangesResult add_estimated_ranges(const std::vector<OffRange>& ranges,
                                             std::string_view today, std::string_view what);
  // The school's own span of feast `feast` (an id of lower-case letters and underscores), or
  // none to keep the usual one again; one undo step. Invalid for another id or a span beyond
  // MAX_FEAST_SPAN_RULE_DAYS; whether the calendar has the feast and the span leaves it a day
  // is the caller's to check. The span the record already has writes nothing and adds no step.
  EditResult set_feast_span(std::string_view feast, const std::optional<FeastSpanRule>& span,
                            std::string_view what);
  // The Easter of a christian_latin school (one of EASTER_RECKONINGS; invalid for another text),
  // one undo step, as the calendar's choice is.
  EditResult set_easter(std::string_view name, std::string_view what);
  // Which weekdays (Sunday first) have bells, in one undo step; the days' times stay.
  void set_week_days(const std::array<bool, 7>& enabled, std::string_view what);
  // Takes back the latest undoable edit: the timetable parts it changed are put back as they
  // were, except where a later edit changed them again; everything else stays as it is now. An
  // import is taken back whole (the switches of this computer, pause, start with Windows, the
  // agreement, stay as they are now). Refused while the timetable is locked.
  EditResult undo();
  // What the latest undoable edit was, or "" when there is nothing to undo.
  std::string undo_what() const;

  const std::filesystem::path path;

  // Where the unusable settings file of this start was kept; empty when there was none.
  std::filesystem::path broken_path() const;
  // What loading found wrong, until a restore from a backup succeeds; none for a good start.
  std::optional<LoadProblem> load_problem() const;
  // The entries loading left out, until a change is saved; none when the file read whole.
  std::optional<LeftOut> left_out() const;
  // The platform's text of the latest failed write; none once a later write has succeeded.
  std::optional<std::string> save_failure() const;
  // Where the last good copy is kept: `path` with ".last-good" appended.
  std::filesystem::path last_good_path() const;
  // Grows with every change of what the readers above see (the record, the undo, the failures),
  // after the change is in place: a reader that cached what it read knows when to read again.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  class Draft;
  enum class UndoChange { none, push, pop, clear };
  // Writes `next` and, only when that worked, publishes it and changes the undo stack. Called
  // with write_lock_ held. While the record follows another computer's, the followed parts of
  // `next` are those of the record (unless take_followed is the caller). Throws SettingsNotSaved.
  void commit(Settings next, UndoChange change = UndoChange::none,
              std::optional<UndoStep> step = std::nullopt);
  // Writes the record's file form durably, and then the last good copy.
  void write_record(const Settings& record);
  // A durable write of `bytes` to `target`, with the seams' probe.
  void write_durably(const std::filesystem::path& target, std::string_view bytes);
  // Records the failure for save_failure() and throws SettingsNotSaved with its text.
  [[noreturn]] void refuse(const std::exception& failure);
  // The file's bytes, or none when READ_TRIES reads failed.
  std::optional<std::string> read_with_retries(const std::filesystem::path& p);
  // A name beside `path` with `kind` and the time, that no file has yet.
  std::filesystem::path free_aside_name(std::string_view kind) const;
  // `bytes` kept as config.json.unread-..., or the copy that holds them already. Throws when it
  // cannot be written.
  std::filesystem::path keep_unread_copy(const std::string& bytes);
  // Called by load with write_lock_ held: ends a pause that is over for good by the store's
  // clock (pause_over_for_good).
  void end_pause_over_at_load();

  SettingsStoreSeams seams_;
  std::mutex write_lock_;                    // one edit at a time, held across its file work
  std::deque<UndoStep> undo_;                // under write_lock_: newest last, at most UNDO_DEPTH
  bool taking_followed_ = false;             // under write_lock_: commit lets the parts change
  mutable std::mutex state_lock_;            // held only to copy or replace the members below
  std::shared_ptr<const Settings> current_;  // never null after construction
  std::string undo_what_;
  std::optional<std::string> save_failure_;
  std::optional<LoadProblem> load_problem_;
  std::optional<LeftOut> left_out_;
  std::filesystem::path broken_path_;
  std::atomic<std::uint64_t> generation_{0};  // bumped under state_lock_ by every change
};

// Why the file at `file` may not be put in place as config.json, in English (for a log or a
// console); none when it is a settings document (is_settings_document) whose every timetable
// entry can be read. Only a regular file of at most JSON_TEXT_LIMIT bytes is read; nothing is
// written.
std::optional<std::string> settings_file_refusal(const std::filesystem::path& file);

}  // namespace veltano
