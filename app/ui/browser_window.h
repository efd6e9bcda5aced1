// The control window: a Chromium-based browser in app mode on the control page, found again by
// its title, started when missing, ended at quit.
//
// The portable half (browser_window.cpp) holds BrowserWindow's steps and the command-line
// rules; each platform file (browser_window_win.cpp, browser_window_posix.cpp) defines the
// process handle, the window search, the browser search and the default-browser fallback.
// Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The control window this program started, and the rule for showing it. Main thread only.
class BrowserWindow {
 public:
  BrowserWindow() = default;
  ~BrowserWindow() = default;  // leaves a running browser running; stop() ends it
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  // Brings the window forward, or starts the browser in app mode on `url` (the default browser
  // when none is found). Throws with the platform's text when the browser cannot start.
  void show(const std::string& url);
  // Ends the browser this instance started, if it still runs.
  void stop();
  // Whether the browser this instance started last still runs, and that process (for tests).
  bool running() const;
  BrowserProcess* process() const { return process_.get(); }

 private:
  void launch(const std::string& url);
  std::unique_ptr<BrowserProcess> process_;
};

// Brings a top-level window with exactly this title forward (restored when minimised); false
// when there is none or the platform has no such call (Linux).
bool bring_to_front(const std::string& title);

// The browser to start: on Windows Edge, then Chrome, in their usual folders; on Linux the first
// of microsoft-edge, google-chrome, chromium, chromium-browser on PATH. Absent when none is.
std::optional<std::filesystem::path> find_browser();

// Opens the address in the system's default browser; failures are ignored.
void open_in_default_browser(const std::string& url);

// The command line of the control window: the browser, the private profile, the fixed
// switches and the app address, then what the platform adds (--no-sandbox for root on Linux).
std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           const std::filesystem::path& profile,
                                           const std::string& url);
std::vector<std::string> platform_browser_arguments();

// One argument quoted for CommandLineToArgvW and the C runtime: as it is when it needs nothing,
// else between quotes with backslashes doubled before a quote and at the end.
std::string quote_windows_argument(const std::string& arg);
std::string windows_command_line(const std::vector<std::string>& args);

}  // namespace veltano
