// The per-user Run key: the value APP_ID holds the quoted executable path, so the system starts
// the right file even when the path has spaces, and the argument of a start at log-on.
#include <windows.h>

#include <string>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/desktop/autostart.h"

namespace veltano {

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Whether the all-users Run value (an all-users install or the MSI writes it under HKLM) starts
// `data` already, or this program's tray beside the computer's service (`tray`): a per-user value
// beside it would start a second copy at every log-on, and that second start would open the
// running copy's window.
bool machine_starts(const std::wstring& name, const std::wstring& data, const std::wstring& tray) {
  wchar_t found[2048] = {};
  DWORD size = sizeof found;
  LSTATUS rc =
      RegGetValueW(HKEY_LOCAL_MACHINE, RUN_KEY, name.c_str(), RRF_RT_REG_SZ, nullptr, found, &size);
  return rc == ERROR_SUCCESS &&
         (lstrcmpiW(found, data.c_str()) == 0 || lstrcmpiW(found, tray.c_str()) == 0);
}

}  // namespace

void set_autostart(bool enabled) { set_autostart(enabled, executable_path()); }

void set_autostart(bool enabled, const std::filesystem::path& executable) {
  const bool enabled_asked = enabled;
  const std::wstring name = widen(APP_ID);
  Key key;
  // Only the right to set values: that is all this needs, and the key is never created.
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_SET_VALUE, &key.h);
  if (rc != ERROR_SUCCESS) throw_win_error(static_cast<DWORD>(rc), "RegOpenKeyEx Run");
  const std::wstring data = widen(autostart_command(executable));
  const std::wstring tray =
      widen("\"" + path_to_utf8(executable) + "\" " + std::string(TRAY_ARGUMENT));
  const bool machine = machine_starts(name, data, tray);
  if (enabled && machine) enabled = false;  // the machine's value starts it
  if (enabled) {
    rc = RegSetValueExW(key.h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    if (rc != ERROR_SUCCESS) throw_win_error(static_cast<DWORD>(rc), "RegSetValueEx Run");
  } else {
    rc = RegDeleteValueW(key.h, name.c_str());
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      throw_win_error(static_cast<DWORD>(rc), "RegDeleteValue Run");
    if (machine && !enabled_asked) throw MachineAutostart();
  }
}

bool is_autostart() {
  const std::wstring name = widen(APP_ID);
  Key key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, KEY_QUERY_VALUE, &key.h);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) throw_win_error(static_cast<DWORD>(rc), "RegOpenKeyEx Run");
  rc = RegQueryValueExW(key.h, name.c_str(), nullptr, nullptr, nullptr, nullptr);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) throw_win_error(static_cast<DWORD>(rc), "RegQueryValueEx Run");
  return true;
}

}  // namespace veltano
