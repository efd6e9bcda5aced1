// The Windows tray: Shell_NotifyIconW driven by a hidden window on the "tray" thread.
//
// The window is a hidden top-level one, not a message-only window: only top-level windows
// receive the TaskbarCreated broadcast, which is how the icon comes back after the shell
// restarts (or appears at all when the program starts before the taskbar at log-on).
// The picture and tooltip follow the state: asked for when the mouse rests on the icon, every
// 30 seconds (a bell passes, the next one comes into view) and at once after update_menu.
#include "app/desktop/tray_win.h"

#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app.h"
#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/desktop/tray.h"

namespace veltano {

namespace {

constexpr wchar_t CLASS_NAME[] = L"VeltanoTrayWindow";
constexpr UINT WM_APP_TRAY = WM_APP + 10;  // the icon's mouse events
constexpr UINT WM_APP_STOP = WM_APP + 11;
constexpr UINT WM_APP_REFRESH = WM_APP + 12;  // the state may have changed
constexpr UINT WM_APP_NOTIFY = WM_APP + 13;   // a notification is waiting
constexpr UINT ICON_ID = 1;
constexpr UINT_PTR REFRESH_TIMER = 1;
constexpr UINT REFRESH_EVERY_MS = 30000;
constexpr auto HOVER_REFRESH_GAP = std::chrono::seconds(1);

void run_action(const std::function<void()>& action) {
  if (!action) return;
  try {
    action();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tray: a menu action failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "tray: a menu action failed\n");
  }
}

}  // namespace

HICON icon_handle(const Image& image) {
  BITMAPV5HEADER bi{};
  bi.bV5Size = sizeof bi;
  bi.bV5Width = image.width;
  bi.bV5Height = -image.height;  // top-down, like the image's rows
  bi.bV5Planes = 1;
  bi.bV5BitCount = 32;
  bi.bV5Compression = BI_BITFIELDS;
  bi.bV5RedMask = 0x00FF0000;
  bi.bV5GreenMask = 0x0000FF00;
  bi.bV5BlueMask = 0x000000FF;
  bi.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) throw_win_error(GetLastError(), "CreateDIBSection");
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t p = 0; p < image.rgba.size(); p += 4) {
    out[p + 0] = image.rgba[p + 2];
    out[p + 1] = image.rgba[p + 1];
    out[p + 2] = image.rgba[p + 0];
    out[p + 3] = image.rgba[p + 3];
  }
  // The mask is required but unused: the colour bitmap's alpha decides.
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>((image.width + 15) / 16 * 2) *
                                  image.height);
  HBITMAP mask = CreateBitmap(image.width, image.height, 1, 1, zeros.data());
  ICONINFO ii{TRUE, 0, 0, mask, colour};
  HICON icon = mask ? CreateIconIndirect(&ii) : nullptr;
  DWORD err = GetLastError();
  if (mask) DeleteObject(mask);
  DeleteObject(colour);
  if (!icon) throw_win_error(err, "CreateIconIndirect");
  return icon;
}

HMENU menu_handle(const std::vector<TrayIcon::MenuItem>& items) {
  HMENU menu = CreatePopupMenu();
  if (!menu) throw_win_error(GetLastError(), "CreatePopupMenu");
  for (std::size_t k = 0; k < items.size(); ++k) {
    const auto id = static_cast<UINT_PTR>(items[k].command);
    BOOL ok = items[k].separator
                  ? AppendMenuW(menu, MF_SEPARATOR, 0, nullptr)
                  : AppendMenuW(menu, MF_STRING | (items[k].disabled ? MF_GRAYED : 0), id,
                                widen(items[k].label).c_str());
    if (ok && items[k].is_default && !items[k].separator)
      ok = SetMenuDefaultItem(menu, static_cast<UINT>(id), FALSE);
    if (!ok) {
      DWORD err = GetLastError();
      DestroyMenu(menu);
      throw_win_error(err, "AppendMenu");
    }
  }
  return menu;
}

NOTIFYICONDATAW balloon_data(HWND hwnd, UINT id, const std::string& title,
                             const std::string& text) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = hwnd;
  nid.uID = id;
  nid.uFlags = NIF_INFO;
  widen(title).copy(nid.szInfoTitle, std::size(nid.szInfoTitle) - 1);
  widen(text).copy(nid.szInfo, std::size(nid.szInfo) - 1);
  nid.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;
  return nid;
}

struct TrayIcon::Impl {
  TrayIcon* owner;
  Image picture;

  struct Notification {
    std::string title, text;
    std::function<void()> on_shown;
    unsigned long serial = 0;
  };

  std::mutex m;  // guards the members below
  HWND hwnd = nullptr;
  bool started = false;
  bool stopped = false;
  std::vector<MenuItem> items;  // the latest build
  Shown shown;                  // what the shell was last given
  std::optional<Notification> pending;
  unsigned long serial = 0;

  std::mutex join_lock;
  std::thread thread;

  // Touched only on the "tray" thread.
  HICON icon = nullptr;
  HICON paused_icon = nullptr;
  UINT taskbar_created = 0;
  bool in_menu = false;
  bool added = false;  // the shell holds the icon
  std::wstring tip = widen(APP_NAME);
  bool paused = false;
  std::chrono::steady_clock::time_point last_hover{};

  std::optional<TrayState> state() {
    try {
      if (owner->callbacks.state) return owner->callbacks.state();
    } catch (...) {
      // The icon keeps what it shows; a failing query must not take the tray down.
    }
    return std::nullopt;
  }

  // Takes the state; true when the picture or the tooltip must change.
  bool take_state() {
    auto now = state();
    if (!now) return false;
    std::wstring fresh_tip = widen(tray_tooltip(*now));
    // The paused picture also marks a service that does not answer.
    const bool quiet = now->paused || now->service_down;
    if (fresh_tip == tip && quiet == paused) return false;
    tip = std::move(fresh_tip);
    paused = quiet;
    return true;
  }

  void refresh(HWND h) {
    if (take_state() && added) shell(NIM_MODIFY, h);
  }

  void add(HWND h) {
    take_state();
    // A TaskbarCreated while the icon is still there (sent by someone else) finds it in place.
    added = shell(NIM_ADD, h) || shell(NIM_MODIFY, h);
    if (added) show_pending(h);
  }

  void show_pending(HWND h) {
    std::optional<Notification> next;
    {
      std::lock_guard<std::mutex> g(m);
      next = pending;
    }
    if (!next || !added) return;
    NOTIFYICONDATAW nid = balloon_data(h, ICON_ID, next->title, next->text);
    if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) return;  // tried again when the icon comes back
    {
      std::lock_guard<std::mutex> g(m);
      if (pending && pending->serial == next->serial) pending.reset();
    }
    run_action(next->on_shown);
  }

  void rebuild_menu() {
    try {
      auto fresh = owner->menu_items();
      std::lock_guard<std::mutex> g(m);
      items = std::move(fresh);
    } catch (...) {
      // The last menu stays; a failing pause query must not take the tray down.
    }
  }

  std::vector<MenuItem> current_items() {
    std::lock_guard<std::mutex> g(m);
    return items;
  }

  bool shell(DWORD what, HWND h) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = h;
    nid.uID = ICON_ID;
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = WM_APP_TRAY;
    nid.hIcon = paused ? paused_icon : icon;
    tip.copy(nid.szTip, std::size(nid.szTip) - 1);
    bool ok = Shell_NotifyIconW(what, &nid) != FALSE;
    if (ok && what != NIM_DELETE) {
      std::lock_guard<std::mutex> g(m);
      shown = {narrow(std::wstring(nid.szTip)), paused};
    }
    return ok;
  }

  void show_menu(HWND h) {
    rebuild_menu();
    HMENU menu;
    try {
      menu = menu_handle(current_items());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tray: the menu could not be built: %s\n", e.what());
      return;
    }
    POINT at;
    GetCursorPos(&at);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(h);
    in_menu = true;
    // The labels are Hebrew: lay the menu out right to left.
    TrackPopupMenuEx(menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | TPM_LAYOUTRTL, at.x, at.y, h,
                     nullptr);
    in_menu = false;
    PostMessageW(h, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  void run_default() {
    for (const auto& item : current_items())
      if (item.is_default) return run_action(item.action);
  }

  LRESULT handle(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_APP_TRAY) {
      switch (LOWORD(lp)) {
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          refresh(h);
          show_menu(h);
          break;
        case WM_LBUTTONDBLCLK:
          run_default();
          break;
        case WM_MOUSEMOVE: {
          // The tooltip is about to show: bring it up to date, but not at every pixel.
          auto now = std::chrono::steady_clock::now();
          if (now - last_hover >= HOVER_REFRESH_GAP) {
            last_hover = now;
            refresh(h);
          }
          break;
        }
      }
      return 0;
    }
    if (taskbar_created != 0 && msg == taskbar_created) {
      add(h);
      return 0;
    }
    switch (msg) {
      case WM_COMMAND: {
        // By command number: a menu rebuilt since it opened still runs what was clicked.
        const int id = LOWORD(wp);
        for (const auto& item : current_items()) {
          if (!item.separator && item.command == id) {
            run_action(item.action);
            break;
          }
        }
        return 0;
      }
      case WM_TIMER:
        if (wp == REFRESH_TIMER) refresh(h);
        return 0;
      case WM_APP_REFRESH:
        refresh(h);
        return 0;
      case WM_APP_NOTIFY:
        show_pending(h);
        return 0;
      case WM_APP_STOP:
        if (in_menu) {
          // Close the open menu first; the stop comes round again once it is gone.
          EndMenu();
          PostMessageW(h, WM_APP_STOP, 0, 0);
          return 0;
        }
        KillTimer(h, REFRESH_TIMER);
        shell(NIM_DELETE, h);
        DestroyWindow(h);
        return 0;
      case WM_CLOSE:
        return 0;  // only stop ends the tray
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(h, msg, wp, lp);
  }

  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    return self ? self->handle(h, msg, wp, lp) : DefWindowProcW(h, msg, wp, lp);
  }

  void run(std::promise<void>& ready) {
    HWND h = nullptr;
    try {
      HINSTANCE inst = GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = proc;
      wc.hInstance = inst;
      wc.lpszClassName = CLASS_NAME;
      if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw_win_error(GetLastError(), "RegisterClassEx tray");
      h = CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, widen(APP_NAME).c_str(), WS_POPUP, 0, 0, 0,
                          0, nullptr, nullptr, inst, this);
      if (!h) throw_win_error(GetLastError(), "CreateWindowEx tray");
      taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
      // Lets the broadcast through should the program ever run with raised rights.
      if (taskbar_created) ChangeWindowMessageFilterEx(h, taskbar_created, MSGFLT_ALLOW, nullptr);
      // The paused variant is drawn at the icon's own size, so its sign stays sharp.
      Image small = scale_image(picture, GetSystemMetrics(SM_CXSMICON));
      icon = icon_handle(small);
      paused_icon = icon_handle(paused_variant(small));
    } catch (...) {
      if (icon) DestroyIcon(icon);
      if (h) DestroyWindow(h);
      ready.set_exception(std::current_exception());
      return;
    }
    rebuild_menu();
    // A refusal now (no taskbar yet) is mended by TaskbarCreated when the taskbar appears.
    add(h);
    SetTimer(h, REFRESH_TIMER, REFRESH_EVERY_MS, nullptr);
    {
      std::lock_guard<std::mutex> g(m);
      hwnd = h;
      if (stopped) PostMessageW(h, WM_APP_STOP, 0, 0);
    }
    ready.set_value();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    {
      std::lock_guard<std::mutex> g(m);
      hwnd = nullptr;
    }
    DestroyIcon(icon);
    DestroyIcon(paused_icon);
    icon = paused_icon = nullptr;
  }
};

TrayIcon::TrayIcon(TrayCallbacks given) : callbacks(std::move(given)) {
  Image picture = tray_image();
  impl_ = std::make_shared<Impl>();
  impl_->owner = this;
  impl_->picture = std::move(picture);
}

TrayIcon::~TrayIcon() { stop(); }

void TrayIcon::start() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    if (impl_->started || impl_->stopped) return;
    impl_->started = true;
  }
  // Shared with the thread: it may still be inside set_value when start has returned.
  auto ready = std::make_shared<std::promise<void>>();
  auto done = ready->get_future();
  {
    std::lock_guard<std::mutex> g(impl_->join_lock);
    impl_->thread = start_named_thread("tray", [impl = impl_.get(), ready] { impl->run(*ready); });
  }
  done.get();  // rethrows a window that could not be made
}

void TrayIcon::stop() {
  try {
    HWND h;
    {
      std::lock_guard<std::mutex> g(impl_->m);
      impl_->stopped = true;
      h = impl_->hwnd;
    }
    if (h) PostMessageW(h, WM_APP_STOP, 0, 0);
    std::lock_guard<std::mutex> g(impl_->join_lock);
    if (impl_->thread.joinable() && impl_->thread.get_id() != std::this_thread::get_id())
      impl_->thread.join();
  } catch (...) {
    // Stopping is best effort: the process is on its way out.
  }
}

void TrayIcon::update_menu() {
  impl_->rebuild_menu();
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->hwnd) PostMessageW(impl_->hwnd, WM_APP_REFRESH, 0, 0);
}

void TrayIcon::notify(std::string title, std::string text, std::function<void()> on_shown) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->pending =
      Impl::Notification{std::move(title), std::move(text), std::move(on_shown), ++impl_->serial};
  // Before start the tray thread shows it once the icon is in; after stop nobody will.
  if (impl_->hwnd) PostMessageW(impl_->hwnd, WM_APP_NOTIFY, 0, 0);
}

void* TrayIcon::native_window() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->hwnd;
}

TrayIcon::Shown TrayIcon::shown() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->shown;
}

}  // namespace veltano
