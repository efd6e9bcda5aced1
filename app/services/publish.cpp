// Publishing to the share: the check of what is there, the numbered document, and the thread
// that publishes each committed change by itself.
#include "app/services/publish.h"

#include <exception>
#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "app/base/fileio.h"
#include "app/base/log.h"
#include "app/base/paths.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/services/follow.h"
#include "app/settings/store.h"

namespace veltano {

namespace {

// The members that are this computer's own count of publishes and trust of another office:
// a follower has no use for them, and they change with every publish.
constexpr const char* OWN_MEMBERS[] = {"office_id", "publish_sequence", "followed_origin"};

std::string random_office_id() {
  std::random_device source;
  static constexpr char HEX[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t bits = source();
    for (int j = 0; j < 8; ++j, bits >>= 4) id += HEX[bits & 0xF];
  }
  return id;
}

std::string_view without_bom(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return bytes;
}

const char* fault_words(PublishFault f) {
  switch (f) {
    case PublishFault::none:
      break;
    case PublishFault::not_settings:
      return "a file that is no settings file is there";
    case PublishFault::followed:
      return "this computer follows that file";
    case PublishFault::unwritable:
      return "the file could not be written";
    case PublishFault::not_saved:
      return "config.json could not be written";
  }
  return "";
}

}  // namespace

Json published_document(const Settings& record, const Publication& publication) {
  Json doc = record;
  for (const char* key : OWN_MEMBERS) doc.erase(key);
  doc["publication"] = publication;
  return doc;
}

SettingsPublisher::SettingsPublisher(SettingsStore& settings, PublishSeams seams)
    : settings_(settings), seams_(std::move(seams)) {
  if (!seams_.clock) seams_.clock = [] { return local_now(); };
  if (!seams_.computer_name) seams_.computer_name = [] { return computer_name(); };
  if (!seams_.new_office_id) seams_.new_office_id = random_office_id;
}

SettingsPublisher::~SettingsPublisher() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void SettingsPublisher::start() {
  thread_ = start_named_thread("publish-settings", [this] { run(); });
}

void SettingsPublisher::stop() {
  std::lock_guard<std::mutex> g(wake_lock_);
  stopping_ = true;
  wake_.notify_all();
}

void SettingsPublisher::run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(wake_lock_);
      if (wake_.wait_for(lk, PUBLISH_TICK, [this] { return stopping_; })) return;
    }
    tick();
  }
}

PublishStatus SettingsPublisher::status() const {
  std::lock_guard<std::mutex> g(status_lock_);
  return status_;
}

void SettingsPublisher::set_status(const PublishStatus& next) {
  std::lock_guard<std::mutex> g(status_lock_);
  status_ = next;
  changes_.fetch_add(1, std::memory_order_release);
}

std::string SettingsPublisher::content_of(const Settings& record) {
  Json doc = record;
  for (const char* key : OWN_MEMBERS) doc.erase(key);
  return dump_json_file(doc);
}

std::string SettingsPublisher::content_at(const std::string& path,
                                          const std::string& office) const {
  const FollowRead read = read_followed_file(utf8_to_path(path), FOLLOW_MAX_BYTES);
  if (!read.bytes || office.empty()) return {};
  Json doc = parse_json(without_bom(*read.bytes), FOLLOW_MAX_BYTES);
  if (!doc.is_object()) return {};
  auto it = doc.find("publication");
  if (it == doc.end()) return {};
  const auto publication = publication_from_json(*it);
  if (!publication || publication->office != office) return {};
  doc.erase("publication");
  return dump_json_file(doc);
}

PublishFault SettingsPublisher::publish_to(const std::string& path) {
  std::lock_guard<std::mutex> g(publish_lock_);
  try {
    return publish_locked(path);
  } catch (const std::exception& e) {
    log_event("settings not published to " + path + ": " + e.what());
    return PublishFault::unwritable;
  }
}

PublishFault SettingsPublisher::publish_locked(const std::string& path) {
  const std::filesystem::path target = utf8_to_path(path);
  PublishStatus next = status();
  auto failed = [&](PublishFault fault, const std::string& why) {
    log_event("settings not published to " + path + ": " + why);
    next.failed_to = path;
    next.fault = fault;
    set_status(next);
    return fault;
  };
  if (settings_.snapshot()->follow_settings_from == path)
    return failed(PublishFault::followed, fault_words(PublishFault::followed));

  // Whatever is there is replaced only when it is absent or a settings document: a path typed
  // by mistake (or sent by someone else) must never cost another file.
  const FollowRead there = read_followed_file(target, FOLLOW_MAX_BYTES);
  if (there.bytes) {
    const Json doc = parse_json(without_bom(*there.bytes), FOLLOW_MAX_BYTES);
    if (!is_settings_document(doc))
      return failed(PublishFault::not_settings, fault_words(PublishFault::not_settings));
  } else if (there.problem == FollowProblem::unreachable) {
    return failed(PublishFault::unwritable, "the file there could not be read");
  } else if (there.problem != FollowProblem::missing) {
    return failed(PublishFault::not_settings, fault_words(PublishFault::not_settings));
  }

  // Numbered before it is written: a publish that then fails only leaves a gap in the numbers.
  try {
    settings_.update([&](Settings& s) {
      if (s.office_id.empty()) s.office_id = seams_.new_office_id();
      ++s.publish_sequence;
    });
  } catch (const std::exception& e) {
    return failed(PublishFault::not_saved, e.what());
  }
  Settings record = *settings_.snapshot();
  record.publish_settings_to = path;
  const LocalTime now = seams_.clock();
  const Publication publication{record.office_id, seams_.computer_name(), moment_text(now),
                                record.publish_sequence};
  try {
    // Beside the target, under a name of its own, so that the rename is one step on the share,
    // a follower never reads half a file and another office publishing at once has its own.
    replace_file_atomically(target, dump_json_file(published_document(record, publication)));
  } catch (const std::exception& e) {
    return failed(PublishFault::unwritable, e.what());
  }
  log_event("settings published to " + path + " (number " +
            std::to_string(record.publish_sequence) + ")");
  path_ = path;
  published_ = content_of(record);
  pending_.clear();
  pending_ticks_ = 0;
  retry_wait_ = 0;
  next = PublishStatus{path, now, record.publish_sequence, {}, PublishFault::none};
  set_status(next);
  if (settings_.snapshot()->publish_settings_to != path) {
    try {
      settings_.update([&](Settings& s) { s.publish_settings_to = path; });
    } catch (const std::exception& e) {
      return failed(PublishFault::not_saved, e.what());
    }
  }
  return PublishFault::none;
}

void SettingsPublisher::tick() {
  std::lock_guard<std::mutex> g(publish_lock_);
  try {
    const std::uint64_t generation = settings_.generation();
    const auto record = settings_.snapshot();
    const std::string& path = record->publish_settings_to;
    if (path.empty() || record->follow_settings_from == path) {
      // Nothing to publish to, or the file this computer takes its own timetable from.
      path_.clear();
      pending_.clear();
      pending_ticks_ = 0;
      return;
    }
    if (pending_.empty() && seen_any_ && generation == seen_generation_ && path == path_) return;
    seen_any_ = true;
    seen_generation_ = generation;
    if (path != path_) {
      // The first look at this path in this run: the file there may be this record already.
      path_ = path;
      published_ = content_at(path, record->office_id);
      pending_.clear();
      pending_ticks_ = 0;
      retry_wait_ = 0;
    }
    std::string content = content_of(*record);
    if (content == published_) {
      pending_.clear();
      pending_ticks_ = 0;
      return;
    }
    const bool still = content == pending_;
    if (!still) pending_ = std::move(content);
    ++pending_ticks_;
    if (retry_wait_ > 0 && --retry_wait_ > 0) return;
    if (!still && pending_ticks_ < PUBLISH_LATEST_TICKS) return;
    if (publish_locked(path) != PublishFault::none) retry_wait_ = PUBLISH_RETRY_TICKS;
  } catch (const std::exception& e) {
    log_event(std::string("publishing the settings failed: ") + e.what());
  }
}

}  // namespace veltano
