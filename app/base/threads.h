// Threads with names visible in debuggers; each platform file sets the name its own way.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace veltano {

// Starts `body` on a new thread that first names itself `name`. The caller joins or detaches it.
std::thread start_named_thread(const std::string& name, std::function<void()> body);

// Names the calling thread (Linux keeps the first 15 bytes). Never fails.
void set_current_thread_name(const std::string& name);

}  // namespace veltano
