// The program's own log, veltano.log in the data folder: a few lines on what a school's IT person
// asks about afterwards (start and stop, the port, the browser, syncs, settings writes, sound).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "app/base/clock.h"

namespace veltano {

inline constexpr std::string_view LOG_FILE_NAME = "veltano.log";
// When a line would take the log past this size, the log becomes LOG_FILE_NAME + ".1" (replacing
// the older one) and a new one is begun: never more than two files, never much over 2 MB.
inline constexpr std::uintmax_t LOG_LIMIT_BYTES = 1024 * 1024;

// An appender with that rotation. Any thread may call write. A line that cannot be written (a
// full disk, a folder gone or refused) is dropped: logging never throws into its caller and never
// holds up a bell.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path file, std::uintmax_t limit = LOG_LIMIT_BYTES,
                   Clock clock = {});
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends "YYYY-MM-DD HH:MM:SS <text>" and the platform's line end. Line breaks inside `text`
  // become blanks, so every entry is one line.
  void write(std::string_view text) noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::uintmax_t limit_;
  Clock clock_;
  std::mutex lock_;  // one line at a time, the size check and the rotation with it
};

// The process's log: main installs it once at start-up, before any thread but its own runs;
// until then (and in unit tests, which never install it) log_event writes nothing. Components
// log through this instead of carrying a log each, as the crash guard writes error.log.
void install_program_log(LogFile* log);
void log_event(std::string_view text) noexcept;

}  // namespace veltano
