// The portable half of the control window: when to bring it forward, when to start the browser,
// what to say when none starts, how to end it, its profile and size, and the command-line rules.
#include "app/ui/browser_window.h"

#include <algorithm>
#include <filesystem>

#include "app/app.h"
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

constexpr auto STOP_GRACE = std::chrono::seconds(3);

}  // namespace

void BrowserWindow::show(const std::string& url, Language lang) {
  const std::string title(WINDOW_TITLE);
  if (bring_to_front(title)) return;
  // A browser started a moment ago may not have its title yet; never start a second one.
  if (process_ && process_->running()) {
    bring_to_front(title);
    return;
  }
  launch(url, lang);
}

void BrowserWindow::launch(const std::string& url, Language lang) {
  std::string detail;
  if (auto browser = seams_.find ? seams_.find() : find_browser()) {
    try {
      auto area = control_window_work_area();
      auto args = browser_arguments(*browser, control_window_profile(), url,
                                    area ? fit_window_size(*area) : CONTROL_WINDOW_SIZE);
      // On failure process_ keeps its earlier value.
      process_ = seams_.start ? seams_.start(args) : BrowserProcess::start(args);
      log_event("control window opened in " + path_to_utf8(*browser));
      return;
    } catch (const std::exception& e) {
      // A browser that is there but does not start: any browser is better than none.
      detail = e.what();
      log_event("browser " + path_to_utf8(*browser) + " did not start: " + detail);
    }
  }
  bool opened = seams_.open_default ? seams_.open_default(url) : open_in_default_browser(url);
  log_event(opened ? "control page handed to the default browser"
                   : "no browser could open the control page");
  if (opened) return;
  // Otherwise a double click on the tray icon would do nothing and say nothing.
  std::string text = browser_failure_text(lang, url, detail);
  if (seams_.tell_user)
    seams_.tell_user(text);
  else
    dialog_.tell(text, lang);
}

std::string browser_failure_text(Language lang, const std::string& url, const std::string& detail) {
  // The catalogue's marks around the address keep its slashes where they belong in a
  // right-to-left paragraph.
  std::string text = say(lang, "desktop.no_browser", {{"address", url}});
  if (!detail.empty())
    text = say(lang, "desktop.no_browser_detail", {{"text", text}, {"detail", detail}});
  return text;
}

std::filesystem::path control_window_profile() {
  const std::filesystem::path local = local_app_data_dir(), data = app_data_dir();
  const std::filesystem::path profile = local / "ui-profile", roaming = data / "ui-profile";
  std::error_code ec;
  // One folder for both (or one that cannot be compared): nothing to move.
  const bool same = std::filesystem::equivalent(local, data, ec) || ec;
  if (!same && std::filesystem::is_directory(roaming, ec)) {
    if (!std::filesystem::exists(profile, ec)) std::filesystem::rename(roaming, profile, ec);
    // Left over after a rename across drives, or beside a newer profile: only our own browser
    // ever wrote there, and what it kept is nothing the program needs.
    if (std::filesystem::exists(roaming, ec)) std::filesystem::remove_all(roaming, ec);
  }
  std::filesystem::create_directories(profile);
  return profile;
}

WindowSize fit_window_size(const WorkArea& area) {
  const long long dpi = area.dpi > 0 ? area.dpi : 96;
  auto fit = [dpi](int pixels, int wanted, int least) {
    const int units = static_cast<int>(std::max(0LL, pixels * 96LL / dpi));
    const int room = std::min(wanted, units - 2 * WINDOW_MARGIN);
    return std::max(room, std::min(least, units));
  };
  return {fit(area.width, CONTROL_WINDOW_SIZE.width, SMALLEST_WINDOW.width),
          fit(area.height, CONTROL_WINDOW_SIZE.height, SMALLEST_WINDOW.height)};
}

void BrowserWindow::stop() {
  std::unique_ptr<BrowserProcess> browser = std::move(process_);
  if (!browser || !browser->running()) return;
  browser->stop(STOP_GRACE);
}

bool BrowserWindow::running() const { return process_ && process_->running(); }

std::vector<std::string> browser_arguments(const std::filesystem::path& browser,
                                           const std::filesystem::path& profile,
                                           const std::string& url, WindowSize size) {
  std::vector<std::string> args = {
      path_to_utf8(browser),
      "--user-data-dir=" + path_to_utf8(std::filesystem::absolute(profile)),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-http-cache",
      "--window-size=" + std::to_string(size.width) + "," + std::to_string(size.height),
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
