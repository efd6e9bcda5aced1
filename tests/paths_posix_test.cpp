// The Linux edition's data folder without APPDATA: XDG's config folder, else ~/.config.
#include <gtest/gtest.h>

#include "app/base/paths.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

class LinuxDataFolder : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    old_home_ = env_var("HOME");
    old_xdg_ = env_var("XDG_CONFIG_HOME");
    set_env_var("APPDATA", std::nullopt);
  }
  void TearDown() override {
    set_env_var("HOME", old_home_);
    set_env_var("XDG_CONFIG_HOME", old_xdg_);
    Sandbox::TearDown();
  }
  std::optional<std::string> old_home_, old_xdg_;
};

TEST_F(LinuxDataFolder, FollowsXdgThenHome) {
  set_env_var("HOME", (root / "home").string());
  set_env_var("XDG_CONFIG_HOME", (root / "xdg").string());
  EXPECT_EQ(app_data_dir(), root / "xdg" / "Veltano");
  set_env_var("XDG_CONFIG_HOME", std::string());
  EXPECT_EQ(app_data_dir(), root / "home" / ".config" / "Veltano");
  set_env_var("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(app_data_dir(), root / "home" / ".config" / "Veltano");
  EXPECT_TRUE(std::filesystem::is_directory(root / "home" / ".config" / "Veltano"));
}

}  // namespace
}  // namespace veltano
