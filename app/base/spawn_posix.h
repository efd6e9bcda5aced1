// Starting a child process on Linux, for the Linux halves that start one (the control
// window's browser, the sleep inhibitor). Include only from *_posix.cpp files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltano {

// Starts `args` (args[0] is the program, looked up on PATH when `search_path`) with `in_fd`,
// `err_fd` and `out_fd` as its stdin, stderr and stdout (-1: /dev/null). No other descriptor
// of ours (the control server's sockets among them) reaches the child; it starts with nothing
// blocked (our signal thread blocks SIGTERM) and the usual signals at their defaults. Sets
// `pid` and returns 0, or returns the error number.
int spawn_child(const std::vector<std::string>& args, bool search_path, pid_t& pid, int in_fd = -1,
                int err_fd = -1, int out_fd = -1);

// What a child that ran to its end left: its exit status (-1 when a signal ended it) and its
// standard output, of which at most `limit` bytes are kept (the rest is read and dropped, so
// the child never blocks on a full pipe).
struct ChildOutput {
  int status = -1;
  std::string out;
};

// spawn_child with stdout read through a pipe, then waits for the child. Blocks the caller
// until the child ends. Throws std::system_error when the pipe or the start fails.
ChildOutput run_child(const std::vector<std::string>& args, bool search_path,
                      size_t limit = 64 * 1024);

}  // namespace veltano
