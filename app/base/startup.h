// Pieces of the start-up spine that main.cpp uses: DPI awareness, the crash guard and its log,
// the interrupt hook, and the naming of threads.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace veltano {

// Makes the process system-DPI aware on Windows (shcore, else user32); no-op elsewhere.
// Never fails.
void _enable_windows_dpi();

// Writes `text` to error.log in the data folder (UTF-8, platform line ends), replacing it.
// Never fails.
void _crash_log(const std::string& text);

// Runs `main_fn`; a failure that escapes it is written to error.log and stderr, and the result
// is 1. Otherwise the result is main_fn's.
int run_guarded(const std::function<int()>& main_fn);

// Runs one start-up step; a failure inside is rethrown nested in one that names the step, so the
// crash text tells where start-up stopped.
void startup_step(const std::string& name, const std::function<void()>& fn);

// The crash text of an exception: each level of its nested chain with its kind and message.
std::string describe_failure(std::exception_ptr e);

// Calls `on_interrupt` (from another thread) on SIGINT/SIGTERM on Linux, or on the console's
// break on Windows. Call before any thread starts, so the signals go to the waiting thread.
void install_interrupt_handler(std::function<void()> on_interrupt);

// Starts a thread with a name visible in debuggers; the thread is detached when `detach`.
std::thread start_named_thread(const std::string& name, std::function<void()> body);
void set_current_thread_name(const std::string& name);

}  // namespace veltano
