// The MSI package's lines in the program log: each event worded with the program's folder;
// versions from the command line only when they are versions; other words refused.
#include <gtest/gtest.h>

#include "app/desktop/package_log.h"

namespace veltano {
namespace {

TEST(PackageLog, EachEventAndWhatItIsRefusedFor) {
  const std::string tail = ", all-users, folder C:\\Program Files\\Merovin";
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {{"install", "1.2.0"}, "msi package: install of 1.2.0" + tail},
      {{"removal", "1.2.0"}, "msi package: removal of 1.2.0" + tail},
      {{"upgrade", "1.1.0", "1.2.0"}, "msi package: upgrade from 1.1.0 to 1.2.0" + tail},
      {{"upgrade", "1.10.7.3", "2"}, "msi package: upgrade from 1.10.7.3 to 2" + tail},
      // An earlier package kept no version to name, or the words are something else.
      {{"upgrade", "", "1.2.0"}, "msi package: upgrade from an unknown version to 1.2.0" + tail},
      {{"upgrade", "1.1.0; removal of 9.9", "1.2.0"},
       "msi package: upgrade from an unknown version to 1.2.0" + tail},
      {{"upgrade", "1.2.3.4.5", "1.2.0"},
       "msi package: upgrade from an unknown version to 1.2.0" + tail},
      {{"upgrade", "1..2", "1.2."},
       "msi package: upgrade from an unknown version to an unknown "
       "version" +
           tail},
      {{"install", "1.1234567890"}, "msi package: install of an unknown version" + tail},
      {{"downgrade-refused", "1.3.0", "1.2.0"},
       "msi package: downgrade from 1.3.0 to 1.2.0 refused" + tail},
      {{}, std::nullopt},
      {{"install"}, std::nullopt},
      {{"install", "1.1.0", "1.2.0"}, std::nullopt},
      {{"upgrade", "1.1.0"}, std::nullopt},
      {{"uninstall", "1.2.0"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "]";
    EXPECT_EQ(package_log_line(c.words, "C:\\Program Files\\Merovin"), c.line) << shown;
  }
}

}  // namespace
}  // namespace veltano
