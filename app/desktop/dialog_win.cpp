// Windows message boxes on a thread of their own. A CBT hook on that thread learns the box's
// window as it is activated, so the box can be brought forward, closed by the destructor and
// given Hebrew button labels on a Windows of any language.
#include <windows.h>

#include <mutex>
#include <thread>

#include "app/base/threads.h"
#include "app/base/unicode.h"
#include "app/desktop/dialog.h"

namespace veltano {

struct Dialog::State {
  std::wstring title;
  std::mutex m;  // guards every member below
  std::thread thread;
  bool open = false;     // from the request until the answer has been delivered
  HWND box = nullptr;    // while the box exists
  int close_id = IDOK;   // the button that closes the open box without an answer of substance
  bool closing = false;  // the destructor runs: close at once, deliver nothing
};

namespace {

constexpr UINT HEBREW = MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND | MB_TOPMOST;

// The state whose box this thread is showing; set only around MessageBoxW.
thread_local Dialog::State* t_showing = nullptr;

LRESULT CALLBACK on_cbt(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE && t_showing) {
    HWND h = reinterpret_cast<HWND>(wp);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (lstrcmpW(cls, L"#32770") == 0) {
      SetDlgItemTextW(h, IDOK, widen("אישור").c_str());
      SetDlgItemTextW(h, IDYES, widen("כן").c_str());
      SetDlgItemTextW(h, IDNO, widen("לא").c_str());
      std::lock_guard<std::mutex> g(t_showing->m);
      t_showing->box = h;
      if (t_showing->closing) PostMessageW(h, WM_COMMAND, t_showing->close_id, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

void show(const std::shared_ptr<Dialog::State>& st, const std::string& text, UINT type,
          int close_id, std::function<void(bool)> on_answer) {
  std::lock_guard<std::mutex> g(st->m);
  if (st->closing) return;
  if (st->open) {
    if (st->box) SetForegroundWindow(st->box);
    return;
  }
  // The previous box has delivered its answer; its thread takes no lock any more.
  if (st->thread.joinable()) st->thread.join();
  st->open = true;
  st->close_id = close_id;
  st->thread = start_named_thread(
      "ui-dialog", [st, text = widen(text), type, on_answer = std::move(on_answer)] {
        t_showing = st.get();
        HHOOK hook = SetWindowsHookExW(WH_CBT, on_cbt, nullptr, GetCurrentThreadId());
        int result = MessageBoxW(nullptr, text.c_str(), st->title.c_str(), type | HEBREW);
        if (hook) UnhookWindowsHookEx(hook);
        t_showing = nullptr;
        bool deliver;
        {
          std::lock_guard<std::mutex> lk(st->m);
          st->box = nullptr;
          deliver = !st->closing;
        }
        if (deliver && on_answer) on_answer(result == IDYES);
        std::lock_guard<std::mutex> lk(st->m);
        st->open = false;
      });
}

}  // namespace

Dialog::Dialog(std::string title) : state_(std::make_shared<State>()) {
  state_->title = widen(title);
}

Dialog::~Dialog() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(state_->m);
    state_->closing = true;
    if (state_->box) PostMessageW(state_->box, WM_COMMAND, state_->close_id, 0);
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) thread.join();
}

void Dialog::tell(const std::string& text) {
  show(state_, text, MB_OK | MB_ICONWARNING, IDOK, nullptr);
}

void Dialog::tell_and_wait(const std::string& text) {
  tell(text);
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(state_->m);
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) thread.join();
}

void Dialog::ask(const std::string& question, std::function<void(bool)> on_answer) {
  show(state_, question, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO, std::move(on_answer));
}

void* Dialog::box() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->box;
}

}  // namespace veltano
