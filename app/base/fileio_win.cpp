// Win32 file reading and crash-safe replacement: FlushFileBuffers, then MoveFileExW with
// write-through (ReplaceFileW under open readers), retried while a program briefly holds it.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/base/fileio.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"

namespace veltano {

const std::string_view NEWLINE = "\r\n";

namespace {

// Tries to find a free temporary name before a durable write gives up.
constexpr int TEMPORARY_TRIES = 100;

[[noreturn]] void fail(DWORD code, const std::string& what, const std::filesystem::path& p) {
  throw_win_error(code, what + " " + path_to_utf8(p));
}

[[noreturn]] void refuse(FileRefusal why, const std::filesystem::path& p, std::uintmax_t limit) {
  if (why == FileRefusal::not_regular)
    throw FileRefused(why, "not a regular file: " + path_to_utf8(p));
  throw FileRefused(why, "larger than " + std::to_string(limit) + " bytes: " + path_to_utf8(p));
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(Handle&& o) noexcept : h(o.h) { o.h = INVALID_HANDLE_VALUE; }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  void close() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
  }
};

void write_handle(HANDLE h, std::string_view bytes, const std::filesystem::path& p) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() > (1u << 30) ? (1u << 30) : bytes.size());
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) fail(GetLastError(), "write", p);
    bytes.remove_prefix(written);
  }
}

// Opens `p` for reading when it leads to a disk file that is no folder, and gives its size.
Handle open_regular(const std::filesystem::path& p, std::uintmax_t& size) {
  // A folder is told before the open, which would fail on it with a mere "access denied".
  const DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    refuse(FileRefusal::not_regular, p, 0);
  Handle f{CreateFileW(p.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", p);
  // A pipe, a console or another device opens like a file; none is one to read whole.
  if (GetFileType(f.h) != FILE_TYPE_DISK) refuse(FileRefusal::not_regular, p, 0);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.h, &info)) fail(GetLastError(), "stat", p);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) refuse(FileRefusal::not_regular, p, 0);
  LARGE_INTEGER bytes{};
  if (!GetFileSizeEx(f.h, &bytes)) fail(GetLastError(), "stat", p);
  size = static_cast<std::uintmax_t>(bytes.QuadPart);
  return f;
}

// Reads from the handle's position until the end or until `most` bytes are held.
std::string read_at_most(HANDLE h, std::uintmax_t most, std::uintmax_t expected,
                         const std::filesystem::path& p) {
  std::string out;
  out.reserve(static_cast<size_t>(std::min(expected, most)));
  char buf[65536];
  while (out.size() < most) {
    const DWORD want = static_cast<DWORD>(std::min<std::uintmax_t>(sizeof buf, most - out.size()));
    DWORD n = 0;
    if (!ReadFile(h, buf, want, &n, nullptr)) fail(GetLastError(), "read", p);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

// One byte past the limit tells a file that grew past it from one that just fits.
std::uintmax_t one_past(std::uintmax_t limit) { return limit == UINTMAX_MAX ? limit : limit + 1; }

// Puts the flushed temporary in the target's place.
void move_into_place(const std::filesystem::path& tmp, const std::filesystem::path& target) {
  using clock = std::chrono::steady_clock;
  auto give_up = clock::now() + std::chrono::seconds(2);
  for (;;) {
    if (MoveFileExW(tmp.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return;
    DWORD err = GetLastError();
    bool transient =
        err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION;
    if (!transient) fail(err, "rename", tmp);
    // A folder in the file's place is no reader to wait out, and no file to swap.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      fail(err, "rename", tmp);
    // A plain rename is refused while anyone has the target open, even a reader that shares
    // delete access (most viewers and scanners); ReplaceFileW swaps the new file in under such a
    // reader, which keeps the old content. The data was flushed before.
    if (ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
      return;
    if (clock::now() >= give_up) fail(err, "rename", tmp);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle f{CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", path);
  // A pipe or a device in a log's place must not hold the writer, nor take its lines.
  if (GetFileType(f.h) != FILE_TYPE_DISK) refuse(FileRefusal::not_regular, path, 0);
  write_handle(f.h, bytes, path);
  if (!FlushFileBuffers(f.h)) fail(GetLastError(), "flush", path);
}

std::string read_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::uintmax_t size = 0;
  Handle f = open_regular(path, size);
  if (size > max_bytes) refuse(FileRefusal::too_large, path, max_bytes);
  std::string out = read_at_most(f.h, one_past(max_bytes), size, path);
  if (out.size() > max_bytes) refuse(FileRefusal::too_large, path, max_bytes);
  return out;
}

FileTail read_file_tail(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::uintmax_t size = 0;
  Handle f = open_regular(path, size);
  FileTail tail;
  if (size > max_bytes) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size - max_bytes);
    if (!SetFilePointerEx(f.h, at, nullptr, FILE_BEGIN)) fail(GetLastError(), "seek", path);
    tail.cut = true;
  }
  tail.bytes = read_at_most(f.h, one_past(max_bytes), std::min(size, max_bytes), path);
  // It grew while read: what was read is no longer its end.
  if (tail.bytes.size() > max_bytes) refuse(FileRefusal::too_large, path, max_bytes);
  return tail;
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const WriteProbe& probe) {
  std::filesystem::path tmp;
  Handle f;
  for (int attempt = 1;; ++attempt) {
    tmp = temporary_name_beside(target);
    // CREATE_NEW: a name some other writer holds is never ours.
    f.h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
    if (f.h != INVALID_HANDLE_VALUE) break;
    const DWORD err = GetLastError();
    if ((err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) || attempt >= TEMPORARY_TRIES)
      fail(err, "open", tmp);
  }
  try {
    if (probe) probe(WriteStep::write);
    write_handle(f.h, bytes, tmp);
    if (probe) probe(WriteStep::flush);
    if (!FlushFileBuffers(f.h)) fail(GetLastError(), "flush", tmp);
    f.close();
    if (probe) probe(WriteStep::rename);
    move_into_place(tmp, target);
  } catch (...) {
    f.close();
    DeleteFileW(tmp.c_str());
    throw;
  }
}

std::uint32_t this_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle f{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", path);
  if (GetFileType(f.h) != FILE_TYPE_DISK) refuse(FileRefusal::not_regular, path, 0);
  write_handle(f.h, bytes, path);
}

}  // namespace veltano
