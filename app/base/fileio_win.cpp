// Win32 file reading and crash-safe replacement: FlushFileBuffers, then MoveFileExW with
// write-through (ReplaceFileW under open readers), retried while a program briefly holds it.
#include <windows.h>

#include <chrono>
#include <thread>

#include "app/base/fileio.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"

namespace veltano {

const std::string_view NEWLINE = "\r\n";

namespace {

[[noreturn]] void fail(DWORD code, const std::string& what, const std::filesystem::path& p) {
  throw_win_error(code, what + " " + path_to_utf8(p));
}

struct Handle {
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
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

}  // namespace

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle f{CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", path);
  write_handle(f.h, bytes, path);
  if (!FlushFileBuffers(f.h)) fail(GetLastError(), "flush", path);
}

std::string read_file(const std::filesystem::path& path) {
  Handle f{CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(f.h, buf, sizeof buf, &n, nullptr)) fail(GetLastError(), "read", path);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

void replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& tmp,
                             std::string_view bytes, const WriteProbe& probe) {
  {
    Handle f{CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", tmp);
    if (probe) probe(WriteStep::write);
    write_handle(f.h, bytes, tmp);
    if (probe) probe(WriteStep::flush);
    if (!FlushFileBuffers(f.h)) fail(GetLastError(), "flush", tmp);
  }
  if (probe) probe(WriteStep::rename);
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
    // reader, which keeps the old content. The data was flushed above.
    if (ReplaceFileW(target.c_str(), tmp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                     nullptr))
      return;
    if (clock::now() >= give_up) fail(err, "rename", tmp);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  Handle f{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (f.h == INVALID_HANDLE_VALUE) fail(GetLastError(), "open", path);
  write_handle(f.h, bytes, path);
}

}  // namespace veltano
