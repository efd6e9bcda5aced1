// The program log: its line form, the rotation at the size limit, never a third file, many
// threads at once, and a write that fails without reaching the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/base/fileio.h"
#include "app/base/log.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = testing::make_temp_dir("veltano-log"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path file() const { return dir / std::string(LOG_FILE_NAME); }
  fs::path older() const { return dir / (std::string(LOG_FILE_NAME) + ".1"); }
  static Clock fixed() {
    return [] { return LocalTime(local_days(2024y / September / 2) + 7h + 5min + 9s + 500ms); };
  }
  size_t files_in_dir() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
    return n;
  }
  static size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  fs::path dir;
};

TEST_F(LogTest, EachEntryIsOneStampedLine) {
  LogFile log(file(), LOG_LIMIT_BYTES, fixed());
  log.write("start 1.2.0, port 47352");
  log.write("two\nlines\r\nin one");
  const std::string nl(NEWLINE);
  EXPECT_EQ(testing::read_bytes(file()), "2024-09-02 07:05:09 start 1.2.0, port 47352" + nl +
                                             "2024-09-02 07:05:09 two lines  in one" + nl);
}

TEST_F(LogTest, RotatesBeforeTheLimitAndKeepsTwoFiles) {
  constexpr std::uintmax_t limit = 1000;
  LogFile log(file(), limit, fixed());
  const std::string text(80, 'x');  // a 100-byte line or so with its stamp
  // Many rotations' worth: the files stay two, each within the limit, the newest lines kept.
  for (int i = 0; i < 200; ++i) log.write(text + std::to_string(i));
  EXPECT_EQ(files_in_dir(), 2u);
  EXPECT_LE(fs::file_size(file()), limit);
  EXPECT_LE(fs::file_size(older()), limit);
  EXPECT_GT(fs::file_size(older()), limit - 120);  // rotated only when the next line did not fit
  const std::string now = testing::read_bytes(file());
  EXPECT_NE(now.find(text + "199"), std::string::npos);
  // The older file ends where the newer one begins: no line lost at the turn.
  const std::string before = testing::read_bytes(older());
  const size_t first = std::stoul(now.substr(now.find(text) + text.size()));
  EXPECT_NE(before.find(text + std::to_string(first - 1) + std::string(NEWLINE)),
            std::string::npos);
}

TEST_F(LogTest, ALineLongerThanTheLimitStillGoesIntoAFileOfItsOwn) {
  LogFile log(file(), 100, fixed());
  log.write("short");
  log.write(std::string(500, 'y'));
  EXPECT_EQ(lines(testing::read_bytes(file())), 1u);
  EXPECT_EQ(testing::read_bytes(older()).find("short"), 20u);
}

TEST_F(LogTest, AnEarlierLogIsContinuedAndRotatedByItsSizeOnDisk) {
  // Another writer (the installer) may have added to the file: its size counts.
  std::string earlier(981, 'z');
  earlier.back() = '\n';
  testing::write_bytes(file(), earlier);
  LogFile log(file(), 1000, fixed());
  log.write("after a restart");  // 36 bytes or so: over the limit with the 981 before it
  EXPECT_EQ(fs::file_size(older()), 981u);
  EXPECT_EQ(lines(testing::read_bytes(file())), 1u);
}

TEST_F(LogTest, ThreadsWritingAtOnceLeaveWholeLines) {
  LogFile log(file(), 4000, fixed());
  constexpr int THREADS = 6, EACH = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&log, t] {
      for (int i = 0; i < EACH; ++i)
        log.write("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(files_in_dir(), 2u);
  for (const fs::path& p : {file(), older()}) {
    const std::string text = testing::read_bytes(p);
    size_t at = 0, n = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "torn last line in " << p;
      const std::string line = text.substr(at, end - at);
      EXPECT_EQ(line.rfind("2024-09-02 07:05:09 thread ", 0), 0u) << line;
      at = end + 1;
      ++n;
    }
    EXPECT_GT(n, 0u);
  }
}

TEST_F(LogTest, AFailedWriteReachesNoCaller) {
  struct Case {
    const char* what;
    fs::path target;
  };
  fs::create_directories(dir / "a-folder" / std::string(LOG_FILE_NAME));
  const Case cases[] = {
      {"a folder gone", dir / "gone" / "deeper" / std::string(LOG_FILE_NAME)},
      {"a folder where the file should be", dir / "a-folder" / std::string(LOG_FILE_NAME)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LogFile log(c.target, 10, fixed());
    EXPECT_NO_THROW(log.write("one"));
    EXPECT_NO_THROW(log.write("two"));
    EXPECT_FALSE(fs::is_regular_file(c.target));
  }
  // A clock that throws is a failure like the others.
  LogFile log(file(), LOG_LIMIT_BYTES, []() -> LocalTime { throw std::runtime_error("clock"); });
  EXPECT_NO_THROW(log.write("three"));
}

TEST_F(LogTest, TheProgramLogWritesOnlyOnceInstalled) {
  log_event("before");
  LogFile log(file(), LOG_LIMIT_BYTES, fixed());
  install_program_log(&log);
  log_event("while installed");
  install_program_log(nullptr);
  log_event("after");
  const std::string text = testing::read_bytes(file());
  EXPECT_EQ(lines(text), 1u);
  EXPECT_NE(text.find("while installed"), std::string::npos);
}

}  // namespace
}  // namespace veltano
