// The single-instance guard: the first process holds a loopback port and listens for "SHOW";
// a later start signals it and ends.
//
// Contract: construct, set_show_callback and close on the main thread. The show callback runs
// on the "single-instance" thread, so it must only post work elsewhere, never call close. The
// destructor closes; the program itself keeps the guard until exit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace veltano {

inline constexpr std::string_view HOST = "127.0.0.1";
inline constexpr std::uint16_t PORT = 47351;

class SingleInstance {
 public:
  // Binds HOST:port without any address-sharing option (exclusive use on Windows) and starts
  // the listener when that succeeds; otherwise `primary` is false and no thread runs. A bind
  // or listen refused by the system is not a failure; a socket that cannot be created at all
  // throws. `first_bytes_wait` bounds how long an accepted connection may stay silent.
  explicit SingleInstance(std::uint16_t port = PORT,
                          std::chrono::milliseconds first_bytes_wait = std::chrono::seconds(2));
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  bool primary = false;

  // Replaces the function called when "SHOW" arrives; safe while the listener runs.
  void set_show_callback(std::function<void()> on_show);

  // Stops listening and frees the port: the listener is woken and joined before this returns
  // (at most the 2 s a connected client may take). May be called more than once.
  void close();

  // Connects to HOST:port (2 s limit), sends "SHOW" and closes; false on any failure.
  static bool signal_existing_instance(std::uint16_t port = PORT);

 private:
  void listen_loop();

  std::uintptr_t sock_;  // the platform's socket handle, or the invalid value once closed
  std::mutex sock_lock_;
  std::atomic<bool> stopping_{false};
  std::mutex show_lock_;
  std::function<void()> on_show_;
  std::chrono::milliseconds first_bytes_wait_;
  std::mutex join_lock_;
  std::thread thread_;
};

}  // namespace veltano
