// The Run value's text and the reading of the program's own arguments, shared by both editions.
#include "app/desktop/autostart.h"

#include <algorithm>

#include "app/base/unicode.h"

namespace veltano {

std::string autostart_command(const std::filesystem::path& executable) {
  std::string command = "\"";
  command += path_to_utf8(executable);
  command += "\" ";
  command += BACKGROUND_ARGUMENT;
  return command;
}

bool is_background_start(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), BACKGROUND_ARGUMENT) != arguments.end();
}

bool is_tray_start(const std::vector<std::string>& arguments) {
  return std::find(arguments.begin(), arguments.end(), TRAY_ARGUMENT) != arguments.end();
}

}  // namespace veltano
