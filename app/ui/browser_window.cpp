// The portable half of the control window: when to bring it forward, when to start the browser,
// how to end it, and the command-line rules.
#include "app/ui/browser_window.h"

#include <filesystem>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/ui/main_window.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds(3);

}  // namespace

void MainWindow::show_window() {
  after(0, [this] { _show_now(); });
}

void MainWindow::_show_now() {
  if (_closing) return;
  const std::string title(WINDOW_TITLE);
  if (_bring_to_front(title)) return;
  // A browser started a moment ago may not have its title yet; never start a second one.
  if (_browser && _browser->running()) {
    _bring_to_front(title);
    return;
  }
  _launch_browser();
}

void MainWindow::_launch_browser() {
  auto browser = _find_browser();
  std::string address = url();
  if (!browser) {
    open_in_default_browser(address);
    return;
  }
  std::filesystem::path profile = app_data_dir() / "ui-profile";
  std::filesystem::create_directories(profile);
  // On failure start() throws and _browser keeps its earlier value.
  _browser = BrowserProcess::start(browser_arguments(*browser, profile, address));
}

void MainWindow::_stop_browser() {
  std::unique_ptr<BrowserProcess> browser = std::move(_browser);
  if (!browser || !browser->running()) return;
  browser->stop(STOP_GRACE);
}

bool MainWindow::browser_running() const { return _browser && _browser->running(); }

std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           const std::filesystem::path& profile,
                                           const std::string& url) {
  std::vector<std::string> args = {
      path_to_utf8(browser),
      "--user-data-dir=" + path_to_utf8(std::filesystem::absolute(profile)),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-http-cache",
      "--window-size=1240,860",
      "--app=" + url,
  };
  for (auto& extra : platform_browser_arguments()) args.push_back(std::move(extra));
  return args;
}

std::string quote_windows_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    while (i < arg.size() && arg[i] == '\\') {
      ++backslashes;
      ++i;
    }
    if (i == arg.size()) {
      // Before the closing quote every backslash is doubled, so none escapes it.
      out.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out.push_back(arg[i]);
  }
  out.push_back('"');
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& a : args) {
    if (!line.empty()) line.push_back(' ');
    line += quote_windows_argument(a);
  }
  return line;
}

}  // namespace veltano
