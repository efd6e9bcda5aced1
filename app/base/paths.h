// Where the program keeps per-user data and finds the files delivered beside it.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace veltano {

// Whose data the process keeps: the user's (the desktop program) or the computer's (the
// service). main chooses once, before any other thread runs; the user's is the default.
enum class DataScope { user, machine };
void set_data_scope(DataScope scope);
DataScope data_scope();

// The data folder. The user's: APPDATA (when set and not empty) joined with APP_ID; on Linux
// without APPDATA the base is $XDG_CONFIG_HOME, else ~/.config. The computer's:
// machine_data_dir(). Created on every call, so a deleted folder comes back.
// Throws std::filesystem::filesystem_error when it cannot be created.
std::filesystem::path app_data_dir();
std::filesystem::path config_path();
std::filesystem::path holidays_cache_path();
std::filesystem::path ring_log_path();

// The per-machine folder for what may be large and need not follow the user from computer to
// computer (the control window's browser profile): LOCALAPPDATA (when set and not empty) joined
// with APP_ID; without it, on Windows USERPROFILE\AppData\Local, on Linux $XDG_CACHE_HOME, else
// ~/.cache (a lost browser profile costs nothing: the settings live in config.json). Created on
// every call; throws std::filesystem::filesystem_error when it cannot be.
std::filesystem::path local_app_data_dir();

// The folder of the executable, absolute, links resolved.
std::filesystem::path project_root();

// The resource root (the executable's folder) joined with the given components. Existence is
// not examined.
std::filesystem::path resource_path(std::initializer_list<std::string_view> parts);

// Test seam: points resource_path at another folder. The program itself never calls it.
void set_resource_root_for_testing(std::optional<std::filesystem::path> root);

// Platform halves (paths_win.cpp / paths_posix.cpp).
std::optional<std::string> env_var(const std::string& name);  // UTF-8; absent when not set
std::filesystem::path executable_path();                      // absolute, links resolved
std::filesystem::path data_base_dir();        // the base folder when APPDATA is missing or empty
std::filesystem::path local_data_base_dir();  // the same for LOCALAPPDATA
// The computer's data folder, not created here. Windows: the ProgramData known folder joined
// with APP_ID. Linux: $STATE_DIRECTORY (what systemd's StateDirectory= gives a unit; its first
// path) when set and not empty, else /var/lib/veltano.
std::filesystem::path machine_data_dir();
// Sets (or, with no value, removes) a variable of this process's environment.
void set_env_var(const std::string& name, const std::optional<std::string>& value);
// This computer's name as the network knows it (UTF-8); empty when the system does not say.
std::string computer_name();

}  // namespace veltano
