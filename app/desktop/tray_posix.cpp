// The Linux edition has no tray: the picture is still read, so a broken assets/icon.png fails
// the same way on both editions, and the rest is inert.
#include "app/desktop/tray.h"

namespace veltano {

struct TrayIcon::Impl {};

TrayIcon::TrayIcon(TrayCallbacks given) : callbacks(std::move(given)) {
  tray_image();
  impl_ = std::make_shared<Impl>();
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::start() {}
void TrayIcon::stop() {}
void TrayIcon::update_menu() {}
void TrayIcon::notify(std::string, std::string, std::function<void()>) {}
void* TrayIcon::native_window() const { return nullptr; }
TrayIcon::Shown TrayIcon::shown() const { return {}; }

}  // namespace veltano
