// Starting with Windows: one REG_SZ value named APP_ID under the user's own Run key, holding the
// quoted executable path and BACKGROUND_ARGUMENT, so that a start at log-on keeps the control
// window closed. On other systems nothing is registered and is_autostart answers false.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltano {

// Thrown when a start with Windows cannot be switched off by this user: the all-users Run value
// (an all-users install or the MSI) starts this very program.
struct MachineAutostart : std::runtime_error {
  MachineAutostart() : std::runtime_error("the all-users Run value starts this program") {}
};

// The argument of a start at log-on: the program rings and sits in the tray, no window opens.
inline constexpr std::string_view BACKGROUND_ARGUMENT = "--background";

// The Run value's data for `executable`: the path between double quotes (spaces in it stay part
// of the path), one blank, BACKGROUND_ARGUMENT.
std::string autostart_command(const std::filesystem::path& executable);

// Whether the program's arguments (its own name not included) ask for a start in the
// background. Other arguments are ignored.
bool is_background_start(const std::vector<std::string>& arguments);

// The argument of the all-users Run value: every user's tray beside the computer's service.
inline constexpr std::string_view TRAY_ARGUMENT = "--tray";
bool is_tray_start(const std::vector<std::string>& arguments);

// Registers (true) or removes (false) the value for this executable. The Run key is opened with
// the right to set values only and is never created; a missing key, a refused access or a failed
// write throws WinError with the system's text. Removing a value that is not there succeeds.
// Registering replaces any value of the name, so one written by 1.1.0 (the path alone) gains
// the argument at the next start. When the all-users Run value (HKLM) already starts this very
// command, registering removes the user's own value instead: two values would start two copies
// at log-on. Removing while that value starts this command removes the user's own value and then
// throws MachineAutostart: only an administrator can stop an all-users start.
void set_autostart(bool enabled);
// The same with the executable named by the caller (absolute, links resolved): the test seam.
void set_autostart(bool enabled, const std::filesystem::path& executable);

// True when the value exists, whatever its data; false when the key or the value is missing.
// Any other failure throws.
bool is_autostart();

}  // namespace veltano
