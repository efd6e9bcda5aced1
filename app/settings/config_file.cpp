// The settings file on disk: config.json read at load, a damaged one set aside (broken and unread
// copies), the last good copy, and the durable write of each record.
#include "app/settings/config_file.h"

#include <cstdio>
#include <mutex>
#include <system_error>

#include "app/base/log.h"
#include "app/base/paths.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/settings/store.h"

namespace veltano {

namespace {

using Guard = std::lock_guard<std::mutex>;

// The object a file's text holds, or none when the text is unusable.
std::optional<Json> usable_document(std::string_view body) {
  // Many editors on Windows save UTF-8 with a byte-order mark; the content is still fine.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (!is_valid_utf8(body)) return std::nullopt;
  Json doc = parse_json(body);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

// The record a file's text holds, or none when the text is unusable.
std::optional<Settings> usable_record(std::string_view body) {
  if (auto doc = usable_document(body)) return doc->get<Settings>();
  return std::nullopt;
}

std::string stamp_of(LocalTime t) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return out;
}

}  // namespace

std::filesystem::path with_suffix(const std::filesystem::path& p, std::string_view suffix) {
  std::filesystem::path out = p;
  out += std::string(suffix);
  return out;
}

std::filesystem::path SettingsStore::last_good_path() const {
  return with_suffix(path, ".last-good");
}

std::optional<std::string> SettingsStore::read_with_retries(const std::filesystem::path& p) {
  for (int attempt = 1;; ++attempt) {
    try {
      return seams_.read(p);
    } catch (const FileRefused&) {
      return std::nullopt;  // a FIFO, a device or an oversized file stays what it is
    } catch (const std::exception&) {
      if (attempt >= READ_TRIES) return std::nullopt;
    }
    seams_.sleep(READ_RETRY_WAIT);
  }
}

std::filesystem::path SettingsStore::free_aside_name(std::string_view kind) const {
  const std::filesystem::path first =
      with_suffix(path, "." + std::string(kind) + "-" + stamp_of(seams_.clock()));
  // Never over an earlier damaged file: each may be the only copy of someone's timetable.
  for (int n = 1; n <= 1000; ++n) {
    std::filesystem::path candidate = n == 1 ? first : with_suffix(first, "-" + std::to_string(n));
    std::error_code ec;
    if (std::filesystem::symlink_status(candidate, ec).type() ==
        std::filesystem::file_type::not_found)
      return candidate;
  }
  throw std::runtime_error("no free name to keep " + path_to_utf8(path) + " aside");
}

std::filesystem::path SettingsStore::keep_unread_copy(const std::string& bytes) {
  // One copy for each content: a school that starts the program every morning with the same
  // file keeps one copy of it, not one a day.
  namespace fs = std::filesystem;
  const std::string prefix = path_to_utf8(path.filename()) + ".unread-";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  int looked = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end && looked < 10000;
       it.increment(ec), ++looked) {
    const std::string name = path_to_utf8(it->path().filename());
    if (!name.starts_with(prefix) || name.ends_with(".tmp")) continue;
    std::error_code e;
    if (it->symlink_status(e).type() != fs::file_type::regular) continue;
    if (fs::file_size(it->path(), e) != bytes.size() || e) continue;
    try {
      if (seams_.read(it->path()) == bytes) return it->path();
    } catch (const std::exception&) {
    }
  }
  const fs::path kept = free_aside_name("unread");
  write_durably(kept, bytes);
  return kept;
}

void SettingsStore::load() {
  Guard g(write_lock_);
  {
    Guard s(state_lock_);
    left_out_.reset();
  }
  std::error_code ec;
  // A status we cannot read still means something may be there: treat it as present, so the
  // keep-aside below fails loudly instead of the defaults overwriting it.
  const bool present =
      std::filesystem::status(path, ec).type() != std::filesystem::file_type::not_found;
  if (!present) {
    commit(Settings{});
    return;
  }

  const std::optional<std::string> text = read_with_retries(path);
  if (text) {
    if (std::optional<Json> document = usable_document(*text)) {
      UnreadEntries unread = unread_entries(*document);
      {
        Guard s(state_lock_);
        current_ = std::make_shared<const Settings>(document->get<Settings>());
        generation_.fetch_add(1, std::memory_order_release);
      }
      if (unread.count == 0) {
        // The file as it is, so the copy stays what a good start read; losing it costs only the
        // copy, never the start.
        try {
          write_durably(last_good_path(), *text);
        } catch (const std::exception&) {
        }
      } else {
        // The rest rings; what was left out is told, and the file is kept as it was, but it is
        // no good copy to start from another time.
        LeftOut left{std::move(unread), {}};
        try {
          left.kept_as = keep_unread_copy(*text);
        } catch (const std::exception& e) {
          log_event("a copy of " + path_to_utf8(path) + " was not kept: " + e.what());
        }
        log_event(path_to_utf8(path) + ": " + unread_entries_english(left.entries) +
                  "; they are left out" +
                  (left.kept_as.empty() ? std::string()
                                        : ", the file is kept as " + path_to_utf8(left.kept_as)));
        Guard s(state_lock_);
        left_out_ = std::move(left);
        generation_.fetch_add(1, std::memory_order_release);
      }
      end_pause_over_at_load();
      return;
    }
  }

  // Keep what the user had (a timetable with one stray comma is still worth a lot) before
  // another record takes its place. If it cannot be kept aside, the failure goes to the caller.
  LoadProblem problem;
  problem.unreadable = !text;
  problem.kept_as = free_aside_name("broken");
  std::filesystem::rename(path, problem.kept_as);
  Settings record;
  if (std::filesystem::exists(last_good_path(), ec)) {
    if (auto good = read_with_retries(last_good_path())) {
      if (auto r = usable_record(*good)) {
        record = std::move(*r);
        problem.from_last_good = true;
      }
    }
  }
  commit(std::move(record));
  end_pause_over_at_load();
  Guard s(state_lock_);
  broken_path_ = problem.kept_as;
  load_problem_ = std::move(problem);
  generation_.fetch_add(1, std::memory_order_release);
}

void SettingsStore::end_pause_over_at_load() {
  // The program may have been off at the midnight that ended the pause. But a start knows no
  // time that really passed: the day after the pause's date may be a clock a day ahead, set
  // right minutes later, so there the pause stays (not in force, by paused_on) for the scheduler
  // to end. A file that cannot be written keeps saying paused, but every query asks paused_on,
  // so the bells ring anyway; and so does one that still holds entries left out, which only a
  // change someone makes rewrites.
  if (left_out()) return;
  Settings next = *snapshot();
  if (!pause_over_for_good(next, date_text(date_of(seams_.clock())))) return;
  next.paused = false;
  next.paused_until.clear();
  try {
    commit(std::move(next));
    log_event("a pause that ended while the program was not running was ended");
  } catch (const SettingsNotSaved&) {
  }
}

void SettingsStore::refuse(const std::exception& failure) {
  {
    Guard g(state_lock_);
    save_failure_ = failure.what();
    generation_.fetch_add(1, std::memory_order_release);
  }
  throw SettingsNotSaved(failure.what());
}

void SettingsStore::write_durably(const std::filesystem::path& target, std::string_view bytes) {
  WriteProbe probe;
  if (seams_.write_probe) probe = [&](WriteStep step) { seams_.write_probe(step, target); };
  replace_file_atomically(target, bytes, probe);
}

void SettingsStore::write_record(const Settings& record) {
  const std::string bytes = dump_json_file(Json(record));
  try {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    write_durably(path, bytes);
  } catch (const std::exception& e) {
    log_event("settings not written to " + path_to_utf8(path) + ": " + e.what());
    refuse(e);
  }
  log_event("settings written to " + path_to_utf8(path));
  // The copy to start from when config.json is found damaged; config.json itself is saved, so
  // a failure here costs only a fresher copy.
  try {
    write_durably(last_good_path(), bytes);
  } catch (const std::exception&) {
  }
}

std::optional<std::string> settings_file_refusal(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return "the file does not exist";
  if (ec) return "the file cannot be looked at: " + ec.message();
  // A pipe or a device would be read for ever.
  if (st.type() != fs::file_type::regular) return "it is no regular file";
  const auto size = fs::file_size(file, ec);
  if (ec) return "the file cannot be looked at: " + ec.message();
  if (size > JSON_TEXT_LIMIT) return "the file is larger than a settings file can be";
  std::string bytes;
  try {
    bytes = read_file(file, SETTINGS_FILE_MAX_BYTES);
  } catch (const std::exception& e) {
    return std::string("the file cannot be read: ") + e.what();
  }
  // It may have grown between the two looks.
  if (bytes.size() > JSON_TEXT_LIMIT) return "the file is larger than a settings file can be";
  std::string_view body = bytes;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (!is_valid_utf8(body)) return "the file is not UTF-8 text";
  const Json doc = parse_json(body);
  if (doc.is_discarded()) return "the file is not JSON (or nests too deep, or is too large)";
  if (!is_settings_document(doc)) return "the file is no settings file of this program";
  if (const UnreadEntries unread = unread_entries(doc); unread.count)
    return unread_entries_english(unread);
  return std::nullopt;
}

}  // namespace veltano
