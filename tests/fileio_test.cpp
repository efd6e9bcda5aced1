// Reads that keep to their limit and to regular files, and durable writes that never share a
// temporary: two writers of one file at once, a write that fails at each step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/base/fileio.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::temporaries_in;
using testing::write_bytes;

class FileIo : public testing::Sandbox {};

// What a read gave: the bytes, or the refusal's reason.
struct ReadOutcome {
  std::optional<std::string> bytes;
  std::optional<FileRefusal> refused;
};

ReadOutcome try_read(const fs::path& p, std::uintmax_t limit) {
  try {
    return {read_file(p, limit), std::nullopt};
  } catch (const FileRefused& e) {
    EXPECT_NE(std::string(e.what()).find(p.filename().string()), std::string::npos)
        << "the refusal does not name the file: " << e.what();
    return {std::nullopt, e.why};
  }
}

TEST_F(FileIo, AReadKeepsToRegularFilesAndToItsLimit) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::uintmax_t limit;
    std::optional<FileRefusal> refused;  // none: read whole
  };
  const std::string thousand(1000, 'a');
  const Case cases[] = {
      {"an empty file, limit 0", [](const fs::path& p) { write_bytes(p, ""); }, 0, std::nullopt},
      {"a file at its limit", [&](const fs::path& p) { write_bytes(p, thousand); }, 1000,
       std::nullopt},
      {"a file one byte over", [&](const fs::path& p) { write_bytes(p, thousand + "b"); }, 1000,
       FileRefusal::too_large},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, 1u << 20,
       FileRefusal::not_regular},
      // Sparse: a gigabyte that costs no disk, and must cost no memory or time either.
      {"a 1 GB file over a 16 MB limit",
       [](const fs::path& p) {
         write_bytes(p, "");
         fs::resize_file(p, std::uintmax_t{1} << 30);
       },
       16u << 20, FileRefusal::too_large},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = root / ("case" + std::to_string(n++) + ".json");
    c.make(p);
    const auto started = std::chrono::steady_clock::now();
    const ReadOutcome got = try_read(p, c.limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(got.refused, c.refused);
    if (!c.refused) {
      EXPECT_EQ(got.bytes, read_bytes(p));
      EXPECT_EQ(got.bytes->size(), c.limit);
    }
  }
}

TEST_F(FileIo, AMissingFileIsAFailureOfItsOwnNotARefusal) {
  bool refused = false, failed = false;
  try {
    read_file(root / "absent.json", 100);
  } catch (const FileRefused&) {
    refused = true;
  } catch (const std::exception&) {
    failed = true;
  }
  EXPECT_FALSE(refused);
  EXPECT_TRUE(failed);
}

TEST_F(FileIo, ATailReadGivesTheNewestBytesOfALargerFile) {
  const fs::path p = root / "log.jsonl";
  write_bytes(p, "first\nsecond\nthird\n");
  const FileTail whole = read_file_tail(p, 100);
  EXPECT_EQ(whole.bytes, "first\nsecond\nthird\n");
  EXPECT_FALSE(whole.cut);
  const FileTail exact = read_file_tail(p, 19);
  EXPECT_EQ(exact.bytes, "first\nsecond\nthird\n");
  EXPECT_FALSE(exact.cut);
  const FileTail newest = read_file_tail(p, 9);
  EXPECT_EQ(newest.bytes, "nd\nthird\n");
  EXPECT_TRUE(newest.cut);
  // A gigabyte gives its last bytes at once; a folder is refused as for a whole read.
  fs::resize_file(p, std::uintmax_t{1} << 30);
  const FileTail big = read_file_tail(p, 4096);
  EXPECT_EQ(big.bytes, std::string(4096, '\0'));
  EXPECT_TRUE(big.cut);
  fs::create_directory(root / "folder");
  try {
    read_file_tail(root / "folder", 4096);
    ADD_FAILURE() << "a folder was read";
  } catch (const FileRefused& e) {
    EXPECT_EQ(e.why, FileRefusal::not_regular);
  }
}

// Two offices publishing to one share file at the same moment: each write goes through its own
// temporary, so none is refused and the file is always one of them whole.
TEST_F(FileIo, TwoWritersOfOneFileAtOnceNeverFailAndLeaveOneWriteWhole) {
  const fs::path target = root / "merovin-settings.json";
  constexpr int WRITES = 200;
  // Lengths that differ widely, so a mix of two writes could not pass as one.
  auto bytes_of = [](int writer, int i) {
    return "writer " + std::to_string(writer) + " write " + std::to_string(i) + "\n" +
           std::string(static_cast<size_t>(100 + (i * 977 + writer * 4099) % 8000),
                       static_cast<char>('a' + writer));
  };
  std::atomic<int> failures{0};
  std::string first_failure;
  std::mutex failure_lock;
  auto writer = [&](int w) {
    for (int i = 0; i < WRITES; ++i) {
      try {
        replace_file_atomically(target, bytes_of(w, i));
      } catch (const std::exception& e) {
        if (failures.fetch_add(1) == 0) {
          std::lock_guard<std::mutex> g(failure_lock);
          first_failure = e.what();
        }
      }
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0) << first_failure;
  std::set<std::string> written;
  for (int w = 0; w < 2; ++w)
    for (int i = 0; i < WRITES; ++i) written.insert(bytes_of(w, i));
  EXPECT_EQ(written.count(read_bytes(target)), 1u);
  EXPECT_TRUE(temporaries_in(root).empty());
}

TEST_F(FileIo, AFailedWriteLeavesTheTargetAsItWasAndNoTemporary) {
  struct Case {
    const char* name;
    std::optional<WriteStep> fail_at;            // the probe's failure, or
    std::function<void(const fs::path&)> block;  // a real one (undone by `unblock`)
    std::function<void(const fs::path&)> unblock;
  };
  auto nothing = [](const fs::path&) {};
  const Case cases[] = {
      {"the write fails", WriteStep::write, nothing, nothing},
      {"the flush fails", WriteStep::flush, nothing, nothing},
      {"the rename fails", WriteStep::rename, nothing, nothing},
      {"the file's place is a folder", std::nullopt,
       [](const fs::path& t) {
         fs::rename(t, t.string() + ".away");
         fs::create_directories(t / "keep");
       },
       [](const fs::path& t) {
         EXPECT_TRUE(fs::is_directory(t / "keep")) << "a folder that was not the write's";
         fs::remove_all(t);
         fs::rename(t.string() + ".away", t);
       }},
  };
  const fs::path target = root / "config.json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(target, "the old file");
    c.block(target);
    WriteProbe probe;
    if (c.fail_at)
      probe = [&](WriteStep step) {
        if (step == *c.fail_at) throw std::runtime_error("no space left");
      };
    EXPECT_ANY_THROW(replace_file_atomically(target, "the new file", probe));
    EXPECT_TRUE(temporaries_in(root).empty());
    c.unblock(target);
    EXPECT_EQ(read_bytes(target), "the old file");
  }
  // A missing folder: nothing is made.
  EXPECT_ANY_THROW(replace_file_atomically(root / "absent" / "config.json", "x"));
  EXPECT_FALSE(fs::exists(root / "absent"));
}

TEST(TemporaryNames, EachIsNewAndBesideItsTarget) {
  const fs::path target = fs::path("share") / "merovin-settings.json";
  std::set<fs::path> seen;
  for (int i = 0; i < 1000; ++i) {
    const fs::path name = temporary_name_beside(target);
    EXPECT_EQ(name.parent_path(), target.parent_path());
    EXPECT_TRUE(name.filename().string().starts_with("merovin-settings.json."));
    EXPECT_EQ(name.extension(), ".tmp");
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  // A long name is cut, so that the temporary's still fits the limit for one name.
  const fs::path long_target = fs::path("share") / (std::string(250, 'x') + ".json");
  EXPECT_LE(temporary_name_beside(long_target).filename().native().size(), 200u);
}

}  // namespace
}  // namespace veltano
