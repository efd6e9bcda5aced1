// Publishing this computer's settings for the computers that follow it. The file on the share
// says where it comes from (its "publication" member: the office's identity, the computer's
// name, the time and the office's sequence number), and once a path is set every committed
// change is published by itself: one write for a burst of edits, within PUBLISH_LATEST and a
// tick of the change.
//
// Threads: construct and start on the main thread; publish_to, tick, status and changes from any
// thread (publishes run one at a time, file work included). The "publish-settings" thread ticks
// every PUBLISH_TICK; stop and the destructor end it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/settings/settings.h"

namespace veltano {

class SettingsStore;

// The thread looks at the record this often. A change is published once a tick has found the
// record as it was at the one before (a burst of edits is one write), and at the latest
// PUBLISH_LATEST_TICKS ticks after the first change not yet published.
inline constexpr std::chrono::seconds PUBLISH_TICK{1};
inline constexpr int PUBLISH_LATEST_TICKS = 4;
// After an automatic publish failed, the next one is tried this many ticks later.
inline constexpr int PUBLISH_RETRY_TICKS = 30;

// Why nothing was published.
enum class PublishFault {
  none,
  not_settings,  // a file is there that is no settings document: it is never replaced
  followed,      // this computer follows that very file
  unwritable,    // the file could not be looked at or written
  not_saved,     // config.json could not take the publish's sequence number
};

struct PublishStatus {
  std::string published_to;               // the path of the latest success; empty before one
  std::optional<LocalTime> published_at;  // when
  long long sequence = 0;                 // its sequence number
  std::string failed_to;                  // the path of the latest failure since that success
  PublishFault fault = PublishFault::none;
};

struct PublishSeams {
  Clock clock;                                 // local_now when empty
  std::function<std::string()> computer_name;  // computer_name() when empty
  std::function<std::string()> new_office_id;  // 32 random hexadecimal digits when empty
};

// The document a follower reads: the record's file form without this computer's own
// publishing and following numbers, and `publication` appended.
Json published_document(const Settings& record, const Publication& publication);

class SettingsPublisher {
 public:
  explicit SettingsPublisher(SettingsStore& settings, PublishSeams seams = {});
  ~SettingsPublisher();
  SettingsPublisher(const SettingsPublisher&) = delete;
  SettingsPublisher& operator=(const SettingsPublisher&) = delete;

  void start();
  // Ends the thread's waiting; a publish under way finishes first. Called again, does nothing.
  void stop();

  // Publishes the record to `path` at once, on the caller's thread: a file that is there and is
  // no settings document is refused. The office's identity is made at its first publish and
  // the sequence number counted (both kept in config.json before the file is written, so no
  // number is ever given to two files); on success `path` becomes publish_settings_to. Never
  // throws; the platform's text of a failure goes to veltano.log.
  PublishFault publish_to(const std::string& path);
  // One look at the record, as the thread takes one every PUBLISH_TICK: a change since the
  // latest publish to publish_settings_to is published when the tick finds it still, or after
  // PUBLISH_LATEST_TICKS. The first look at a path compares with the file there. Never throws.
  void tick();

  PublishStatus status() const;
  // Grows with every change of status(), after it.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  void run();
  PublishFault publish_locked(const std::string& path);
  // The record's published form without the publication, the thing compared between ticks.
  static std::string content_of(const Settings& record);
  // The same of the file at `path` when this office published it; empty otherwise.
  std::string content_at(const std::string& path, const std::string& office) const;
  void set_status(const PublishStatus& next);

  SettingsStore& settings_;
  PublishSeams seams_;
  std::mutex publish_lock_;  // one publish or tick at a time, held across its file work
  // Under publish_lock_: what the latest publish to `path_` held, and the change waiting.
  std::string path_;
  std::string published_;
  std::string pending_;
  int pending_ticks_ = 0;  // ticks since the first change not yet published
  int retry_wait_ = 0;     // ticks before an automatic publish is tried again
  std::uint64_t seen_generation_ = 0;
  bool seen_any_ = false;
  mutable std::mutex status_lock_;
  PublishStatus status_;
  std::atomic<std::uint64_t> changes_{0};
  std::mutex wake_lock_;
  std::condition_variable wake_;
  bool stopping_ = false;  // under wake_lock_
  std::thread thread_;
};

}  // namespace veltano
