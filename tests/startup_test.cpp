// The crash guard: error.log, the standard error stream and exit status 1, naming the step.
#include <gtest/gtest.h>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/startup.h"
#include "app/base/unicode.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

class CrashGuard : public testing::Sandbox {};

TEST_F(CrashGuard, FailingStepWritesErrorLogAndGivesOne) {
  ::testing::internal::CaptureStderr();
  // run_guarded() hands back the callable's own result, or 1 when an exception escapes it, so the
  // 0 returned below must not be what arrives in rc.
  int rc = run_guarded([] {
    startup_step("settings", [] { throw std::runtime_error("disk is read-only"); });
    return 0;
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  std::string log = testing::read_bytes(data_dir() / "error.log");
  for (const char* part : {"std::runtime_error", "disk is read-only"}) {
    EXPECT_NE(log.find(part), std::string::npos) << part;
    EXPECT_NE(err.find(part), std::string::npos) << part;
  }
  // The step by its name, a line of its own.
  EXPECT_NE(log.find("start-up step failed: settings" + std::string(NEWLINE)), std::string::npos)
      << log;
  // The error stream ends the line with a plain \n while the file uses NEWLINE, so the same
  // sentence is looked for with two different endings.
  EXPECT_NE(err.find("start-up step failed: settings\n"), std::string::npos) << err;
  // Platform line ends in the file.
  if (NEWLINE == "\r\n") {
    EXPECT_NE(log.find("\r\n"), std::string::npos);
  } else {
    EXPECT_EQ(log.find('\r'), std::string::npos);
  }
}

TEST_F(CrashGuard, ErrorLogHoldsOnlyTheLatestFailureAndSuccessLeavesIt) {
  ::testing::internal::CaptureStderr();
  // The return type is spelled out because a body that only throws would be deduced as void
  // instead of an int exit status.
  run_guarded([]() -> int { throw std::runtime_error("first failure"); });
  run_guarded([]() -> int { throw std::logic_error("second failure"); });
  ::testing::internal::GetCapturedStderr();
  std::string log = testing::read_bytes(data_dir() / "error.log");
  EXPECT_EQ(log.find("first failure"), std::string::npos);
  EXPECT_NE(log.find("second failure"), std::string::npos);
  // A run that ends well must leave the file alone, so its bytes are compared with those read
  // before it.
  EXPECT_EQ(run_guarded([] { return 0; }), 0);
  EXPECT_EQ(testing::read_bytes(data_dir() / "error.log"), log);
}

TEST_F(CrashGuard, AnUnwritableDataFolderStillGivesOne) {
  // A plain file stands where APPDATA should name a folder, so error.log has nowhere to go; the
  // exit status and the error stream must not depend on writing it.
  testing::write_bytes(root / "not-a-folder", "x");
  set_env_var("APPDATA", path_to_utf8(root / "not-a-folder"));
  ::testing::internal::CaptureStderr();
  int rc = run_guarded([]() -> int { throw std::runtime_error("no data folder"); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find("no data folder"), std::string::npos);
}

}  // namespace
}  // namespace veltano
