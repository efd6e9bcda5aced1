// Linux locations: the executable from /proc/self/exe, XDG's config folder as data base.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "app/base/paths.h"

namespace veltano {

std::optional<std::string> env_var(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::filesystem::path executable_path() { return std::filesystem::canonical("/proc/self/exe"); }

std::filesystem::path data_base_dir() {
  auto xdg = env_var("XDG_CONFIG_HOME");
  if (xdg && !xdg->empty()) return *xdg;
  std::string home;
  if (auto h = env_var("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return std::filesystem::path(home) / ".config";
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

}  // namespace veltano
