// Windows-only pieces of the tray, visible to its tests: the icon and menu handles.
#pragma once

#include <windows.h>

#include <vector>

#include "app/desktop/icon.h"
#include "app/desktop/tray.h"

namespace veltano {

// A 32-bit icon with per-pixel alpha made from `image` (CreateIconIndirect from a top-down DIB
// section). The caller destroys it. Throws WinError.
HICON icon_handle(const Image& image);

// The popup menu for `items`: entry k has the command id k + 1, separators stay separators, and
// the default entry is the menu's default (drawn bold). The caller destroys it. Throws WinError.
HMENU menu_handle(const std::vector<TrayIcon::MenuItem>& items);

}  // namespace veltano
