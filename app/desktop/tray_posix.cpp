// The Linux edition has no tray: the picture is still read, so a broken assets/icon.png fails
// the same way on both editions, and the rest is inert.
#include "app/desktop/tray.h"

namespace veltano {

struct TrayIcon::Impl {};

TrayIcon::TrayIcon(std::function<void()> show, std::function<void()> toggle_pause,
                   std::function<void()> ring, std::function<void()> quit,
                   std::function<bool()> paused)
    : on_show(std::move(show)),
      on_toggle_pause(std::move(toggle_pause)),
      on_ring(std::move(ring)),
      on_quit(std::move(quit)),
      is_paused(std::move(paused)) {
  tray_image();
  impl_ = std::make_shared<Impl>();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::start() {}
void TrayIcon::stop() {}
void TrayIcon::update_menu() {}
void* TrayIcon::native_window() const { return nullptr; }

}  // namespace veltano
