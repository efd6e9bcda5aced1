// Bounded reading of regular files and crash-safe replacement; each platform file defines these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltano {

// The platform's line end for text files: "\r\n" on Windows, "\n" elsewhere.
extern const std::string_view NEWLINE;

// Why a file that is there was not read.
enum class FileRefusal {
  not_regular,  // a FIFO, a device, a folder or another thing that is no ordinary file
  too_large,    // more bytes than the caller's limit, before the read or while it went on
};

// Thrown by the reads below for a file that must be treated as damaged. what() names the path
// and the reason in English, for veltano.log and the alerts that quote a platform's text.
class FileRefused : public std::runtime_error {
 public:
  FileRefused(FileRefusal why, const std::string& what) : std::runtime_error(what), why(why) {}
  FileRefusal why;
};

// Reads a whole regular file of at most `max_bytes`. A symbolic link is followed, but what is
// opened must be a regular file (on Windows a disk file that is no folder): a FIFO is never
// waited on and a device never read. The size is checked before reading and the read itself
// stops past `max_bytes`, so a file that grows meanwhile is refused too. Throws FileRefused for
// those, std::system_error (WinError on Windows) with the platform's text for any other failure.
std::string read_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The last bytes of a regular file, for a log whose newest lines are what counts.
struct FileTail {
  std::string bytes;  // at most `max_bytes`: the whole file when it is no larger
  bool cut = false;   // older bytes were left out (the first line held may be torn)
};

// As read_file, but a larger file gives its last `max_bytes` instead of a refusal.
FileTail read_file_tail(const std::filesystem::path& path, std::uintmax_t max_bytes);

// The steps of a durable write, in their order.
enum class WriteStep { write, flush, rename };
// Called before each step of a durable write; a test throws from it to make that step fail the
// way a full or read-only disk would. Empty in the program.
using WriteProbe = std::function<void(WriteStep)>;

// Writes `bytes` to a temporary file of its own beside `target` (a name no other writer takes:
// "<name>.<pid>-<counter>-<random>.tmp", created exclusively), flushes it to the disk and
// renames it over `target` in one step, so a power cut or a kill leaves either the old or the
// new file, never a torn one, and two writers of one target never write into each other's
// temporary. On failure throws std::system_error (WinError on Windows, or what `probe` threw);
// `target` is then untouched and the temporary removed. Any thread may call it.
void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const WriteProbe& probe = {});

// The next name replace_file_atomically tries for its temporary beside `target`; never the same
// twice in one process, and with the process id and a random part against other processes.
std::filesystem::path temporary_name_beside(const std::filesystem::path& target);

// This process's id, for names that must differ between processes.
std::uint32_t this_process_id();

// Appends `bytes` to `path` (made when missing) and flushes them to the disk, for logs read
// back after a power cut: at worst the last line is torn. Throws FileRefused when the path
// leads to no regular file (a FIFO is never waited on), std::system_error for other failures.
void append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` directly, replacing it (for files where a torn write is harmless,
// such as error.log). Throws as append_to_file does.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veltano
