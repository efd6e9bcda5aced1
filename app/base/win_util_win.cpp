// The system's wording for Win32 error codes.
#include "app/base/win_util.h"

namespace veltano {

// Turns Win32 error codes into UTF-8 text, on its own or inside a WinError message. FormatMessageW
// allocates the buffer, which LocalFree must release; trailing line ends, blanks and full stops
// are cut so that the text can stand mid-sentence.
std::string win_error_text(DWORD code, HMODULE module) {
  wchar_t* buf = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  return text;
}

namespace {
std::string described(DWORD code) {
  std::string t = win_error_text(code);
  return t.empty() ? std::string("Windows error") : t;
}
}  // namespace

// Without a system text, code 5 and "open" give "open: Windows error (5)".
WinError::WinError(DWORD c, const std::string& what)
    : std::runtime_error(what + ": " + described(c) + " (" + std::to_string(c) + ")"), code(c) {}

}  // namespace veltano
