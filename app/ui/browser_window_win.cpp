// Windows half of the control window: FindWindowW and SetForegroundWindow, Edge or Chrome from
// their usual folders, CreateProcessW without inherited handles, ShellExecuteW as the default
// browser, and WM_CLOSE then TerminateProcess at quit.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "app/base/paths.h"
#include "app/ui/browser_window.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"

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

std::optional<std::filesystem::path> find_browser() {
  struct Candidate {
    const char* variable;
    const char* fallback;  // "" means none: the candidate is skipped when the variable is unset
    const char* relative;
  };
  static const Candidate CANDIDATES[] = {
      {"PROGRAMFILES", "C:\\Program Files", "Microsoft/Edge/Application/msedge.exe"},
      {"PROGRAMFILES(X86)", "C:\\Program Files (x86)", "Microsoft/Edge/Application/msedge.exe"},
      {"LOCALAPPDATA", "", "Microsoft/Edge/Application/msedge.exe"},
      {"PROGRAMFILES", "C:\\Program Files", "Google/Chrome/Application/chrome.exe"},
      {"LOCALAPPDATA", "", "Google/Chrome/Application/chrome.exe"},
  };
  for (const auto& c : CANDIDATES) {
    std::string base = env_var(c.variable).value_or(c.fallback);
    // Never a candidate relative to the working folder.
    if (base.empty()) continue;
    std::filesystem::path candidate = utf8_to_path(base) / utf8_to_path(c.relative);
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.make_preferred();
  }
  return std::nullopt;
}

std::vector<std::string> platform_browser_arguments() { return {}; }

void open_in_default_browser(const std::string& url) {
  std::wstring address = widen(url);
  // The shell may hand the address to extensions that need COM on this thread.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // Its result is not looked at: a failure here has nobody to tell.
  ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace veltano
