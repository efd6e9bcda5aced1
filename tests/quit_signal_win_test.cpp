// The quit signal as the uninstaller sees it: setting the named event reaches the callback, and
// the event's name disappears once the process that installed it has ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/desktop/quit_signal.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

// A name of this run's own, so that tests never touch a real instance's event.
std::wstring test_event_name(const wchar_t* what) {
  return L"Local\\veltano-test-" + std::wstring(what) + L"-" +
         std::to_wstring(GetCurrentProcessId());
}

bool event_exists(const std::wstring& name) {
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  if (!h) return false;
  CloseHandle(h);
  return true;
}

// What the uninstaller does: open the event with the right to set it, set it, let go of it.
bool signal_quit(const std::wstring& name) {
  HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (!h) return false;
  BOOL ok = SetEvent(h);
  CloseHandle(h);
  return ok != FALSE;
}

// The child: installs the signal under the name it is given, says so on stdout, and returns
// when the callback has run; a callback that never comes ends it with 3 after a bounded wait.
VELTANO_CHILD_MODE(quit_signal_child) {
  std::wstring name = widen(env_var("VELTANO_QUIT_EVENT").value_or(""));
  std::promise<void> quit;
  install_quit_signal([&quit] { quit.set_value(); }, name);
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  return quit.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready ? 0 : 3;
}

TEST(QuitSignal, SettingTheEventRunsTheCallbackOnce) {
  std::wstring name = test_event_name(L"inproc");
  std::promise<std::string> called;
  int calls = 0;
  install_quit_signal(
      [&] {
        ++calls;
        // The callback runs on the signal's own named thread, never on the caller's.
        called.set_value(std::to_string(GetCurrentThreadId()));
      },
      name);
  ASSERT_TRUE(event_exists(name));
  ASSERT_TRUE(signal_quit(name));
  auto result = called.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(result.get(), std::to_string(GetCurrentThreadId()));
  EXPECT_EQ(calls, 1);
}

TEST(QuitSignal, EventVanishesWhenTheProcessEnds) {
  std::wstring name = test_event_name(L"child");
  ASSERT_FALSE(event_exists(name));

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out_read = nullptr, out_write = nullptr;
  ASSERT_TRUE(CreatePipe(&out_read, &out_write, &sa, 0));
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);

  set_env_var("VELTANO_CHILD_MODE", "quit_signal_child");
  set_env_var("VELTANO_QUIT_EVENT", narrow(name));
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out_write;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION pi{};
  BOOL started =
      CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  set_env_var("VELTANO_CHILD_MODE", std::nullopt);
  set_env_var("VELTANO_QUIT_EVENT", std::nullopt);
  CloseHandle(out_write);
  ASSERT_TRUE(started);

  char line[16] = {};
  DWORD got = 0;
  ReadFile(out_read, line, sizeof line - 1, &got, nullptr);
  CloseHandle(out_read);
  EXPECT_EQ(std::string(line, got).substr(0, 5), "ready");  // stdout is in text mode

  EXPECT_TRUE(event_exists(name)) << "the running child holds the event";
  // As the MSI package asks (--quit-running): set, then waited for until the name is gone.
  EXPECT_EQ(ask_running_instance_to_quit(std::chrono::seconds(20), name), QuitOutcome::ended);
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
  DWORD status = 99;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(status, 0u) << "the child's callback ran and it returned normally";
  EXPECT_FALSE(event_exists(name)) << "the name is gone with the process";
}

TEST(QuitSignal, AskingToQuitTellsNoneRunningFromOneThatStays) {
  std::wstring name = test_event_name(L"ask");
  EXPECT_EQ(ask_running_instance_to_quit(std::chrono::seconds(5), name), QuitOutcome::none_running);
  // This process holds its event for as long as it lives: asked, it is still there at the limit.
  std::promise<void> called;
  install_quit_signal([&] { called.set_value(); }, name);
  EXPECT_EQ(ask_running_instance_to_quit(std::chrono::milliseconds(600), name),
            QuitOutcome::still_running);
  EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(QuitSignal, ANewInstanceIgnoresASetEventLeftByAnOldOne) {
  std::wstring name = test_event_name(L"stale");
  // The old instance on its way out: its event is set and still open.
  HANDLE old = CreateEventW(nullptr, TRUE, TRUE, name.c_str());
  ASSERT_NE(old, nullptr);
  std::promise<void> called;
  install_quit_signal([&] { called.set_value(); }, name);
  HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "reset on install";
  CloseHandle(h);
  // The reset instance still answers a fresh signal.
  ASSERT_TRUE(signal_quit(name));
  EXPECT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  CloseHandle(old);
}

}  // namespace
}  // namespace veltano
