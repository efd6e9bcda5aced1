// POSIX file reading and crash-safe replacement (fsync of the file and of its folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/base/fileio.h"

namespace veltano {

const std::string_view NEWLINE = "\n";

namespace {

// Tries to find a free temporary name before a durable write gives up.
constexpr int TEMPORARY_TRIES = 100;

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p) {
  throw std::system_error(errno, std::generic_category(), what + " " + p.string());
}

[[noreturn]] void refuse(FileRefusal why, const std::filesystem::path& p, std::uintmax_t limit) {
  if (why == FileRefusal::not_regular) throw FileRefused(why, "not a regular file: " + p.string());
  throw FileRefused(why, "larger than " + std::to_string(limit) + " bytes: " + p.string());
}

// Closes the descriptor on every way out, keeping errno for the failure being reported.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
    }
  }
  // Closes now, for the writes whose close reports a failure.
  int close() {
    const int f = fd;
    fd = -1;
    return ::close(f);
  }
};

void write_all(int fd, std::string_view bytes, const std::filesystem::path& p) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", p);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Opens `p` for reading when it leads to a regular file, and gives its size.
Fd open_regular(const std::filesystem::path& p, std::uintmax_t& size) {
  struct stat st {};
  // Looked at before the open, so that no device is opened at all (for some an open is an act).
  if (::stat(p.c_str(), &st) != 0) fail("open", p);
  if (!S_ISREG(st.st_mode)) refuse(FileRefusal::not_regular, p, 0);
  // Should the path turn into a FIFO between the two looks, O_NONBLOCK keeps the open from
  // waiting for a writer; the look at what was opened then refuses it.
  Fd f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (f.fd < 0) fail("open", p);
  if (::fstat(f.fd, &st) != 0) fail("stat", p);
  if (!S_ISREG(st.st_mode)) refuse(FileRefusal::not_regular, p, 0);
  size = static_cast<std::uintmax_t>(st.st_size);
  return f;
}

// Reads from the descriptor's position until the end or until `most` bytes are held.
std::string read_at_most(int fd, std::uintmax_t most, std::uintmax_t expected,
                         const std::filesystem::path& p) {
  std::string out;
  out.reserve(static_cast<size_t>(std::min(expected, most)));
  char buf[65536];
  while (out.size() < most) {
    const size_t want =
        static_cast<size_t>(std::min<std::uintmax_t>(sizeof buf, most - out.size()));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", p);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Opens `p` for writing with `flags` (made when missing) when it is or becomes a regular file:
// a FIFO in a log's place must not hold the writer for ever, nor a device take its bytes.
Fd open_regular_for_writing(const std::filesystem::path& p, int flags) {
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) refuse(FileRefusal::not_regular, p, 0);
  Fd f(::open(p.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
  if (f.fd < 0) fail("open", p);
  if (::fstat(f.fd, &st) != 0) fail("stat", p);
  if (!S_ISREG(st.st_mode)) refuse(FileRefusal::not_regular, p, 0);
  return f;
}

// One byte past the limit tells a file that grew past it from one that just fits.
std::uintmax_t one_past(std::uintmax_t limit) { return limit == UINTMAX_MAX ? limit : limit + 1; }

}  // namespace

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd f = open_regular_for_writing(path, O_APPEND);
  write_all(f.fd, bytes, path);
  if (::fdatasync(f.fd) != 0) fail("flush", path);
}

std::string read_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::uintmax_t size = 0;
  Fd f = open_regular(path, size);
  if (size > max_bytes) refuse(FileRefusal::too_large, path, max_bytes);
  std::string out = read_at_most(f.fd, one_past(max_bytes), size, path);
  if (out.size() > max_bytes) refuse(FileRefusal::too_large, path, max_bytes);
  return out;
}

FileTail read_file_tail(const std::filesystem::path& path, std::uintmax_t max_bytes) {
  std::uintmax_t size = 0;
  Fd f = open_regular(path, size);
  FileTail tail;
  if (size > max_bytes) {
    if (::lseek(f.fd, static_cast<off_t>(size - max_bytes), SEEK_SET) < 0) fail("seek", path);
    tail.cut = true;
  }
  tail.bytes = read_at_most(f.fd, one_past(max_bytes), std::min(size, max_bytes), path);
  // It grew while read: what was read is no longer its end.
  if (tail.bytes.size() > max_bytes) refuse(FileRefusal::too_large, path, max_bytes);
  return tail;
}

void replace_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const WriteProbe& probe) {
  std::filesystem::path tmp;
  Fd f;
  for (int attempt = 1;; ++attempt) {
    tmp = temporary_name_beside(target);
    // Exclusively: a name some other writer holds (or a link someone put there) is never ours.
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (f.fd >= 0) break;
    if (errno != EEXIST || attempt >= TEMPORARY_TRIES) fail("open", tmp);
  }
  try {
    if (probe) probe(WriteStep::write);
    write_all(f.fd, bytes, tmp);
    if (probe) probe(WriteStep::flush);
    if (::fsync(f.fd) != 0) fail("fsync", tmp);
    if (f.close() != 0) fail("close", tmp);
    if (probe) probe(WriteStep::rename);
    if (::rename(tmp.c_str(), target.c_str()) != 0) fail("rename", tmp);
  } catch (...) {
    // The probe stands for a failing step too, so it leaves the same: no descriptor, no file.
    if (f.fd >= 0) f.close();
    const int e = errno;
    ::unlink(tmp.c_str());
    errno = e;
    throw;
  }
  // The rename itself is only durable once the folder's entry is on the disk.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.fd >= 0) ::fsync(d.fd);
}

std::uint32_t this_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  Fd f = open_regular_for_writing(path, O_TRUNC);
  write_all(f.fd, bytes, path);
  if (f.close() != 0) fail("close", path);
}

}  // namespace veltano
