// Data folder and resource locations.
#include "app/base/paths.h"

#include <atomic>
#include <mutex>

#include "app/app.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

// Guards override_root(). It is not recursive, so code holding it must not call resource_root().
std::mutex& override_lock() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& override_root() {
  static std::optional<std::filesystem::path> root;
  return root;
}

std::filesystem::path resource_root() {
  {
    std::lock_guard<std::mutex> g(override_lock());
    // Copied while the lock is held, so a later set cannot change the path under the caller.
    if (override_root()) return *override_root();
  }
  return project_root();
}

std::atomic<DataScope> g_scope{DataScope::user};

}  // namespace

void set_data_scope(DataScope scope) { g_scope = scope; }

DataScope data_scope() { return g_scope; }

std::filesystem::path app_data_dir() {
  // APP_ID is not joined here because machine_data_dir() already gives the finished folder.
  if (g_scope == DataScope::machine) {
    std::filesystem::path dir = machine_data_dir();
    std::filesystem::create_directories(dir);
    return dir;
  }
  std::filesystem::path base;
  auto appdata = env_var("APPDATA");
  // An empty APPDATA used as base would leave a bare APP_ID, relative to the working directory.
  if (appdata && !appdata->empty())
    base = utf8_to_path(*appdata);
  else
    base = data_base_dir();
  std::filesystem::path dir = base / utf8_to_path(APP_ID);
  std::filesystem::create_directories(dir);
  return dir;
}

// Ignores the data scope: machine scope gets this same folder.
std::filesystem::path local_app_data_dir() {
  auto local = env_var("LOCALAPPDATA");
  std::filesystem::path base =
      local && !local->empty() ? utf8_to_path(*local) : local_data_base_dir();
  std::filesystem::path dir = base / utf8_to_path(APP_ID);
  std::filesystem::create_directories(dir);
  return dir;
}

// Asking for the path creates the folder, or throws, but never creates the file.
std::filesystem::path config_path() { return app_data_dir() / "config.json"; }

std::filesystem::path holidays_cache_path() { return app_data_dir() / "holidays_cache.json"; }
std::filesystem::path ring_log_path() { return app_data_dir() / "ring_log.jsonl"; }

std::filesystem::path project_root() { return executable_path().parent_path(); }

std::filesystem::path resource_path(std::initializer_list<std::string_view> parts) {
  std::filesystem::path p = resource_root();
  // Parts must be relative, since /= with an absolute part drops the root; {"a", "b"} gives
  // root/a/b.
  for (auto part : parts) p /= utf8_to_path(part);
  return p;
}

// No value brings back project_root().
void set_resource_root_for_testing(std::optional<std::filesystem::path> root) {
  std::lock_guard<std::mutex> g(override_lock());
  override_root() = std::move(root);
}

}  // namespace veltano
