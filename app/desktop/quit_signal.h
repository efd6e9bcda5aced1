// A way for the installer and the uninstaller to ask a running instance to quit through its own
// shutdown sequence, since the tray's exit item is otherwise the only way out.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

namespace veltano {

// The per-session named event that asks the program to quit. The uninstaller opens it, sets
// it, and then waits until the name can no longer be opened: the program keeps its handle open
// until the process ends, so the event vanishes exactly when the process is gone.
inline constexpr std::wstring_view QUIT_EVENT_NAME = L"Local\\Veltano-quit";

// Windows: creates the event `name` and starts the daemon thread "quit-signal", which waits for
// it and then calls `post_request_quit` once (and only once, however often the event is set).
// `post_request_quit` runs on that thread, so it must only post to the main thread.
// Call on the main thread of the primary instance, once, after the event loop exists. A failure
// to create the event is swallowed: the program then runs without it, and the uninstaller asks
// the user to quit from the tray instead.
// Linux: does nothing; SIGTERM already reaches the interrupt path.
// `name` is a test seam; the program uses the default.
void install_quit_signal(std::function<void()> post_request_quit,
                         std::wstring_view name = QUIT_EVENT_NAME);

// The signaller's side, for a package that must stop a running copy and has no way of its own
// to set an event (`Veltano.exe --quit-running`, run as that copy's user): sets the event of this
// session and waits, at most `limit`, for its name to vanish with the process.
enum class QuitOutcome { none_running, ended, still_running };
QuitOutcome ask_running_instance_to_quit(std::chrono::milliseconds limit,
                                         std::wstring_view name = QUIT_EVENT_NAME);

}  // namespace veltano
