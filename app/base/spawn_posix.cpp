// posix_spawn with the descriptors and signals every child of this program starts with.
#include "app/base/spawn_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

// Starts child processes through posix_spawn and can collect what they print. run_child makes a
// pipe, passes its write end to spawn_child as stdout, reads until end of file and only then reaps
// the child. A caller that uses spawn_child directly has to wait for the pid itself.
extern char** environ;

namespace veltano {

int spawn_child(const std::vector<std::string>& args, bool search_path, pid_t& pid, int in_fd,
                int err_fd, int out_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (err_fd >= 0)
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order added, so this must follow the dup2 calls: the descriptors they
  // copy from are usually 3 or above and would already be closed.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, usual;
  sigemptyset(&none);
  sigemptyset(&usual);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD}) sigaddset(&usual, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &usual);
  // Without these flags posix_spawn ignores both signal sets.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = search_path ? posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ)
                       : posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

ChildOutput run_child(const std::vector<std::string>& args, bool search_path, size_t limit) {
  int fds[2];
  // Close-on-exec, so that a child another thread starts meanwhile gets no end of this pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  pid_t pid = 0;
  const int rc = spawn_child(args, search_path, pid, -1, -1, fds[1]);
  ::close(fds[1]);
  // The parent's write end is already closed here; while it stayed open, the read loop would never
  // see end of file.
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns its error number, so rc is used and not errno.
    throw std::system_error(rc, std::generic_category(), "spawn " + args[0]);
  }
  ChildOutput result;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With a limit of 65536 and 65000 bytes held, room is 536, so a 4096-byte read adds 536 bytes
    // and later reads add none.
    const size_t room = limit - std::min(limit, result.out.size());
    result.out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The exit code is defined only for a child that exited by itself.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace veltano
