// The control window's command line, its size on a few screens, its profile folder, the text
// shown when it cannot be opened, the fallback when no browser opens, and the Windows quoting
// rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/ui/browser_window.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

// The whole vectors are compared, so an argument that is added, dropped or moved fails here, not
// just one whose text changes.
TEST(BrowserArguments, TheEightArgumentsInOrderThenThePlatformsOwn) {
  std::filesystem::path browser = std::filesystem::path("/opt/x") / "msedge";
  // The blank in the folder name shows that the list carries raw text: the expected value has no
  // quotes, since quoting is the work of windows_command_line.
  std::filesystem::path profile = std::filesystem::absolute("profile dir");
  // The second size is what fit_window_size gives for a 1280x680 work area at 120 dpi, so a size
  // argument fixed to the constant would fail.
  for (auto [size, text] : {std::pair{CONTROL_WINDOW_SIZE, "--window-size=1240,860"},
                            std::pair{WindowSize{992, 512}, "--window-size=992,512"}}) {
    SCOPED_TRACE(text);
    auto args = browser_arguments(browser, profile, "http://127.0.0.1:47356/", size);
    std::vector<std::string> want = {path_to_utf8(browser),
                                     "--user-data-dir=" + path_to_utf8(profile),
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-extensions",
                                     "--disable-http-cache",
                                     text,
                                     "--app=http://127.0.0.1:47356/"};
    // The platform's extras are asked for rather than written out, so the test holds on each
    // platform and still pins their place at the end.
    for (const auto& extra : platform_browser_arguments()) want.push_back(extra);
    EXPECT_EQ(args, want);
  }
}

TEST(WindowSizeFit, TheWindowFitsTheWorkAreaOfCommonSchoolScreens) {
  struct Row {
    const char* screen;
    // Width and height in screen pixels, then the dpi; the size below is in units of 96 to the
    // inch.
    WorkArea area;
    WindowSize size;
  };
  // The area is scaled by 96/dpi, 32 is taken off both sides, and the result is capped at
  // 1240x860. So 1280x680 at 120 dpi becomes 1024x544 and then 992x512. A result under 640x480 is
  // raised to that, as 660x500 gives 628x468 and then 640x480, but it never exceeds the area
  // itself: 640x440 stays 640x440.
  const Row rows[] = {
      {"1920x1080, taskbar 40, 100%", {1920, 1040, 96}, {1240, 860}},
      {"1366x768 laptop, taskbar 40, 100%", {1366, 728, 96}, {1240, 696}},
      {"1366x768 laptop, taskbar 48 (Windows 11)", {1366, 720, 96}, {1240, 688}},
      {"1280x720 at 125%", {1280, 680, 120}, {992, 512}},
      {"1920x1080 at 150%", {1920, 1032, 144}, {1240, 656}},
      {"2560x1440 at 100%", {2560, 1400, 96}, {1240, 860}},
      {"800x600", {800, 560, 96}, {768, 528}},
      {"smaller than the smallest window: the whole work area", {640, 440, 96}, {640, 440}},
      {"just above the smallest window: not below it", {660, 500, 96}, {640, 480}},
      {"a dpi the system did not give counts as 96", {1366, 728, 0}, {1240, 696}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.screen);
    WindowSize got = fit_window_size(row.area);
    EXPECT_EQ(got.width, row.size.width);
    EXPECT_EQ(got.height, row.size.height);
  }
}

TEST(BrowserFailureText, SaysWhatHappenedAndGivesTheAddressLeftToRight) {
  const std::string url = "http://127.0.0.1:47352/";
  // These marks must stand directly around the address. They set it apart as one left-to-right run
  // inside the right-to-left text; without them its punctuation could be displayed on the wrong
  // side.
  const std::string lri = "\xE2\x81\xA6", pdi = "\xE2\x81\xA9";
  std::string plain = browser_failure_text(Language::he, url, "");
  EXPECT_NE(plain.find("לא ניתן לפתוח את לוח הבקרה"), std::string::npos);
  EXPECT_NE(plain.find("הצלצולים ממשיכים לפעול"), std::string::npos);
  EXPECT_NE(plain.find(lri + url + pdi), std::string::npos);
  // The word is the label put before the reason. With an empty reason it must be missing too, or
  // the user would see a label with nothing after it.
  EXPECT_EQ(plain.find("פרטים"), std::string::npos);
  std::string detailed =
      browser_failure_text(Language::he, url, "CreateProcess msedge.exe: Bad EXE format (193)");
  // A search backwards from position 0 can match only at the start, so this means "begins with":
  // the reason is appended and the plain message before it stays as it was.
  EXPECT_EQ(detailed.rfind(plain, 0), 0u);
  EXPECT_NE(detailed.find("פרטים: CreateProcess msedge.exe: Bad EXE format (193)"),
            std::string::npos);
}

// LOCALAPPDATA in the test's own folder, beside the sandbox's APPDATA.
class ProfileFolder : public testing::Sandbox {
 protected:
  // The base goes first because root must be set before a path is built from it, and the old value
  // is read before it is replaced.
  void SetUp() override {
    Sandbox::SetUp();
    saved_ = env_var("LOCALAPPDATA");
    // The blank and the Hebrew letters take the path through the UTF-8 conversions. The folder is
    // not created here, so control_window_profile has to cope with missing parents.
    local = root / utf8_to_path("local דנה");
    set_env_var("LOCALAPPDATA", path_to_utf8(local));
  }
  void TearDown() override {
    set_env_var("LOCALAPPDATA", saved_);
    Sandbox::TearDown();
  }
  // Where the profile would lie inside the data folder; the tests check that it is gone, or put an
  // old one there.
  std::filesystem::path roaming() const { return data_dir() / "ui-profile"; }
  std::filesystem::path local;

 private:
  // Empty when the variable was not set, so that TearDown unsets it again instead of leaving an
  // empty value.
  std::optional<std::string> saved_;
};

TEST_F(ProfileFolder, IsCreatedUnderTheLocalFolderAndNotInTheDataFolder) {
  auto profile = control_window_profile();
  EXPECT_EQ(profile, local / "Veltano" / "ui-profile");
  EXPECT_TRUE(std::filesystem::is_directory(profile));
  EXPECT_FALSE(std::filesystem::exists(roaming()));
  // A file inside the profile stands for what a browser keeps there; the second call must return
  // the same folder without clearing it.
  testing::write_bytes(profile / "Default" / "Preferences", "{}");
  EXPECT_EQ(control_window_profile(), profile);
  EXPECT_EQ(testing::read_bytes(profile / "Default" / "Preferences"), "{}") << "kept between runs";
}

TEST_F(ProfileFolder, AnOldRoamingProfileMovesOnceAndStopsRoaming) {
  testing::write_bytes(roaming() / "Default" / "Preferences", "old");
  testing::write_bytes(data_dir() / "config.json", "{}");
  auto profile = control_window_profile();
  EXPECT_EQ(testing::read_bytes(profile / "Default" / "Preferences"), "old");
  EXPECT_FALSE(std::filesystem::exists(roaming()));
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "config.json")) << "only the profile moves";

  // Both there (an old copy came back, say from a roaming profile): the local one wins.
  testing::write_bytes(roaming() / "Default" / "Preferences", "older");
  // Called for its effect on the folders: the local "old" must survive and the returning "older"
  // copy must be deleted, not merged.
  control_window_profile();
  EXPECT_EQ(testing::read_bytes(profile / "Default" / "Preferences"), "old");
  EXPECT_FALSE(std::filesystem::exists(roaming()));
}

TEST_F(ProfileFolder, OneFolderForBothMovesAndRemovesNothing) {
  // With both variables on one folder the old and the new profile are the same path. Clearing away
  // the "old" one, as in the case of two copies, would delete the profile in use.
  set_env_var("LOCALAPPDATA", path_to_utf8(appdata));
  testing::write_bytes(roaming() / "Default" / "Preferences", "kept");
  EXPECT_EQ(control_window_profile(), roaming());
  EXPECT_EQ(testing::read_bytes(roaming() / "Default" / "Preferences"), "kept");
}

// What the control window falls back to when no browser of its own opens: the default browser,
// and when that fails too, a word to the user with the address and the start's own failure. The
// platform's search and start are stood in for; their own failures are the platform tests'.
// The profile folder of a found browser goes into the sandbox's LOCALAPPDATA.
class BrowserFallback : public ProfileFolder {};

TEST_F(BrowserFallback, WhenNoBrowserOpensTheDefaultBrowserIsAskedThenTheUserIsTold) {
  const std::string url = "http://127.0.0.1:47352/";
  const std::string refusal = "CreateProcess msedge.exe: Bad EXE format (193)";
  struct Row {
    std::string what;
    bool found;  // the search finds a browser
    bool default_opens;
    Language lang;
    // Whether the user gets the message: true just where default_opens is false, whatever the
    // search found.
    bool told;
  };
  const Row rows[] = {
      {"no browser, the default browser opens", false, true, Language::he, false},
      {"no browser and no default browser", false, false, Language::he, true},
      {"a browser that cannot start, the default browser opens", true, true, Language::he, false},
      {"a browser that cannot start and no default browser", true, false, Language::he, true},
      {"the same in Arabic", true, false, Language::ar, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The seams hold references to these, so they are declared before the window and outlive it.
    std::vector<std::string> defaults, told;
    std::vector<std::vector<std::string>> starts;
    const std::filesystem::path browser = root / "msedge";
    // A new window for each row, so no state from an earlier failed start reaches the next.
    BrowserWindow window;
    BrowserSeams seams;
    seams.open_default = [&](const std::string& u) {
      defaults.push_back(u);
      return row.default_opens;
    };
    seams.tell_user = [&](const std::string& text) { told.push_back(text); };
    seams.find = [&]() -> std::optional<std::filesystem::path> {
      if (row.found) return browser;
      return std::nullopt;
    };
    // Records the arguments before it throws, so the attempt can be checked although no process
    // ever comes of it.
    seams.start = [&](const std::vector<std::string>& args) -> std::unique_ptr<BrowserProcess> {
      starts.push_back(args);
      throw std::runtime_error(refusal);
    };
    window.set_seams(std::move(seams));
    EXPECT_NO_THROW(window.show(url, row.lang));
    EXPECT_EQ(window.process(), nullptr);
    EXPECT_FALSE(window.running());
    // Must stop the test on a mismatch, since starts[0] is read next and would not exist.
    ASSERT_EQ(starts.size(), row.found ? 1u : 0u);
    if (row.found) {
      EXPECT_EQ(starts[0].front(), path_to_utf8(browser));
      EXPECT_NE(std::find(starts[0].begin(), starts[0].end(), "--app=" + url), starts[0].end());
    }
    // Asked exactly once in each row, both when no browser was found and when the found one failed
    // to start.
    EXPECT_EQ(defaults, std::vector<std::string>{url});
    // The reason is passed on only if there was a start to fail: a found browser gives the refusal
    // text, while a search without a result gives an empty reason and so the plain message.
    const std::vector<std::string> want_told = row.told
                                                   ? std::vector<std::string>{browser_failure_text(
                                                         row.lang, url, row.found ? refusal : "")}
                                                   : std::vector<std::string>{};
    EXPECT_EQ(told, want_told);
  }
}

TEST(WindowsQuoting, ArgumentsSurviveTheStandardParsingRules) {
  struct Row {
    const char* in;
    const char* out;
  };
  // Blanks, tabs, quotes and emptiness call for quotes; backslashes alone do not. Backslashes are
  // doubled only where a quote follows: a\"b gets two for its one, plus one to escape the quote,
  // making three. The closing quote counts as well, so "a b\" must end in two backslashes or its
  // closing quote would be read as text.
  const Row rows[] = {
      {"abc", "abc"},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"("a\"b")"},
      {R"(a\b)", R"(a\b)"},
      {R"(a\\b c)", R"("a\\b c")"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\Program Files\Microsoft\Edge\Application\msedge.exe)",
       R"("C:\Program Files\Microsoft\Edge\Application\msedge.exe")"},
      {R"(--user-data-dir=C:\Users\דנה כהן\AppData\Local\Veltano\ui-profile)",
       R"("--user-data-dir=C:\Users\דנה כהן\AppData\Local\Veltano\ui-profile")"},
      {"--app=http://127.0.0.1:47352/", "--app=http://127.0.0.1:47352/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(quote_windows_argument(row.in), row.out);
  }
  // The arguments are quoted one by one and joined with single blanks, so --y stays bare beside
  // its quoted neighbours.
  EXPECT_EQ(windows_command_line({R"(C:\P F\e.exe)", "--x=a b", "--y"}),
            R"("C:\P F\e.exe" "--x=a b" --y)");
}

}  // namespace
}  // namespace veltano
