// The tray menu's entries, shared by both editions.
#include "app/desktop/tray.h"

namespace veltano {

std::vector<TrayIcon::MenuItem> TrayIcon::menu_items() {
  // Actions look the callbacks up when they run, so the menu never holds stale copies.
  const bool paused = is_paused();
  return {
      {"פתח", [this] { on_show(); }, true, false},
      {paused ? "חדש צלצולים" : "השהה צלצולים", [this] { on_toggle_pause(); }, false, false},
      {"צלצל עכשיו", [this] { on_ring(); }, false, false},
      {"", nullptr, false, true},
      {"יציאה", [this] { on_quit(); }, false, false},
  };
}

}  // namespace veltano
