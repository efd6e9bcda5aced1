// The Linux sleep inhibitor: systemd-inhibit started with fixed arguments and held while it
// runs, its refusal told in its own words, a missing program told, and no inhibitor left
// behind by release or by the end of the program. The systemd-inhibit here is a small script
// that records its arguments and then runs the command it was given, as the real one does.
#include "app/desktop/power_posix.h"
#include "app/base/messages.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/base/paths.h"
#include "support/sandbox.h"

extern char** environ;

namespace veltano {
namespace {

namespace fs = std::filesystem;

// Holds the request and ends without releasing it, as a program that crashes would.
VELTANO_CHILD_MODE(hold_and_vanish) {
  auto program = env_var("VELTANO_FAKE_INHIBIT");
  if (!program) return 3;
  auto* calls = new InhibitorPowerCalls(*program);  // never destroyed: nothing releases it
  if (calls->hold()) return 4;
  std::_Exit(0);
}

fs::path write_script(const fs::path& path, const std::string& body) {
  testing::write_bytes(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process that is gone, or only a zombie waiting for whoever adopted it.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Bounded waits, since these are other processes.
template <class F>
bool wait_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class InhibitorTest : public testing::Sandbox {
 protected:
  // Records its arguments and its pid, then becomes the command it was given.
  fs::path holding_fake() {
    return write_script(root / "systemd-inhibit",
                        "printf '%s\\n' \"$@\" > \"" + (root / "args").string() +
                            "\"\n"
                            "echo $$ > \"" +
                            (root / "pid").string() +
                            "\"\n"
                            "while [ \"${1#--}\" != \"$1\" ]; do shift; done\n"
                            "exec \"$@\"\n");
  }
  pid_t recorded_pid() {
    if (!wait_until([&] { return read_all(root / "pid").find('\n') != std::string::npos; }))
      return -1;
    return static_cast<pid_t>(std::stol(read_all(root / "pid")));
  }
};

TEST_F(InhibitorTest, HoldsWithFixedArgumentsWhileTheChildRunsAndReleaseEndsIt) {
  InhibitorPowerCalls calls(holding_fake().string());
  EXPECT_EQ(calls.hold(), std::nullopt);
  const pid_t pid = calls.child();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(recorded_pid(), pid);
  EXPECT_EQ(read_all(root / "args"),
            "--what=sleep\n--who=Merovin\n--why=צלצולי בית הספר בשעות הלימודים\n"
            "--mode=block\ncat\n");
  EXPECT_EQ(calls.check(), std::nullopt);
  EXPECT_FALSE(ended(pid));
  calls.release();
  EXPECT_EQ(calls.child(), -1);
  EXPECT_TRUE(ended(pid));
  EXPECT_EQ(calls.check(), say(Language::he, "state.power.not_held"));
  // Held again after a release: a fresh child.
  EXPECT_EQ(calls.hold(), std::nullopt);
  EXPECT_GT(calls.child(), 0);
  EXPECT_NE(calls.child(), pid);
}

TEST_F(InhibitorTest, ARefusalOrAMissingProgramIsToldAndNothingIsHeld) {
  struct Row {
    const char* name;
    std::string body;  // empty: no program at that path
    std::string told;  // after the program's path
  };
  for (const Row& row : std::vector<Row>{
           {"refused with a reason", "echo 'Failed to inhibit: Access denied' >&2\nexit 1\n",
            ": Failed to inhibit: Access denied"},
           {"ended without a word", "exit 3\n", " הסתיים עם קוד 3"},
           {"missing", "", " לא נמצא: אין במחשב הזה דרך למנוע שינה"},
       }) {
    SCOPED_TRACE(row.name);
    const fs::path program = root / (std::string("inhibit-") + row.name);
    if (!row.body.empty()) write_script(program, row.body);
    InhibitorPowerCalls calls(program.string());
    EXPECT_EQ(calls.hold(), program.string() + row.told);
    EXPECT_EQ(calls.child(), -1);
    calls.release();  // nothing to end
  }
}

TEST_F(InhibitorTest, AChildThatEndsLaterIsFoundByTheNextCheck) {
  InhibitorPowerCalls calls(holding_fake().string());
  ASSERT_EQ(calls.hold(), std::nullopt);
  const pid_t pid = calls.child();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  std::optional<std::string> told;
  ASSERT_TRUE(wait_until([&] { return (told = calls.check()).has_value(); }));
  EXPECT_EQ(*told, (root / "systemd-inhibit").string() + " נעצר באות 9");
  EXPECT_EQ(calls.child(), -1);
}

TEST_F(InhibitorTest, NoInhibitorOutlivesTheProgramThatHeldIt) {
  const fs::path fake = holding_fake();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.push_back(*e);
  env_text.push_back("VELTANO_CHILD_MODE=hold_and_vanish");
  env_text.push_back("VELTANO_FAKE_INHIBIT=" + fake.string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  pid_t program = -1;
  ASSERT_EQ(::posix_spawn(&program, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const pid_t inhibitor = recorded_pid();
  ASSERT_GT(inhibitor, 0);
  EXPECT_TRUE(wait_until([&] { return ended(inhibitor); }))
      << "the inhibitor still runs after its program ended";
}

}  // namespace
}  // namespace veltano
