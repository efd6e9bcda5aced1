// Crash safety of config.json: a child rewrites the settings without pause and is killed with
// SIGKILL at random moments; after every kill the file must hold one whole record it wrote.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

extern char** environ;

namespace veltano {
namespace {

namespace fs = std::filesystem;

// The changes of write number `i`. They set every member that varies, so the record after
// them depends on `i` alone, and its length swings widely so a torn file cannot pass as whole.
void apply_write(long long i, Settings& s) {
  for (int d = 0; d < 7; ++d) {
    std::vector<TimeEntry> times;
    const long long n = (i * 7 + d * 3) % 40;
    for (long long k = 0; k < n; ++k)
      times.push_back({{static_cast<int>(k % 24), static_cast<int>(10 + k % 50)}, k % 3 != 0});
    s.day(d).times = std::move(times);
  }
  s.audio_file.clear();
  for (long long k = 0; k < (i * 37) % 900; ++k) s.audio_file += "צ";
  s.unknown["crash_counter"] = i;
}

VELTANO_CHILD_MODE(settings_rewriter) {
  const auto path = env_var("VELTANO_CRASH_PATH");
  const auto start = env_var("VELTANO_CRASH_START");
  if (!path || !start) return 2;
  SettingsStore store{utf8_to_path(*path)};
  for (long long i = std::stoll(*start);; ++i) {
    store.update([i](Settings& s) { apply_write(i, s); });
    // One byte per finished write tells the parent how far we got.
    if (::write(STDOUT_FILENO, ".", 1) != 1) return 3;
  }
}

// Restores from a backup without pause: each import first keeps the file as it was.
VELTANO_CHILD_MODE(settings_importer) {
  const auto path = env_var("VELTANO_CRASH_PATH");
  const auto start = env_var("VELTANO_CRASH_START");
  if (!path || !start) return 2;
  SettingsStore store{utf8_to_path(*path)};
  for (long long i = std::stoll(*start);; ++i) {
    Settings next;
    apply_write(i, next);
    store.import_settings(Json(next), "import");
    if (::write(STDOUT_FILENO, ".", 1) != 1) return 3;
  }
}

class SettingsCrash : public testing::Sandbox {};

pid_t start_rewriter(const fs::path& file, long long start, int& progress_fd,
                     const char* mode = "settings_rewriter") {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string("VELTANO_CHILD_MODE=") + mode);
  env_text.push_back("VELTANO_CRASH_PATH=" + file.string());
  env_text.push_back("VELTANO_CRASH_START=" + std::to_string(start));
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  char* argv[] = {exe.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  progress_fd = fds[0];
  return pid;
}

TEST_F(SettingsCrash, KilledWriterAlwaysLeavesAWholeRecord) {
  const fs::path file = root / "crash" / "config.json";
  { SettingsStore first(file); }  // so there is a whole file before the first kill

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> writes_before_kill(1, 12);
  std::uniform_int_distribution<int> looks_after_tmp(0, 400);
  std::bernoulli_distribution coin(0.5);
  // config.json's own temporary ("config.json.<pid>-…tmp"), not that of its last good copy.
  const auto writing = [&] {
    for (const fs::path& t : testing::temporaries_in(root / "crash")) {
      const std::string name = t.filename().string();
      if (name.size() > 12 && name.starts_with("config.json.") && std::isdigit(name[12]))
        return true;
    }
    return false;
  };
  constexpr int kKills = 150;
  int survived = 0, torn_temporaries = 0;

  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
    const long long start = 1'000'000LL * (k + 1);
    int progress = -1;
    const pid_t pid = start_rewriter(file, start, progress);
    ASSERT_GT(pid, 0);
    // Kill after a random number of finished writes: half the time at once, while the child
    // prepares the next record; else once the next temporary file has appeared, after a random
    // number of further looks, so the kill lands inside writing, flushing or renaming.
    const int wait_for = writes_before_kill(rng);
    int seen = 0;
    char buf[1];
    while (seen < wait_for && ::read(progress, buf, 1) == 1) ++seen;
    if (coin(rng)) {
      const int extra_looks = looks_after_tmp(rng);
      std::error_code ec;
      for (long polls = 0; polls < 200'000 && !writing(); ++polls) {
      }
      for (int n = 0; n < extra_looks; ++n) (void)fs::exists(file, ec);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(progress);
    ASSERT_EQ(seen, wait_for) << "the child stopped by itself";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Each kill's leftover goes, so the next wait sees only the next write's temporary.
    if (writing()) ++torn_temporaries;
    for (const fs::path& t : testing::temporaries_in(root / "crash")) fs::remove(t);
    for (const auto& e : fs::directory_iterator(root / "crash"))
      ASSERT_EQ(e.path().filename().string().find("config.json.broken"), std::string::npos);
    const std::string bytes = testing::read_bytes(file);
    const Json on_file = Json::parse(bytes, nullptr, false);
    ASSERT_FALSE(on_file.is_discarded()) << "config.json does not parse after a kill";
    ASSERT_TRUE(on_file.contains("crash_counter"));
    const long long i = on_file["crash_counter"].get<long long>();
    ASSERT_GE(i, start + wait_for - 1) << "an older record than the last finished write";

    // Build record number i from scratch, the way the child did, and compare byte for byte.
    const fs::path scratch = root / "scratch" / "config.json";
    fs::remove(scratch);
    SettingsStore expected(scratch);
    expected.update([i](Settings& s) { apply_write(i, s); });
    ASSERT_EQ(bytes, dump_json_file(Json(expected.settings())));
    ++survived;
  }
  std::cout << "config.json was whole after " << survived << " of " << kKills
            << " kills; a temporary file was left by " << torn_temporaries << " kills (seed "
            << seed << ")\n";
  RecordProperty("kills_survived", survived);
  EXPECT_EQ(survived, kKills);
}

TEST_F(SettingsCrash, KilledImportLeavesWholeFilesBehind) {
  const fs::path file = root / "import" / "config.json";
  const fs::path kept = root / "import" / "config.json.before-import";
  { SettingsStore first(file); }
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> imports_before_kill(1, 8);
  constexpr int kKills = 40;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k) + ", seed " + std::to_string(seed));
    int progress = -1;
    const pid_t pid = start_rewriter(file, 1'000'000LL * (k + 1), progress, "settings_importer");
    ASSERT_GT(pid, 0);
    const int wait_for = imports_before_kill(rng);
    int seen = 0;
    char buf[1];
    while (seen < wait_for && ::read(progress, buf, 1) == 1) ++seen;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(progress);
    ASSERT_EQ(seen, wait_for) << "the child stopped by itself";
    // Both files are whole records whatever moment the kill hit.
    for (const fs::path& p : {file, kept}) {
      SCOPED_TRACE(p.filename().string());
      const Json doc = Json::parse(testing::read_bytes(p), nullptr, false);
      ASSERT_TRUE(!doc.is_discarded() && doc.is_object());
    }
  }
}

}  // namespace
}  // namespace veltano
