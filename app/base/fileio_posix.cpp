// POSIX file reading and crash-safe replacement (fsync of the file and of its folder).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/base/fileio.h"

namespace veltano {

const std::string_view NEWLINE = "\n";

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& p) {
  throw std::system_error(errno, std::generic_category(), what + " " + p.string());
}

void write_all(int fd, std::string_view bytes, const std::filesystem::path& p) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      fail("write", p);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", path);
  write_all(fd, bytes, path);
  if (::fdatasync(fd) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    fail("flush", path);
  }
  ::close(fd);
}

std::string read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", path);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      fail("read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void replace_file_atomically(const std::filesystem::path& target, const std::filesystem::path& tmp,
                             std::string_view bytes, const WriteProbe& probe) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", tmp);
  // The probe stands for a failing write or flush, so it must leave the descriptor closed as
  // those do.
  auto step = [&](WriteStep s) {
    if (!probe) return;
    try {
      probe(s);
    } catch (...) {
      ::close(fd);
      throw;
    }
  };
  step(WriteStep::write);
  write_all(fd, bytes, tmp);
  step(WriteStep::flush);
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    fail("fsync", tmp);
  }
  if (::close(fd) != 0) fail("close", tmp);
  if (probe) probe(WriteStep::rename);
  if (::rename(tmp.c_str(), target.c_str()) != 0) fail("rename", tmp);
  // The rename itself is only durable once the folder's entry is on the disk.
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open", path);
  write_all(fd, bytes, path);
  if (::close(fd) != 0) fail("close", path);
}

}  // namespace veltano
