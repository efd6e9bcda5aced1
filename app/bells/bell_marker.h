// The scheduler's small record beside the ring log, in last_bell.json: what a restart must know
// even when the log cannot tell it (unreadable, or a full disk kept its last lines from it).
// It holds the last bell minute decided, written before that bell's sound starts; the moment of
// the program's first start on this data folder; and since when the timetable is the one it is.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/bells/ring_log.h"
#include "app/settings/settings.h"

namespace veltano {

inline constexpr std::string_view BELL_MARKER_NAME = "last_bell.json";

// What the file holds; any member may be missing (a file of an older version, or none yet).
struct BellMarks {
  std::optional<std::string> minute;   // the last minute decided, in the `planned` form
  std::optional<RingOutcome> outcome;  // rang (handed to the player) or skipped
  std::optional<LocalTime> first_start;
  std::string timetable;  // timetable_fingerprint of the timetable in force; empty: unknown
  std::optional<LocalTime> timetable_since;  // none: from before anything was recorded
  bool operator==(const BellMarks&) const = default;
};

// Members in this order: minute, outcome, first_start, timetable, timetable_since; a missing
// one is left out.
void to_json(Json& j, const BellMarks& m);
// Members of another type or form count as missing.
BellMarks bell_marks_from_json(const Json& j);

// A short text that changes with everything that makes the bells of a date: the weekly
// timetable, the special days and their profiles, the days off and the holiday choices. Taken
// from their config.json form, so a program of another version reads the same record alike.
std::string timetable_fingerprint(const Settings& s);

// Built on the start-up thread, then used by the "bell-scheduler" thread alone. Never throws
// for what the file holds or for a failing disk: a write that fails says so and keeps the record
// in memory for the next write.
class BellMarker {
 public:
  // Writes the whole file durably, replacing it; throws on failure. Empty: replace_file_atomically.
  using WriteFile = std::function<void(const std::filesystem::path&, std::string_view)>;

  // Reads `file`. With no file and `first_start` (a data folder without a trace of an earlier
  // run), `now` is recorded as the program's first start on it.
  BellMarker(std::filesystem::path file, LocalTime now, bool first_start, WriteFile write = {});

  // False when the file was there at start and could not be read whole (not a regular file,
  // over MAX_BYTES, a read error, no JSON object): what it held is unknown.
  bool read_whole() const { return read_whole_; }
  const BellMarks& marks() const { return marks_; }
  // Whether this is the last minute decided.
  bool holds(Date date, TimeOfDay minute) const;
  // Records the minute as decided and writes the file; false when it could not be written.
  bool decide(Date date, TimeOfDay minute, RingOutcome outcome);
  // Records the timetable in force and since when, and writes the file; false as above.
  bool set_timetable(std::string fingerprint, std::optional<LocalTime> since);
  // The last write's failure, empty after a write that succeeded.
  const std::string& write_error() const { return write_error_; }

  static constexpr std::uintmax_t MAX_BYTES = 4096;

  const std::filesystem::path path;

 private:
  bool write();

  WriteFile write_file_;
  BellMarks marks_;
  bool read_whole_ = true;
  std::string write_error_;
};

}  // namespace veltano
