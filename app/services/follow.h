// Following another computer's settings: one timetable for a school of several buildings. The
// office publishes its settings file on a share; each computer that follows it reads that file
// at start and at least once a minute, and takes its timetable, special days, days off, sound
// and volume (copy_followed). The last copy taken is kept in the data folder, for a start while
// the share cannot be reached. The first file taken names the office that is trusted from then
// on: another office's file, or one older than the last taken, waits for the user's word.
// The service also publishes this computer's settings when it is the office (publish.h).
//
// Threads: construct and start on the main thread; check, check_soon, status and changes from
// any thread (checks run one at a time). The "follow-settings" thread does the file work, since
// a share that does not answer can hold a read for many seconds; stop and the destructor end it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/services/publish.h"
#include "app/settings/settings.h"

namespace veltano {

class RingLog;
class SettingsStore;

// How often the followed file is read again.
inline constexpr std::chrono::seconds FOLLOW_PERIOD{60};
// A settings file is a few hundred kilobytes at most; anything larger is not one.
inline constexpr std::size_t FOLLOW_MAX_BYTES = 4 * 1024 * 1024;
// The last copy taken, in the data folder.
inline constexpr std::string_view FOLLOWED_COPY_NAME = "followed_settings.json";

// Why the latest read of the followed file gave no copy to take.
// other_office and older are good settings files refused for where they come from.
// unread: a settings file with timetable entries that cannot be read (unread_entries), refused
// whole.
enum class FollowProblem {
  none,
  missing,
  folder,
  unreachable,
  too_big,
  broken,
  not_settings,
  other_office,  // published by another office than the one trusted, or saying none
  older,         // a lower sequence number than the file taken last
  unread,
};

// A read of the followed path: its bytes, or why there are none.
struct FollowRead {
  std::optional<std::string> bytes;
  FollowProblem problem = FollowProblem::none;
};

// Reads a regular file of at most `max_bytes`; a missing path, a folder, anything else that is
// no regular file (a pipe would block for ever), a larger file or a failed read give a problem.
FollowRead read_followed_file(const std::filesystem::path& path, std::size_t max_bytes);

// The record a settings document holds: bytes of valid UTF-8 (a byte-order mark allowed) that
// are a JSON object with the timetable's two members. `why` tells a refusal: broken for what is
// no JSON (a truncated file among it), not_settings for JSON of another shape, unread for one
// with timetable entries that cannot be read (those go to `unread` when it is given).
std::optional<Settings> followed_record(std::string_view bytes, FollowProblem& why,
                                        UnreadEntries* unread = nullptr);

struct FollowStatus {
  std::string path;  // what the record follows; empty when it follows nothing
  // The last good read of `path` (or, at a start with the share out of reach, that of the copy
  // kept); none before the first.
  std::optional<LocalTime> read_at;
  FollowProblem problem = FollowProblem::none;  // of the latest read; none when it was good
  bool checked = false;                         // a read of `path` has been tried
  // For other_office and older: the refused file's publication (an empty office for a file that
  // names none) and the one of the file taken last.
  Publication refused;
  Publication trusted;
  UnreadEntries unread;  // what made the latest read `unread`
};

struct FollowSeams {
  Clock clock;  // local_now when empty
  // Reads the followed path; read_followed_file when empty.
  std::function<FollowRead(const std::filesystem::path&, std::size_t max_bytes)> read;
  // Whether a sound path names a file here; a regular file when empty.
  std::function<bool(const std::string&)> sound_exists;
  PublishSeams publish;  // its clock is `clock` when empty
};

class FollowService {
 public:
  // `copy_file` is where the last copy taken is kept; `ring_log` (may be null) gets a line each
  // time the record takes a new copy, saying what changed. Nothing is read before the first
  // check.
  FollowService(SettingsStore& settings, std::filesystem::path copy_file, RingLog* ring_log,
                FollowSeams seams = {});
  ~FollowService();
  FollowService(const FollowService&) = delete;
  FollowService& operator=(const FollowService&) = delete;

  // Starts the "follow-settings" thread: a check now, then every FOLLOW_PERIOD and whenever
  // check_soon asks; and the publisher's.
  void start();
  // Ends both threads' waiting; a check under way finishes first. Called again, does nothing.
  void stop();
  // Asks the thread for a check at once (after the source changed); returns at once.
  void check_soon();
  // One look at the followed file, on the caller's thread: a good document whose parts differ
  // from the record's is taken, kept as the copy and logged; anything else leaves the record as
  // it is and the reason in status(). Never throws.
  void check();
  FollowStatus status() const;
  // "Take this file": the office (and sequence) of the file the latest check refused becomes
  // the trusted one, and a check is asked for. False when the latest check refused none.
  // Throws SettingsNotSaved.
  bool accept_refused();
  SettingsPublisher& publisher() { return publisher_; }
  const SettingsPublisher& publisher() const { return publisher_; }
  // Grows with every change of status(), after it: a reader that cached it knows when to read
  // again.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

  const std::filesystem::path copy_file;

 private:
  void run();
  void check_locked();
  // The copy kept in copy_file when it was taken from `path`: its record and when it was read.
  std::optional<std::pair<Settings, LocalTime>> kept_copy(const std::string& path) const;
  void keep_copy(const std::string& path, const Json& document, LocalTime read_at);
  // `origin` becomes the trusted publication (none: it stays as it is).
  void take(const Settings& record, const std::string& path, LocalTime now,
            const std::optional<Publication>& origin);
  void publish(FollowStatus next);

  SettingsStore& settings_;
  RingLog* const ring_log_;
  FollowSeams seams_;
  std::mutex check_lock_;   // one check at a time, held across its file work
  std::string last_bytes_;  // under check_lock_: the bytes last taken or found equal
  mutable std::mutex status_lock_;
  FollowStatus status_;
  std::atomic<std::uint64_t> changes_{0};
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool wake_asked_ = false;  // under wake_lock_
  bool stopping_ = false;    // under wake_lock_
  std::thread thread_;
  SettingsPublisher publisher_;
};

}  // namespace veltano
