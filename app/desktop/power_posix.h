// Linux half of keeping awake, for its tests: the logind sleep inhibitor held by a
// systemd-inhibit child for as long as the request stands.
#pragma once

#include <sys/types.h>

#include <string>

#include "app/desktop/power.h"

namespace veltano {

// The inhibitor runs `cat` on a pipe whose other end only this object holds: releasing closes
// it and ends the child, and so does the end of this process however it ends, so no inhibitor
// outlives the program. No wake timer: set_wake_timer answers not_available.
class InhibitorPowerCalls final : public PowerCalls {
 public:
  // `program`: the systemd-inhibit to run, looked up on PATH when it names no folder.
  explicit InhibitorPowerCalls(std::string program = "systemd-inhibit");
  ~InhibitorPowerCalls() override;
  InhibitorPowerCalls(const InhibitorPowerCalls&) = delete;
  InhibitorPowerCalls& operator=(const InhibitorPowerCalls&) = delete;

  // Starts the child and gives it a moment (at most 300 ms) to fail: systemd-inhibit that
  // cannot take the lock says so on stderr and ends at once.
  std::optional<std::string> hold() override;
  std::optional<std::string> check() override;
  // Ends the child and waits for it.
  void release() override;
  WakeTimerAnswer set_wake_timer(LocalTime when) override;
  void cancel_wake_timer() override {}
  // A missing inhibitor or session bus is for whoever looks after the computer, not the office.
  bool failures_for_office() const override { return false; }

  // The running child, or -1.
  pid_t child() const { return child_; }

 private:
  std::string program_;
  pid_t child_ = -1;
  int keep_fd_ = -1;    // the write end of the child's stdin
  int errors_fd_ = -1;  // the read end of the child's stderr
  void close_fds();
};

}  // namespace veltano
