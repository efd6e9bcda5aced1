// What a read refuses on Linux without waiting or reading: FIFOs, devices and links to them,
// and a file that says it is small but holds more. Each program file that is read gets the same
// treatment: settings, holidays cache, ring log and the followed file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/base/fileio.h"
#include "app/base/json.h"
#include "app/base/log.h"
#include "app/bells/ring_log.h"
#include "app/holidays/store.h"
#include "app/services/follow.h"
#include "app/settings/store.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using testing::write_bytes;

// Longer than any refusal takes; a read that blocks is caught by it instead of hanging the run.
constexpr seconds PATIENCE{10};

// Bytes this process has read through read(2) and its kin so far.
long long bytes_read_so_far() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// Opens the FIFO for writing and closes it again: a reader that waits in open() goes on.
void release_reader(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

// Kinds of things that stand where a file is read.
struct Kind {
  const char* name;
  std::function<void(const fs::path&)> make;
  bool fifo;  // a FIFO is behind the path (for the release of a read that waits on it)
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> list = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a link to a FIFO",
       [](const fs::path& p) {
         ASSERT_EQ(::mkfifo((p.string() + ".fifo").c_str(), 0600), 0);
         fs::create_symlink(p.string() + ".fifo", p);
       },
       true},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, false},
      {"a link to /dev/urandom", [](const fs::path& p) { fs::create_symlink("/dev/urandom", p); },
       false},
      {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, false},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, false},
      {"a 1 GB sparse file",
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
         ::close(fd);
       },
       false},
  };
  return list;
}

// Runs `work` on a thread of its own and waits for it within PATIENCE; a FIFO's reader that
// waits is let go, so the test ends either way. True when it ended by itself in time and read
// less than a megabyte.
bool ends_at_once_without_reading(const Kind& kind, const fs::path& p,
                                  const std::function<void()>& work) {
  const long long before = bytes_read_so_far();
  auto done = std::async(std::launch::async, work);
  const bool in_time = done.wait_for(PATIENCE) == std::future_status::ready;
  if (!in_time && kind.fifo) {
    // A writer that waits goes on once a reader is there (held open until the work ends, so
    // its writes find one); each reader's open that waits needs a writer of its own.
    const int reader = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (done.wait_for(milliseconds(100)) != std::future_status::ready) release_reader(p);
    if (reader >= 0) ::close(reader);
  }
  done.get();
  const long long read = bytes_read_so_far() - before;
  EXPECT_TRUE(in_time) << "the read waited on " << kind.name;
  EXPECT_LT(read, 1 << 20) << read << " bytes read from " << kind.name;
  return in_time && read < (1 << 20);
}

class Refusals : public testing::Sandbox {};

TEST_F(Refusals, WhatIsNoRegularFileOrTooLargeIsRefusedAtOnceWithoutReading) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path p = root / ("case" + std::to_string(n++));
    kind.make(p);
    // A limit far past a megabyte: a read that went ahead would show in the count.
    std::optional<FileRefusal> whole, tail;
    ends_at_once_without_reading(kind, p, [&] {
      try {
        read_file(p, 256u << 20);
      } catch (const FileRefused& e) {
        whole = e.why;
      }
      // A tail read of a large file is what it is for; all else it refuses alike.
      try {
        if (!fs::is_regular_file(p)) read_file_tail(p, 256u << 20);
      } catch (const FileRefused& e) {
        tail = e.why;
      }
    });
    const FileRefusal expected = std::string(kind.name).find("sparse") != std::string::npos
                                     ? FileRefusal::too_large
                                     : FileRefusal::not_regular;
    EXPECT_EQ(whole, expected);
    if (expected == FileRefusal::not_regular) {
      EXPECT_EQ(tail, expected);
    }
  }
}

// A log or error.log in a FIFO's or a device's place: the writer neither waits for a reader nor
// hands its lines to the device.
TEST_F(Refusals, AppendsAndPlainWritesGoOnlyToRegularFiles) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    if (std::string(kind.name).find("sparse") != std::string::npos) continue;
    SCOPED_TRACE(kind.name);
    const fs::path p = root / ("case" + std::to_string(n++));
    kind.make(p);
    std::optional<FileRefusal> append, plain;
    ends_at_once_without_reading(kind, p, [&] {
      try {
        append_to_file(p, "a line\n");
      } catch (const FileRefused& e) {
        append = e.why;
      }
      try {
        write_file(p, "a text");
      } catch (const FileRefused& e) {
        plain = e.why;
      }
      LogFile log(p, 1u << 20);
      log.write("dropped, not waited on");
    });
    EXPECT_EQ(append, FileRefusal::not_regular);
    EXPECT_EQ(plain, FileRefusal::not_regular);
  }
  // A regular file behind a link is written as usual.
  write_bytes(root / "real.log", "first\n");
  fs::create_symlink(root / "real.log", root / "link.log");
  append_to_file(root / "link.log", "second\n");
  EXPECT_EQ(testing::read_bytes(root / "real.log"), "first\nsecond\n");
}

// /proc's files say they are empty and then give their text: the read itself stops at the
// limit, as for a file that grows while it is read.
TEST_F(Refusals, AFileThatHoldsMoreThanItsSizeSaysStopsAtTheLimit) {
  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  try {
    read_file("/proc/self/status", 16);
    ADD_FAILURE() << "read past the limit";
  } catch (const FileRefused& e) {
    EXPECT_EQ(e.why, FileRefusal::too_large);
  }
  EXPECT_GT(read_file("/proc/self/status", 1u << 20).size(), 16u);
}

TEST_F(Refusals, ALongFileNameStillGetsADurableWrite) {
  const fs::path target = root / (std::string(240, 'x') + ".json");
  replace_file_atomically(target, "whole");
  EXPECT_EQ(testing::read_bytes(target), "whole");
  EXPECT_TRUE(testing::temporaries_in(root).empty());
}

// The files the program reads at start and after, each in place of the real one: the start goes
// on (no wait, no gigabyte read), and each reader treats it as it treats a damaged file.
class DamagedInPlace : public testing::Sandbox {};

TEST_F(DamagedInPlace, TheSettingsAreSetAsideAndTheDefaultsTakeTheirPlace) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path file = root / ("case" + std::to_string(n++)) / "config.json";
    fs::create_directories(file.parent_path());
    kind.make(file);
    std::optional<LoadProblem> problem;
    Settings loaded;
    ends_at_once_without_reading(kind, file, [&] {
      SettingsStoreSeams seams;
      seams.sleep = [](milliseconds) {};
      SettingsStore store(file, seams);
      problem = store.load_problem();
      loaded = store.settings();
    });
    ASSERT_TRUE(problem.has_value());
    EXPECT_TRUE(problem->unreadable);
    EXPECT_NE(fs::symlink_status(problem->kept_as).type(), fs::file_type::not_found);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(dump_json_file(Json(loaded)), dump_json_file(Json(Settings{})));
  }
}

TEST_F(DamagedInPlace, TheHolidayCacheIsLeftOutAndTheRingLogSaysItCannotBeRead) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path dir = root / ("case" + std::to_string(n++));
    fs::create_directories(dir);
    kind.make(dir / "holidays_cache.json");
    std::size_t ranges = 1;
    ends_at_once_without_reading(kind, dir / "holidays_cache.json", [&] {
      HolidayStore store(
          dir / "holidays_cache.json", [](const std::string&) { return Json(); },
          [] { return LocalTime{}; });
      ranges = store.ranges().size();
    });
    EXPECT_EQ(ranges, 0u);

    // A large ring log is read from its newest lines (below); anything else is unreadable.
    if (std::string(kind.name).find("sparse") != std::string::npos) continue;
    kind.make(dir / "ring_log.jsonl");
    std::string error, after_append;
    ends_at_once_without_reading(kind, dir / "ring_log.jsonl", [&] {
      RingLog log(dir / "ring_log.jsonl", 2024y / September / 2);
      error = log.write_error();
      RingEvent e;
      e.at = LocalTime{local_days{2024y / September / 2}} + hours(8);
      log.append(e);
      after_append = log.write_error();
    });
    EXPECT_NE(error.find("ring_log.jsonl"), std::string::npos) << error;
    // Its lines are not lost in a device either: they wait, and the alert stays.
    EXPECT_NE(after_append.find("ring_log.jsonl"), std::string::npos) << after_append;
  }
}

TEST_F(DamagedInPlace, AFollowedFileThatIsNoFileIsNoSettings) {
  int n = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const fs::path file = root / ("case" + std::to_string(n++) + ".json");
    kind.make(file);
    FollowRead read;
    ends_at_once_without_reading(kind, file,
                                 [&] { read = read_followed_file(file, FOLLOW_MAX_BYTES); });
    EXPECT_FALSE(read.bytes.has_value());
    EXPECT_NE(read.problem, FollowProblem::none);
  }
}

// Past its limit the ring log keeps its newest lines (older ones beyond 400 days would go in any
// case), and the file shrinks back below the limit.
TEST_F(DamagedInPlace, ARingLogPastItsLimitKeepsItsNewestLines) {
  const fs::path file = root / "ring_log.jsonl";
  // Lines in the form the log writes them.
  auto line = [](int i) {
    RingEvent e;
    e.at = LocalTime{local_days{2024y / December / (1 + i % 28)}} + hours(8 + i / 60 % 10) +
           minutes(i % 60);
    e.planned = planned_text(2024y / December / (1 + i % 28), 8 + i / 60 % 10, i % 60);
    e.onset_ms = 120;
    e.label = "שיעור " + std::to_string(i % 12);
    return Json(e).dump() + "\n";
  };
  // Old lines, then more than the limit of filler (cheap to read past), then the newest lines.
  std::string text;
  for (int i = 0; i < 100; ++i) text += line(i);
  const std::string filler = std::string(1u << 20, 'x') + "\n";
  while (text.size() <= RING_LOG_MAX_BYTES) text += filler;
  for (int i = 100; i < 300; ++i) text += line(i);
  write_bytes(file, text);

  RingLog log(file, 2024y / December / 30);
  EXPECT_EQ(log.write_error(), "");
  std::vector<std::string> kept;
  for (const RingEvent& e : log.latest(1000)) kept.push_back(Json(e).dump() + "\n");
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front(), line(299));
  EXPECT_EQ(kept.back(), line(100));
  EXPECT_LE(fs::file_size(file), RING_LOG_MAX_BYTES);
  EXPECT_EQ(RingLog(file, 2024y / December / 30).latest(1000).size(), 200u);
}

}  // namespace
}  // namespace veltano
