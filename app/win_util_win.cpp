// The system's wording for Win32 error codes.
#include "app/win_util.h"

namespace veltano {

// Looks up the system's message for a code and trims its ending, so WinError can append the number
// directly.
std::string win_error_text(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the call stores a new buffer's address in buf, hence the cast; LocalFree
  // must release it.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = narrow(std::wstring_view(buf, n));
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buf) LocalFree(buf);
  // Reached when the system has no message for the code.
  if (text.empty()) text = "Windows error";
  return text;
}

WinError::WinError(DWORD c, const std::string& what)
    : std::runtime_error(what + ": " + win_error_text(c) + " (" + std::to_string(c) + ")"),
      code(c) {}

}  // namespace veltano
