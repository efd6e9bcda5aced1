// Windows half of the service: the control manager's dispatcher, the status reports and the
// control handler; started by hand, the same engine in the foreground.
#include <windows.h>

#include <mutex>

#include "app/app.h"
#include "app/base/startup.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/desktop/service.h"

namespace veltano {

namespace {

// Long enough for a start that reads a large settings file from a slow disk; the manager only
// waits this long between two reports.
constexpr DWORD START_WAIT_HINT_MS = 30000;
constexpr DWORD STOP_WAIT_HINT_MS = 15000;
constexpr DWORD ACCEPTED = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN |
                           SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_POWEREVENT;

// The dispatcher's callbacks carry no context of their own (service_main none at all), so what
// they share lives here for the life of the process.
struct Service {
  const std::function<int(ServiceControl&)>* engine = nullptr;
  SERVICE_STATUS_HANDLE handle = nullptr;
  std::mutex status_lock;  // the handler's thread and the engine's both report
  SERVICE_STATUS status{};
  ServiceControl* control = nullptr;
  int result = 0;
};
Service g_service;

void report(DWORD state, DWORD wait_hint = 0, int result = 0) {
  std::lock_guard<std::mutex> g(g_service.status_lock);
  SERVICE_STATUS& s = g_service.status;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  // No control while it starts; none but interrogation once it is stopping.
  s.dwControlsAccepted = state == SERVICE_RUNNING ? ACCEPTED : 0;
  s.dwWin32ExitCode = result == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  s.dwServiceSpecificExitCode = static_cast<DWORD>(result);
  s.dwWaitHint = wait_hint;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
  SetServiceStatus(g_service.handle, &s);
}

DWORD WINAPI control_handler(DWORD code, DWORD event, LPVOID, LPVOID) {
  ServiceControl* control = g_service.control;
  switch (code) {
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case SERVICE_CONTROL_STOP:
      report(SERVICE_STOP_PENDING, STOP_WAIT_HINT_MS);
      control->ask_stop("stop asked by the service control manager");
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PRESHUTDOWN:
      report(SERVICE_STOP_PENDING, STOP_WAIT_HINT_MS);
      control->ask_stop("the system shuts down");
      return NO_ERROR;
    case SERVICE_CONTROL_POWEREVENT:
      // Every resume brings PBT_APMRESUMEAUTOMATIC; PBT_APMRESUMESUSPEND follows it only when a
      // user is there, and would tell the same resume twice.
      if (event == PBT_APMSUSPEND) control->suspended();
      if (event == PBT_APMRESUMEAUTOMATIC) control->resumed();
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI service_main(DWORD, LPWSTR*) {
  // Before the handler exists, so that it never finds no control.
  g_service.control = new ServiceControl([] { report(SERVICE_RUNNING); });
  const std::wstring name = widen(APP_ID);
  g_service.handle = RegisterServiceCtrlHandlerExW(name.c_str(), control_handler, nullptr);
  if (!g_service.handle) {
    g_service.result = 1;
    return;
  }
  report(SERVICE_START_PENDING, START_WAIT_HINT_MS);
  g_service.result = (*g_service.engine)(*g_service.control);
  // The last report: the manager may end the process any time after it.
  report(SERVICE_STOPPED, 0, g_service.result);
}

}  // namespace

int run_service(const std::function<int(ServiceControl&)>& engine) {
  g_service.engine = &engine;
  std::wstring name = widen(APP_ID);
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), service_main}, {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return g_service.result;
  const DWORD error = GetLastError();
  if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
    throw_win_error(error, "StartServiceCtrlDispatcherW");
  // Started by hand (a test, an administrator trying it out): the same engine in the foreground.
  auto* control = new ServiceControl;
  install_interrupt_handler([control](const char* what) {
    control->ask_stop(std::string("stop asked (") + (what ? what : "the console's break") + ")");
  });
  return engine(*control);
}

}  // namespace veltano

namespace veltano {

namespace {

struct ServiceHandle {
  SC_HANDLE h = nullptr;
  ~ServiceHandle() {
    if (h) CloseServiceHandle(h);
  }
};

}  // namespace

bool may_start_service() {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.h) return false;
  // Opened for its start only when this user's token is granted it: the question asked
  // without starting anything.
  ServiceHandle service{OpenServiceW(manager.h, std::wstring(SERVICE_NAME).c_str(), SERVICE_START)};
  return service.h != nullptr;
}

std::optional<std::string> start_service() {
  ServiceHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
  if (!manager.h) return win_error_text(GetLastError());
  ServiceHandle service{OpenServiceW(manager.h, std::wstring(SERVICE_NAME).c_str(), SERVICE_START)};
  if (!service.h) return win_error_text(GetLastError());
  if (!StartServiceW(service.h, 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return win_error_text(GetLastError());
  return std::nullopt;
}

std::unique_ptr<TraySessionLock> TraySessionLock::claim() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\VeltanoTray");
  if (!mutex) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return nullptr;
  }
  return std::unique_ptr<TraySessionLock>(
      new TraySessionLock(reinterpret_cast<std::intptr_t>(mutex)));
}

TraySessionLock::~TraySessionLock() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

}  // namespace veltano
