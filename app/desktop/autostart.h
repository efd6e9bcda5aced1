// Starting with Windows: one REG_SZ value named APP_ID under the user's own Run key.
// On other systems nothing is registered and is_autostart answers false.
#pragma once

#include <filesystem>

namespace veltano {

// Registers (true) or removes (false) the value for this executable. The Run key is opened with
// the right to set values only and is never created; a missing key, a refused access or a failed
// write throws WinError with the system's text. Removing a value that is not there succeeds.
void set_autostart(bool enabled);
// The same with the executable named by the caller (absolute, links resolved): the test seam.
void set_autostart(bool enabled, const std::filesystem::path& executable);

// True when the value exists, whatever its data; false when the key or the value is missing.
// Any other failure throws.
bool is_autostart();

}  // namespace veltano
