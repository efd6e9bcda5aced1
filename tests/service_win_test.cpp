// The service's Windows half started by hand, as a test or an administrator trying it out does:
// the control manager did not start this process, so the engine runs in the foreground on the
// calling thread and its result is the run's.
#include <gtest/gtest.h>

#include <thread>

#include "app/base/paths.h"
#include "app/desktop/service.h"

namespace veltano {
namespace {

// Under Wine the dispatcher looks for the control manager's pipe for ten seconds before it gives
// up; Windows answers at once.
TEST(ServiceByHand, TheEngineRunsInTheForegroundAndItsResultIsTheRun) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran_on;
  bool told_running = false;
  const int rc = run_service([&](ServiceControl& control) {
    ran_on = std::this_thread::get_id();
    control.running();  // nobody to tell: must not fail
    told_running = true;
    return control.stop_asked() ? 1 : 7;
  });
  EXPECT_EQ(rc, 7);
  EXPECT_EQ(ran_on, caller);
  EXPECT_TRUE(told_running);
}

// The computer's folder is the one Windows names ProgramData (the variable is set from the same
// known folder), whatever the user's APPDATA says.
TEST(MachineDataFolder, IsProgramDataJoinedWithTheProgramsName) {
  const auto program_data = env_var("ProgramData");
  ASSERT_TRUE(program_data && !program_data->empty());
  const auto dir = machine_data_dir();
  EXPECT_TRUE(dir.is_absolute());
  EXPECT_EQ(dir.filename(), "Veltano");
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(dir.parent_path(), *program_data, ec)) << ec.message();
}

}  // namespace
}  // namespace veltano
