// Entry point: the crash guard, the start-up order and the shutdown order.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/base/paths.h"
#include "app/base/startup.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/bells/scheduler.h"
#include "app/desktop/autostart.h"
#include "app/desktop/dialog.h"
#include "app/desktop/icon.h"
#include "app/desktop/instance.h"
#include "app/desktop/quit_signal.h"
#include "app/desktop/tray.h"
#include "app/holidays/store.h"
#include "app/services/follow.h"
#include "app/services/school_choice.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"
#include "app/ui/main_window.h"

namespace veltano {

namespace {

// Everything start-up creates. It is never destroyed: daemon threads (request threads, a sync
// worker waiting on the network) may still touch it, so the process ends without tearing it
// down once the shutdown sequence has run.
struct Components {
  std::optional<SingleInstance> instance;
  std::optional<SettingsStore> settings;
  std::optional<HolidayStore> holidays;
  std::optional<AudioPlayer> audio;
  std::optional<RingLog> ring_log;
  std::optional<Scheduler> scheduler;
  std::optional<FollowService> follow;
  std::optional<MainWindow> window;
  std::optional<TrayIcon> tray;
  std::optional<Dialog> quit_dialog;
};

std::atomic<MainWindow*> g_running_window{nullptr};

// The language of this user's own settings, read without the settings store (which a start
// that goes no further must not touch); Hebrew when there is none.
Language own_language() {
  try {
    Json j = parse_json(read_file(app_data_dir() / "config.json"));
    if (j.is_object() && j.contains("language") && j["language"].is_string())
      return language_from_code(j["language"].get<std::string>()).value_or(Language::he);
  } catch (const std::exception&) {
  }
  return Language::he;
}

// Exit status of a start that found another user's copy ringing on this computer.
constexpr int ANOTHER_USERS_COPY = 3;

int veltano_main(const std::vector<std::string>& arguments) {
  // Before any thread exists, so the signals reach only the waiting thread.
  install_interrupt_handler([] {
    if (MainWindow* w = g_running_window.load()) {
      w->interrupt();
    } else {
      // Still starting: end at once, without error.log.
      std::_Exit(130);
    }
  });

  auto& c = *new Components;

  startup_step("dpi-awareness", [] { enable_dpi_awareness(); });
  try {
    save_icons();
  } catch (...) {
    // A read-only program folder only means no fresh icon files.
  }

  InstanceOwner owner;
  try {
    owner = this_instance_owner();
  } catch (const std::exception&) {
    // No data folder to name: the guard then takes this start as its own user's.
  }
  startup_step("single-instance",
               [&] { c.instance.emplace(PORT, std::chrono::seconds(2), owner); });
  if (!c.instance->primary) {
    // A start at log-on only asks: the all-users Run value and an older per-user one may both
    // fire, and the second must not open the first one's window.
    const SignalAnswer answer =
        SingleInstance::signal_existing_instance(owner, PORT, !is_background_start(arguments));
    if (!answer.other_user) return 0;
    // Another user's copy rings this computer's bells: a second copy would ring each twice.
    const Language lang = own_language();
    Dialog box{std::string(APP_NAME)};
    box.tell_and_wait(say(lang, "users.another_users_copy",
                          {{"product", std::string(APP_NAME)}, {"user", *answer.other_user}}));
    return ANOTHER_USERS_COPY;
  }

  // Only the one instance that runs writes the log; a folder that cannot be made leaves it
  // unwritten, which stops nothing.
  try {
    install_program_log(new LogFile(app_data_dir() / std::string(LOG_FILE_NAME)));
  } catch (const std::exception&) {
  }
  startup_step("settings", [&] { c.settings.emplace(); });
  startup_step("holidays", [&] {
    // The store asks for the school's calendar at each query, so a change counts at once.
    c.holidays.emplace(std::nullopt, FetchJson{}, Clock{},
                       [&c] { return school_choice(*c.settings->snapshot()); });
  });
  startup_step("audio", [&] { c.audio.emplace(); });
  startup_step("ring-log", [&] { c.ring_log.emplace(ring_log_path(), date_of(local_now())); });
  // Built before the window, whose page reads its status from the first request; its thread
  // starts once the window is up.
  startup_step("follow", [&] {
    c.follow.emplace(*c.settings, app_data_dir() / std::string(FOLLOWED_COPY_NAME), &*c.ring_log);
  });
  startup_step("scheduler", [&] {
    c.scheduler.emplace(*c.settings, *c.holidays, *c.audio, Clock{}, UptimeClock{}, &*c.ring_log);
    c.scheduler->start();
  });
  startup_step("autostart", [&] {
    try {
      set_autostart(c.settings->settings().autostart);
    } catch (const MachineAutostart&) {
      // Switched off before an all-users install: the switch shows what log-on does now.
      c.settings->update([](Settings& s) { s.autostart = true; });
    } catch (const std::runtime_error&) {
      // Registry missing or refused: the next start tries again.
    }
  });
  // A start at log-on (the Run value's argument) rings and sits in the tray; one by hand opens
  // the control window.
  MainWindowSeams window_seams;
  window_seams.show_at_start = !is_background_start(arguments);

  // The callbacks below reach the window through `c`: the tray and the guard call them only
  // once they are started, which is after the window is built.
  auto on_main_thread = [&c](std::function<void()> fn) {
    c.window->post_after(std::chrono::milliseconds(0), std::move(fn));
  };
  auto post_show = [&c] { c.window->show_window(); };
  auto toggle_pause = [&c, on_main_thread] {
    // The menu's view of the pause: one whose day is over counts as over, written or not.
    on_main_thread([&c] {
      const bool paused = paused_on(c.settings->settings(), date_text(date_of(local_now())));
      c.window->controller().set_paused(!paused);
    });
  };
  auto ring = [&c, on_main_thread] {
    on_main_thread([&c] { (void)c.window->controller().ring_now(); });
  };
  auto stop_ring = [&c, on_main_thread] { on_main_thread([&c] { c.audio->stop(); }); };
  auto request_quit = [&c] {
    c.scheduler->stop();
    c.follow->stop();
    if (c.tray) c.tray->stop();
    c.instance->close();
    c.audio->stop();
    c.window->quit_app();
  };
  auto quit_app = [on_main_thread, request_quit] { on_main_thread(request_quit); };
  // The tray's exit silences every bell, so it asks first; the box waits on its own thread.
  c.quit_dialog.emplace(std::string(APP_NAME));
  auto confirm_quit = [&c, quit_app] {
    const Language lang = c.settings->settings().language;
    c.quit_dialog->ask(
        quit_question(lang),
        [quit_app](bool yes) {
          if (yes) quit_app();
        },
        lang);
  };
  // Asked on the "tray" thread: the store, the holiday store and the player's flag are safe
  // from any thread, and the query is one copy of the settings and a short search.
  auto state_for_tray = [&c] {
    return tray_state(c.settings->settings(), *c.holidays, c.audio->is_playing(), local_now());
  };

  // The tray icon is built (not yet shown) before the window, so that the pause hook, which
  // the window's server may call from its first request, finds it whole.
  startup_step("tray", [&] {
    c.tray.emplace(
        TrayCallbacks{post_show, toggle_pause, ring, stop_ring, confirm_quit, state_for_tray});
  });
  MainWindowLinks links;
  links.ring_log = &*c.ring_log;
  links.on_pause_changed = [&c] { c.tray->update_menu(); };
  links.follow = &*c.follow;
  // The menu is built anew each time it opens; the tooltip is brought up to date here.
  links.on_language_changed = [&c] { c.tray->update_menu(); };
  startup_step("window", [&] {
    c.window.emplace(*c.settings, *c.holidays, *c.audio, window_seams, std::move(links));
  });
  MainWindow& window = *c.window;
  startup_step("follow-start", [&] { c.follow->start(); });
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " started" +
            (window_seams.show_at_start ? "" : " in the background") + ", control page on port " +
            std::to_string(window.port()));

  startup_step("show-callback", [&] { c.instance->set_show_callback(post_show); });
  // Once ever: a new tray icon may hide in the overflow area, so say where the program is.
  if (!c.settings->settings().tray_hint_shown) {
    const Language lang = c.settings->settings().language;
    c.tray->notify(first_run_hint_title(lang), first_run_hint_text(lang),
                   [&c] { c.settings->update([](Settings& s) { s.tray_hint_shown = true; }); });
  }
  startup_step("tray-start", [&] { c.tray->start(); });
  // The uninstaller's way to end a running instance through this same sequence, unasked.
  install_quit_signal(quit_app);

  g_running_window = &window;
  if (window.run()) request_quit();
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " stopped");
  return 0;
}

}  // namespace

}  // namespace veltano

int main(int argc, char** argv) {
  // Only ASCII arguments are looked for, so the narrow form is enough on Windows too.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int rc = veltano::run_guarded([&] { return veltano::veltano_main(arguments); });
  std::fflush(nullptr);
  // Daemon threads may still run; end the process without destroying what they use.
  std::_Exit(rc);
}
