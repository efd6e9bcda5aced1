// The message boxes against the real user32 of the test's Windows (Wine with a virtual display
// in the test run): the box is found, read and answered from the test thread, as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/desktop/dialog.h"
#include "app/desktop/tray.h"

namespace veltano {
namespace {

// Bounded: the box belongs to another thread.
HWND wait_for_box(const Dialog& d) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (HWND h = static_cast<HWND>(d.box()); h && IsWindowVisible(h)) return h;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return nullptr;
}

template <class F>
bool wait_until(F done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Child {
  std::string cls, text;
  LONG_PTR style, ex_style;
  int id;
};

std::vector<Child> children(HWND box) {
  std::vector<Child> out;
  EnumChildWindows(
      box,
      [](HWND h, LPARAM lp) -> BOOL {
        wchar_t cls[64] = {}, text[512] = {};
        GetClassNameW(h, cls, 64);
        GetWindowTextW(h, text, 512);
        reinterpret_cast<std::vector<Child>*>(lp)->push_back(
            {narrow(cls), narrow(text), GetWindowLongPtrW(h, GWL_STYLE),
             GetWindowLongPtrW(h, GWL_EXSTYLE), GetDlgCtrlID(h)});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

const Child* find(const std::vector<Child>& list, const std::string& cls, const std::string& text) {
  for (const auto& c : list)
    if (c.cls == cls && c.text.find(text) != std::string::npos) return &c;
  return nullptr;
}

int boxes_titled(const std::wstring& title) {
  struct Search {
    std::wstring title;
    int count = 0;
  } s{title};
  EnumWindows(
      [](HWND h, LPARAM lp) -> BOOL {
        auto* found = reinterpret_cast<Search*>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(h, &pid);
        wchar_t cls[16] = {}, text[128] = {};
        GetClassNameW(h, cls, 16);
        GetWindowTextW(h, text, 128);
        if (pid == GetCurrentProcessId() && lstrcmpW(cls, L"#32770") == 0 && found->title == text)
          ++found->count;
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.count;
}

// In Arabic the buttons are labelled in Arabic, whatever the language of Windows.
TEST(DialogWin, AnArabicQuestionHasArabicButtons) {
  Dialog dialog("Merovin test arabic");
  const std::string question = quit_question(Language::ar);
  std::atomic<int> answers{0};
  dialog.ask(
      question, [&](bool) { ++answers; }, Language::ar);
  HWND box = wait_for_box(dialog);
  ASSERT_NE(box, nullptr);
  auto list = children(box);
  EXPECT_NE(find(list, "Static", question), nullptr);
  const Child* yes = find(list, "Button", "نعم");
  const Child* no = find(list, "Button", "لا");
  ASSERT_NE(yes, nullptr);
  ASSERT_NE(no, nullptr);
  EXPECT_EQ(yes->id, IDYES);
  EXPECT_EQ(no->id, IDNO);
  PostMessageW(box, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(wait_until([&] { return answers == 1; }));
}

TEST(DialogWin, AQuestionDefaultsToNoAndDeliversTheAnswerChosen) {
  Dialog dialog("Merovin test question");
  const std::string question = say(Language::he, "desktop.quit_question");
  std::atomic<int> answers{0}, yeses{0};
  auto on_answer = [&](bool yes) {
    yeses += yes ? 1 : 0;
    ++answers;
  };

  dialog.ask(question, on_answer);
  HWND box = wait_for_box(dialog);
  ASSERT_NE(box, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(box, nullptr), GetCurrentThreadId())
      << "not on its own thread";
  wchar_t title[64] = {};
  GetWindowTextW(box, title, 64);
  EXPECT_EQ(narrow(title), "Merovin test question");
  auto list = children(box);
  const Child* text = find(list, "Static", question);
  ASSERT_NE(text, nullptr) << "the question is not in the box";
  const Child* yes = find(list, "Button", "כן");
  const Child* no = find(list, "Button", "לא");
  ASSERT_NE(yes, nullptr);
  ASSERT_NE(no, nullptr);
  EXPECT_EQ(yes->id, IDYES);
  EXPECT_EQ(no->id, IDNO);
  // The default button is drawn as such and holds the focus, so Enter answers no. (Wine
  // answers DM_GETDEFID with no use; the style and the focus are what both systems agree on.)
  EXPECT_EQ(no->style & BS_TYPEMASK, BS_DEFPUSHBUTTON);
  EXPECT_EQ(yes->style & BS_TYPEMASK, BS_PUSHBUTTON);
  // The box is visible a moment before it has put the focus anywhere (seen on a loaded machine):
  // wait until some control holds it, then it must be the default one.
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  const DWORD box_thread = GetWindowThreadProcessId(box, nullptr);
  ASSERT_TRUE(wait_until([&] { return GetGUIThreadInfo(box_thread, &gui) && gui.hwndFocus; }));
  EXPECT_EQ(gui.hwndFocus, GetDlgItem(box, IDNO));

  // Asked again while open: still one box, and the second question gets no answer at all.
  std::atomic<int> second{0};
  dialog.ask("another question", [&](bool) { ++second; });
  EXPECT_EQ(boxes_titled(L"Merovin test question"), 1);

  PostMessageW(box, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(wait_until([&] { return answers == 1; }));
  EXPECT_EQ(yeses, 0);
  ASSERT_TRUE(wait_until([&] { return dialog.box() == nullptr; }));

  dialog.ask(question, on_answer);
  box = wait_for_box(dialog);
  ASSERT_NE(box, nullptr);
  PostMessageW(box, WM_COMMAND, IDYES, 0);
  ASSERT_TRUE(wait_until([&] { return answers == 2; }));
  EXPECT_EQ(yeses, 1);
  EXPECT_EQ(second, 0);
}

TEST(DialogWin, ANoticeShowsItsTextWithOneButtonAndTheDestructorClosesIt) {
  std::wstring title = L"Merovin test notice";
  const std::string text = "לא ניתן לפתוח את לוח הבקרה.";
  HWND box;
  {
    Dialog dialog(narrow(title));
    dialog.tell(text);
    box = wait_for_box(dialog);
    ASSERT_NE(box, nullptr);
    auto list = children(box);
    EXPECT_NE(find(list, "Static", text), nullptr);
    int buttons = 0;
    for (const auto& c : list) {
      if (c.cls != "Button") continue;
      HWND h = GetDlgItem(box, c.id);
      if (h && IsWindowVisible(h)) ++buttons;
    }
    EXPECT_EQ(buttons, 1);
    EXPECT_NE(find(list, "Button", say(Language::he, "desktop.button_ok")), nullptr);
    dialog.tell("a second notice");  // only brings the open one forward
    EXPECT_EQ(boxes_titled(title), 1);
  }
  EXPECT_FALSE(IsWindow(box)) << "the destructor left the box open";
}

}  // namespace
}  // namespace veltano
