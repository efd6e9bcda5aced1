// Test entry point: runs a registered child mode when asked to, else the tests.
#include <gtest/gtest.h>

#include "app/base/paths.h"
#include "support/sandbox.h"

namespace veltano::testing {
ChildMain find_child_mode(const std::string& name);
}

int main(int argc, char** argv) {
  if (auto mode = veltano::env_var("VELTANO_CHILD_MODE"); mode && !mode->empty()) {
    auto fn = veltano::testing::find_child_mode(*mode);
    if (!fn) return 97;
    return fn(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
