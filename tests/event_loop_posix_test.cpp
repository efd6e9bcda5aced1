// The Linux file dialog's child: started through the program's one spawn, so it holds none of
// our descriptors and starts with nothing blocked, whatever the calling thread has.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/ui/event_loop.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

// The fake dialog is this test binary again, started as "zenity": before any test runs it writes
// its own signal mask and open descriptors to the report and answers as a chosen file. A shell
// script would not do: the shell clears its signal mask as it starts.
bool run_as_dialog() {
  const char* report = std::getenv("DIALOG_CHILD_REPORT");
  if (!report) return false;
  std::ostringstream seen;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigBlk:", 0) == 0) seen << line << "\n";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
    seen << entry.path().filename().string() << " -> "
         << std::filesystem::read_symlink(entry.path(), ec).string() << "\n";
  std::ofstream(report) << seen.str();
  std::fputs("/srv/bells/שיר.mp3\n", stdout);
  std::fflush(stdout);
  std::_Exit(0);
}
const bool AS_DIALOG = run_as_dialog();

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DialogChildTest : public testing::Sandbox {};

TEST_F(DialogChildTest, TheDialogInheritsNoSocketAndNoBlockedSignal) {
  // A zenity that tells what it was started with, then answers as a chosen file.
  const auto bin = root / "bin";
  std::filesystem::create_directories(bin);
  const auto report = root / "report.txt";
  std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"), bin / "zenity");
  ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

  // What the program has while the dialog runs: the control server's listening socket and the
  // signal thread's SIGTERM blocked (here on the calling thread), neither close-on-exec.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  const int canary = ::open((root / "canary").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(canary, 0);
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);

  EventLoop loop("Merovin", {});
  std::string chosen;
  {
    ScopedEnv child_mode("DIALOG_CHILD_REPORT", report.string());
    chosen = loop.pick_audio_file(Language::he);
  }

  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(canary);
  ::close(listener);

  EXPECT_EQ(chosen, "/srv/bells/שיר.mp3") << "the child's stdout is the answer";
  const std::string seen = testing::read_bytes(report);
  SCOPED_TRACE(seen);
  ASSERT_FALSE(AS_DIALOG);
  EXPECT_NE(seen.find("SigBlk:\t0000000000000000"), std::string::npos);
  EXPECT_EQ(seen.find("socket:"), std::string::npos);
  EXPECT_EQ(seen.find("canary"), std::string::npos);
}

}  // namespace
}  // namespace veltano
