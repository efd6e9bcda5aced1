// UTF-8 is the program's text; these convert at the edges (Win32 calls, file system paths).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veltano {

bool is_valid_utf8(std::string_view s);

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD rather than failing.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// A path as UTF-8 text (bad platform text replaced), and a path from UTF-8 text.
std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path utf8_to_path(std::string_view utf8);

}  // namespace veltano
