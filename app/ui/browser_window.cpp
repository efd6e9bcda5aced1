// The portable half of the control window: when to bring it forward, when to start the browser,
// how to end it, and the command-line rules.
#include "app/ui/browser_window.h"

#include <filesystem>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds(3);

}  // namespace

void BrowserWindow::show(const std::string& url) {
  const std::string title(WINDOW_TITLE);
  if (bring_to_front(title)) return;
  // A browser started a moment ago may not have its title yet; never start a second one.
  if (process_ && process_->running()) {
    bring_to_front(title);
    return;
  }
  launch(url);
}

void BrowserWindow::launch(const std::string& url) {
  auto browser = find_browser();
  if (!browser) {
    open_in_default_browser(url);
    return;
  }
  std::filesystem::path profile = app_data_dir() / "ui-profile";
  std::filesystem::create_directories(profile);
  // On failure start() throws and process_ keeps its earlier value.
  process_ = BrowserProcess::start(browser_arguments(*browser, profile, url));
}

void BrowserWindow::stop() {
  std::unique_ptr<BrowserProcess> browser = std::move(process_);
  if (!browser || !browser->running()) return;
  browser->stop(STOP_GRACE);
}

bool BrowserWindow::running() const { return process_ && process_->running(); }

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
