// Windows-only pieces of the tray, visible to its tests: the icon and menu handles and the
// balloon's data.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "app/desktop/icon.h"
#include "app/desktop/tray.h"

namespace veltano {

// A 32-bit icon with per-pixel alpha made from `image` (CreateIconIndirect from a top-down DIB
// section). The caller destroys it. Throws WinError.
HICON icon_handle(const Image& image);

// The popup menu for `items`: each entry has its command number as id, separators stay
// separators, and the default entry is the menu's default (drawn bold). The caller destroys it.
// Throws WinError.
HMENU menu_handle(const std::vector<TrayIcon::MenuItem>& items);

// What Shell_NotifyIconW(NIM_MODIFY) is given for a balloon from icon `id` of `hwnd`: the title
// and the text, cut to what the structure holds, as an information balloon that keeps quiet
// during the user's quiet time.
NOTIFYICONDATAW balloon_data(HWND hwnd, UINT id, const std::string& title, const std::string& text);

}  // namespace veltano
