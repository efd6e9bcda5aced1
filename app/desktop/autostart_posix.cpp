// Other systems have no Run key: registering does nothing and nothing counts as registered.
#include "app/desktop/autostart.h"

namespace veltano {

void set_autostart(bool) {}
void set_autostart(bool, const std::filesystem::path&) {}
bool is_autostart() { return false; }

}  // namespace veltano
