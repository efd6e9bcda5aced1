// The Windows control window: Edge and Chrome in their folders and through the App Paths keys, a
// fake Edge (this test binary copied to msedge.exe and started again in a child mode) that
// records its command line, the profile under LOCALAPPDATA, one browser per run, the polite end
// at quit, the kill, a window found by its title, the system's text when a browser cannot start,
// and the message box when nothing opens (what it says is the portable half's).
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/ui/browser_window.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

// Runs in the test and in the fake browser alike: the child inherits the variable, and so both
// sides agree on the folder.
std::filesystem::path record_dir() {
  return utf8_to_path(env_var("VELTANO_FAKE_BROWSER_DIR").value_or("."));
}

// The text is written under a .tmp name and then renamed, so a test that polls the folder never
// reads a half-written record. The process id in the name keeps the records of several browsers
// apart.
void write_record(const std::string& kind, const std::string& text) {
  auto base = record_dir() / (kind + "-" + std::to_string(GetCurrentProcessId()));
  auto tmp = base;
  tmp += ".tmp";
  auto done = base;
  done += ".txt";
  {
    // The inner block closes the stream before the move; Windows would refuse to rename a file
    // that is still open this way.
    std::ofstream out(tmp, std::ios::binary);
    out << text;
  }
  MoveFileExW(tmp.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK fake_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CLOSE:
      // Returning 0 without DefWindowProcW swallows the request: the default handling would
      // destroy the window.
      if (env_var("VELTANO_FAKE_BROWSER_STUBBORN")) return 0;
      // Written before the window goes, so the record is there by the time the process has ended
      // and a test may look for it without waiting.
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
  // One argument to a line, the program's own path first, which is the shape lines_of reads back
  // and browser_arguments returns. An argument with a line break in it would come back as two.
  for (int i = 0; i < n; ++i) text += narrow(wargv[i]) + "\n";
  // CommandLineToArgvW returns a single block, so one LocalFree releases the array and its
  // strings.
  LocalFree(wargv);
  WNDCLASSW wc{};
  wc.lpfnWndProc = fake_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeltanoFakeBrowser";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"fake browser", WS_OVERLAPPEDWINDOW, 0, 0, 100,
                              100, nullptr, nullptr, wc.hInstance, nullptr);
  // After 30 seconds the timer ends the message loop, so even a fake that ignores WM_CLOSE goes
  // away if its test dies.
  SetTimer(hwnd, 1, 30000, nullptr);
  // Recorded once the window exists, so the test's polite close always finds it.
  write_record("start", text);
  MSG msg;
  // The comparison with 0 ends the loop on WM_QUIT and also on -1, which GetMessageW returns for
  // an error.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

// Lists finished records only, since .tmp files are passed over. The order is the file system's,
// so taking the first is sound just where a single record is expected.
std::vector<std::filesystem::path> records(const std::string& kind) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // With the error code a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(record_dir(), ec)) {
    auto name = path_to_utf8(e.path().filename());
    if (name.rfind(kind + "-", 0) == 0 && e.path().extension() == ".txt") out.push_back(e.path());
  }
  return out;
}

// Each line loses its line feed, and the one that ends the file adds no empty line, so the result
// can be compared directly with a list of arguments.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Waits for a child process to leave its record; bounded, since it is another process.
bool wait_for_records(const std::string& kind, size_t n) {
  // A time-out returns false rather than failing here; callers assert on the result so that they
  // do not go on to read a missing record.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (records(kind).size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits up to five seconds, since a process may take a moment to finish after its window has
// closed.
bool process_ended(long pid) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // The id of a process that is gone can no longer be opened, so a failure counts as ended.
  if (!h) return true;
  bool ended = WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
}

// Points the search for browsers and the profile into the sandbox, and makes any copy of this
// binary that a test starts act as the fake browser. Tests install such a copy, call make() where
// they need the window, and then read the records the copy leaves.
class BrowserWinTest : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // Saved before the lines below replace them; a variable that was not set is kept as an empty
    // optional.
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
    // Set in the test's own environment, which a started browser inherits. The running test has
    // already passed the point where the mode matters, so it goes on as a test.
    set_env_var("VELTANO_CHILD_MODE", "fake_edge");
  }
  void TearDown() override {
    // The browser is stopped first, because Windows does not delete the file of a running program
    // and the sandbox holds its copy. Tests that never call make() have no window.
    if (window) window->browser().stop();
    for (const auto& [name, value] : saved) set_env_var(name, value);
    // These belong to the fixture alone, so they are cleared rather than restored; a leftover
    // stubborn flag would spoil the polite quit in a later test.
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
    // Turns the forward slashes of EDGE and CHROME into backslashes, so the path matches the text
    // in the recorded command line.
    return target.make_preferred();
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  std::filesystem::path programs, programs86, local;
};

const char* const EDGE = "Microsoft/Edge/Application/msedge.exe";
const char* const CHROME = "Google/Chrome/Application/chrome.exe";

bool under_wine() {
  // Wine's ntdll exports this function and the one in Windows does not.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The App Paths keys of the two browsers in the three places the search reads.
struct Hive {
  HKEY root;
  REGSAM view;
};
// The hive numbers in the rows below are indexes into this array, so its order must not change
// without them. The two HKLM entries name the same path in the 64-bit and the 32-bit view of the
// registry.
const Hive HIVES[] = {{HKEY_CURRENT_USER, 0},
                      {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY},
                      {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY}};
std::wstring app_paths_key(const wchar_t* exe) {
  return std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe;
}
bool app_paths_key_exists(const Hive& h, const wchar_t* exe) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(h.root, app_paths_key(exe).c_str(), 0, KEY_READ | h.view, &k) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}
// The assertion leaves only this helper when the key cannot be created; the calling test goes on
// with a recorded failure.
void set_app_path(const Hive& h, const wchar_t* exe, DWORD type, const std::wstring& value) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(h.root, app_paths_key(exe).c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | h.view, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  // The null name writes the key's default value, where App Paths keeps the program's path. The
  // length is in bytes and includes the closing zero: 10 characters take 22 bytes.
  EXPECT_EQ(RegSetValueExW(k, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}
// Deletes the keys whoever made them, so it may run only after a check that none existed. Results
// are ignored, since most of the keys are usually absent.
void remove_app_paths() {
  for (const auto& h : HIVES)
    for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"})
      RegDeleteKeyExW(h.root, app_paths_key(exe).c_str(), h.view, 0);
}

TEST_F(BrowserWinTest, EdgeThenChromeInTheirFoldersThenTheAppPathsKeys) {
  // Must come before the first write: remove_app_paths below would otherwise delete the
  // registration of a browser that is really installed.
  for (const auto& h : HIVES)
    for (const wchar_t* exe : {L"msedge.exe", L"chrome.exe"})
      if (app_paths_key_exists(h, exe))
        GTEST_SKIP() << "this system registers its own browser; its keys are left alone";
  // Lies outside the three folders that the search knows, so a browser here can be found through
  // App Paths alone.
  const auto elsewhere = root / utf8_to_path("בית ספר") / "Browsers";
  set_env_var("VELTANO_TEST_ELSEWHERE", path_to_utf8(elsewhere));

  // Where a stand-in goes: 0 Program Files, 1 Program Files (x86), 2 LOCALAPPDATA, 3 elsewhere.
  struct Install {
    int base;
    const char* relative;
  };
  // A value under App Paths: hive 0 HKCU, 1 HKLM 64-bit, 2 HKLM 32-bit; %E% is `elsewhere`.
  struct AppPath {
    int hive;
    const wchar_t* exe;
    std::string value;
    DWORD type = REG_SZ;
  };
  struct Row {
    std::string what;
    std::vector<Install> installs;
    std::vector<AppPath> app_paths;
    std::optional<Install> found;
    std::optional<std::string> local_value = "L";  // LOCALAPPDATA; absent: unset
  };
  // Together the rows fix the search order: Edge in its folders, Chrome in its folders, Edge
  // through App Paths, then Chrome. The program ranks above the hive: Edge under HKLM wins over
  // Chrome under HKCU, and only for the same program does HKCU go before HKLM. A value counts if
  // it is a full path to an existing file with the expected name, with or without quotes.
  const std::vector<Row> rows = {
      {"edge and chrome in Program Files", {{0, EDGE}, {0, CHROME}}, {}, Install{0, EDGE}},
      {"edge only under x86", {{1, EDGE}}, {}, Install{1, EDGE}},
      {"chrome only under x86", {{1, CHROME}}, {}, Install{1, CHROME}},
      {"chrome under x86 before chrome per user",
       {{2, CHROME}, {1, CHROME}},
       {},
       Install{1, CHROME}},
      {"edge per user beats chrome", {{0, CHROME}, {2, EDGE}}, {}, Install{2, EDGE}},
      {"chrome per user", {{2, CHROME}}, {}, Install{2, CHROME}},
      {"LOCALAPPDATA not set", {{2, EDGE}, {2, CHROME}}, {}, std::nullopt, std::nullopt},
      {"LOCALAPPDATA empty", {{2, EDGE}}, {}, std::nullopt, ""},
      {"chrome only through HKCU App Paths",
       {{3, "Chrome/chrome.exe"}},
       {{0, L"chrome.exe", "%E%\\Chrome\\chrome.exe"}},
       Install{3, "Chrome/chrome.exe"}},
      {"a browser in its folder before one through App Paths",
       {{0, CHROME}, {3, "Edge/msedge.exe"}},
       {{0, L"msedge.exe", "%E%\\Edge\\msedge.exe"}},
       Install{0, CHROME}},
      {"edge through App Paths before chrome through App Paths",
       {{3, "Chrome/chrome.exe"}, {3, "Edge/msedge.exe"}},
       {{0, L"chrome.exe", "%E%\\Chrome\\chrome.exe"}, {1, L"msedge.exe", "%E%\\Edge\\msedge.exe"}},
       Install{3, "Edge/msedge.exe"}},
      {"HKCU before HKLM",
       {{3, "A/msedge.exe"}, {3, "B/msedge.exe"}},
       {{1, L"msedge.exe", "%E%\\B\\msedge.exe"}, {0, L"msedge.exe", "%E%\\A\\msedge.exe"}},
       Install{3, "A/msedge.exe"}},
      {"written through HKLM's 32-bit view (Wine shares the key between views), quoted",
       {{3, "Chrome/chrome.exe"}},
       {{2, L"chrome.exe", "\"%E%\\Chrome\\chrome.exe\""}},
       Install{3, "Chrome/chrome.exe"}},
      {"an expandable value",
       {{3, "Chrome/chrome.exe"}},
       {{0, L"chrome.exe", "\"%VELTANO_TEST_ELSEWHERE%\\Chrome\\chrome.exe\"", REG_EXPAND_SZ}},
       Install{3, "Chrome/chrome.exe"}},
      {"a value naming another program",
       {{3, "Other/notepad.exe"}},
       {{0, L"msedge.exe", "%E%\\Other\\notepad.exe"}},
       std::nullopt},
      {"a relative value", {}, {{0, L"chrome.exe", "chrome.exe"}}, std::nullopt},
      {"a value naming no file", {}, {{0, L"msedge.exe", "%E%\\Gone\\msedge.exe"}}, std::nullopt},
      {"nothing anywhere", {}, {}, std::nullopt},
  };
  // In the order of the numbers in Install::base.
  const std::filesystem::path bases[] = {programs, programs86, local, elsewhere};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    bool needs_hklm = false;
    for (const auto& a : row.app_paths) needs_hklm = needs_hklm || a.hive != 0;
    if (needs_hklm && !under_wine()) continue;  // HKLM is the machine's, written only in Wine
    for (const auto& b : bases) {
      std::filesystem::remove_all(b);
      std::filesystem::create_directories(b);
    }
    remove_app_paths();
    // The search does not start what it finds, so two bytes are enough for a browser here.
    for (const auto& i : row.installs)
      testing::write_bytes(bases[i.base] / utf8_to_path(i.relative), "MZ");
    for (const auto& a : row.app_paths) {
      // %E% is filled in before the value is written, so the registry holds a plain path.
      // %VELTANO_TEST_ELSEWHERE% is written as it stands, and the search itself has to expand it.
      std::string value = a.value;
      if (auto at = value.find("%E%"); at != std::string::npos)
        value.replace(at, 3, path_to_utf8(elsewhere));
      set_app_path(HIVES[a.hive], a.exe, a.type, widen(value));
    }
    // "L" is a marker for the sandbox's folder, whose path is not known when the rows are written.
    // Other values go in as they are: an empty text sets the variable to nothing, an absent one
    // removes it.
    if (row.local_value && *row.local_value == "L")
      set_env_var("LOCALAPPDATA", path_to_utf8(local));
    else
      set_env_var("LOCALAPPDATA", row.local_value);
    auto found = find_browser();
    if (row.found) {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found,
                (bases[row.found->base] / utf8_to_path(row.found->relative)).make_preferred());
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
  remove_app_paths();
  set_env_var("VELTANO_TEST_ELSEWHERE", std::nullopt);
  // A folder named like the browser is no browser.
  std::filesystem::create_directories(programs / utf8_to_path(EDGE));
  // With the per-user folder out and the App Paths keys removed above, the folder named msedge.exe
  // is the one thing left that could match.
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
  // What the child got after Windows had split the command line, so this covers the quoting from
  // end to end.
  auto args = lines_of(records("start")[0]);
  auto area = control_window_work_area();
  ASSERT_TRUE(area.has_value());
  EXPECT_EQ(args, browser_arguments(browser, local / "Veltano" / "ui-profile", window->url(),
                                    fit_window_size(*area)));
  // The profile is the machine's, not the roaming data folder's.
  ASSERT_GE(args.size(), 2u);
  // Spelled out by hand, because the list above is built with the same function that the window
  // uses and would share its mistakes.
  EXPECT_EQ(args[1], "--user-data-dir=" + path_to_utf8(local / "Veltano" / "ui-profile"));
  EXPECT_TRUE(std::filesystem::is_directory(local / "Veltano" / "ui-profile"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "ui-profile"));
}

TEST_F(BrowserWinTest, TheWorkAreaIsThePrimaryScreensLessTheTaskbar) {
  auto area = control_window_work_area();
  ASSERT_TRUE(area.has_value());
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(area->width, work.right - work.left);
  EXPECT_EQ(area->height, work.bottom - work.top);
  // fit_window_size takes a dpi of 0 as 96, so a failed reading would pass unnoticed if it were
  // not caught here.
  EXPECT_GT(area->dpi, 0);
}

// What the portable half puts beside the address when the browser would not start.
TEST_F(BrowserWinTest, ABrowserThatCannotStartFailsWithCreateProcesssOwnText) {
  const auto broken = programs / utf8_to_path(EDGE);
  // The file exists under the right name, so the failure comes from starting it and not from
  // finding it.
  testing::write_bytes(broken, "MZ but no program");
  try {
    BrowserProcess::start({path_to_utf8(broken)});
    ADD_FAILURE() << "a file that is no program started";
  } catch (const std::exception& e) {
    // Only the name of the call is looked for, since the system's own words depend on its
    // language.
    EXPECT_NE(std::string(e.what()).find("CreateProcess"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(records("start").empty());
}

// The message itself, as the user sees it: a box of the program's own, closed here as a user would.
TEST_F(BrowserWinTest, TheMessageIsAWindowsMessageBoxThatDoesNotHoldUpTheMainThread) {
  make();
  // The function given here answers that nothing opened, which leads to the message. The message
  // itself is not replaced, so a real box appears.
  window->browser().set_seams({[](const std::string&) { return false; }, nullptr});
  window->show_now();  // returns at once: the box waits on its own thread
  const std::wstring title = widen(APP_NAME);
  HWND box = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polled, because the box is opened by another thread and may not exist yet when show_now
  // returns.
  while (!box && std::chrono::steady_clock::now() < deadline) {
    // The callback must be a plain function pointer, so the lambda captures nothing and hands its
    // result back through the LPARAM. Returning FALSE ends the search at the first match.
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
          DWORD pid = 0;
          GetWindowThreadProcessId(h, &pid);
          wchar_t cls[16] = {}, text[64] = {};
          GetClassNameW(h, cls, 16);
          GetWindowTextW(h, text, 64);
          // #32770 is the window class of Windows dialogs, message boxes included. The process id
          // keeps out boxes of other programs, and the title other dialogs of this one.
          if (pid == GetCurrentProcessId() && lstrcmpW(cls, L"#32770") == 0 &&
              widen(APP_NAME) == text && IsWindowVisible(h)) {
            *reinterpret_cast<HWND*>(lp) = h;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    if (!box) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(box, nullptr) << "no message box";
  wchar_t text[1024] = {};
  // A message box keeps its text in a child control with this id.
  GetDlgItemTextW(box, 0xFFFF, text, 1024);
  EXPECT_EQ(narrow(text).rfind(browser_failure_text(Language::he, window->url(), ""), 0), 0u)
      << narrow(text);
  window->show_now();  // a second failure while the box is open shows no second box
  int boxes = 0;
  EnumThreadWindows(
      GetWindowThreadProcessId(box, nullptr),
      [](HWND h, LPARAM lp) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(h, cls, 16);
        if (lstrcmpW(cls, L"#32770") == 0 && IsWindowVisible(h)) ++*reinterpret_cast<int*>(lp);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&boxes));
  EXPECT_EQ(boxes, 1);
  // The same message as a click on OK. It is posted, not sent, so the test does not wait for the
  // box's thread to handle it.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

TEST_F(BrowserWinTest, ASecondShowStartsNoSecondBrowserAndQuitEndsIt) {
  install(programs, EDGE);
  make();
  window->show_now();
  ASSERT_TRUE(wait_for_records("start", 1));
  // Checked first, since the next line reads the process through this pointer.
  ASSERT_NE(window->browser().process(), nullptr);
  long pid = window->browser().process()->pid();
  window->show_now();  // no window with the title yet, but the process runs
  // The same id and a single start record show that the second call kept the running browser
  // instead of replacing it.
  EXPECT_EQ(window->browser().process()->pid(), pid);
  EXPECT_EQ(records("start").size(), 1u);

  auto started = std::chrono::steady_clock::now();
  window->quit_app();
  // The fake closes as soon as it is asked, so quitting has to end with the browser and not after
  // a long fixed wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(window->browser().process(), nullptr);
  EXPECT_TRUE(process_ended(pid));
  EXPECT_EQ(records("closed").size(), 1u);  // it was asked politely and went
  EXPECT_EQ(records("start").size(), 1u);
}

TEST_F(BrowserWinTest, ABrowserThatIgnoresTheRequestIsKilled) {
  auto browser = install(programs, EDGE);
  // Set before the start, because the child gets its copy of the environment at that moment and
  // would not see a later change.
  set_env_var("VELTANO_FAKE_BROWSER_STUBBORN", "1");
  auto process = BrowserProcess::start({path_to_utf8(browser)});
  ASSERT_TRUE(wait_for_records("start", 1));
  // No time is allowed for a polite end, so the stop goes on to the kill without slowing the test.
  process->stop(std::chrono::milliseconds(0));
  EXPECT_FALSE(process->running());
  // The fake writes this record only when it gives in to WM_CLOSE, so its absence shows that the
  // process was ended by force.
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
  // Minimized first, so that the check after bring_to_front proves a restore and not just that the
  // title was found.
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
  // Destroyed by hand: a window left with this title would be found by a later show in the same
  // process, which would then start no browser.
  DestroyWindow(hwnd);
}

TEST(WindowsQuotingWin, CommandLineToArgvWReadsBackEveryArgument) {
  // The first entry is a plain path on purpose: CommandLineToArgvW reads the program name by
  // simpler rules, without backslash escapes. The others cover backslashes in the middle, at the
  // end and before quotes. For example, x y with two backslashes after it is quoted with four,
  // which are read back as two.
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
  // Compared as a whole, so an empty argument that got lost would show up as a shorter list.
  EXPECT_EQ(back, args);
}

}  // namespace
}  // namespace veltano
