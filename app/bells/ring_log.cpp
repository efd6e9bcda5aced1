// The ring log's file: JSON lines appended as events happen, trimmed to RING_LOG_DAYS at start.
#include "app/bells/ring_log.h"

#include <algorithm>
#include <cstdio>

#include "app/base/fileio.h"
#include "app/settings/settings.h"

namespace veltano {

namespace {

using namespace std::chrono;

const char* const KINDS[] = {"scheduled", "manual", "test"};
const char* const OUTCOMES[] = {"rang", "failed", "missed", "skipped"};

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

bool same_date(const std::string& text, const std::string& date) {
  return text.size() >= 10 && text.compare(0, 10, date) == 0;
}

}  // namespace

std::string planned_text(Date date, int hour, int minute) {
  return date_text(date) + "T" + time_text(TimeOfDay{hour, minute});
}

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

RingLog::RingLog(std::filesystem::path file, Date today) : path(std::move(file)) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  std::string text;
  try {
    text = read_file(path);
  } catch (const std::exception& e) {
    error_ = e.what();
    return;
  }
  const LocalTime oldest = LocalTime{local_days{today} - days{RING_LOG_DAYS}};
  size_t kept_lines = 0, lines = 0;
  std::string kept;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    ++lines;
    auto event = ring_event_from_json(parse_json(line));
    if (!event || event->at < oldest) continue;
    events_.push_back(std::move(*event));
    kept += Json(events_.back()).dump(-1, ' ', false, Json::error_handler_t::replace);
    kept += NEWLINE;
    ++kept_lines;
  }
  if (kept_lines == lines) return;
  // Old or unreadable lines go, through the same crash-safe replacement as the other files.
  try {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    replace_file_atomically(path, tmp, kept);
  } catch (const std::exception& e) {
    error_ = e.what();
  }
}

void RingLog::append(const RingEvent& event) {
  std::string line = Json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
  line += NEWLINE;
  {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(event);
  }
  // The page reads the events under lock_; the flush to the disk takes milliseconds and must
  // not hold it up. Writers take turns so lines never interleave.
  std::string error;
  {
    std::lock_guard<std::mutex> w(write_lock_);
    try {
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
      append_to_file(path, line);
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  error_ = std::move(error);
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
  std::lock_guard<std::mutex> g(lock_);
  return std::any_of(events_.begin(), events_.end(), [&](const RingEvent& e) {
    return e.kind == RingKind::scheduled && e.planned == planned;
  });
}

std::string RingLog::write_error() const {
  std::lock_guard<std::mutex> g(lock_);
  return error_;
}

}  // namespace veltano
