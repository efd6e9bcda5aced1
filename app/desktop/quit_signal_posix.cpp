// Linux half of the quit signal: nothing to do, SIGTERM reaches the interrupt path already.
#include "app/desktop/quit_signal.h"

namespace veltano {

void install_quit_signal(std::function<void()>, std::wstring_view) {}

}  // namespace veltano
