// The Linux edition's folders without APPDATA and LOCALAPPDATA: XDG's config and cache folders,
// else ~/.config and ~/.cache.
#include <gtest/gtest.h>

#include "app/base/paths.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

// Checks which folders the path functions return on Linux as environment variables change. The
// fixture starts each test with APPDATA and LOCALAPPDATA unset, so the XDG variables and HOME
// decide until a test sets one of them again. Paths are built under the sandbox's root, apart from
// the fixed service default. The environment and the data scope belong to the whole process, so
// what a test changes must be put back before the next one runs.
class LinuxDataFolder : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // Read after the base set-up and put back before the base tear-down, so the sandbox gets back
    // the values it left.
    old_home_ = env_var("HOME");
    old_xdg_ = env_var("XDG_CONFIG_HOME");
    old_cache_ = env_var("XDG_CACHE_HOME");
    old_local_ = env_var("LOCALAPPDATA");
    set_env_var("APPDATA", std::nullopt);
    set_env_var("LOCALAPPDATA", std::nullopt);
  }
  void TearDown() override {
    set_env_var("HOME", old_home_);
    set_env_var("XDG_CONFIG_HOME", old_xdg_);
    set_env_var("XDG_CACHE_HOME", old_cache_);
    set_env_var("LOCALAPPDATA", old_local_);
    Sandbox::TearDown();
  }
  // An empty optional means the variable was absent, and handing it back to set_env_var unsets it
  // again, which differs from setting an empty string.
  std::optional<std::string> old_home_, old_xdg_, old_cache_, old_local_;
};

TEST_F(LinuxDataFolder, FollowsXdgThenHome) {
  set_env_var("HOME", (root / "home").string());
  set_env_var("XDG_CONFIG_HOME", (root / "xdg").string());
  EXPECT_EQ(app_data_dir(), root / "xdg" / "Veltano");
  // An empty value counts as unset; taken literally it would give the relative path "Veltano".
  set_env_var("XDG_CONFIG_HOME", std::string());
  EXPECT_EQ(app_data_dir(), root / "home" / ".config" / "Veltano");
  set_env_var("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(app_data_dir(), root / "home" / ".config" / "Veltano");
  EXPECT_TRUE(std::filesystem::is_directory(root / "home" / ".config" / "Veltano"));
}

// The service's folder: systemd's StateDirectory= when the unit has one, else /var/lib/veltano;
// chosen for the process, it is where every data file goes, the user's variables aside.
TEST_F(LinuxDataFolder, TheComputersFolderIsTheStateDirectory) {
  const auto old_state = env_var("STATE_DIRECTORY");
  set_env_var("APPDATA", (root / "appdata").string());
  struct Case {
    std::optional<std::string> state;
    std::filesystem::path want;
  };
  // With several directories systemd joins them with colons, and the first one wins. No "Veltano"
  // is appended, unlike in the user's folders.
  const Case cases[] = {
      {(root / "state").string(), root / "state"},
      {(root / "first").string() + ":" + (root / "second").string(), root / "first"},
      {std::string(), "/var/lib/veltano"},
      {std::nullopt, "/var/lib/veltano"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.value_or("(unset)"));
    set_env_var("STATE_DIRECTORY", c.state);
    EXPECT_EQ(machine_data_dir(), c.want);
  }
  set_env_var("STATE_DIRECTORY", (root / "state").string());
  set_data_scope(DataScope::machine);
  // Results are kept and checked only after the scope and the variable are restored.
  const auto dir = app_data_dir();
  const auto config = config_path();
  const auto ring_log = ring_log_path();
  set_data_scope(DataScope::user);
  set_env_var("STATE_DIRECTORY", old_state);
  EXPECT_EQ(dir, root / "state");
  EXPECT_TRUE(std::filesystem::is_directory(root / "state"));
  EXPECT_EQ(config, root / "state" / "config.json");
  EXPECT_EQ(ring_log, root / "state" / "ring_log.jsonl");
  EXPECT_EQ(app_data_dir(), root / "appdata" / "Veltano");  // back to the user's
}

// The browser profile is cache-like: it goes where XDG puts caches, apart from the settings.
TEST_F(LinuxDataFolder, LocalFolderFollowsXdgCacheThenHome) {
  set_env_var("HOME", (root / "home").string());
  // Differs from the cache folder, so a mix-up of the two would show.
  set_env_var("XDG_CONFIG_HOME", (root / "xdg").string());
  set_env_var("XDG_CACHE_HOME", (root / "cache").string());
  EXPECT_EQ(local_app_data_dir(), root / "cache" / "Veltano");
  for (std::optional<std::string> unset :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    set_env_var("XDG_CACHE_HOME", unset);
    EXPECT_EQ(local_app_data_dir(), root / "home" / ".cache" / "Veltano");
  }
  EXPECT_TRUE(std::filesystem::is_directory(root / "home" / ".cache" / "Veltano"));
  // Takes precedence over the ~/.cache fallback that HOME still offers.
  set_env_var("LOCALAPPDATA", (root / "local").string());
  EXPECT_EQ(local_app_data_dir(), root / "local" / "Veltano");
}

}  // namespace
}  // namespace veltano
