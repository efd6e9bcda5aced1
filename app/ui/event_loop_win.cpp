// The Windows event loop: a hidden top-level window, a message loop that also runs the posted
// and timed functions, and the common open-file dialog.
#include <windows.h>
// After windows.h, which it builds on.
#include <commdlg.h>

#include <atomic>

#include "app/base/log.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"
#include "app/ui/event_loop.h"

namespace veltano {

namespace {

constexpr UINT WM_APP_WAKE = WM_APP + 1;
constexpr wchar_t CLASS_NAME[] = L"VeltanoHiddenWindow";

LRESULT CALLBACK hidden_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    // DefWindowProcW would answer WM_CLOSE by destroying the window, leaving impl_->hwnd stale.
    case WM_CLOSE:
      return 0;  // a close request from outside must never end the program
    case WM_APP_WAKE:
      return 0;
    // wp is zero when the end of the session was called off, and then nothing is logged. lp is a
    // set of bits, so the logoff flag is tested with & and not by equality.
    case WM_ENDSESSION:
      // Windows ends the process once this returns, without the shutdown sequence: the log's
      // line is all that says why the bells stopped.
      if (wp)
        log_event((static_cast<unsigned long>(lp) & ENDSESSION_LOGOFF)
                      ? "stopping: the user is logging off"
                      : "stopping: Windows is shutting down or restarting");
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

// The mutex guards queue and destroyed, which posting threads share with run(); interrupted is
// atomic and read without it. The window belongs to the thread that constructed the loop: Windows
// delivers its messages there and lets no other thread destroy it, so run() and destroy() must be
// called on that thread.
struct EventLoop::Impl {
  HWND hwnd = nullptr;
  HICON icon_big = nullptr;
  HICON icon_small = nullptr;
  DWORD thread_id = 0;
  std::mutex m;
  TimerQueue queue;
  bool destroyed = false;
  std::atomic<bool> interrupted{false};
  HANDLE wake = nullptr;  // set by posts and interrupts from other threads
};

EventLoop::EventLoop(const std::string& title, const std::filesystem::path& icon)
    : impl_(std::make_unique<Impl>()) {
  impl_->thread_id = GetCurrentThreadId();
  // Auto-reset and initially unsignalled: one wait consumes the signal, and a signal set while
  // nobody waits is kept for the next wait.
  impl_->wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!impl_->wake) throw_win_error(GetLastError(), "CreateEvent");
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = hidden_proc;
  wc.hInstance = inst;
  wc.lpszClassName = CLASS_NAME;
  // The class is registered per process and not unregistered here, so a second EventLoop finds it
  // already present, which is no failure.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    throw_win_error(GetLastError(), "RegisterClassEx");
  std::wstring wtitle = widen(title);
  // Created with the tool-window style: no taskbar button, not in the task switcher. It is
  // never shown (WS_VISIBLE is absent), which is the withdrawn state.
  impl_->hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, CLASS_NAME, wtitle.c_str(), WS_OVERLAPPED, -32000,
                                -32000, 1, 1, nullptr, nullptr, inst, nullptr);
  if (!impl_->hwnd) throw_win_error(GetLastError(), "CreateWindowEx");
  ShowWindow(impl_->hwnd, SW_HIDE);
  std::error_code ec;
  // The icon is optional: with the error_code overload a missing or unreadable path just skips
  // this block, and an image that does not load leaves its handle null.
  if (std::filesystem::is_regular_file(icon, ec)) {
    impl_->icon_big = static_cast<HICON>(LoadImageW(nullptr, icon.c_str(), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), LR_LOADFROMFILE));
    impl_->icon_small = static_cast<HICON>(
        LoadImageW(nullptr, icon.c_str(), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                   GetSystemMetrics(SM_CYSMICON), LR_LOADFROMFILE));
    if (impl_->icon_big)
      SendMessageW(impl_->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(impl_->icon_big));
    if (impl_->icon_small)
      SendMessageW(impl_->hwnd, WM_SETICON, ICON_SMALL,
                   reinterpret_cast<LPARAM>(impl_->icon_small));
  }
}

EventLoop::~EventLoop() {
  // The window goes before the icons it was given by WM_SETICON. After destroy() hwnd is null, so
  // the window is not destroyed twice.
  if (impl_->hwnd) DestroyWindow(impl_->hwnd);
  if (impl_->icon_big) DestroyIcon(impl_->icon_big);
  if (impl_->icon_small) DestroyIcon(impl_->icon_small);
  if (impl_->wake) CloseHandle(impl_->wake);
}

// Can be called from any thread. The delay counts from this call, and after destroy() the function
// is dropped without running.
void EventLoop::post_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    if (impl_->destroyed) return;
    impl_->queue.post(std::chrono::steady_clock::now(), delay, std::move(fn));
  }
  // The loop may be asleep until a later timer: if it waits 60000 ms and a function is posted for
  // 100 ms, this makes it compute its timeout again.
  SetEvent(impl_->wake);
}

// Returns true after interrupt() and false after destroy(); if both happened, true wins because it
// is tested first. Each pass drains the window messages, then runs at most one due function, and
// sleeps only when none is due.
bool EventLoop::run() {
  for (;;) {
    // The flag is not cleared, so later calls of run() return at once too. A function already
    // running is not cut short.
    if (impl_->interrupted) return true;
    // Window-system messages first, so the window and dialogs stay responsive.
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Nothing here posts WM_QUIT; one from outside must not end the program either.
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    std::optional<std::function<void()>> fn;
    std::optional<TimerQueue::TimePoint> next;
    {
      // The lock covers only the look into the queue. The function runs after it is released, so
      // it may itself call post_after() or destroy() without blocking on this mutex.
      std::lock_guard<std::mutex> g(impl_->m);
      if (impl_->destroyed) return false;
      fn = impl_->queue.pop_due(std::chrono::steady_clock::now());
      if (!fn) next = impl_->queue.next_due();
    }
    if (fn) {
      // An exception is reported and the loop goes on, so one failing function does not stop those
      // behind it.
      try {
        (*fn)();
      } catch (...) {
        report_posted_failure(std::current_exception());
      }
      continue;
    }
    // With an empty queue the wait has no time limit; a message or the wake event ends it.
    DWORD timeout = INFINITE;
    if (next) {
      // Rounded up, since rounding down would wake the loop just before the function is due and
      // make it spin: 1.2 ms left waits 2 ms. The upper clamp keeps a long delay from wrapping in
      // the DWORD or reading as INFINITE; waking early only leads to another wait.
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*next - std::chrono::steady_clock::now());
      timeout =
          left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
    }
    // MWMO_INPUTAVAILABLE also returns for input that is already in the queue but was seen by an
    // earlier peek; without it such input could sit until something new arrived.
    MsgWaitForMultipleObjectsEx(1, &impl_->wake, timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void EventLoop::destroy() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->destroyed = true;
    // Functions still waiting are discarded without being run.
    impl_->queue = TimerQueue{};
  }
  if (impl_->hwnd) {
    DestroyWindow(impl_->hwnd);
    impl_->hwnd = nullptr;
  }
  SetEvent(impl_->wake);
}

void EventLoop::interrupt() {
  // Set before the event, so that the loop finds the flag when it wakes.
  impl_->interrupted = true;
  SetEvent(impl_->wake);
}

// Null once destroy() has run.
void* EventLoop::native_handle() const { return impl_->hwnd; }

// Blocks until the dialog closes; called from a posted function, it holds up the other posted
// functions meanwhile. Returns an empty string on cancel and throws when the dialog fails.
std::string EventLoop::pick_audio_file(Language lang) {
  HWND owner = impl_->hwnd;
  // An owned window stays above its owner, so a topmost owner keeps the dialog from opening behind
  // other programs' windows. Restore undoes this on every way out, the throw included.
  SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  struct Restore {
    HWND h;
    ~Restore() {
      SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      ShowWindow(h, SW_HIDE);
    }
  } restore{owner};

  // Pairs of label and pattern, each ended by a NUL. The NULs are added as characters because one
  // inside a literal would cut the string there; the terminator of c_str() supplies the second NUL
  // that ends the list.
  std::wstring filter = widen(say(lang, "desktop.sound_files") + " (*.mp3 *.wav *.ogg *.flac)" +
                              '\0' + "*.mp3;*.wav;*.ogg;*.flac" + '\0' + "MP3 (*.mp3)" + '\0' +
                              "*.mp3" + '\0' + "WAV (*.wav)" + '\0' + "*.wav" + '\0' +
                              say(lang, "desktop.all_files") + " (*.*)" + '\0' + "*.*" + '\0');
  std::wstring title = widen(say(lang, "desktop.pick_sound_title"));
  // Zero-filled because the dialog takes the buffer's first text as the initial file name.
  std::vector<wchar_t> file(32768, L'\0');
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrTitle = title.c_str();
  ofn.Flags =
      OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&ofn)) return narrow(file.data());
  DWORD err = CommDlgExtendedError();
  if (err == 0) return "";  // cancelled
  throw_win_error(err, "GetOpenFileName");
}

}  // namespace veltano
