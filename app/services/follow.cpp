// Following another computer's settings file: the bounded read, the checks of a good document
// and of the office it comes from, the copy kept for a start without the share, and the thread
// that looks again each minute.
#include "app/services/follow.h"

#include <exception>
#include <system_error>
#include <utility>

#include "app/base/fileio.h"
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/bells/ring_log.h"
#include "app/services/follow_changes.h"
#include "app/settings/store.h"

namespace veltano {

namespace {

// The document checks that do not need the bytes: an object with the timetable's members.
bool holds_a_timetable(const Json& doc) {
  if (!doc.is_object()) return false;
  auto schedule = doc.find("schedule");
  auto days = doc.find("enabled_days");
  return schedule != doc.end() && schedule->is_object() && days != doc.end() && days->is_object();
}

// Whether a file from `got` may be taken by a computer that trusts `trusted`: nobody yet, or the
// same office at the same or a later number. A file that names no office is no office's.
FollowProblem origin_problem(const std::optional<Publication>& got, const Publication& trusted) {
  if (trusted.office.empty()) return FollowProblem::none;
  if (!got || got->office != trusted.office) return FollowProblem::other_office;
  if (got->sequence < trusted.sequence) return FollowProblem::older;
  return FollowProblem::none;
}

std::optional<Publication> publication_of(const Json& doc) {
  auto it = doc.find("publication");
  if (it == doc.end()) return std::nullopt;
  return publication_from_json(*it);
}

}  // namespace

FollowRead read_followed_file(const std::filesystem::path& path, std::size_t max_bytes) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (st.type() == fs::file_type::not_found) return {std::nullopt, FollowProblem::missing};
  if (ec) return {std::nullopt, FollowProblem::unreachable};
  if (st.type() == fs::file_type::directory) return {std::nullopt, FollowProblem::folder};
  if (st.type() != fs::file_type::regular) return {std::nullopt, FollowProblem::not_settings};
  const auto size = fs::file_size(path, ec);
  if (ec) return {std::nullopt, FollowProblem::unreachable};
  if (size > max_bytes) return {std::nullopt, FollowProblem::too_big};
  try {
    return {read_file(path, max_bytes), FollowProblem::none};
  } catch (const FileRefused& e) {
    // It may have grown, or become a pipe, between the two looks.
    return {std::nullopt,
            e.why == FileRefusal::too_large ? FollowProblem::too_big : FollowProblem::not_settings};
  } catch (const std::exception&) {
    return {std::nullopt, FollowProblem::unreachable};
  }
}

std::optional<Settings> followed_record(std::string_view bytes, FollowProblem& why,
                                        UnreadEntries* unread) {
  // Many editors on Windows save UTF-8 with a byte-order mark; the content is still fine.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  why = FollowProblem::broken;
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const Json doc = parse_json(bytes, FOLLOW_MAX_BYTES);
  if (doc.is_discarded()) return std::nullopt;
  // Taken whole or not at all: a timetable with bells dropped in silence would leave the
  // building without them. Asked first, so that a week given as a list is named too.
  if (UnreadEntries found = unread_entries(doc); found.count > 0) {
    why = FollowProblem::unread;
    if (unread) *unread = std::move(found);
    return std::nullopt;
  }
  why = FollowProblem::not_settings;
  if (!holds_a_timetable(doc)) return std::nullopt;
  why = FollowProblem::none;
  return doc.get<Settings>();
}

FollowService::FollowService(SettingsStore& settings, std::filesystem::path copy, RingLog* log,
                             FollowSeams seams)
    : copy_file(std::move(copy)),
      settings_(settings),
      ring_log_(log),
      seams_(std::move(seams)),
      publisher_(settings, [this] {
        PublishSeams p = seams_.publish;
        if (!p.clock) p.clock = seams_.clock;
        return p;
      }()) {
  if (!seams_.clock) seams_.clock = [] { return local_now(); };
  if (!seams_.read) seams_.read = read_followed_file;
}

FollowService::~FollowService() {
  // The thread uses this object's members, so it has to end before they are destroyed. It is not
  // joinable when start was never called.
  stop();
  if (thread_.joinable()) thread_.join();
}

void FollowService::start() {
  thread_ = start_named_thread("follow-settings", [this] { run(); });
  publisher_.start();
}

void FollowService::stop() {
  publisher_.stop();
  std::lock_guard<std::mutex> g(wake_lock_);
  stopping_ = true;
  wake_.notify_all();
}

void FollowService::check_soon() {
  std::lock_guard<std::mutex> g(wake_lock_);
  // The flag carries the request, not the notification: asked for during a check, it makes the
  // next wait return at once. Several requests before that wait lead to one check.
  wake_asked_ = true;
  wake_.notify_all();
}

void FollowService::run() {
  for (;;) {
    // Runs without wake_lock_, so stop and check_soon do not wait for a slow share.
    check();
    std::unique_lock<std::mutex> lk(wake_lock_);
    wake_.wait_for(lk, FOLLOW_PERIOD, [this] { return stopping_ || wake_asked_; });
    if (stopping_) return;
    wake_asked_ = false;
  }
}

FollowStatus FollowService::status() const {
  std::lock_guard<std::mutex> g(status_lock_);
  return status_;
}

bool FollowService::accept_refused() {
  const FollowStatus st = status();
  if (st.path.empty() ||
      (st.problem != FollowProblem::other_office && st.problem != FollowProblem::older))
    return false;
  const std::string path = st.path;
  const Publication accepted = st.refused;
  settings_.update([&](Settings& s) {
    if (s.follow_settings_from == path) s.followed_origin = accepted;
  });
  log_event("the user accepted the settings file at " + path + " from " +
            (accepted.office.empty() ? std::string("an office that does not name itself")
                                     : "office " + accepted.office + " (" + accepted.computer +
                                           ", number " + std::to_string(accepted.sequence) + ")"));
  check_soon();
  return true;
}

void FollowService::publish(FollowStatus next) {
  std::lock_guard<std::mutex> g(status_lock_);
  status_ = std::move(next);
  // Raised after the status is replaced, so a reader that sees the new number also gets the new
  // status.
  changes_.fetch_add(1, std::memory_order_release);
}

void FollowService::check() {
  std::lock_guard<std::mutex> g(check_lock_);
  try {
    check_locked();
  } catch (const std::exception& e) {
    // A settings file that cannot be written (a full disk) leaves the record and its alert as
    // they are; the next check tries again.
    log_event(std::string("following the shared settings failed: ") + e.what());
  }
}

std::optional<std::pair<Settings, LocalTime>> FollowService::kept_copy(
    const std::string& path) const {
  const FollowRead read = read_followed_file(copy_file, FOLLOW_MAX_BYTES * 2);
  if (!read.bytes) return std::nullopt;
  const Json kept = parse_json(*read.bytes, FOLLOW_MAX_BYTES * 2);
  if (!kept.is_object()) return std::nullopt;
  auto from = kept.find("from");
  auto at = kept.find("read_at");
  auto doc = kept.find("settings");
  if (from == kept.end() || !from->is_string() || *from != path) return std::nullopt;
  if (at == kept.end() || !at->is_string() || doc == kept.end() || !holds_a_timetable(*doc) ||
      unread_entries(*doc).count > 0)
    return std::nullopt;
  auto when = parse_moment(at->get<std::string>());
  if (!when) return std::nullopt;
  return std::pair{doc->get<Settings>(), *when};
}

void FollowService::keep_copy(const std::string& path, const Json& document, LocalTime read_at) {
  Json kept = Json::object();
  kept["from"] = path;
  kept["read_at"] = moment_text(read_at);
  kept["settings"] = document;
  try {
    if (copy_file.has_parent_path()) std::filesystem::create_directories(copy_file.parent_path());
    write_json_file(copy_file, kept);
  } catch (const std::exception& e) {
    // The timetable is taken all the same; only a start without the share would miss it.
    log_event("the followed settings were not kept in " + path_to_utf8(copy_file) + ": " +
              e.what());
  }
}

void FollowService::take(const Settings& record, const std::string& path, LocalTime now,
                         const std::optional<Publication>& origin) {
  // While following, nothing but this service changes the followed parts: the record before
  // the take is what the copy is compared with.
  const auto before = settings_.snapshot();
  if (!settings_.take_followed(record, path, origin)) return;
  const std::vector<FollowedChange> changes = followed_changes(*before, record);
  const std::vector<std::string> missing = missing_sounds(record, seams_.sound_exists);
  std::string logged = "took the timetable from " + path;
  if (!changes.empty()) logged += ": " + changes_log_text(changes);
  log_event(logged);
  for (const std::string& sound : missing)
    log_event("the followed settings name a sound file that does not exist on this computer: " +
              sound);
  if (!ring_log_) return;
  const Language lang = settings_.snapshot()->language;
  RingEvent e;
  e.at = now;
  e.kind = RingKind::follow;
  e.outcome = RingOutcome::taken;
  e.detail = changes.empty() ? say(lang, "follow.taken", {{"path", path}})
                             : say(lang, "follow.taken_changes",
                                   {{"path", path}, {"changes", changes_text(changes, lang)}});
  for (const std::string& sound : missing)
    e.detail += " " + say(lang, "follow.sound_missing", {{"path", sound}});
  ring_log_->append(e);
}

void FollowService::check_locked() {
  const std::string path = settings_.snapshot()->follow_settings_from;
  FollowStatus next = status();
  if (path.empty()) {
    last_bytes_.clear();
    if (!next.path.empty() || next.checked) publish(FollowStatus{});
    return;
  }
  const bool first_look = next.path != path || !next.checked;
  if (next.path != path) {
    next = FollowStatus{};
    next.path = path;
    last_bytes_.clear();
  }
  next.checked = true;

  const FollowRead read = seams_.read(utf8_to_path(path), FOLLOW_MAX_BYTES);
  const LocalTime now = seams_.clock();
  FollowProblem why = read.problem;
  std::optional<Settings> record;
  next.unread = {};
  if (read.bytes) record = followed_record(*read.bytes, why, &next.unread);

  if (record) {
    // The same bytes as last time: nothing new to take or to keep.
    if (*read.bytes == last_bytes_) {
      next.problem = FollowProblem::none;
      next.read_at = now;
      publish(std::move(next));
      return;
    }
    std::string_view body = *read.bytes;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
    const Json doc = parse_json(body, FOLLOW_MAX_BYTES);
    const std::optional<Publication> origin = publication_of(doc);
    const Publication trusted = settings_.snapshot()->followed_origin;
    if (const FollowProblem refused = origin_problem(origin, trusted);
        refused != FollowProblem::none) {
      // Read well, and not taken: the page names both offices (or both numbers) and offers to
      // take it; the timetable of the last file taken stays.
      if (next.problem != refused || next.refused != origin.value_or(Publication{}))
        log_event("refused the settings file at " + path + ": " +
                  (refused == FollowProblem::older ? "an older publish" : "another office's") +
                  " (office " + (origin ? origin->office : std::string("not named")) + ", number " +
                  std::to_string(origin ? origin->sequence : 0) + "; the file taken last: office " +
                  trusted.office + ", number " + std::to_string(trusted.sequence) + ")");
      next.problem = refused;
      next.refused = origin.value_or(Publication{});
      next.trusted = trusted;
      publish(std::move(next));
      return;
    }
    next.problem = FollowProblem::none;
    next.read_at = now;
    keep_copy(path, doc, now);
    take(*record, path, now, origin);
    last_bytes_ = *read.bytes;
    publish(std::move(next));
    return;
  }

  // Once for each new reason, not at every minute's read; in the order of FollowProblem.
  static constexpr const char* WHY[] = {"",
                                        "the file is missing",
                                        "the path is a folder",
                                        "the file cannot be reached or read",
                                        "the file is too large",
                                        "the file is broken (no JSON, or cut short)",
                                        "the file holds no settings"};
  const auto n = static_cast<std::size_t>(why);
  if (why != next.problem)
    log_event("shared settings not taken from " + path + ": " +
              (n < std::size(WHY) ? WHY[n] : "refused, see the control page"));
  next.problem = why;
  // At a start (or a new path) the copy kept from this path stands in for the share.
  if (first_look) {
    if (auto kept = kept_copy(path)) {
      next.read_at = kept->second;
      take(kept->first, path, now, std::nullopt);
    }
  }
  publish(std::move(next));
}

}  // namespace veltano
