// Windows halves of the spine: DPI awareness looked up at run time, the console break handler.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "app/base/startup.h"
#include "app/base/unicode.h"

namespace veltano {

void enable_dpi_awareness() {
  using SetAwareness = HRESULT(WINAPI*)(int);
  using SetAware = BOOL(WINAPI*)();
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    if (auto fn = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      fn(1);  // system DPI aware; the result is not examined
      return;
    }
  }
  if (HMODULE user32 = LoadLibraryW(L"user32.dll")) {
    if (auto fn = reinterpret_cast<SetAware>(
            reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDPIAware"))))
      fn();
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i) out.push_back(narrow(wide[i]));
    LocalFree(wide);
    return out;
  }
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

namespace {
// The console control handler has no context argument; this is its one hook.
std::function<void(const char*)>* g_on_interrupt = nullptr;

BOOL WINAPI console_handler(DWORD type) {
  const char* what = type == CTRL_C_EVENT       ? "Ctrl+C"
                     : type == CTRL_BREAK_EVENT ? "Ctrl+Break"
                     : type == CTRL_CLOSE_EVENT ? "its console was closed"
                                                : nullptr;
  if (!what) return FALSE;
  if (g_on_interrupt) (*g_on_interrupt)(what);
  return TRUE;
}
}  // namespace

void install_interrupt_handler(std::function<void(const char*)> on_interrupt) {
  g_on_interrupt = new std::function<void(const char*)>(std::move(on_interrupt));
  SetConsoleCtrlHandler(console_handler, TRUE);
}

}  // namespace veltano
