// last_bell.json: read once at start, rewritten whole (through a temporary file) at each change.
#include "app/bells/bell_marker.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "app/base/fileio.h"

namespace veltano {

namespace {

// The config.json members that decide which bells a date has.
constexpr const char* TIMETABLE_KEYS[] = {
    "skip_holidays", "extra_off_days", "ignored_holidays", "enabled_days",   "schedule",
    "profiles",      "date_overrides", "school_calendar",  "moved_holidays", "extra_off_ranges"};

// A missing member and one of another type both give none, so a damaged record never throws here.
std::optional<std::string> string_member(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void replace_durably(const std::filesystem::path& target, std::string_view bytes) {
  replace_file_atomically(target, bytes);
}

}  // namespace

void to_json(Json& j, const BellMarks& m) {
  j = Json::object();
  if (m.minute) j["minute"] = *m.minute;
  if (m.outcome) j["outcome"] = m.outcome == RingOutcome::skipped ? "skipped" : "rang";
  if (m.first_start) j["first_start"] = log_moment_text(*m.first_start);
  if (!m.timetable.empty()) j["timetable"] = m.timetable;
  if (m.timetable_since) j["timetable_since"] = log_moment_text(*m.timetable_since);
}

BellMarks bell_marks_from_json(const Json& j) {
  BellMarks m;
  if (!j.is_object()) return m;
  // A minute is only worth its outcome: one without the other is no decision.
  auto minute = string_member(j, "minute");
  auto outcome = string_member(j, "outcome");
  if (minute && outcome && (*outcome == "rang" || *outcome == "skipped")) {
    m.minute = *minute;
    m.outcome = *outcome == "rang" ? RingOutcome::rang : RingOutcome::skipped;
  }
  if (auto t = string_member(j, "first_start")) m.first_start = parse_log_moment(*t);
  // A fingerprint from timetable_fingerprint has 16 characters; a text over 64 is dropped and the
  // timetable counts as unknown.
  if (auto t = string_member(j, "timetable"); t && t->size() <= 64) m.timetable = *t;
  if (auto t = string_member(j, "timetable_since")) m.timetable_since = parse_log_moment(*t);
  return m;
}

std::string timetable_fingerprint(const Settings& s) {
  const Json whole = s;
  Json parts = Json::object();
  for (const char* key : TIMETABLE_KEYS) {
    // An absent key is hashed as null, so the hashed object has the same members whatever the
    // settings leave out.
    auto it = whole.find(key);
    parts[key] = it == whole.end() ? Json(nullptr) : *it;
  }
  // FNV-1a: the same on every platform and build, unlike std::hash.
  std::uint64_t h = 14695981039346656037ull;
  // The bytes must be unsigned: where char is signed, 0xD7 would be sign-extended and flip the
  // upper 56 bits of h too, giving another fingerprint on that platform.
  for (unsigned char c : dump_json_compact(parts)) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // Sixteen hex digits and the closing NUL. Zero padding keeps the length fixed: an h of 0x1f
  // becomes fourteen zeros and "1f".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

BellMarker::BellMarker(std::filesystem::path file, LocalTime now, bool first_start, WriteFile write)
    : path(std::move(file)), write_file_(write ? std::move(write) : WriteFile(replace_durably)) {
  std::error_code ec;
  // Does not follow links, so a link, even a dangling one, counts as a file that is there but not
  // regular, not as a missing one.
  const auto status = std::filesystem::symlink_status(path, ec);
  // Tested before `ec`, which may be set for a missing file as well. read_whole_ stays true on
  // this path, since no earlier decision is in doubt.
  if (status.type() == std::filesystem::file_type::not_found) {
    if (first_start) {
      marks_.first_start = now;
      this->write();
    }
    return;
  }
  // Only a small regular file is read; anything else is a file whose decision is unknown.
  read_whole_ = false;
  // Each early return from here on leaves read_whole_ false and the marks empty; only reaching the
  // end sets it true again.
  if (ec || status.type() != std::filesystem::file_type::regular) return;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > MAX_BYTES) return;
  std::string text;
  try {
    text = read_file(path, MAX_BYTES);
  } catch (const std::exception&) {
    return;
  }
  const Json j = parse_json(text, MAX_BYTES);
  if (!j.is_object()) return;
  marks_ = bell_marks_from_json(j);
  read_whole_ = true;
}

// The compared text includes the date, so 08:00 decided yesterday does not hold for 08:00 today.
bool BellMarker::holds(Date date, TimeOfDay minute) const {
  return marks_.minute && *marks_.minute == planned_text(date, minute.hour, minute.minute);
}

// The marks change before the write, so holds() knows the minute even when this returns false. An
// outcome other than skipped is kept as rang, matching the two words the file can hold.
bool BellMarker::decide(Date date, TimeOfDay minute, RingOutcome outcome) {
  marks_.minute = planned_text(date, minute.hour, minute.minute);
  marks_.outcome = outcome == RingOutcome::skipped ? RingOutcome::skipped : RingOutcome::rang;
  return write();
}

bool BellMarker::set_timetable(std::string fingerprint, std::optional<LocalTime> since) {
  marks_.timetable = std::move(fingerprint);
  marks_.timetable_since = since;
  return write();
}

bool BellMarker::write() {
  try {
    // A bare file name has no parent, and creating an empty path could fail and lose the write.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    write_file_(path, dump_json_file(Json(marks_)));
    // Reached only when the write did not throw, so an earlier failure's text stays until a write
    // succeeds.
    write_error_.clear();
    return true;
  } catch (const std::exception& e) {
    write_error_ = e.what();
    return false;
  }
}

}  // namespace veltano
