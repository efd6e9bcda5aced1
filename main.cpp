// Entry point: the crash guard, the start-up order and the shutdown order.
#include <filesystem>
#include <memory>

#include "app/app.h"
#include "app/paths.h"
#include "app/shell.h"
#include "app/ui/event_loop.h"

namespace veltano {

namespace {

int veltano_main() {
  std::unique_ptr<EventLoop> loop;
  install_interrupt_handler([&loop] {
    if (loop) loop->interrupt();
  });

  startup_step("1 DPI awareness", [] { _enable_windows_dpi(); });
  startup_step("4 data folder", [] { app_data_dir(); });
  startup_step("9 main window", [&] {
    loop =
        std::make_unique<EventLoop>(std::string(APP_NAME), resource_path({"assets", "icon.ico"}));
  });

  auto request_quit = [&] { loop->destroy(); };
  if (loop->run()) request_quit();
  return 0;
}

}  // namespace

}  // namespace veltano

int main() { return veltano::run_guarded(veltano::veltano_main); }
