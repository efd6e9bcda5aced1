// Application constants shared by every module. The name and version come from the build
// (CMakeLists.txt), through the generated app/product.h.
#pragma once

#include <string_view>

#include "app/product.h"

namespace veltano {

inline constexpr std::string_view APP_ID = "Veltano";
// APP_NAME, a space, an en dash, a space, Ostrel: the control window is found by this title.
inline constexpr std::string_view WINDOW_TITLE = "Merovin \xE2\x80\x93 Ostrel";
static_assert(WINDOW_TITLE.starts_with(APP_NAME) &&
                  WINDOW_TITLE.substr(APP_NAME.size()).starts_with(" \xE2\x80\x93 "),
              "the window title starts with the product name from the build");

}  // namespace veltano
