// Windows message boxes on a thread of their own. A CBT hook on that thread learns the box's
// window as it is activated, so the box can be brought forward, closed by the destructor and
// given button labels in the program's language (Hebrew or Arabic) on a Windows of any language.
#include <windows.h>

#include <mutex>
#include <thread>

#include "app/base/messages.h"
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

// Both languages read right to left.
constexpr UINT RIGHT_TO_LEFT = MB_RTLREADING | MB_RIGHT | MB_SETFOREGROUND | MB_TOPMOST;

// The state whose box this thread is showing, and the language of its buttons; set only around
// MessageBoxW.
thread_local Dialog::State* t_showing = nullptr;
thread_local Language t_language = Language::he;

LRESULT CALLBACK on_cbt(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE && t_showing) {
    HWND h = reinterpret_cast<HWND>(wp);
    wchar_t cls[16] = {};
    GetClassNameW(h, cls, 16);
    if (lstrcmpW(cls, L"#32770") == 0) {
      SetDlgItemTextW(h, IDOK, widen(say(t_language, "desktop.button_ok")).c_str());
      SetDlgItemTextW(h, IDYES, widen(say(t_language, "desktop.button_yes")).c_str());
      SetDlgItemTextW(h, IDNO, widen(say(t_language, "desktop.button_no")).c_str());
      std::lock_guard<std::mutex> g(t_showing->m);
      t_showing->box = h;
      if (t_showing->closing) PostMessageW(h, WM_COMMAND, t_showing->close_id, 0);
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

void show(const std::shared_ptr<Dialog::State>& st, const std::string& text, Language lang,
          UINT type, int close_id, std::function<void(bool)> on_answer) {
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
      "ui-dialog", [st, text = widen(text), lang, type, on_answer = std::move(on_answer)] {
        t_showing = st.get();
        t_language = lang;
        HHOOK hook = SetWindowsHookExW(WH_CBT, on_cbt, nullptr, GetCurrentThreadId());
        int result = MessageBoxW(nullptr, text.c_str(), st->title.c_str(), type | RIGHT_TO_LEFT);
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

void Dialog::tell(const std::string& text, Language lang) {
  show(state_, text, lang, MB_OK | MB_ICONWARNING, IDOK, nullptr);
}

void Dialog::tell_and_wait(const std::string& text, Language lang) {
  tell(text, lang);
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(state_->m);
    thread = std::move(state_->thread);
  }
  if (thread.joinable()) thread.join();
}

void Dialog::ask(const std::string& question, std::function<void(bool)> on_answer, Language lang) {
  show(state_, question, lang, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, IDNO,
       std::move(on_answer));
}

void* Dialog::box() const {
  std::lock_guard<std::mutex> g(state_->m);
  return state_->box;
}

}  // namespace veltano
