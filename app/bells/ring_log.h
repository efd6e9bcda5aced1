// The ring log: one line of JSON per bell event in ring_log.jsonl, so the office can tell on
// Tuesday whether Monday's last bell rang, and the page can show today's bells as they went.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/messages.h"

namespace veltano {

// `follow` is no bell: the line of the moment the timetable was taken from a new copy of the
// followed settings file, with the outcome `taken` and the sentence in `detail`.
enum class RingKind { scheduled, manual, test, follow };
enum class RingOutcome { rang, failed, missed, skipped, taken };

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
// An event's detail in `lang`. The log keeps the program's own reasons in Hebrew whatever the
// page's language (a file that reads alike after the language changes); each one it knows is
// said in `lang`, and any other text (a player's error from the system) stays as it is.
std::string ring_detail_text(Language lang, const std::string& stored);

// "2024-09-02T08:00", the `planned` form.
std::string planned_text(Date date, int hour, int minute);
// "2024-09-02T08:00:03.120", the `at` form, and its reading (none for any other text).
std::string log_moment_text(LocalTime t);
std::optional<LocalTime> parse_log_moment(const std::string& text);

inline constexpr int RING_LOG_DAYS = 400;
// What RING_LOG_DAYS of a busy school's lines come to, with room to spare; of a larger file
// only its newest lines are read (and kept).
inline constexpr std::uintmax_t RING_LOG_MAX_BYTES = 16u << 20;

// Thread-safe; the file is appended and flushed as each event happens. Write failures do not
// reach the caller (a bell must ring whatever the log does): write_error() tells them, and the
// lines that could not be written wait for the next append or retry_pending().
class RingLog {
 public:
  // Writes bytes at the end of the file and flushes them, throwing on failure; append_to_file
  // when empty. A failure may leave part of the bytes written.
  using AppendFile = std::function<void(const std::filesystem::path&, std::string_view)>;

  // Reads the file; lines older than RING_LOG_DAYS before the newest line (or before `today`,
  // when that is earlier) are dropped from it, and so are lines that cannot be read, each
  // alone (the file is rewritten through a temporary file and a rename). Never throws: a log
  // that cannot be read (no regular file: a FIFO, a device, a folder) starts empty and says so
  // in write_error().
  RingLog(std::filesystem::path file, Date today, AppendFile append_file = {});

  void append(const RingEvent& event);
  // Several events in one write and one flush (a catch-up logs many at once).
  void append(const std::vector<RingEvent>& events);
  // Writes the lines earlier appends could not; cheap when there are none (each tick calls it).
  void retry_pending();
  // The latest `n` events, newest first.
  std::vector<RingEvent> latest(size_t n) const;
  // The events whose `at` or `planned` falls on `date`, in file order.
  std::vector<RingEvent> on_date(Date date) const;
  // Whether a scheduled event of any outcome is logged for this planned minute.
  bool has_planned(const std::string& planned) const;
  bool has_planned(Date date, int hour, int minute) const;
  // Whether a scheduled bell of this minute was handed to the player (rang or failed): such a
  // minute never rings again, whatever the clock does.
  bool was_rung(Date date, int hour, int minute) const;
  // The last failure to read or write the file, empty once every line is written.
  std::string write_error() const;
  // Whether the file was there at start and could not be read: what it held is unknown (a
  // minute it may have held could have rung).
  bool unread() const { return unread_; }
  // How many lines wait to be written.
  size_t pending() const;
  // Grows with every change of the events or of write_error(), after the change: a reader that
  // cached what it read knows when to read again.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  // Lines kept for a retry at most; past it the oldest go (a log that stays unwritable for
  // weeks must not grow without end).
  static constexpr size_t MAX_PENDING = 500;

  const std::filesystem::path path;

 private:
  // Adds a scheduled event's minute to the index; under lock_.
  void index(const RingEvent& event);
  // Writes the pending lines and then `lines` under write_lock_.
  void write(std::vector<std::string> lines);

  mutable std::mutex lock_;  // events_, planned_ and error_, never across file work
  std::vector<RingEvent> events_;
  // Scheduled minutes (days since 1970 times 1440 plus the minute) to the outcomes logged.
  std::unordered_map<long long, unsigned> planned_;
  std::string error_;
  bool unread_ = false;  // set by the constructor only

  std::mutex write_lock_;  // one write to the file at a time; pending_ and needs_newline_
  AppendFile append_file_;
  std::deque<std::string> pending_;
  // The file may end inside a line (a torn write, a crash): the next write starts a new one.
  bool needs_newline_ = false;
  std::atomic<size_t> pending_count_{0};
  std::atomic<std::uint64_t> changes_{0};
};

}  // namespace veltano
