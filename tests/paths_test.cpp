// Where the data folder and the resources are.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

class Paths : public testing::Sandbox {};

TEST_F(Paths, DataFolderUnderAppdataIsCreatedOnEveryCall) {
  auto dir = app_data_dir();
  EXPECT_EQ(dir, appdata / "Veltano");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(config_path(), dir / "config.json");
  EXPECT_EQ(holidays_cache_path(), dir / "holidays_cache.json");

  // Deleted while running: the next use of any data path brings it back.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(config_path(), dir / "config.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(Paths, EmptyAppdataFallsBackToThePlatformBase) {
  set_env_var("APPDATA", std::string());
  auto dir = app_data_dir();
  EXPECT_EQ(dir, data_base_dir() / "Veltano");
}

TEST_F(Paths, HebrewAndSpacesInTheProfileFolder) {
  auto profile = root / utf8_to_path("משתמש בית ספר");  // never a narrow literal on Windows
  set_env_var("APPDATA", path_to_utf8(profile));
  auto dir = app_data_dir();
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(path_to_utf8(dir.filename()), "Veltano");
  EXPECT_EQ(path_to_utf8(dir.parent_path().filename()), "משתמש בית ספר");
}

TEST_F(Paths, AppdataThatCannotBeCreatedFails) {
  testing::write_bytes(root / "a-file", "x");
  set_env_var("APPDATA", path_to_utf8(root / "a-file"));
  EXPECT_THROW(app_data_dir(), std::filesystem::filesystem_error);
}

TEST_F(Paths, ResourcePathJoinsWithoutCheckingExistence) {
  EXPECT_EQ(resource_path({"assets", "icon.ico"}), resources / "assets" / "icon.ico");
  EXPECT_EQ(resource_path({"web"}), resources / "web");
}

TEST(ProgramFolder, IsTheExecutablesFolder) {
  auto exe = executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
  EXPECT_EQ(project_root(), exe.parent_path());
}

TEST(Unicode, RoundTripsAndReplacesInvalidSequences) {
  const std::string hebrew = "קבצי שמע \xF0\x9F\x94\x94";  // with a bell emoji beyond the BMP
  EXPECT_TRUE(is_valid_utf8(hebrew));
  EXPECT_EQ(narrow(widen(hebrew)), hebrew);
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xE2\x80"));      // cut short
  EXPECT_EQ(narrow(widen("a\xFF"
                         "b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(path_to_utf8(utf8_to_path(hebrew)), hebrew);
}

}  // namespace
}  // namespace veltano
