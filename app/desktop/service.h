// The program as the computer's service: the service control manager's side on Windows, the
// stop signals' on Linux. The engine it runs is main's, the same as the desktop program's.
//
// Threads: run_service owns the calling thread (on Windows it becomes the control manager's
// dispatcher, and the engine runs on the thread the manager starts for it). ask_stop, suspended
// and resumed come from the control handler or the signal waiter and only record, log and call
// the engine's hooks, which must only post; the rest is the engine's.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltano {

// The argument that makes the program the service (the control manager's command line for it).
inline constexpr std::string_view SERVICE_ARGUMENT = "--service";

// Whether the program's arguments (its own name not included) ask for the service.
bool is_service_start(const std::vector<std::string>& arguments);

// What the outside asks of the engine while it runs as the service, and its one word back.
class ServiceControl {
 public:
  // `report_running` tells the control manager that the service runs; none: nobody to tell
  // (started by hand, or on Linux).
  explicit ServiceControl(std::function<void()> report_running = {});
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // Engine: the service is up (or waits, up, for the guard). Reported once, never after a stop
  // was asked.
  void running();
  // Engine: from here on a stop calls `stop` on the asking thread; a stop asked earlier calls it
  // here, at once. It is called once, however often a stop is asked.
  void on_stop(std::function<void()> stop);
  // Engine: a resume from sleep calls `resume` from here on (one before is only logged).
  void on_resume(std::function<void()> resume);
  // Engine: waits up to `timeout` for a stop; true when one has been asked.
  bool wait_for_stop(std::chrono::milliseconds timeout);
  bool stop_asked() const;

  // Control side: logs `why` and stops the engine; later asks are logged only.
  void ask_stop(std::string_view why);
  // Control side: the computer goes to sleep, or has come back from it; both are logged. The
  // scheduler accounts for the gap itself (its two clocks tell a sleep from a clock step).
  void suspended();
  void resumed();

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> report_running_;
  std::function<void()> stop_;
  std::function<void()> resume_;
  bool reported_ = false;
  bool stop_asked_ = false;
  bool stop_called_ = false;
};

// Runs `engine` as the service and returns its result.
// Windows: when the control manager started the process, StartServiceCtrlDispatcherW takes the
// calling thread; the service reports START_PENDING with a wait hint at once, RUNNING when the
// engine calls running(), and STOPPED with the engine's result when it returns (a result other
// than 0 as a service-specific error, which the recovery actions count as a failure). STOP,
// SHUTDOWN and PRESHUTDOWN ask for a stop (STOP_PENDING with a wait hint); POWEREVENT tells of
// sleep and resume. Started by anyone else (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), the same
// engine runs in the foreground, stopped by the console's break.
// Linux: in the foreground; SIGTERM and SIGINT ask for the stop. Call before any thread starts.
// A failure that escapes `engine` is the caller's: give it one wrapped in the crash guard.
int run_service(const std::function<int(ServiceControl&)>& engine);

// The service's name with the control manager, as the installers register it.
inline constexpr std::wstring_view SERVICE_NAME = L"Veltano";

// For a user's tray while the service does not run: whether this user may start it (Windows:
// the service is registered and the control manager grants this user its start; Linux: never,
// systemd's unit is the administrator's), and the start itself: none, or the system's reason.
bool may_start_service();
std::optional<std::string> start_service();

// At most one tray per user's session: held for the tray's life, none when another tray of
// this session holds it (Windows: the session's mutex Local\VeltanoTray; Linux: a lock file
// of this user's, in $XDG_RUNTIME_DIR or else /tmp). Never the guard's port, which is the
// ringing copy's.
class TraySessionLock {
 public:
  static std::unique_ptr<TraySessionLock> claim();
  ~TraySessionLock();
  TraySessionLock(const TraySessionLock&) = delete;
  TraySessionLock& operator=(const TraySessionLock&) = delete;

 private:
  explicit TraySessionLock(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;
};

}  // namespace veltano
