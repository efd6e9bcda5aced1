// Where the data folder and the resources are.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

// Checks where the program keeps its data, its browser profile and its resources, and the text
// conversion its paths rely on. The sandbox supplies a temporary root and points the environment
// at it, so the folders are really created and inspected on disk. Data folders are made whenever
// they are asked for, while resource paths are only joined.
class Paths : public testing::Sandbox {};

TEST_F(Paths, DataFolderUnderAppdataIsCreatedOnEveryCall) {
  auto dir = app_data_dir();
  EXPECT_EQ(dir, appdata / "Veltano");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(config_path(), dir / "config.json");
  EXPECT_EQ(holidays_cache_path(), dir / "holidays_cache.json");

  // Deleted while running: the next use of any data path brings it back.
  std::filesystem::remove_all(dir);
  // Makes sure the folder is really gone, or the check after the next call would prove nothing.
  ASSERT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(config_path(), dir / "config.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

TEST_F(Paths, EmptyAppdataFallsBackToThePlatformBase) {
  set_env_var("APPDATA", std::string());
  auto dir = app_data_dir();
  // An empty APPDATA is treated like a missing one and not as a relative path.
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
  // A folder cannot be made beneath a plain file, so creating "Veltano" there must fail, and the
  // error reaches the caller.
  testing::write_bytes(root / "a-file", "x");
  set_env_var("APPDATA", path_to_utf8(root / "a-file"));
  EXPECT_THROW(app_data_dir(), std::filesystem::filesystem_error);
}

// The browser profile's folder: beside the data folder in the same way, but under LOCALAPPDATA.
class LocalPaths : public testing::Sandbox {
 protected:
  // The old value is read after the base set-up and before the change, for TearDown to restore.
  void SetUp() override {
    Sandbox::SetUp();
    saved_ = env_var("LOCALAPPDATA");
    // Hebrew letters and a space, so each test here also covers a path beyond plain ASCII.
    local = root / utf8_to_path("מקומי local");
    set_env_var("LOCALAPPDATA", path_to_utf8(local));
  }
  void TearDown() override {
    set_env_var("LOCALAPPDATA", saved_);
    Sandbox::TearDown();
  }
  std::filesystem::path local;

 private:
  std::optional<std::string> saved_;
};

TEST_F(LocalPaths, LocalFolderUnderLocalappdataIsCreatedOnEveryCallAndIsNotTheDataFolder) {
  auto dir = local_app_data_dir();
  EXPECT_EQ(dir, local / "Veltano");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  // The two folders must differ, or profile files would mix with the settings.
  EXPECT_NE(dir, app_data_dir());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(local_app_data_dir(), dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  // An empty value and a missing one both lead to the platform's own base folder.
  for (std::optional<std::string> unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    SCOPED_TRACE(unset ? "empty" : "not set");
    set_env_var("LOCALAPPDATA", unset);
    EXPECT_EQ(local_app_data_dir(), local_data_base_dir() / "Veltano");
  }
}

TEST_F(Paths, ResourcePathJoinsWithoutCheckingExistence) {
  // These files need not exist: the function joins the parts and leaves a missing file to whoever
  // opens it.
  EXPECT_EQ(resource_path({"assets", "icon.ico"}), resources / "assets" / "icon.ico");
  EXPECT_EQ(resource_path({"web"}), resources / "web");
}

TEST(ProgramFolder, IsTheExecutablesFolder) {
  auto exe = executable_path();
  EXPECT_TRUE(exe.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(exe));
  // The root is the folder of the running program, whatever the working directory is.
  EXPECT_EQ(project_root(), exe.parent_path());
}

// Valid text must survive the way to wide characters and back. An invalid byte becomes U+FFFD,
// written EF BF BD in UTF-8, and the letters around it stay.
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
  // Paths keep the same text, including the emoji that needs two UTF-16 units on Windows.
  EXPECT_EQ(path_to_utf8(utf8_to_path(hebrew)), hebrew);
}

}  // namespace
}  // namespace veltano
