// Whole-file reading and crash-safe replacement; each platform file defines these.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace veltano {

// The platform's line end for text files: "\r\n" on Windows, "\n" elsewhere.
extern const std::string_view NEWLINE;

// Reads the whole file. Throws (std::system_error, or WinError on Windows) with the platform's
// text.
std::string read_file(const std::filesystem::path& path);

// The steps of a durable write, in their order.
enum class WriteStep { write, flush, rename };
// Called before each step of a durable write; a test throws from it to make that step fail the
// way a full or read-only disk would. Empty in the program.
using WriteProbe = std::function<void(WriteStep)>;

// Writes `bytes` to `tmp` (replacing it), flushes it to the disk and renames it over `target` in
// one step, so a power cut or a kill leaves either the old or the new file, never a torn one.
// On failure throws std::system_error (or what `probe` threw); `target` is then untouched (a
// `tmp` may be left behind).
void replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& tmp,
                             std::string_view bytes, const WriteProbe& probe = {});

// Appends `bytes` to `path` (made when missing) and flushes them to the disk, for logs read
// back after a power cut: at worst the last line is torn. Throws std::system_error.
void append_to_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to `path` directly, replacing it (for files where a torn write is harmless,
// such as error.log). Throws std::system_error.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veltano
