// Windows half of the control window: FindWindowW and SetForegroundWindow, Edge or Chrome from
// their usual folders or the App Paths keys, the primary screen's work area, CreateProcessW
// without inherited handles, ShellExecuteW as the default browser, and WM_CLOSE then
// TerminateProcess at quit.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/ui/browser_window.h"

namespace veltano {

struct BrowserProcess::Impl {
  HANDLE process = nullptr;
  DWORD pid = 0;
  ~Impl() {
    if (process) CloseHandle(process);
  }
};

namespace {

BOOL CALLBACK close_windows_of(HWND hwnd, LPARAM lp) {
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  if (owner == static_cast<DWORD>(lp)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return TRUE;
}

}  // namespace

BrowserProcess::BrowserProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

BrowserProcess::~BrowserProcess() = default;

std::unique_ptr<BrowserProcess> BrowserProcess::start(const std::vector<std::string>& args) {
  std::wstring application = widen(args.at(0));
  std::wstring command_line = widen(windows_command_line(args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The application name is given whole, so no search can pick another program; the command
  // line is writable, as CreateProcessW requires.
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &si, &pi))
    throw_win_error(GetLastError(), "CreateProcess " + args.at(0));
  CloseHandle(pi.hThread);
  auto impl = std::make_unique<Impl>();
  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  return std::unique_ptr<BrowserProcess>(new BrowserProcess(std::move(impl)));
}

bool BrowserProcess::running() {
  return impl_->process && WaitForSingleObject(impl_->process, 0) == WAIT_TIMEOUT;
}

void BrowserProcess::stop(std::chrono::milliseconds grace) {
  if (!running()) return;
  // The polite request: a browser closes when its windows are asked to.
  EnumWindows(close_windows_of, static_cast<LPARAM>(impl_->pid));
  DWORD wait = static_cast<DWORD>(grace.count() < 0 ? 0 : grace.count());
  if (WaitForSingleObject(impl_->process, wait) != WAIT_OBJECT_0) {
    TerminateProcess(impl_->process, 1);
    WaitForSingleObject(impl_->process, 5000);
  }
}

long BrowserProcess::pid() const { return static_cast<long>(impl_->pid); }

bool bring_to_front(const std::string& title) {
  std::wstring wtitle = widen(title);
  HWND hwnd = FindWindowW(nullptr, wtitle.c_str());
  if (!hwnd) return false;
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
  return true;
}

namespace {

constexpr const char* EDGE_FOLDER = "Microsoft/Edge/Application";
constexpr const char* CHROME_FOLDER = "Google/Chrome/Application";

std::optional<std::filesystem::path> existing_file(const std::filesystem::path& p) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(p, ec)) return std::filesystem::path(p).make_preferred();
  return std::nullopt;
}

// The program registered under App Paths as `exe`, when the value names a file of that name.
std::optional<std::filesystem::path> app_path(HKEY root, REGSAM view, const std::wstring& exe) {
  const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe;
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0, size = 0;
  std::wstring value;
  if (RegQueryValueExW(k, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()),
                         &size) == ERROR_SUCCESS)
      value = buf.data();  // the stored text need not end in a null
  }
  RegCloseKey(k);
  if (type == REG_EXPAND_SZ && !value.empty()) {
    DWORD n = ExpandEnvironmentStringsW(value.c_str(), nullptr, 0);
    std::vector<wchar_t> out(n + 1, L'\0');
    if (n == 0 || ExpandEnvironmentStringsW(value.c_str(), out.data(), n) == 0) return std::nullopt;
    value = out.data();
  }
  // Installers write the path with or without quotes around it.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
    value = value.substr(1, value.size() - 2);
  std::filesystem::path p(value);
  // Only the browser itself, named in full: this value decides what the program starts.
  if (!p.is_absolute() ||
      CompareStringOrdinal(p.filename().c_str(), -1, exe.c_str(), -1, TRUE) != CSTR_EQUAL)
    return std::nullopt;
  return existing_file(p);
}

}  // namespace

std::optional<std::filesystem::path> find_browser() {
  struct Folder {
    const char* variable;
    const char* fallback;  // "" means none: the candidate is skipped when the variable is unset
  };
  static const Folder FOLDERS[] = {
      {"PROGRAMFILES", "C:\\Program Files"},
      {"PROGRAMFILES(X86)", "C:\\Program Files (x86)"},
      {"LOCALAPPDATA", ""},
  };
  struct Browser {
    const char* folder;
    const wchar_t* exe;
  };
  static const Browser BROWSERS[] = {{EDGE_FOLDER, L"msedge.exe"}, {CHROME_FOLDER, L"chrome.exe"}};
  for (const auto& b : BROWSERS) {
    for (const auto& f : FOLDERS) {
      std::string base = env_var(f.variable).value_or(f.fallback);
      // Never a candidate relative to the working folder.
      if (base.empty()) continue;
      if (auto found = existing_file(utf8_to_path(base) / utf8_to_path(b.folder) / b.exe))
        return found;
    }
  }
  // Installs in other places are known to the shell by their App Paths keys.
  struct Hive {
    HKEY root;
    REGSAM view;
  };
  static const Hive HIVES[] = {{HKEY_CURRENT_USER, 0},
                               {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                               {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
  for (const auto& b : BROWSERS)
    for (const auto& h : HIVES)
      if (auto found = app_path(h.root, h.view, b.exe)) return found;
  return std::nullopt;
}

std::optional<WorkArea> control_window_work_area() {
  // A browser with no window of its own yet opens its first one on the primary screen.
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  // This process is system-DPI aware, so the work area is in pixels of the system's DPI.
  int dpi = 96;
  if (HDC screen = GetDC(nullptr)) {
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  return WorkArea{info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top, dpi};
}

std::vector<std::string> platform_browser_arguments() { return {}; }

bool open_in_default_browser(const std::string& url) {
  std::wstring address = widen(url);
  // The shell may hand the address to extensions that need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  HINSTANCE rc = ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
  // Values above 32 mean the shell started something for the address.
  return reinterpret_cast<INT_PTR>(rc) > 32;
}

}  // namespace veltano
