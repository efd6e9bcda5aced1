// The MSI package's lines in the program log: each event worded with the program's own version
// and folder; versions from the command line only when they are versions; other words refused.
#include <gtest/gtest.h>

#include "app/desktop/package_log.h"

namespace veltano {
namespace {

TEST(PackageLog, EachEventAndWhatItIsRefusedFor) {
  const std::string folder = "C:\\Program Files\\Merovin\\";
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> line;
  };
  const std::string tail = ", all-users, folder " + folder;
  const Case cases[] = {
      {{"install"}, "msi package: install of 1.2.0" + tail},
      {{"removal"}, "msi package: removal of 1.2.0" + tail},
      {{"upgrade", "1.1.0"}, "msi package: upgrade from 1.1.0 to 1.2.0" + tail},
      {{"upgrade", "1.10.7.3"}, "msi package: upgrade from 1.10.7.3 to 1.2.0" + tail},
      // The package had no version to name (one older than this line), or something else.
      {{"upgrade", ""}, "msi package: upgrade from an earlier version to 1.2.0" + tail},
      {{"upgrade", "1.1.0; removal of everything"},
       "msi package: upgrade from an earlier version to 1.2.0" + tail},
      {{"upgrade", "1.2.3.4.5"}, "msi package: upgrade from an earlier version to 1.2.0" + tail},
      {{"upgrade", "1..2"}, "msi package: upgrade from an earlier version to 1.2.0" + tail},
      {{"upgrade", "1.1234567890"}, "msi package: upgrade from an earlier version to 1.2.0" + tail},
      {{"downgrade-refused", "1.1.0"},
       "msi package: downgrade from 1.2.0 to 1.1.0 refused, 1.2.0 stays installed" + tail},
      {{}, std::nullopt},
      {{"install", "1.1.0"}, std::nullopt},
      {{"upgrade"}, std::nullopt},
      {{"uninstall"}, std::nullopt},
      {{"removal", "x", "y"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(package_log_line(c.words, "1.2.0", folder), c.line) << shown;
  }
}

}  // namespace
}  // namespace veltano
