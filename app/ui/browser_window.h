// The control window: a Chromium-based browser in app mode on the control page, found again by
// its title, started when missing, ended at quit.
//
// The portable half (browser_window.cpp) holds BrowserWindow's steps, the profile folder, the
// window's size and the command-line rules; each platform file (browser_window_win.cpp,
// browser_window_posix.cpp) defines the process handle, the window search, the browser search,
// the screen's work area and the default-browser fallback.
// Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/desktop/dialog.h"

namespace veltano {

// A child process that this program started.
class BrowserProcess {
 public:
  // Starts args[0] with exactly `args`, inheriting no handles of this program. Throws with the
  // platform's text when it cannot.
  static std::unique_ptr<BrowserProcess> start(const std::vector<std::string>& args);
  ~BrowserProcess();  // does not end the process
  BrowserProcess(const BrowserProcess&) = delete;
  BrowserProcess& operator=(const BrowserProcess&) = delete;

  bool running();
  // Asks the process to end (WM_CLOSE to its windows; SIGTERM on Linux), waits up to `grace`,
  // and kills it when it has not ended by then.
  void stop(std::chrono::milliseconds grace);
  long pid() const;

  struct Impl;

 private:
  explicit BrowserProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Seams for tests; an empty member means the real thing.
struct BrowserSeams {
  std::function<bool(const std::string& url)> open_default;    // open_in_default_browser
  std::function<void(const std::string& text)> tell_user;      // a message box of its own
  std::function<std::optional<std::filesystem::path>()> find;  // find_browser
  std::function<std::unique_ptr<BrowserProcess>(const std::vector<std::string>& args)>
      start;  // BrowserProcess::start
};

// The control window this program started, and the rule for showing it. Main thread only.
class BrowserWindow {
 public:
  BrowserWindow() = default;
  ~BrowserWindow() = default;  // leaves a running browser running; stop() ends it
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Brings the window forward, or starts the browser in app mode on `url` with the profile of
  // control_window_profile() and a size that fits the screen. When no browser is found, or the
  // one found cannot start, the address goes to the default browser; when that fails too, the
  // user is told in a message box (browser_failure_text, in `lang`) and nothing throws.
  void show(const std::string& url, Language lang = Language::he);
  // Ends the browser this instance started, if it still runs.
  void stop();
  // Whether the browser this instance started last still runs, and that process (for tests).
  bool running() const;
  BrowserProcess* process() const { return process_.get(); }
  void set_seams(BrowserSeams seams) { seams_ = std::move(seams); }

 private:
  void launch(const std::string& url, Language lang);
  std::unique_ptr<BrowserProcess> process_;
  BrowserSeams seams_;
  Dialog dialog_{std::string(APP_NAME)};
};

// What the user reads when the control window cannot be opened: that it could not, that the
// bells go on, and the address to open by hand (kept left to right inside the right-to-left
// text); then the platform's own text of the failure, when there is one.
std::string browser_failure_text(Language lang, const std::string& url, const std::string& detail);

// The control window's browser profile: ui-profile in the per-machine folder
// (local_app_data_dir), created when missing. A profile that 1.1.0 left in the roaming data
// folder is moved here when there is none here yet, and removed otherwise, so it stops travelling
// with the user; when both folders are one, nothing moves.
std::filesystem::path control_window_profile();

// A screen's work area (the screen less the taskbar) in pixels, and its dots per inch.
struct WorkArea {
  int width = 0;
  int height = 0;
  int dpi = 96;
};
// The control window's outer size in the browser's units, pixels at 96 dpi.
struct WindowSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};
inline constexpr WindowSize CONTROL_WINDOW_SIZE{1240, 860};
inline constexpr int WINDOW_MARGIN = 16;                // kept free on each side
inline constexpr WindowSize SMALLEST_WINDOW{640, 480};  // unless the work area is smaller still

// CONTROL_WINDOW_SIZE where it fits; else the work area less WINDOW_MARGIN on each side, but
// not below SMALLEST_WINDOW, and never beyond the work area. A dpi of 0 or less counts as 96.
WindowSize fit_window_size(const WorkArea& area);
// The work area of the screen the control window opens on: the primary screen, where a browser
// without a window of its own yet puts its first one. None where the platform does not tell
// (Linux), and the window then gets CONTROL_WINDOW_SIZE.
std::optional<WorkArea> control_window_work_area();

// Brings a top-level window with exactly this title forward (restored when minimised); false
// when there is none or the platform has no such call (Linux).
bool bring_to_front(const std::string& title);

// The browser to start, the first candidate that is an existing regular file; absent when none
// is. On Windows, in this order (Edge before Chrome within each step):
//   1. Microsoft\Edge\Application\msedge.exe under PROGRAMFILES, PROGRAMFILES(X86), LOCALAPPDATA;
//   2. Google\Chrome\Application\chrome.exe under the same three, in the same order;
//   3. the App Paths registry key (Software\Microsoft\Windows\CurrentVersion\App Paths) of
//      msedge.exe, then of chrome.exe, each under HKCU, then HKLM (its 64-bit view, then its
//      32-bit one); a value counts only when it is an absolute path to a file of that very name.
// A folder variable that is not set stands for C:\Program Files or C:\Program Files (x86);
// an empty one, or LOCALAPPDATA not set, skips its candidates, so nothing is ever looked up
// relative to the working folder. The default browser is the caller's fallback (show).
// On Linux: the first of microsoft-edge, google-chrome, chromium, chromium-browser on PATH.
std::optional<std::filesystem::path> find_browser();

// Opens the address in the system's default browser; false when the system refuses at once.
bool open_in_default_browser(const std::string& url);

// The command line of the control window: the browser, the private profile, the fixed
// switches with the window's size and the app address, then what the platform adds
// (--no-sandbox for root on Linux).
std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           const std::filesystem::path& profile,
                                           const std::string& url,
                                           WindowSize size = CONTROL_WINDOW_SIZE);
std::vector<std::string> platform_browser_arguments();

// One argument quoted for CommandLineToArgvW and the C runtime: as it is when it needs nothing,
// else between quotes with backslashes doubled before a quote and at the end.
std::string quote_windows_argument(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace veltano
