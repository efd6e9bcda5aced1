// Windows thread names through SetThreadDescription, looked up at run time because older
// systems lack it.
#include <windows.h>

#include "app/base/threads.h"
#include "app/base/unicode.h"

namespace veltano {

void set_current_thread_name(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static auto fn = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (fn) fn(GetCurrentThread(), widen(name).c_str());
}

}  // namespace veltano
