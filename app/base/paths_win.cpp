// Windows locations: the module's own path, the user's profile as data base.
#include <windows.h>
// After windows.h, which they build on.
#include <shlobj.h>

#include <iterator>
#include <vector>

#include "app/app.h"

#include "app/base/paths.h"
#include "app/base/unicode.h"

namespace veltano {

std::optional<std::string> env_var(const std::string& name) {
  std::wstring wname = widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  return narrow(std::wstring_view(buf.data(), got));
}

std::filesystem::path executable_path() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      std::filesystem::path p(std::wstring(buf.data(), n));
      std::error_code ec;
      auto c = std::filesystem::canonical(p, ec);
      return ec ? std::filesystem::absolute(p) : c;
    }
    buf.resize(buf.size() * 2);
  }
}

std::filesystem::path data_base_dir() {
  if (auto p = env_var("USERPROFILE"); p && !p->empty()) return utf8_to_path(*p);
  auto drive = env_var("HOMEDRIVE"), path = env_var("HOMEPATH");
  if (drive && path) return utf8_to_path(*drive + *path);
  return std::filesystem::current_path();
}

std::filesystem::path local_data_base_dir() {
  // Where Windows keeps LOCALAPPDATA; the variable is missing only in a stripped environment.
  if (auto p = env_var("USERPROFILE"); p && !p->empty())
    return utf8_to_path(*p) / "AppData" / "Local";
  return data_base_dir();
}

namespace {
// FOLDERID_ProgramData, spelled out so that no GUID library is needed for one folder.
constexpr GUID PROGRAM_DATA = {
    0x62ab5d82, 0xfdc1, 0x4dc3, {0xa9, 0xdd, 0x07, 0x0d, 0x1d, 0x49, 0x5d, 0x97}};
}  // namespace

std::filesystem::path machine_data_dir() {
  PWSTR folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(PROGRAM_DATA, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path base;
  if (SUCCEEDED(hr) && folder) base = std::filesystem::path(std::wstring(folder));
  CoTaskMemFree(folder);
  // Never a folder relative to wherever the service was started: the known folder, or the
  // variable Windows sets from it.
  if (base.empty()) {
    auto p = env_var("ProgramData");
    if (!p || p->empty())
      throw std::filesystem::filesystem_error(
          "the ProgramData folder is unknown",
          std::make_error_code(std::errc::no_such_file_or_directory));
    base = utf8_to_path(*p);
  }
  return base / utf8_to_path(APP_ID);
}

void set_env_var(const std::string& name, const std::optional<std::string>& value) {
  // Both the Win32 block and the C runtime's copy, so getenv and child processes agree.
  std::wstring w = widen(name);
  if (value) {
    std::wstring wv = widen(*value);
    SetEnvironmentVariableW(w.c_str(), wv.c_str());
    _wputenv_s(w.c_str(), wv.c_str());
  } else {
    SetEnvironmentVariableW(w.c_str(), nullptr);
    _wputenv_s(w.c_str(), L"");
  }
}

std::string computer_name() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) &&
      (size = static_cast<DWORD>(std::size(name)), !GetComputerNameW(name, &size)))
    return {};
  return narrow(std::wstring(name, size));
}

}  // namespace veltano
