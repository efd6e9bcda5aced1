// The Windows tray against the real shell of the test's Windows (Wine with a virtual display
// in the test run): icon pixels, the popup menu, mouse and command messages, TaskbarCreated,
// the tooltip and picture following the state, and the first start's notification.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/app.h"
#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/desktop/tray.h"
#include "app/desktop/tray_win.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

constexpr UINT WM_APP_TRAY = WM_APP + 10;  // the messages the tray's window understands
constexpr UINT WM_APP_REFRESH = WM_APP + 12;
constexpr UINT ICON_ID = 1;

using namespace std::chrono;

// Bounded: the tray runs on a thread of its own.
template <class F>
bool wait_until(F done) {
  auto deadline = steady_clock::now() + seconds(20);
  while (!done()) {
    if (steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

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

TEST(TrayBalloon, TitleAndTextAsTheShellTakesThem) {
  HWND h = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
  NOTIFYICONDATAW nid = balloon_data(h, ICON_ID, first_run_hint_title(Language::he),
                                     first_run_hint_text(Language::he));
  EXPECT_EQ(nid.cbSize, sizeof nid);
  EXPECT_EQ(nid.hWnd, h);
  EXPECT_EQ(nid.uID, ICON_ID);
  EXPECT_EQ(nid.uFlags, static_cast<UINT>(NIF_INFO)) << "the picture and the tooltip stay";
  EXPECT_EQ(nid.dwInfoFlags, static_cast<DWORD>(NIIF_INFO | NIIF_RESPECT_QUIET_TIME));
  EXPECT_EQ(narrow(nid.szInfoTitle), first_run_hint_title(Language::he));
  EXPECT_EQ(narrow(nid.szInfo), first_run_hint_text(Language::he)) << "the hint fits whole";
  // Longer texts are cut to what the structure holds, never past it.
  NOTIFYICONDATAW cut = balloon_data(h, ICON_ID, std::string(100, 't'), std::string(300, 'x'));
  EXPECT_EQ(std::wstring(cut.szInfoTitle).size(), std::size(cut.szInfoTitle) - 1);
  EXPECT_EQ(std::wstring(cut.szInfo).size(), std::size(cut.szInfo) - 1);
}

class WinTray : public testing::Sandbox {
 protected:
  std::unique_ptr<TrayIcon> make_tray() {
    return std::make_unique<TrayIcon>(
        TrayCallbacks{[this] { ++shows; }, [this] { ++toggles; }, [this] { ++rings; },
                      [this] { ++stops; }, [this] { ++quits; },
                      [this] {
                        TrayState st{paused.load(), playing.load(), std::nullopt, now};
                        if (bell_due) st.next_bell = now + minutes(30);
                        return st;
                      }});
  }
  int total() const { return shows + toggles + rings + stops + quits; }
  std::atomic<int> shows{0}, toggles{0}, rings{0}, stops{0}, quits{0};
  std::atomic<bool> paused{false}, playing{false}, bell_due{true};
  const LocalTime now = at_time(year_month_day{2024y / September / 2}, 7, 30);
};

TEST_F(WinTray, PopupMenuHasTheEntriesInOrderWithOpenAsDefault) {
  auto tray = make_tray();
  struct Case {
    bool paused, playing;
    std::vector<std::string> labels;  // "" for the separator
    std::vector<UINT> ids;
  };
  const std::string open = say(Language::he, "desktop.menu_open"),
                    pause = say(Language::he, "pause.tray_pause"),
                    resume = say(Language::he, "pause.tray_resume"),
                    ring = say(Language::he, "desktop.menu_ring"),
                    stop = say(Language::he, "desktop.menu_stop_ring"),
                    quit = say(Language::he, "desktop.menu_quit");
  const Case cases[] = {
      {false, false, {open, pause, ring, "", quit}, {1, 2, 3, 0, 5}},
      {true, false, {open, resume, ring, "", quit}, {1, 2, 3, 0, 5}},
      {false, true, {open, pause, ring, stop, "", quit}, {1, 2, 3, 4, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.paused ? "paused" : "ringing") + (c.playing ? ", playing" : ""));
    paused = c.paused;
    playing = c.playing;
    HMENU menu = menu_handle(tray->menu_items());
    ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(c.labels.size()));
    for (UINT k = 0; k < c.labels.size(); ++k) {
      SCOPED_TRACE(k);
      UINT state = GetMenuState(menu, k, MF_BYPOSITION);
      EXPECT_EQ((state & MF_SEPARATOR) != 0, c.ids[k] == 0);
      if (c.ids[k] == 0) continue;
      wchar_t text[64] = {};
      GetMenuStringW(menu, k, text, 64, MF_BYPOSITION);
      EXPECT_EQ(narrow(text), c.labels[k]);
      EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(k)), c.ids[k]);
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

  // By command number; "עצירת הצלצול" only while the menu offers it.
  struct Command {
    WPARAM id;
    bool playing;
    std::atomic<int>* counter;
  };
  for (const Command& c :
       {Command{1, false, &shows}, Command{2, false, &toggles}, Command{3, false, &rings},
        Command{5, false, &quits}, Command{4, true, &stops}, Command{4, false, nullptr},
        Command{0, false, nullptr}, Command{99, false, nullptr}}) {
    SCOPED_TRACE(std::to_string(c.id) + (c.playing ? " while playing" : ""));
    playing = c.playing;
    tray->update_menu();
    int before_all = total();
    int before = c.counter ? c.counter->load() : 0;
    SendMessageW(h, WM_COMMAND, c.id, 0);
    if (c.counter) {
      EXPECT_EQ(*c.counter, before + 1);
    }
    EXPECT_EQ(total(), before_all + (c.counter ? 1 : 0));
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

TEST_F(WinTray, TheTooltipAndThePictureFollowThePauseAndTheNextBell) {
  paused = true;
  auto tray = make_tray();
  tray->start();
  HWND h = static_cast<HWND>(tray->native_window());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(tray->shown().tooltip, "Merovin — מושהה");
  EXPECT_TRUE(tray->shown().paused);

  // Resumed from the control page: update_menu brings the icon up to date at once.
  paused = false;
  tray->update_menu();
  ASSERT_TRUE(wait_until([&] { return !tray->shown().paused; }));
  EXPECT_EQ(tray->shown().tooltip, "Merovin — הצלצול הבא: 08:00");
  EXPECT_TRUE(icon_known_to_shell(h));

  // Nothing more today, nothing called: the mouse resting on the icon asks again.
  bell_due = false;
  SendMessageW(h, WM_APP_TRAY, ICON_ID, WM_MOUSEMOVE);
  EXPECT_EQ(tray->shown().tooltip, std::string(APP_NAME));

  // A failing query leaves what is shown.
  tray->callbacks.state = []() -> TrayState { throw std::runtime_error("no settings"); };
  SendMessageW(h, WM_APP_REFRESH, 0, 0);
  EXPECT_EQ(tray->shown().tooltip, std::string(APP_NAME));
  tray->stop();
}

TEST_F(WinTray, TheFirstStartsNotificationIsShownOnceAndCanWaitForTheIcon) {
  auto tray = make_tray();
  std::atomic<int> shown{0};
  tray->notify(first_run_hint_title(Language::he), first_run_hint_text(Language::he),
               [&] { ++shown; });
  EXPECT_EQ(shown, 0) << "not before the icon is there";
  tray->start();  // the icon is added, then the waiting notification goes out
  EXPECT_EQ(shown, 1);
  HWND h = static_cast<HWND>(tray->native_window());
  ASSERT_NE(h, nullptr);

  // The icon added again after a restart of the shell does not say it again.
  DWORD_PTR ignored;
  SendMessageTimeoutW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0,
                      SMTO_ABORTIFHUNG, 5000, &ignored);
  ASSERT_TRUE(icon_known_to_shell(h));
  SendMessageW(h, WM_APP_REFRESH, 0, 0);  // everything sent before has been handled
  EXPECT_EQ(shown, 1);

  // One asked for while the icon runs goes out too, once.
  std::atomic<int> later{0};
  tray->notify("title", "text", [&] { ++later; });
  ASSERT_TRUE(wait_until([&] { return later == 1; }));
  SendMessageW(h, WM_APP_REFRESH, 0, 0);
  EXPECT_EQ(later, 1);
  EXPECT_EQ(shown, 1);
  tray->stop();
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
