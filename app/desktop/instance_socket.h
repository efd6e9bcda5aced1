// The few socket calls the single-instance guard needs; instance_win.cpp and
// instance_posix.cpp define them. Handles are the platform's, carried as integers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace veltano::instance_socket {

extern const std::uintptr_t INVALID;

// A non-blocking IPv4 TCP socket that child processes do not inherit. Throws std::system_error
// when the system cannot create one.
std::uintptr_t open_socket();

// Binds to 127.0.0.1:port (exclusively on Windows, with no reuse option elsewhere) and listens
// with a backlog of 2. False when the system refuses either step.
bool bind_and_listen(std::uintptr_t s, std::uint16_t port);

enum class Wait { ready, timed_out, failed };
Wait wait_readable(std::uintptr_t s, std::chrono::milliseconds limit);

// One pending connection; absent with `fatal` false when none was waiting after all.
std::optional<std::uintptr_t> accept_one(std::uintptr_t s, bool& fatal);

// One receive of at most `max` bytes; empty on failure or end of stream.
std::string receive_once(std::uintptr_t s, std::size_t max);

void close_socket(std::uintptr_t s);

// Closes an accepted connection with a reset instead of the usual closing handshake, so the
// guard's side keeps no TIME_WAIT entry on its port: such an entry would make the next bind of
// the port fail for a minute after a quit.
void close_connection(std::uintptr_t s);

// Wakes a thread waiting on `s` before the socket is closed.
void shutdown_socket(std::uintptr_t s);

// Connects to 127.0.0.1:port within `limit`, sends all of `bytes` and closes.
bool connect_and_send(std::uint16_t port, const std::string& bytes,
                      std::chrono::milliseconds limit);

}  // namespace veltano::instance_socket
