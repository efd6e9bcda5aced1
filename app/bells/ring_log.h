// The ring log: one line of JSON per bell event in ring_log.jsonl, so the office can tell on
// Tuesday whether Monday's last bell rang, and the page can show today's bells as they went.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"

namespace veltano {

enum class RingKind { scheduled, manual, test };
enum class RingOutcome { rang, failed, missed, skipped };

struct RingEvent {
  LocalTime at{};                      // when it happened, to the millisecond
  std::optional<std::string> planned;  // "2024-09-02T08:00" for a scheduled bell
  RingKind kind = RingKind::scheduled;
  RingOutcome outcome = RingOutcome::rang;
  std::string detail;                 // the player's error, or why skipped or missed
  std::optional<long long> onset_ms;  // scheduled bells: second 0 of the minute to the sound
  std::string label;
  std::string sound;  // the sound's file name, empty for none
  bool operator==(const RingEvent&) const = default;
};

// The line's members in their order: at, planned, kind, outcome, detail, onset_ms, label, sound.
void to_json(Json& j, const RingEvent& e);
// A line of another shape gives none (a torn last line after a power cut, a hand edit).
std::optional<RingEvent> ring_event_from_json(const Json& j);
// "2024-09-02T08:00", the `planned` form.
std::string planned_text(Date date, int hour, int minute);

inline constexpr int RING_LOG_DAYS = 400;

// Thread-safe; the file is appended and flushed as each event happens. Write failures do not
// reach the caller (a bell must ring whatever the log does): write_error() tells them.
class RingLog {
 public:
  // Reads the file; lines older than RING_LOG_DAYS before `today` are dropped from it (the file
  // is rewritten through a temporary file and a rename), lines that cannot be read are passed
  // over. Never throws: a log that cannot be read starts empty and says so in write_error().
  RingLog(std::filesystem::path file, Date today);

  void append(const RingEvent& event);
  // The latest `n` events, newest first.
  std::vector<RingEvent> latest(size_t n) const;
  // The events whose `at` or `planned` falls on `date`, in file order.
  std::vector<RingEvent> on_date(Date date) const;
  // Whether a scheduled event for this planned minute is logged.
  bool has_planned(const std::string& planned) const;
  // The last failure to read or write the file, empty when the last write worked.
  std::string write_error() const;

  const std::filesystem::path path;

 private:
  mutable std::mutex lock_;  // events_ and error_, never across file work
  std::mutex write_lock_;    // one append to the file at a time
  std::vector<RingEvent> events_;
  std::string error_;
};

}  // namespace veltano
