// The hidden window under Windows (Wine): title, never visible, tool window, close ignored.
#include <windows.h>

#include <gtest/gtest.h>

#include "app/base/unicode.h"
#include "app/ui/event_loop.h"

namespace veltano {
namespace {

TEST(HiddenWindow, ExistsHiddenAsToolWindowAndIgnoresClose) {
  EventLoop loop("Merovin", {});
  HWND hwnd = static_cast<HWND>(loop.native_handle());
  ASSERT_NE(hwnd, nullptr);
  // Read back from the window itself: other tests may have windows of this title open at once.
  wchar_t title[64] = {};
  GetWindowTextW(hwnd, title, 64);
  EXPECT_EQ(std::wstring(title), L"Merovin");
  EXPECT_EQ(GetParent(hwnd), nullptr);  // a top-level window
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  RECT r{};
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, -32000);
  EXPECT_EQ(r.top, -32000);

  bool after_close_ran = false;
  loop.post_after(std::chrono::milliseconds(0), [&] { SendMessageW(hwnd, WM_CLOSE, 0, 0); });
  loop.post_after(std::chrono::milliseconds(0), [&] { PostMessageW(hwnd, WM_CLOSE, 0, 0); });
  loop.post_after(std::chrono::milliseconds(50), [&] {
    after_close_ran = IsWindow(hwnd) != FALSE;
    loop.destroy();
  });
  EXPECT_FALSE(loop.run());
  EXPECT_TRUE(after_close_ran);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST(HiddenWindow, PostsFromAnotherThreadWakeTheLoop) {
  EventLoop loop("Merovin", {});
  std::thread t([&] { loop.post_after(std::chrono::milliseconds(0), [&] { loop.destroy(); }); });
  EXPECT_FALSE(loop.run());
  t.join();
}

}  // namespace
}  // namespace veltano
