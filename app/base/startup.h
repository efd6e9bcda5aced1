// Pieces of the start-up spine that main.cpp uses: DPI awareness, the crash guard and its log,
// the named start-up steps and the interrupt hook.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace veltano {

// Makes the process system-DPI aware on Windows (shcore, else user32); no-op elsewhere.
// Never fails.
void enable_dpi_awareness();

// Runs `main_fn`; a failure that escapes it is written to error.log in the data folder (UTF-8,
// platform line ends, replacing the last one) and to stderr, and the result is 1. Otherwise the
// result is main_fn's.
int run_guarded(const std::function<int()>& main_fn);

// Runs one start-up step; a failure inside is rethrown nested in one that names the step
// ("start-up step failed: settings"), so error.log tells where start-up stopped. `name` is the
// step's short English name, as main.cpp lists the steps in their order.
void startup_step(const std::string& name, const std::function<void()>& fn);

// The program's arguments after its own name, as UTF-8. On Windows they come from the wide
// command line: the narrow one is in the ANSI code page, which has no Hebrew letters on most
// computers, so a path given there would arrive changed.
std::vector<std::string> program_arguments(int argc, char** argv);

// Calls `on_interrupt` (from another thread) on SIGINT/SIGTERM on Linux, or on the console's
// break on Windows, with what it was ("SIGTERM", "Ctrl+C"; for the log). Call before any thread
// starts, so the signals go to the waiting thread.
void install_interrupt_handler(std::function<void(const char* what)> on_interrupt);

}  // namespace veltano
