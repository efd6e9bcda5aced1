// Linux half of keeping awake: systemd-inhibit started with posix_spawn, ended on release.
#include "app/desktop/power_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/base/messages.h"
#include "app/base/spawn_posix.h"
#include "app/base/text.h"

namespace veltano {

namespace {

std::string drain(int fd) {
  std::string out;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > 4096) break;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // end of the pipe, or nothing more for now
    }
  }
  return out;
}

// The child's own words when it left any (the first line), else how it ended.
std::string ending_text(const std::string& program, const std::string& said, int status) {
  std::string line = trimmed(said.substr(0, said.find('\n')));
  if (!line.empty()) return program + ": " + line;
  // The system's log and the page's detail read these in Hebrew, whatever the page's language.
  if (WIFEXITED(status))
    return say(Language::he, "state.power.exited",
               {{"program", program}, {"code", std::to_string(WEXITSTATUS(status))}});
  if (WIFSIGNALED(status))
    return say(Language::he, "state.power.killed",
               {{"program", program}, {"signal", std::to_string(WTERMSIG(status))}});
  return say(Language::he, "state.power.ended", {{"program", program}});
}

}  // namespace

InhibitorPowerCalls::InhibitorPowerCalls(std::string program) : program_(std::move(program)) {}

InhibitorPowerCalls::~InhibitorPowerCalls() { release(); }

void InhibitorPowerCalls::close_fds() {
  if (keep_fd_ >= 0) ::close(keep_fd_);
  if (errors_fd_ >= 0) ::close(errors_fd_);
  keep_fd_ = errors_fd_ = -1;
}

std::optional<std::string> InhibitorPowerCalls::hold() {
  if (child_ > 0) return check();
  // Both pipes close on exec, so no other child of the program (the browser) keeps the
  // inhibitor's stdin open.
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    return std::string("pipe: ") + std::strerror(e);
  }
  ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);

  // Fixed arguments only: nothing from the settings or the page reaches this command line.
  const std::string who = "--who=" + std::string(APP_NAME);
  const std::string why = "--why=" + say(Language::he, "state.power.why");
  std::vector<std::string> args = {program_, "--what=sleep", who, why, "--mode=block", "cat"};
  pid_t pid = -1;
  int rc = spawn_child(args, true, pid, in[0], err[1]);
  ::close(in[0]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(err[0]);
    if (rc == ENOENT) return say(Language::he, "state.power.not_found", {{"program", program_}});
    return program_ + ": " + std::strerror(rc);
  }
  child_ = pid;
  keep_fd_ = in[1];
  errors_fd_ = err[0];

  using namespace std::chrono_literals;
  for (auto waited = 0ms; waited < 300ms; waited += 10ms) {
    if (auto ended = check()) return ended;
    std::this_thread::sleep_for(10ms);
  }
  return check();
}

std::optional<std::string> InhibitorPowerCalls::check() {
  if (child_ <= 0) return say(Language::he, "state.power.not_held");
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(child_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (r == 0) return std::nullopt;
  std::string said = errors_fd_ >= 0 ? drain(errors_fd_) : std::string();
  std::string text =
      r == child_ ? ending_text(program_, said, status) : program_ + ": " + std::strerror(errno);
  child_ = -1;
  close_fds();
  return text;
}

void InhibitorPowerCalls::release() {
  if (child_ <= 0) return;
  // The end of its input ends `cat`; the signal ends systemd-inhibit itself, which takes its
  // lock with it.
  close_fds();
  ::kill(child_, SIGTERM);
  int status = 0;
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

WakeTimerAnswer InhibitorPowerCalls::set_wake_timer(LocalTime) {
  return {WakeTimerState::not_available, ""};
}

std::unique_ptr<PowerCalls> make_system_power_calls() {
  return std::make_unique<InhibitorPowerCalls>();
}

}  // namespace veltano
