// The Run value's text and the argument that marks a start at log-on.
#include <gtest/gtest.h>

#include "app/base/unicode.h"
#include "app/desktop/autostart.h"

namespace veltano {
namespace {

// Both paths hold a space, so without the quotes the command would split in the middle of the
// path. The second also checks that forward slashes and Hebrew letters come through unchanged.
TEST(AutostartCommand, QuotedPathThenTheBackgroundArgument) {
  EXPECT_EQ(autostart_command(utf8_to_path("C:\\Program Files\\Merovin\\Veltano.exe")),
            "\"C:\\Program Files\\Merovin\\Veltano.exe\" --background");
  EXPECT_EQ(autostart_command(utf8_to_path("/home/דנה כהן/Veltano")),
            "\"/home/דנה כהן/Veltano\" --background");
}

// One whole argument must match, case included, at whatever position: `--other --background`
// counts, while `--background=1` and an argument still wearing its quotes do not.
TEST(BackgroundStart, OnlyTheExactArgumentCounts) {
  struct Row {
    std::vector<std::string> args;
    bool background;
  };
  const Row rows[] = {
      {{}, false},
      {{"--background"}, true},
      {{"--other", "--background"}, true},
      {{"--Background"}, false},
      {{"background"}, false},
      {{"--background=1"}, false},
      {{"\"--background\""}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    EXPECT_EQ(is_background_start(row.args), row.background);
  }
}

}  // namespace
}  // namespace veltano
