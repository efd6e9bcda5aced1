// Starting a child process on Linux, for the Linux halves that start one (the control
// window's browser, the sleep inhibitor). Include only from *_posix.cpp files.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace veltano {

// Starts `args` (args[0] is the program, looked up on PATH when `search_path`) with `in_fd` and
// `err_fd` as its stdin and stderr (-1: /dev/null) and stdout on /dev/null. No other descriptor
// of ours (the control server's sockets among them) reaches the child; it starts with nothing
// blocked (our signal thread blocks SIGTERM) and the usual signals at their defaults. Sets
// `pid` and returns 0, or returns the error number.
int spawn_child(const std::vector<std::string>& args, bool search_path, pid_t& pid, int in_fd = -1,
                int err_fd = -1);

}  // namespace veltano
