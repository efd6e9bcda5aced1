// The single-instance guard: the first process holds a loopback port and listens for "SHOW";
// a later start signals it and ends.
//
// The port is the computer's, not the user's: a copy of another user (fast user switching, a
// second session) finds it taken. Two copies would ring every bell twice through the same
// speakers, so the second user's copy does not start one of its own: its "SHOW" names its data
// folder (one per user), the running copy shows its window only for its own folder and answers
// anyone else with its user's name, which the later start then tells its user. The computer's
// service shows nothing to anyone: it answers every start that it is the service, and a desktop
// start beside it ends.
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
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace veltano {

inline constexpr std::string_view HOST = "127.0.0.1";
inline constexpr std::uint16_t PORT = 47351;

// Who a copy of the program is: its data folder (the key of a user's copy) and the name of the
// user it runs for, shown to another user.
struct InstanceOwner {
  std::string folder;
  std::string user;
  bool service = false;  // the computer's service: every asker is told so, none is shown a window
};

// This process's owner: app_data_dir() and the log-on name (platform halves: USERNAME through
// GetUserNameW on Windows; $USER, else the password entry, on Linux).
InstanceOwner this_instance_owner();

// What a signal to the running copy found.
struct SignalAnswer {
  bool reached = false;  // a copy listened and took the message
  // The running copy belongs to another user (another data folder): its user's name, never
  // empty ("?" when it gave none). Absent for the same user's copy or one that did not say.
  std::optional<std::string> other_user;
  // The running copy is the computer's service, whoever asks.
  bool service = false;
};

class SingleInstance {
 public:
  // Binds HOST:port without any address-sharing option (exclusive use on Windows) and starts
  // the listener when that succeeds; otherwise `primary` is false and no thread runs. A bind
  // or listen refused by the system is not a failure; a socket that cannot be created at all
  // throws. `first_bytes_wait` bounds how long an accepted connection may stay silent.
  explicit SingleInstance(std::uint16_t port = PORT,
                          std::chrono::milliseconds first_bytes_wait = std::chrono::seconds(2),
                          InstanceOwner owner = {});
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
  // The same, naming `me`, and reads the answer within the same 2 s: a copy of another data
  // folder shows nothing and says whose it is. With `show` false ("ASK") the running copy of
  // the same folder only answers and opens no window.
  static SignalAnswer signal_existing_instance(const InstanceOwner& me, std::uint16_t port = PORT,
                                               bool show = true);

  struct Listener;

 private:
  std::unique_ptr<Listener> listener_;
  std::mutex close_lock_;
  std::thread thread_;
};

}  // namespace veltano
