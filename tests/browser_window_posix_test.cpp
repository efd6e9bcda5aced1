// The Linux control window: the browser found on PATH, started once while it runs, started again
// after it ended, ended at quit; xdg-open when there is no browser, and the system's own text
// when a browser cannot start (what the user is then told is the portable half's, tested in
// browser_window_test.cpp). The browsers here are this test binary started again in a child
// mode that records its arguments.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/ui/browser_window.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

// Writes its arguments to a file of its own in VELTANO_FAKE_BROWSER_DIR, then waits to be ended
// (or ends at once when VELTANO_FAKE_BROWSER_EXIT is set).
VELTANO_CHILD_MODE(fake_browser) {
  // Without a folder to write to, the child ends with an error code at once and does not wait.
  auto dir = env_var("VELTANO_FAKE_BROWSER_DIR");
  if (!dir) return 3;
  std::string text;
  // argv[0] is recorded too, so the expected lists begin with the name the program was started
  // under.
  for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
  // The process id keeps the records of several starts apart.
  std::string base = *dir + "/start-" + std::to_string(::getpid());
  {
    // The inner block closes the stream, and so writes everything out, before the file is renamed.
    std::ofstream out(base + ".tmp", std::ios::binary);
    out << text;
  }
  // A rename within one folder happens in a single step, and recorded() reads only .txt files. The
  // test therefore sees a complete record or none, never half of one.
  std::rename((base + ".tmp").c_str(), (base + ".txt").c_str());
  if (env_var("VELTANO_FAKE_BROWSER_EXIT")) return 0;
  ::alarm(30);  // never outlive a broken test for long
  for (;;) ::pause();
}

// One argument list per start, in whatever order the folder yields them. Tests may look at a
// single start, or compare lists that should all be equal, but cannot tell which came first.
std::vector<std::vector<std::string>> recorded(const std::filesystem::path& dir) {
  std::vector<std::vector<std::string>> starts;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".txt") continue;
    std::ifstream in(e.path());
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    starts.push_back(args);
  }
  return starts;
}

// Waits for a child process to record its start; bounded, since it is another process.
bool wait_for_starts(const std::filesystem::path& dir, size_t n) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  // More than n starts also satisfy the wait, so tests that need an exact number count again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorded(dir).size() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Points PATH, the local data folder and the child mode at this test's own folders. Any program
// started from the `bin` folder through install() is this binary, which runs fake_browser because
// of the environment it inherits.
class BrowserPosixTest : public testing::ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // Read before being replaced below. The optional tells a variable that was not set from one
    // that was empty.
    old_path = env_var("PATH");
    old_local = env_var("LOCALAPPDATA");
    local = root / "local";
    set_env_var("LOCALAPPDATA", path_to_utf8(local));
    bin = root / "bin";
    records = root / "records";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(records);
    // Replaced, not extended: a real browser on the machine must be neither found nor started.
    set_env_var("PATH", path_to_utf8(bin));
    set_env_var("VELTANO_CHILD_MODE", "fake_browser");
    set_env_var("VELTANO_FAKE_BROWSER_DIR", path_to_utf8(records));
  }
  void TearDown() override {
    // The fake browser waits up to 30 seconds, so it is ended here, while the window still exists.
    // Tests that never make a window leave the pointer null.
    if (window) window->browser().stop();
    set_env_var("PATH", old_path);
    set_env_var("LOCALAPPDATA", old_local);
    set_env_var("VELTANO_CHILD_MODE", std::nullopt);
    set_env_var("VELTANO_FAKE_BROWSER_DIR", std::nullopt);
    set_env_var("VELTANO_FAKE_BROWSER_EXIT", std::nullopt);
    ControllerTest::TearDown();
  }
  // This test binary, under a browser's name.
  std::filesystem::path install(const std::filesystem::path& dir, const char* name) {
    std::filesystem::create_directories(dir);
    auto p = dir / name;
    // Creating a link that already exists throws, so a name can be installed only once unless the
    // folder is cleared in between.
    std::filesystem::create_symlink(executable_path(), p);
    return p;
  }
  // Uses the program's own browser_arguments, so this checks which browser, profile folder and
  // address are passed on, not the wording of the single switches.
  std::vector<std::string> expected_args(const std::filesystem::path& browser) {
    return browser_arguments(browser, local / "Veltano" / "ui-profile", window->url());
  }
  // Makes the window with the default browser and the message box recorded, not used.
  void make_recording(bool default_opens) {
    make();
    // The first function stands in for opening the default browser, and its result says whether
    // that worked; the second stands in for the message box. Both write into the fixture's lists.
    window->browser().set_seams({[this, default_opens](const std::string& url) {
                                   defaults.push_back(url);
                                   return default_opens;
                                 },
                                 [this](const std::string& text) { told.push_back(text); }});
  }

  std::optional<std::string> old_path, old_local;
  std::filesystem::path bin, records, local;
  std::vector<std::string> defaults, told;
};

TEST_F(BrowserPosixTest, TheBrowserIsTheFirstKnownNameOnPath) {
  auto a = root / "a", b = root / "b";
  struct Row {
    std::string what;
    std::vector<std::pair<std::filesystem::path, const char*>> files;
    std::optional<std::string> path;
    std::optional<std::filesystem::path> found;
  };
  auto plain = [](const std::filesystem::path& p) {
    testing::write_bytes(p, "not a program");
    ::chmod(p.c_str(), 0644);
  };
  // The names have a fixed order of preference that outranks the order of folders: google-chrome
  // in the second folder beats chromium in the first. Empty PATH entries, as in ":a::b", must not
  // end the search, and an unset PATH finds nothing.
  const std::vector<Row> rows = {
      {"name order beats folder order",
       {{a, "chromium"}, {b, "google-chrome"}},
       path_to_utf8(a) + ":" + path_to_utf8(b),
       b / "google-chrome"},
      {"edge first",
       {{a, "chromium-browser"}, {a, "microsoft-edge"}},
       path_to_utf8(a),
       a / "microsoft-edge"},
      {"the last name",
       {{b, "chromium-browser"}},
       ":" + path_to_utf8(a) + "::" + path_to_utf8(b),
       b / "chromium-browser"},
      {"nothing", {}, path_to_utf8(a), std::nullopt},
      {"no PATH", {{a, "chromium"}}, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Both folders are emptied for every row, as a browser left from the row before could win, and
    // install() cannot replace an existing link.
    std::filesystem::remove_all(a);
    std::filesystem::remove_all(b);
    for (const auto& [dir, name] : row.files) install(dir, name);
    set_env_var("PATH", row.path);
    EXPECT_EQ(find_browser(), row.found);
  }
  // Not executable, or a folder: passed over.
  std::filesystem::remove_all(a);
  // The file without execute permission and the folder both bear names that are preferred to
  // chromium, so finding chromium shows that each was examined and skipped.
  plain(a / "microsoft-edge");
  std::filesystem::create_directories(a / "google-chrome");
  install(a, "chromium");
  set_env_var("PATH", path_to_utf8(a));
  EXPECT_EQ(find_browser(), a / "chromium");
}

// Chromium-based browsers refuse to start as root unless the sandbox is switched off. For other
// users it must stay on, so the list is empty.
TEST_F(BrowserPosixTest, RootGetsNoSandboxOthersNothing) {
  auto extra = platform_browser_arguments();
  if (::geteuid() == 0)
    EXPECT_EQ(extra, std::vector<std::string>{"--no-sandbox"});
  else
    EXPECT_TRUE(extra.empty());
}

TEST_F(BrowserPosixTest, ASecondShowStartsNoSecondBrowserAndQuitEndsIt) {
  make();
  auto browser = install(bin, "google-chrome");
  window->show_now();
  ASSERT_TRUE(wait_for_starts(records, 1));
  ASSERT_NE(window->browser().process(), nullptr);
  // Kept as a number because process() is null after quitting, and the check on the ended process
  // needs it.
  long pid = window->browser().process()->pid();
  window->show_now();
  // An unchanged id shows at once that nothing new was started. The count of records alone could
  // miss a second browser that had not written its file yet.
  EXPECT_EQ(window->browser().process()->pid(), pid);
  EXPECT_TRUE(window->browser().running());
  auto starts = recorded(records);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0], expected_args(browser));
  // The browser's profile belongs in the local folder, not in the program's data folder.
  EXPECT_TRUE(std::filesystem::is_directory(local / "Veltano" / "ui-profile"));
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "ui-profile"));

  window->quit_app();
  EXPECT_EQ(window->browser().process(), nullptr);
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), -1);  // ended and reaped
  EXPECT_EQ(recorded(records).size(), 1u);
  window->show_now();  // closing: nothing starts
  EXPECT_EQ(window->browser().process(), nullptr);
}

TEST_F(BrowserPosixTest, ABrowserThatEndedIsStartedAgainWithTheSameProfile) {
  make();
  install(bin, "chromium");
  // The fake browser writes its record and ends by itself, as if the user had closed the window.
  set_env_var("VELTANO_FAKE_BROWSER_EXIT", "1");
  window->show_now();
  ASSERT_TRUE(wait_for_starts(records, 1));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The record appears before the process ends, so having seen it is not enough. A show that came
  // too early would find the browser still running and start nothing.
  while (window->browser().running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(window->browser().running());
  window->show_now();
  ASSERT_TRUE(wait_for_starts(records, 2));
  auto starts = recorded(records);
  // Both starts must have the same arguments, profile folder included, so the order in which they
  // were read does not matter.
  EXPECT_EQ(starts[0], starts[1]);
  window->browser().stop();  // already ended: nothing to do
  EXPECT_EQ(window->browser().process(), nullptr);
}

TEST_F(BrowserPosixTest, WithoutABrowserEachShowOpensTheDefaultBrowserAgain) {
  make();
  install(bin, "xdg-open");
  // The window keeps no hold on xdg-open, as process() stays null, so TearDown could not stop it.
  // It has to end by itself.
  set_env_var("VELTANO_FAKE_BROWSER_EXIT", "1");
  window->show_now();
  window->show_now();
  ASSERT_TRUE(wait_for_starts(records, 2));
  for (const auto& args : recorded(records))
    EXPECT_EQ(args, (std::vector<std::string>{"xdg-open", window->url()}));
  EXPECT_EQ(window->browser().process(), nullptr);
}

// What the portable half puts beside the address when the browser would not start.
TEST_F(BrowserPosixTest, ABrowserThatCannotStartFailsWithTheSystemsTextNamingIt) {
  const auto broken = bin / "chromium";
  testing::write_bytes(broken, "neither a program nor a script");
  ::chmod(broken.c_str(), 0755);
  try {
    BrowserProcess::start({path_to_utf8(broken)});
    ADD_FAILURE() << "a file that is no program started";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(path_to_utf8(broken)), std::string::npos) << e.what();
  }
  EXPECT_TRUE(recorded(records).empty());
  // Linux has no window to bring forward, so every show that finds none starts one.
  EXPECT_FALSE(bring_to_front(std::string(WINDOW_TITLE)));
}

TEST_F(BrowserPosixTest, ABrowserThatIgnoresTheRequestIsKilled) {
  install(bin, "chromium");
  auto process = BrowserProcess::start({path_to_utf8(bin / "chromium"), "--stubborn"});
  ASSERT_TRUE(wait_for_starts(records, 1));
  ::kill(static_cast<pid_t>(process->pid()), SIGSTOP);  // a stopped process cannot obey
  // With no time allowed for a polite end, stop() has to fall back on a kill, which works on a
  // stopped process too. The checks below show that it has also been reaped.
  process->stop(std::chrono::milliseconds(0));
  EXPECT_FALSE(process->running());
  EXPECT_EQ(::kill(static_cast<pid_t>(process->pid()), 0), -1);
}

TEST_F(BrowserPosixTest, TheBrowserDoesNotInheritOurBlockedSignals) {
  install(bin, "chromium");
  // The program blocks SIGTERM in every thread for its signal waiter; the browser must not.
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // A child inherits the signal mask of the thread that starts it, and the mask survives exec. The
  // start must therefore happen between this call and the one that restores the mask.
  pthread_sigmask(SIG_BLOCK, &term, &old);
  auto process = BrowserProcess::start({path_to_utf8(bin / "chromium")});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(wait_for_starts(records, 1));
  auto started = std::chrono::steady_clock::now();
  // With SIGTERM still blocked in the child, stop() would use up its 20 seconds before killing.
  // Ending in under 10 shows that the request itself was obeyed.
  process->stop(std::chrono::seconds(20));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(process->running());
}

}  // namespace
}  // namespace veltano
