// Helpers shared by the Windows platform files only: the system's own text for a Win32 error code.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "app/base/unicode.h"

namespace veltano {

// A Win32 failure: what() is "<what>: <system message> (<code>)".
class WinError : public std::runtime_error {
 public:
  WinError(DWORD code, const std::string& what);
  DWORD code;
};

// The system's wording for `code`; with `module`, that module's message table is searched first
// (WinHTTP keeps its own). Empty when neither has a text.
std::string win_error_text(DWORD code, HMODULE module = nullptr);

[[noreturn]] inline void throw_win_error(DWORD code, const std::string& what) {
  throw WinError(code, what);
}

}  // namespace veltano
