// The service's bookkeeping between the control side and the engine: one stop, told once.
#include "app/desktop/service.h"

#include <algorithm>
#include <string>
#include <utility>

#include "app/base/log.h"

namespace veltano {

// Matches a whole argument in any position, so "--service=1" does not count.
bool is_service_start(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), SERVICE_ARGUMENT) != arguments.end();
}

ServiceControl::ServiceControl(std::function<void()> report_running)
    : report_running_(std::move(report_running)) {}

void ServiceControl::running() {
  // The hook is copied under m_ and called after the lock is gone, so it may call back into this
  // object without deadlocking on the non-recursive mutex.
  std::function<void()> report;
  {
    std::lock_guard<std::mutex> g(m_);
    // After a stop the control manager has been told STOP_PENDING: RUNNING would undo it.
    if (reported_ || stop_asked_) return;
    reported_ = true;
    report = report_running_;
  }
  if (report) report();
}

void ServiceControl::on_stop(std::function<void()> stop) {
  std::function<void()> now;
  {
    std::lock_guard<std::mutex> g(m_);
    stop_ = std::move(stop);
    // True only when ask_stop came first and found no hook to call: it left stop_called_ false,
    // and the call is made here instead.
    if (stop_asked_ && stop_ && !stop_called_) {
      stop_called_ = true;
      now = stop_;
    }
  }
  if (now) now();
}

void ServiceControl::on_resume(std::function<void()> resume) {
  std::lock_guard<std::mutex> g(m_);
  resume_ = std::move(resume);
}

bool ServiceControl::wait_for_stop(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lk(m_);
  // A negative timeout counts as zero. The predicate is tested before waiting, so a stop asked
  // earlier returns true at once, and a spurious wakeup does not end the wait.
  return cv_.wait_for(lk, std::max(timeout, std::chrono::milliseconds(0)),
                      [this] { return stop_asked_; });
}

bool ServiceControl::stop_asked() const {
  std::lock_guard<std::mutex> g(m_);
  return stop_asked_;
}

void ServiceControl::ask_stop(std::string_view why) {
  std::function<void()> stop;
  bool again = false;
  {
    std::lock_guard<std::mutex> g(m_);
    again = stop_asked_;
    stop_asked_ = true;
    // Without a hook yet, stop_called_ stays false and on_stop makes the call later. Both test and
    // set the flag under m_, so only one of them calls.
    if (stop_ && !stop_called_) {
      stop_called_ = true;
      stop = stop_;
    }
  }
  cv_.notify_all();
  // Written before the engine's own "stopped", so the log reads in order.
  log_event("service: " + std::string(why) + (again ? "; already stopping" : "; stopping"));
  if (stop) stop();
}

void ServiceControl::suspended() { log_event("service: the computer goes to sleep"); }

void ServiceControl::resumed() {
  std::function<void()> resume;
  {
    std::lock_guard<std::mutex> g(m_);
    // Copied rather than moved out, because each later resume needs the hook again.
    resume = resume_;
  }
  log_event("service: the computer resumed from sleep");
  if (resume) resume();
}

}  // namespace veltano
