// The single-instance guard: the first process holds a loopback port and listens for "SHOW";
// a later start signals it and ends.
//
// Contract: construct, set_show_callback and close on the main thread. The show callback runs
// on the "single-instance" thread, so it must only post work elsewhere, never call close. The
// destructor closes; the program itself keeps the guard until exit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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

  // Stops listening and frees the port: a connection being read is dropped, and the listener
  // is joined before this returns. May be called more than once.
  void close();

  // Connects to HOST:port, sends "SHOW" and closes, all within 2 s; false on any failure.
  static bool signal_existing_instance(std::uint16_t port = PORT);

  struct Listener;

 private:
  std::unique_ptr<Listener> listener_;
  std::mutex close_lock_;
  std::thread thread_;
};

}  // namespace veltano
