// Windows half of the quit signal: a named event waited for on a thread of its own.
#include <windows.h>

#include <string>

#include "app/base/threads.h"
#include "app/desktop/quit_signal.h"

namespace veltano {

void install_quit_signal(std::function<void()> post_request_quit, std::wstring_view name) {
  // Manual reset: once set it stays set, so a second signaller finds nothing more to do.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, std::wstring(name).c_str());
  if (!event) return;
  // An earlier instance that is still on its way out may hold the event in its set state; this
  // instance starts with a clean one rather than quitting at once.
  if (GetLastError() == ERROR_ALREADY_EXISTS) ResetEvent(event);
  // The handle is never closed: it must live exactly as long as the process, because the
  // signaller learns that the program has ended from the event's name disappearing.
  start_named_thread("quit-signal", [event, fn = std::move(post_request_quit)] {
    if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0 && fn) fn();
  }).detach();
}

QuitOutcome ask_running_instance_to_quit(std::chrono::milliseconds limit, std::wstring_view name) {
  const std::wstring event_name(name);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str());
  if (!event) return QuitOutcome::none_running;
  SetEvent(event);
  CloseHandle(event);
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(limit.count());
  for (;;) {
    HANDLE still = OpenEventW(SYNCHRONIZE, FALSE, event_name.c_str());
    if (!still) return QuitOutcome::ended;
    CloseHandle(still);
    if (GetTickCount64() >= end) return QuitOutcome::still_running;
    Sleep(250);
  }
}

}  // namespace veltano
