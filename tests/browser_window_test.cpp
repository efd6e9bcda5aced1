// The control window's command line: the fixed arguments and the Windows quoting rules.
#include <gtest/gtest.h>

#include "app/ui/browser_window.h"
#include "app/base/unicode.h"

namespace veltano {
namespace {

TEST(BrowserArguments, TheEightArgumentsInOrderThenThePlatformsOwn) {
  std::filesystem::path browser = std::filesystem::path("/opt/x") / "msedge";
  std::filesystem::path profile = std::filesystem::absolute("profile dir");
  auto args = browser_arguments(browser, profile, "http://127.0.0.1:47356/");
  std::vector<std::string> want = {
      path_to_utf8(browser),    "--user-data-dir=" + path_to_utf8(profile),
      "--no-first-run",         "--no-default-browser-check",
      "--disable-extensions",   "--disable-http-cache",
      "--window-size=1240,860", "--app=http://127.0.0.1:47356/"};
  for (const auto& extra : platform_browser_arguments()) want.push_back(extra);
  EXPECT_EQ(args, want);
}

TEST(WindowsQuoting, ArgumentsSurviveTheStandardParsingRules) {
  struct Row {
    const char* in;
    const char* out;
  };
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
      {R"(--user-data-dir=C:\Users\דנה כהן\AppData\Roaming\Veltano\ui-profile)",
       R"("--user-data-dir=C:\Users\דנה כהן\AppData\Roaming\Veltano\ui-profile")"},
      {"--app=http://127.0.0.1:47352/", "--app=http://127.0.0.1:47352/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(quote_windows_argument(row.in), row.out);
  }
  EXPECT_EQ(windows_command_line({R"(C:\P F\e.exe)", "--x=a b", "--y"}),
            R"("C:\P F\e.exe" "--x=a b" --y)");
}

}  // namespace
}  // namespace veltano
