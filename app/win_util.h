// Helpers shared by the *_win.cpp files only: the system's own text for a Win32 error code.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "app/unicode.h"

namespace veltano {

// A Win32 failure: what() is "<what>: <system message> (<code>)".
class WinError : public std::runtime_error {
 public:
  WinError(DWORD code, const std::string& what);
  DWORD code;
};

std::string win_error_text(DWORD code);

[[noreturn]] inline void throw_win_error(DWORD code, const std::string& what) {
  throw WinError(code, what);
}

}  // namespace veltano
