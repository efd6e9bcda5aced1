// The ring log's file: JSON lines appended as events happen, trimmed to RING_LOG_DAYS at start.
#include "app/bells/ring_log.h"

#include <algorithm>
#include <cstdio>

#include "app/base/fileio.h"
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/settings/settings.h"

namespace veltano {

namespace {

using namespace std::chrono;

const char* const KINDS[] = {"scheduled", "manual", "test", "follow"};
const char* const OUTCOMES[] = {"rang", "failed", "missed", "skipped", "taken"};

template <class E, size_t N>
std::optional<E> enum_of(const Json& v, const char* const (&names)[N]) {
  if (!v.is_string()) return std::nullopt;
  for (size_t i = 0; i < N; ++i)
    if (v.get_ref<const std::string&>() == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

std::string at_text(LocalTime t) {
  const auto day = floor<days>(t);
  const Date d{day};
  const hh_mm_ss<milliseconds> tod{floor<milliseconds>(t - day)};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(d.year()),
                static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<int>(tod.seconds().count()),
                static_cast<int>(tod.subseconds().count()));
  return buf;
}

// Reads the exact form at_text writes; none for anything else.
std::optional<LocalTime> parse_at(const std::string& s) {
  int y, mo, d, h, mi, sec, ms;
  char tail;
  if (s.size() != 23 || std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h,
                                    &mi, &sec, &ms, &tail) != 7)
    return std::nullopt;
  Date date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  return LocalTime{local_days{date}} + hours(h) + minutes(mi) + seconds(sec) + milliseconds(ms);
}

// The index key of a planned minute: days since 1970 times 1440 plus the minute of the day.
long long minute_key(Date date, int hour, int minute) {
  return static_cast<long long>(local_days{date}.time_since_epoch().count()) * 1440 + hour * 60 +
         minute;
}

// Reads the exact form planned_text writes; none for anything else.
std::optional<long long> planned_key(const std::string& s) {
  int y, mo, d, h, mi;
  char tail;
  if (s.size() != 16 ||
      std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d%c", &y, &mo, &d, &h, &mi, &tail) != 5)
    return std::nullopt;
  Date date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h < 0 || h > 23 || mi < 0 || mi > 59) return std::nullopt;
  return minute_key(date, h, mi);
}

unsigned outcome_bit(RingOutcome o) { return 1u << static_cast<unsigned>(o); }

bool same_date(const std::string& text, const std::string& date) {
  return text.size() >= 10 && text.compare(0, 10, date) == 0;
}

}  // namespace

std::string planned_text(Date date, int hour, int minute) {
  return date_text(date) + "T" + time_text(TimeOfDay{hour, minute});
}

std::string log_moment_text(LocalTime t) { return at_text(t); }

std::optional<LocalTime> parse_log_moment(const std::string& text) { return parse_at(text); }

void to_json(Json& j, const RingEvent& e) {
  j = Json::object();
  j["at"] = at_text(e.at);
  j["planned"] = e.planned ? Json(*e.planned) : Json(nullptr);
  j["kind"] = KINDS[static_cast<int>(e.kind)];
  j["outcome"] = OUTCOMES[static_cast<int>(e.outcome)];
  j["detail"] = e.detail;
  j["onset_ms"] = e.onset_ms ? Json(*e.onset_ms) : Json(nullptr);
  j["label"] = e.label;
  j["sound"] = e.sound;
}

std::optional<RingEvent> ring_event_from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  RingEvent e;
  auto at = j.find("at");
  if (at == j.end() || !at->is_string()) return std::nullopt;
  auto t = parse_at(at->get_ref<const std::string&>());
  auto kind = enum_of<RingKind>(j.value("kind", Json()), KINDS);
  auto outcome = enum_of<RingOutcome>(j.value("outcome", Json()), OUTCOMES);
  if (!t || !kind || !outcome) return std::nullopt;
  e.at = *t;
  e.kind = *kind;
  e.outcome = *outcome;
  if (auto p = j.find("planned"); p != j.end() && p->is_string()) e.planned = p->get<std::string>();
  if (auto o = j.find("onset_ms"); o != j.end() && o->is_number_integer())
    e.onset_ms = o->get<long long>();
  for (auto [key, member] :
       {std::pair{"detail", &e.detail}, {"label", &e.label}, {"sound", &e.sound}})
    if (auto v = j.find(key); v != j.end() && v->is_string()) *member = v->get<std::string>();
  return e;
}

RingLog::RingLog(std::filesystem::path file, Date today, AppendFile append_file)
    : path(std::move(file)),
      append_file_(append_file ? std::move(append_file) : AppendFile(append_to_file)) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::string text;
  bool cut = false;
  try {
    FileTail tail = read_file_tail(path, RING_LOG_MAX_BYTES);
    text = std::move(tail.bytes);
    cut = tail.cut;
    if (cut) log_event("the ring log is larger than its limit: only its newest lines are kept");
  } catch (const std::exception& e) {
    error_ = e.what();
    unread_ = true;
    // Whatever the file holds, the next line must not join its last one.
    needs_newline_ = true;
    return;
  }
  std::vector<RingEvent> parsed;
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const size_t begin = start;
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ++lines;
    auto event = ring_event_from_json(parse_json(line));
    if (!event) {
      // A line torn by a crash may have had the next one written onto its end (older versions
      // did so). That one starts at its own `{"at":"`, which no string value holds unescaped:
      // read on from there, so only the torn part goes.
      const size_t glued = line.rfind(R"({"at":")");
      if (glued != std::string::npos && glued > 0) start = begin + glued;
      continue;
    }
    parsed.push_back(std::move(*event));
  }
  // The age counts from the newest line, so a start with the clock years ahead keeps the log;
  // and from today when that is earlier, so a line stamped while the clock was years ahead
  // does not empty it either.
  Date reference = today;
  if (!parsed.empty()) {
    LocalTime newest = parsed.front().at;
    for (const RingEvent& e : parsed) newest = std::max(newest, e.at);
    reference = std::min(today, date_of(newest));
  }
  const LocalTime oldest = LocalTime{local_days{reference} - days{RING_LOG_DAYS}};
  std::string kept;
  for (RingEvent& e : parsed) {
    if (e.at < oldest) continue;
    kept += Json(e).dump(-1, ' ', false, Json::error_handler_t::replace);
    kept += NEWLINE;
    index(e);
    events_.push_back(std::move(e));
  }
  needs_newline_ = !text.empty() && text.back() != '\n';
  if (events_.size() == lines && !cut) return;
  // Old or unreadable lines go, through the same crash-safe replacement as the other files.
  try {
    replace_file_atomically(path, kept);
    needs_newline_ = false;
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

void RingLog::index(const RingEvent& event) {
  if (event.kind != RingKind::scheduled || !event.planned) return;
  if (auto key = planned_key(*event.planned)) planned_[*key] |= outcome_bit(event.outcome);
}

void RingLog::append(const RingEvent& event) { append(std::vector<RingEvent>{event}); }

void RingLog::append(const std::vector<RingEvent>& events) {
  if (events.empty()) return;
  std::vector<std::string> lines;
  for (const RingEvent& e : events) {
    lines.push_back(Json(e).dump(-1, ' ', false, Json::error_handler_t::replace));
    lines.back() += NEWLINE;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const RingEvent& e : events) {
      events_.push_back(e);
      index(e);
    }
    changes_.fetch_add(1, std::memory_order_release);
  }
  write(std::move(lines));
}

void RingLog::retry_pending() {
  if (pending_count_.load() == 0) return;
  write({});
}

void RingLog::write(std::vector<std::string> lines) {
  // The page reads the events under lock_; the flush to the disk takes milliseconds and must
  // not hold it up. Writers take turns so lines never interleave.
  std::string error;
  {
    std::lock_guard<std::mutex> w(write_lock_);
    for (std::string& line : lines) {
      pending_.push_back(std::move(line));
      if (pending_.size() > MAX_PENDING) pending_.pop_front();
    }
    if (pending_.empty()) return;
    std::string bytes;
    if (needs_newline_) bytes = NEWLINE;
    for (const std::string& l : pending_) bytes += l;
    try {
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
      append_file_(path, bytes);
      pending_.clear();
      needs_newline_ = false;
    } catch (const std::exception& e) {
      error = e.what();
      // Part of the bytes may be on the disk, ending inside a line. A line written whole
      // before the failure comes again at the retry: a repeated line is harmless, a lost one
      // is not.
      needs_newline_ = true;
    }
    pending_count_ = pending_.size();
  }
  std::lock_guard<std::mutex> g(lock_);
  if (error_ == error) return;
  error_ = std::move(error);
  changes_.fetch_add(1, std::memory_order_release);
}

std::vector<RingEvent> RingLog::latest(size_t n) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<RingEvent> out;
  for (auto it = events_.rbegin(); it != events_.rend() && out.size() < n; ++it) out.push_back(*it);
  return out;
}

std::vector<RingEvent> RingLog::on_date(Date date) const {
  const std::string d = date_text(date);
  std::lock_guard<std::mutex> g(lock_);
  std::vector<RingEvent> out;
  for (const RingEvent& e : events_)
    if ((e.planned && same_date(*e.planned, d)) || (!e.planned && date_of(e.at) == date))
      out.push_back(e);
  return out;
}

bool RingLog::has_planned(const std::string& planned) const {
  const auto key = planned_key(planned);
  if (!key) return false;
  std::lock_guard<std::mutex> g(lock_);
  return planned_.count(*key) > 0;
}

bool RingLog::has_planned(Date date, int hour, int minute) const {
  std::lock_guard<std::mutex> g(lock_);
  return planned_.count(minute_key(date, hour, minute)) > 0;
}

bool RingLog::was_rung(Date date, int hour, int minute) const {
  std::lock_guard<std::mutex> g(lock_);
  auto it = planned_.find(minute_key(date, hour, minute));
  return it != planned_.end() &&
         (it->second & (outcome_bit(RingOutcome::rang) | outcome_bit(RingOutcome::failed)));
}

size_t RingLog::pending() const { return pending_count_.load(); }

std::string RingLog::write_error() const {
  std::lock_guard<std::mutex> g(lock_);
  return error_;
}

std::string ring_detail_text(Language lang, const std::string& stored) {
  if (stored.empty()) return stored;
  struct Known {
    std::string words;  // as the log keeps them
    const char* key = nullptr;
  };
  // Read once: the page's log shows up to 200 events a second. The older words for the sound
  // file ("שיר") are still in logs written before they changed.
  static const std::vector<Known> known = [] {
    std::vector<Known> out;
    // Each entry filled in place: GCC 12 warns falsely on copying a brace-initialised one.
    auto add = [&out](std::string words, const char* key) {
      Known& k = out.emplace_back();
      k.words = std::move(words);
      k.key = key;
    };
    for (const char* key :
         {"state.ring.not_running", "state.ring.asleep", "state.ring.clock_moved",
          "state.ring.paused", "state.ring.no_file", "state.ring.no_audio",
          "state.ring.builtin_instead", "state.ring.may_have_rung", "state.ring.played_by_tray"})
      add(say(Language::he, key), key);
    add("לא נמצא קובץ שיר", "state.ring.no_file");
    add("לא ניתן להשמיע את קובץ השיר שנבחר, ולכן נשמע הצלצול המובנה", "state.ring.builtin_instead");
    return out;
  }();
  for (const Known& k : known)
    if (stored == k.words) return say(lang, k.key);
  // The device's failure carries the system's own text after the program's words.
  static const std::string no_audio =
      say(Language::he, "state.ring.no_audio_because", {{"reason", ""}});
  if (lang != Language::he && stored.size() > no_audio.size() &&
      stored.compare(0, no_audio.size(), no_audio) == 0)
    return say(lang, "state.ring.no_audio_because", {{"reason", stored.substr(no_audio.size())}});
  return stored;
}

}  // namespace veltano
