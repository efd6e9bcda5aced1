// A test's own data folder and resource root, made before and removed after each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltano::testing {

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path root;              // the temp folder of this test
  std::filesystem::path appdata;           // APPDATA points here
  std::filesystem::path resources;         // resource_path() points here (holds web/ and assets/)
  std::filesystem::path data_dir() const;  // appdata / APP_ID

 private:
  std::optional<std::string> old_appdata_;
};

// A fresh, empty temp folder (removed by the caller).
std::filesystem::path make_temp_dir(const std::string& prefix);

// Writes bytes to a file, creating its folders.
void write_bytes(const std::filesystem::path& p, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& p);
// What durable writes left in `folder`: the entries named as their temporaries are,
// "<name>.<pid>-<n>-<8 hex digits>.tmp" (none when the folder is missing).
std::vector<std::filesystem::path> temporaries_in(const std::filesystem::path& folder);

// Child modes: a test binary started again with VELTANO_CHILD_MODE=<name> runs that function
// instead of the tests and exits with its result (the LLVM way of testing child processes).
using ChildMain = int (*)(int argc, char** argv);
bool register_child_mode(const char* name, ChildMain fn);
#define VELTANO_CHILD_MODE(name)                                         \
  static int child_mode_##name(int argc, char** argv);                   \
  static const bool child_mode_registered_##name =                       \
      ::veltano::testing::register_child_mode(#name, child_mode_##name); \
  static int child_mode_##name([[maybe_unused]] int argc, [[maybe_unused]] char** argv)

// The source tree (for fixtures), from VELTANO_TEST_SOURCE_DIR.
std::filesystem::path source_dir();

}  // namespace veltano::testing
