// Application constants shared by every module.
#pragma once

#include <string_view>

namespace veltano {

inline constexpr std::string_view APP_NAME = "Merovin";
inline constexpr std::string_view APP_ID = "Veltano";
inline constexpr std::string_view APP_VERSION = "1.1.0";
// APP_NAME, a space, an en dash, a space, Ostrel: the control window is found by this title.
inline constexpr std::string_view WINDOW_TITLE = "Merovin \xE2\x80\x93 Ostrel";

}  // namespace veltano
