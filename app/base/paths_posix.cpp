// Linux locations: the executable from /proc/self/exe, XDG's config folder as data base and
// its cache folder for the browser profile.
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

namespace {

// An XDG base folder: the variable when set and not empty, else the given folder under home.
std::filesystem::path xdg_base(const char* variable, const char* under_home) {
  auto xdg = env_var(variable);
  if (xdg && !xdg->empty()) return *xdg;
  std::string home;
  if (auto h = env_var("HOME"); h && !h->empty()) {
    home = *h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return std::filesystem::path(home) / under_home;
}

}  // namespace

std::filesystem::path data_base_dir() { return xdg_base("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path local_data_base_dir() { return xdg_base("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path machine_data_dir() {
  // systemd joins several StateDirectory= paths with colons; the first is the unit's own.
  if (auto state = env_var("STATE_DIRECTORY"); state && !state->empty())
    return std::filesystem::path(state->substr(0, state->find(':')));
  return "/var/lib/veltano";
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
}

std::string computer_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace veltano
