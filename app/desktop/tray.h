// The notification-area icon and its menu: open, pause or resume, ring now, quit.
//
// Contract: construct and start on the main thread. The icon's loop and the menu actions run on
// the "tray" thread; the callbacks must only post work to the main thread. stop and
// update_menu may be called from any thread, at any time, and never fail. The destructor stops
// and joins. On Linux there is no tray: start, stop and update_menu do nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/desktop/icon.h"

namespace veltano {

class TrayIcon {
 public:
  struct MenuItem {
    std::string label;
    std::function<void()> action;
    bool is_default = false;
    bool separator = false;
  };

  // Reads the picture (tray_image), so an unreadable assets/icon.png throws here. Nothing is
  // shown until start.
  TrayIcon(std::function<void()> on_show, std::function<void()> on_toggle_pause,
           std::function<void()> on_ring, std::function<void()> on_quit,
           std::function<bool()> is_paused);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The five entries, built anew; asks is_paused on the calling thread.
  std::vector<MenuItem> menu_items();

  // Shows the icon and runs its loop on a new thread named "tray". Throws when the icon's
  // window cannot be created; an icon the taskbar refuses now is added when it comes back.
  void start();
  void stop();
  void update_menu();

  std::function<void()> on_show;
  std::function<void()> on_toggle_pause;
  std::function<void()> on_ring;
  std::function<void()> on_quit;
  std::function<bool()> is_paused;

  // For tests: the icon's window (an HWND) on Windows while started, else nullptr.
  void* native_window() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace veltano
