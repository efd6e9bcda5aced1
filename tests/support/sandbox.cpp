// The per-test sandbox and the child-mode registry.
#include "support/sandbox.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"

namespace veltano::testing {

// Gives a test a folder of its own and points two pieces of process-wide state, the APPDATA
// variable and the resource root, at it. SetUp builds the tree before redirecting, and TearDown
// undoes the redirection before deleting, so two sandboxes must not overlap in one process.
// Separately, child modes are stored by static initialisers before main runs and looked up by name
// from main.
std::filesystem::path make_temp_dir(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto name = prefix + "-" + std::to_string(rd()) + "-" + std::to_string(counter++);
    auto p = base / name;
    // False means the folder already exists, so another name is tried; other failures throw and
    // end the loop.
    if (std::filesystem::create_directory(p)) return p;
  }
}

void Sandbox::SetUp() {
  root = make_temp_dir("veltano-test");
  appdata = root / "appdata";
  resources = root / "res";
  std::filesystem::create_directories(appdata);
  std::filesystem::create_directories(resources / "web");
  std::filesystem::create_directories(resources / "assets");
  old_appdata_ = env_var("APPDATA");
  set_env_var("APPDATA", path_to_utf8(appdata));
  set_resource_root_for_testing(resources);
}

void Sandbox::TearDown() {
  set_resource_root_for_testing(std::nullopt);
  // Hands back the optional saved by SetUp, which tells an unset variable from an empty one.
  set_env_var("APPDATA", old_appdata_);
  std::error_code ec;
  // A test may have taken rights away from root; errors go to ec so that cleanup does not throw.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(root, ec);
}

std::filesystem::path Sandbox::data_dir() const { return appdata / utf8_to_path(APP_ID); }

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  write_file(p, bytes);
}

// Far more than any file a test writes, yet a bound for one that misbehaves.
std::string read_bytes(const std::filesystem::path& p) { return read_file(p, 1u << 30); }

std::vector<std::filesystem::path> temporaries_in(const std::filesystem::path& folder) {
  static const std::regex temporary(R"(\.[0-9]+-[0-9]+-[0-9a-f]{8}\.tmp$)");
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (std::regex_search(path_to_utf8(it->path().filename()), temporary))
      found.push_back(it->path());
  return found;
}

namespace {
std::map<std::string, ChildMain>& registry() {
  // Built on first use, so a registration from another file's static initialiser finds the map
  // ready whatever the initialisation order.
  static std::map<std::string, ChildMain> r;
  return r;
}
}  // namespace

bool register_child_mode(const char* name, ChildMain fn) {
  registry()[name] = fn;
  return true;
}

ChildMain find_child_mode(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

std::filesystem::path source_dir() {
  auto v = env_var("VELTANO_TEST_SOURCE_DIR");
  return v ? utf8_to_path(*v) : std::filesystem::current_path();
}

}  // namespace veltano::testing
