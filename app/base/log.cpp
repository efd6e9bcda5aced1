// The log appender and its rotation.
#include "app/base/log.h"

#include <atomic>
#include <cstdio>
#include <system_error>
#include <utility>

#include "app/base/fileio.h"

namespace veltano {

namespace {

std::atomic<LogFile*> g_program_log{nullptr};

std::string stamp(LocalTime t) {
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::hh_mm_ss hms(std::chrono::floor<std::chrono::seconds>(t - day));
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()));
  return date_text(Date(day)) + buf;
}

}  // namespace

LogFile::LogFile(std::filesystem::path file, std::uintmax_t limit, Clock clock)
    : path_(std::move(file)), limit_(limit), clock_(std::move(clock)) {
  if (!clock_) clock_ = local_now;
}

void LogFile::write(std::string_view text) noexcept {
  try {
    std::string line = stamp(clock_()) + " ";
    for (char ch : text) line += (ch == '\r' || ch == '\n') ? ' ' : ch;
    line += NEWLINE;
    std::lock_guard g(lock_);
    // The size is read from the file each time, so a log another process (the installer) has
    // added to is still rotated in time.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path_, ec);
    if (!ec && size > 0 && size + line.size() > limit_) {
      std::filesystem::path older = path_;
      older += ".1";
      std::filesystem::remove(older, ec);
      std::filesystem::rename(path_, older, ec);
      // A rotation that failed leaves one long file rather than losing the line.
    }
    append_to_file(path_, line);
  } catch (...) {
    // Dropped: see the header.
  }
}

void install_program_log(LogFile* log) { g_program_log.store(log); }

void log_event(std::string_view text) noexcept {
  if (LogFile* log = g_program_log.load()) log->write(text);
}

}  // namespace veltano
