// The Windows tray against the real shell of the test's Windows (Wine with a virtual display
// in the test run): icon pixels, the popup menu, mouse and command messages, TaskbarCreated.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>

#include "app/base/unicode.h"
#include "app/desktop/tray.h"
#include "app/desktop/tray_win.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

constexpr UINT WM_APP_TRAY = WM_APP + 10;  // the messages the tray's window understands
constexpr UINT ICON_ID = 1;

bool icon_known_to_shell(HWND h) {
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = ICON_ID;
  nid.uFlags = NIF_TIP;
  wcscpy(nid.szTip, L"probe");
  return Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
}

TEST(TrayIconHandle, KeepsEveryPixelAndItsAlpha) {
  Image img{3, 2, {255, 0,  0,  255, 0,  255, 0,  128, 0,   0,  255, 0,
                   10,  20, 30, 40,  74, 74,  79, 255, 232, 93, 4,   200}};
  HICON icon = icon_handle(img);
  ASSERT_NE(icon, nullptr);
  ICONINFO ii{};
  ASSERT_TRUE(GetIconInfo(icon, &ii));
  EXPECT_TRUE(ii.fIcon);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = 3;
  bi.bmiHeader.biHeight = -2;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(3 * 2 * 4);
  HDC dc = GetDC(nullptr);
  int rows = GetDIBits(dc, ii.hbmColor, 0, 2, bgra.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  DestroyIcon(icon);
  ASSERT_EQ(rows, 2);
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(bgra[p * 4 + 2], img.rgba[p * 4 + 0]) << "red";
    EXPECT_EQ(bgra[p * 4 + 1], img.rgba[p * 4 + 1]) << "green";
    EXPECT_EQ(bgra[p * 4 + 0], img.rgba[p * 4 + 2]) << "blue";
    EXPECT_EQ(bgra[p * 4 + 3], img.rgba[p * 4 + 3]) << "alpha";
  }
}

class WinTray : public testing::Sandbox {
 protected:
  std::unique_ptr<TrayIcon> make_tray() {
    return std::make_unique<TrayIcon>([this] { ++shows; }, [this] { ++toggles; },
                                      [this] { ++rings; }, [this] { ++quits; },
                                      [this] { return paused.load(); });
  }
  std::atomic<int> shows{0}, toggles{0}, rings{0}, quits{0};
  std::atomic<bool> paused{false};
};

TEST_F(WinTray, PopupMenuHasTheEntriesInOrderWithOpenAsDefault) {
  auto tray = make_tray();
  for (bool p : {false, true}) {
    SCOPED_TRACE(p ? "paused" : "ringing");
    paused = p;
    HMENU menu = menu_handle(tray->menu_items());
    ASSERT_EQ(GetMenuItemCount(menu), 5);
    const std::string labels[] = {"פתח", p ? "חדש צלצולים" : "השהה צלצולים", "צלצל עכשיו", "",
                                  "יציאה"};
    for (UINT k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      UINT state = GetMenuState(menu, k, MF_BYPOSITION);
      EXPECT_EQ((state & MF_SEPARATOR) != 0, k == 3);
      if (k == 3) continue;
      wchar_t text[64] = {};
      GetMenuStringW(menu, k, text, 64, MF_BYPOSITION);
      EXPECT_EQ(narrow(text), labels[k]);
      EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(k)), k + 1);
    }
    EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u) << "the default entry's position";
    DestroyMenu(menu);
  }
}

TEST_F(WinTray, DoubleClickAndMenuCommandsRunTheirCallbacksOnTheTrayThread) {
  auto tray = make_tray();
  tray->start();
  HWND h = static_cast<HWND>(tray->native_window());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(h, nullptr), GetCurrentThreadId());

  // SendMessage waits until the tray thread has handled the message.
  SendMessageW(h, WM_APP_TRAY, ICON_ID, WM_LBUTTONDBLCLK);
  EXPECT_EQ(shows, 1) << "a double click opens the control window";

  struct Command {
    WPARAM id;
    std::atomic<int>* counter;
  };
  for (const Command& c : {Command{1, &shows}, Command{2, &toggles}, Command{3, &rings},
                           Command{5, &quits}, Command{4, nullptr}, Command{99, nullptr}}) {
    SCOPED_TRACE(c.id);
    int total = shows + toggles + rings + quits;
    int before = c.counter ? c.counter->load() : 0;
    SendMessageW(h, WM_COMMAND, c.id, 0);
    if (c.counter) {
      EXPECT_EQ(*c.counter, before + 1);
    }
    EXPECT_EQ(shows + toggles + rings + quits, total + (c.counter ? 1 : 0));
  }
  SendMessageW(h, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(h)) << "only stop ends the tray";
  tray->stop();
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(WinTray, TheIconComesBackWhenTheTaskbarIsCreatedAgain) {
  auto tray = make_tray();
  tray->start();
  HWND h = static_cast<HWND>(tray->native_window());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(icon_known_to_shell(h)) << "the icon was not added";

  // As after a restart of the shell: the icon is gone, then the new taskbar broadcasts.
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = h;
  nid.uID = ICON_ID;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  ASSERT_FALSE(icon_known_to_shell(h));
  DWORD_PTR ignored;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 5000, &ignored);
  EXPECT_TRUE(icon_known_to_shell(h)) << "the broadcast did not bring the icon back";

  tray->stop();
  EXPECT_FALSE(icon_known_to_shell(h)) << "stop leaves the icon behind";
}

TEST_F(WinTray, StopEndsTheTrayAlsoWhileItsMenuIsOpening) {
  auto tray = make_tray();
  tray->start();
  HWND h = static_cast<HWND>(tray->native_window());
  ASSERT_NE(h, nullptr);
  PostMessageW(h, WM_APP_TRAY, ICON_ID, WM_RBUTTONUP);
  tray->stop();  // returns only once the tray thread has ended
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace
}  // namespace veltano
