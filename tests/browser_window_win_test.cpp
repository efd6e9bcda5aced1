// The Windows control window: Edge and Chrome in their folders, a fake Edge (this test binary
// copied to msedge.exe and started again in a child mode) that records its command line, one
// browser per run, the polite end at quit, the kill, and a window found by its title.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/ui/browser_window.h"
#include "app/base/unicode.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

std::filesystem::path record_dir() {
  return utf8_to_path(env_var("VELTANO_FAKE_BROWSER_DIR").value_or("."));
}

void write_record(const std::string& kind, const std::string& text) {
  auto base = record_dir() / (kind + "-" + std::to_string(GetCurrentProcessId()));
  auto tmp = base;
  tmp += ".tmp";
  auto done = base;
  done += ".txt";
  {
    std::ofstream out(tmp, std::ios::binary);
    out << text;
  }
  MoveFileExW(tmp.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK fake_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      if (env_var("VELTANO_FAKE_BROWSER_STUBBORN")) return 0;
      write_record("closed", "");
      DestroyWindow(hwnd);
      return 0;
    case WM_TIMER:  // never outlive a broken test for long
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// Records its own command line as CommandLineToArgvW reads it, then runs a window until that
// window is asked to close.
VELTANO_CHILD_MODE(fake_edge) {
  int n = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  std::string text;
  for (int i = 0; i < n; ++i) text += narrow(wargv[i]) + "\n";
  LocalFree(wargv);
  WNDCLASSW wc{};
  wc.lpfnWndProc = fake_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeltanoFakeBrowser";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"fake browser", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                              100, nullptr, nullptr, wc.hInstance, nullptr);
  SetTimer(hwnd, 1, 30000, nullptr);
  // Recorded once the window exists, so the test's polite close always finds it.
  write_record("start", text);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

std::vector<std::filesystem::path> records(const std::string& kind) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(record_dir(), ec)) {
    auto name = path_to_utf8(e.path().filename());
    if (name.rfind(kind + "-", 0) == 0 && e.path().extension() == ".txt") out.push_back(e.path());
  }
  return out;
}

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits for a child process to leave its record; bounded, since it is another process.
bool wait_for_records(const std::string& kind, size_t n) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (records(kind).size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool process_ended(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

class BrowserWinTest : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    for (const char* v : {"PROGRAMFILES", "PROGRAMFILES(X86)", "LOCALAPPDATA"})
      saved.emplace_back(v, env_var(v));
    programs = root / "Program Files";
    programs86 = root / "Program Files (x86)";
    local = root / "Local AppData";
    for (const auto& d : {programs, programs86, local}) std::filesystem::create_directories(d);
    set_env_var("PROGRAMFILES", path_to_utf8(programs));
    set_env_var("PROGRAMFILES(X86)", path_to_utf8(programs86));
    set_env_var("LOCALAPPDATA", path_to_utf8(local));
    std::filesystem::create_directories(root / "records");
    set_env_var("VELTANO_FAKE_BROWSER_DIR", path_to_utf8(root / "records"));
    set_env_var("VELTANO_CHILD_MODE", "fake_edge");
  }
  void TearDown() override {
    if (window) window->browser().stop();
    for (const auto& [name, value] : saved) set_env_var(name, value);
    for (const char* v :
         {"VELTANO_FAKE_BROWSER_DIR", "VELTANO_CHILD_MODE", "VELTANO_FAKE_BROWSER_STUBBORN"})
      set_env_var(v, std::nullopt);
    ControllerTest::TearDown();
  }
  // This test binary, as a browser at `base`/`relative`.
  std::filesystem::path install(const std::filesystem::path& base, const char* relative) {
    auto target = base / utf8_to_path(relative);
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy_file(executable_path(), target,
                               std::filesystem::copy_options::overwrite_existing);
    return target.make_preferred();
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::filesystem::path programs, programs86, local;
};

const char* const EDGE = "Microsoft/Edge/Application/msedge.exe";
const char* const CHROME = "Google/Chrome/Application/chrome.exe";

TEST_F(BrowserWinTest, EdgeIsPreferredAndChromeIsNotLookedForUnderX86) {
  struct Row {
    std::string what;
    std::vector<std::pair<int, const char*>> installs;  // folder 0, 1, 2 and what goes there
    std::optional<std::string> local_value;             // LOCALAPPDATA; absent: unset
    std::optional<std::pair<int, const char*>> found;
  };
  const std::vector<Row> rows = {
      {"edge and chrome in Program Files", {{0, EDGE}, {0, CHROME}}, "L", std::pair{0, EDGE}},
      {"edge only under x86", {{1, EDGE}}, "L", std::pair{1, EDGE}},
      {"chrome only under x86", {{1, CHROME}}, "L", std::nullopt},
      {"edge per user beats chrome", {{0, CHROME}, {2, EDGE}}, "L", std::pair{2, EDGE}},
      {"chrome per user", {{2, CHROME}}, "L", std::pair{2, CHROME}},
      {"LOCALAPPDATA not set", {{2, EDGE}, {2, CHROME}}, std::nullopt, std::nullopt},
      {"LOCALAPPDATA empty", {{2, EDGE}}, "", std::nullopt},
      {"nothing anywhere", {}, "L", std::nullopt},
  };
  const std::filesystem::path bases[] = {programs, programs86, local};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& b : bases) {
      std::filesystem::remove_all(b);
      std::filesystem::create_directories(b);
    }
    for (const auto& [b, rel] : row.installs)
      testing::write_bytes(bases[b] / utf8_to_path(rel), "MZ");
    if (row.local_value && *row.local_value == "L")
      set_env_var("LOCALAPPDATA", path_to_utf8(local));
    else
      set_env_var("LOCALAPPDATA", row.local_value);
    auto found = find_browser();
    if (row.found) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found,
                (bases[row.found->first] / utf8_to_path(row.found->second)).make_preferred());
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
  // A folder named like the browser is no browser.
  std::filesystem::create_directories(programs / utf8_to_path(EDGE));
  set_env_var("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(find_browser(), std::nullopt);
}

TEST_F(BrowserWinTest, ArgumentsWithSpacesAndHebrewReachTheBrowserIntact) {
  // A data folder whose path has blanks and Hebrew letters.
  appdata = root / utf8_to_path("app data דנה");
  std::filesystem::create_directories(appdata);
  set_env_var("APPDATA", path_to_utf8(appdata));
  auto browser = install(programs, EDGE);
  make();
  window->show_now();
  ASSERT_TRUE(wait_for_records("start", 1));
  auto args = lines_of(records("start")[0]);
  EXPECT_EQ(args, browser_arguments(browser, data_dir() / "ui-profile", window->url()));
  EXPECT_TRUE(std::filesystem::is_directory(data_dir() / "ui-profile"));
}

TEST_F(BrowserWinTest, ASecondShowStartsNoSecondBrowserAndQuitEndsIt) {
  install(programs, EDGE);
  make();
  window->show_now();
  ASSERT_TRUE(wait_for_records("start", 1));
  ASSERT_NE(window->browser().process(), nullptr);
  long pid = window->browser().process()->pid();
  window->show_now();  // no window with the title yet, but the process runs
  EXPECT_EQ(window->browser().process()->pid(), pid);
  EXPECT_EQ(records("start").size(), 1u);

  auto started = std::chrono::steady_clock::now();
  window->quit_app();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(window->browser().process(), nullptr);
  EXPECT_TRUE(process_ended(pid));
  EXPECT_EQ(records("closed").size(), 1u);  // it was asked politely and went
  EXPECT_EQ(records("start").size(), 1u);
}

TEST_F(BrowserWinTest, ABrowserThatIgnoresTheRequestIsKilled) {
  auto browser = install(programs, EDGE);
  set_env_var("VELTANO_FAKE_BROWSER_STUBBORN", "1");
  auto process = BrowserProcess::start({path_to_utf8(browser)});
  ASSERT_TRUE(wait_for_records("start", 1));
  process->stop(std::chrono::milliseconds(0));
  EXPECT_FALSE(process->running());
  EXPECT_TRUE(records("closed").empty());
}

TEST_F(BrowserWinTest, TheControlWindowIsFoundByItsTitleAndRestored) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeltanoTestControlWindow";
  RegisterClassW(&wc);
  std::wstring title = widen(WINDOW_TITLE);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW, 10, 10, 300,
                              200, nullptr, nullptr, wc.hInstance, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ShowWindow(hwnd, SW_SHOWMINIMIZED);
  EXPECT_TRUE(IsIconic(hwnd));
  EXPECT_TRUE(bring_to_front(std::string(WINDOW_TITLE)));
  EXPECT_FALSE(IsIconic(hwnd));
  EXPECT_TRUE(IsWindowVisible(hwnd));

  // With the window open, a show starts nothing even though a browser is installed.
  install(programs, EDGE);
  make();
  window->show_now();
  EXPECT_EQ(window->browser().process(), nullptr);
  DestroyWindow(hwnd);
}

TEST(WindowsQuotingWin, CommandLineToArgvWReadsBackEveryArgument) {
  const std::vector<std::string> args = {R"(C:\Program Files\x\msedge.exe)",
                                         "",
                                         "plain",
                                         "a b",
                                         R"(a"b)",
                                         R"(a\\b c)",
                                         R"(trailing\ )",
                                         R"(end\)",
                                         R"(x y\\)",
                                         R"(q\"r s)",
                                         "--user-data-dir=C:\\Users\\דנה כהן\\ui-profile",
                                         "tab\there"};
  std::wstring line = widen(windows_command_line(args));
  int n = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &n);
  ASSERT_NE(parsed, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < n; ++i) back.push_back(narrow(parsed[i]));
  LocalFree(parsed);
  EXPECT_EQ(back, args);
}

}  // namespace
}  // namespace veltano
