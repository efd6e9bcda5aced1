// Entry point: the crash guard, the start-up order and the shutdown order.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/base/paths.h"
#include "app/base/startup.h"
#include "app/base/unicode.h"
#include "app/bells/bell_delegation.h"
#include "app/bells/bell_marker.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/bells/scheduler.h"
#include "app/desktop/autostart.h"
#include "app/desktop/dialog.h"
#include "app/desktop/icon.h"
#include "app/desktop/instance.h"
#include "app/desktop/package_log.h"
#include "app/desktop/quit_signal.h"
#include "app/desktop/service.h"
#include "app/desktop/tray.h"
#include "app/holidays/store.h"
#include "app/services/follow.h"
#include "app/services/school_choice.h"
#include "app/settings/settings.h"
#include "app/settings/store.h"
#include "app/ui/browser_window.h"
#include "app/ui/main_window.h"
#include "app/ui/peer_policy.h"
#include "app/ui/service_tray.h"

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
  std::optional<BellMarker> bell_marker;
  std::optional<Scheduler> scheduler;
  std::optional<FollowService> follow;
  std::optional<MainWindow> window;
  std::optional<TrayIcon> tray;
  std::optional<Dialog> quit_dialog;
  // The service's only: the bells it hands to the users' trays.
  std::optional<BellDelegation> delegation;
};

std::atomic<MainWindow*> g_running_window{nullptr};

// The language of this user's own settings, read without the settings store (which a start
// that goes no further must not touch); Hebrew when there is none.
Language own_language() {
  try {
    Json j = parse_json(read_file(app_data_dir() / "config.json", SETTINGS_FILE_MAX_BYTES));
    if (j.is_object() && j.contains("language") && j["language"].is_string())
      return language_from_code(j["language"].get<std::string>()).value_or(Language::he);
  } catch (const std::exception&) {
  }
  return Language::he;
}

// Exit status of a start that found another user's copy ringing on this computer.
constexpr int ANOTHER_USERS_COPY = 3;
// Exit status of a --package-log start whose words are no event.
constexpr int BAD_ARGUMENTS = 2;

// One line in this user's veltano.log from a start that goes no further (it installs no log of
// its own); a folder that cannot be made leaves it unwritten.
void log_alone(const std::string& line) {
  try {
    LogFile(app_data_dir() / std::string(LOG_FILE_NAME)).write(line);
  } catch (const std::exception&) {
  }
}

// The MSI package's word on what it did, written by the executable it installed or removes.
int write_package_line(const std::vector<std::string>& words) {
  std::string folder;
  try {
    folder = path_to_utf8(executable_path().parent_path());
  } catch (const std::exception&) {
    folder = "unknown";
  }
  const auto line = package_log_line(words, folder);
  if (!line) return BAD_ARGUMENTS;
  log_alone(*line);
  return 0;
}

// `--check-settings FILE`, for the installer, which puts a settings file in place only when the
// program reads all of it: 0 when it may, else SETTINGS_REFUSED and why on stderr. It starts
// nothing and writes nothing (no guard, no data folder, no log), so it may run beside a copy
// that rings.
constexpr std::string_view CHECK_SETTINGS_ARGUMENT = "--check-settings";
constexpr int SETTINGS_REFUSED = 2;

int check_settings(const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", std::string(CHECK_SETTINGS_ARGUMENT).c_str());
    return SETTINGS_REFUSED;
  }
  std::optional<std::string> refusal;
  try {
    refusal = settings_file_refusal(utf8_to_path(arguments[1]));
  } catch (const std::exception& e) {
    refusal = std::string("the file cannot be checked: ") + e.what();
  }
  if (!refusal) return 0;
  std::fprintf(stderr, "settings file refused: %s\n", refusal->c_str());
  return SETTINGS_REFUSED;
}

// Only the one instance that runs writes the log; a folder that cannot be made leaves it
// unwritten, which stops nothing.
void install_log() {
  try {
    install_program_log(new LogFile(app_data_dir() / std::string(LOG_FILE_NAME)));
  } catch (const std::exception&) {
  }
}

// The engine: everything that rings and keeps time, the same in the desktop program and the
// service. Its first half: the stores, the player, the ring log, following (built, not started)
// and the scheduler, which ticks from here on.
void start_engine(Components& c) {
  startup_step("settings", [&] { c.settings.emplace(); });
  startup_step("holidays", [&] {
    // The store asks for the school's calendar at each query, so a change counts at once.
    c.holidays.emplace(std::nullopt, FetchJson{}, Clock{},
                       [&c] { return school_choice(*c.settings->snapshot()); });
  });
  startup_step("audio", [&] { c.audio.emplace(); });
  startup_step("ring-log", [&] {
    // A data folder without a ring log has never had a bell: this is the program's first start
    // on it, and no bell before it is owed.
    std::error_code ec;
    const bool first_start = std::filesystem::symlink_status(ring_log_path(), ec).type() ==
                             std::filesystem::file_type::not_found;
    c.ring_log.emplace(ring_log_path(), date_of(local_now()));
    c.bell_marker.emplace(app_data_dir() / std::string(BELL_MARKER_NAME), local_now(), first_start);
  });
  // Built before the window, whose page reads its status from the first request; its thread
  // starts once the window is up.
  startup_step("follow", [&] {
    c.follow.emplace(*c.settings, app_data_dir() / std::string(FOLLOWED_COPY_NAME), &*c.ring_log);
  });
  startup_step("scheduler", [&] {
    if (c.delegation) {
      // The service's sound device may be out of its reach: such a bell goes to a tray.
      AudioPlayer& audio = *c.audio;
      c.scheduler.emplace(
          *c.settings, *c.holidays,
          Scheduler::BellSink{
              play_or_hand_over(audio, *c.delegation, [] { return local_now(); }),
              [&audio](const std::string& path, double volume) { audio.prepare(path, volume); },
              [&audio] { audio.close_prepared(); }},
          Clock{}, Scheduler::Wait{}, UptimeClock{});
      c.scheduler->ring_log = &*c.ring_log;
      c.scheduler->marker = &*c.bell_marker;
    } else {
      c.scheduler.emplace(*c.settings, *c.holidays, *c.audio, Clock{}, UptimeClock{}, &*c.ring_log,
                          &*c.bell_marker);
    }
    c.scheduler->start();
  });
}

// Its second half: the main-thread loop with the control server, the holiday synchronisation and
// keeping awake, then following. The desktop builds its tray between the two halves, since the
// server's first request may reach the tray through `links`.
MainWindow& start_control(Components& c, const MainWindowSeams& seams, MainWindowLinks links) {
  links.ring_log = &*c.ring_log;
  links.follow = &*c.follow;
  if (c.delegation) links.delegation = &*c.delegation;
  startup_step("window", [&] {
    c.window.emplace(*c.settings, *c.holidays, *c.audio, seams, std::move(links));
  });
  startup_step("follow-start", [&] { c.follow->start(); });
  return *c.window;
}

// The shutdown order, on the main thread; the loop's run returns after it.
void stop_engine(Components& c) {
  c.scheduler->stop();
  c.follow->stop();
  if (c.tray) c.tray->stop();
  c.instance->close();
  c.audio->stop();
  c.window->quit_app();
}

// How long the service waits before it tries the guard again while a desktop copy holds it.
constexpr std::chrono::seconds GUARD_RETRY{5};

// The program as the computer's service: the same engine without a window, a tray, a browser or
// a message box, its data in the computer's folder. A desktop copy that holds the guard (one a
// user started before the service, or an older version's) keeps ringing until it ends; the
// service then takes over.
int service_main(ServiceControl& control) {
  auto& c = *new Components;
  install_log();
  InstanceOwner owner;
  try {
    owner = this_instance_owner();
  } catch (const std::exception&) {
  }
  owner.service = true;
  for (bool told = false;;) {
    startup_step("single-instance",
                 [&] { c.instance.emplace(PORT, std::chrono::seconds(2), owner); });
    if (c.instance->primary) break;
    c.instance.reset();
    const SignalAnswer holder = SingleInstance::signal_existing_instance(owner, PORT, false);
    if (holder.service) {
      log_event("service: the computer's service runs already; this start ends");
      return 0;
    }
    if (!told) {
      log_event("service: another copy of " + std::string(APP_NAME) + " rings the bells (user " +
                holder.other_user.value_or("?") + "); the service takes over once it has ended");
      control.running();
      told = true;
    }
    if (control.wait_for_stop(GUARD_RETRY)) return 0;
  }
  c.delegation.emplace();
  start_engine(c);
  if (!c.audio->error().empty())
    log_event("service: no sound device (" + c.audio->error() +
              "); each bell is offered to a signed-in user's tray");
  MainWindowSeams seams;
  seams.show_at_start = false;
  // Administrators and the school's operators change the bells; every local user reads.
  SettingsStore& store = *c.settings;
  seams.peer_policy =
      std::make_shared<ServicePolicy>([&store] { return store.snapshot()->operators; });
  // Session 0 has no desktop: a file dialog would wait unseen, so a pick answers as cancelled;
  // the service's start is the control manager's, not a Run value's.
  seams.pick_audio_file = [] { return std::string(); };
  seams.set_autostart = [](bool) {};
  MainWindow& window = start_control(c, seams, {});
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) +
            " started as the computer's service, control page on port " +
            std::to_string(window.port()) + ", data folder " + path_to_utf8(app_data_dir()));
  // The scheduler accounts for a sleep by itself; the wake timer and the sleep request are
  // looked at again at once.
  control.on_resume([&window] { window.refresh_keep_awake(); });
  control.on_stop([&window] { window.interrupt(); });
  control.running();
  if (window.run()) stop_engine(c);
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " stopped");
  return 0;
}

// A user's tray beside the computer's service, started by the all-users Run value for every
// user at log-on: it shows and asks, never rings by itself, and its exit ends only this tray.
// One per session; its log is the user's own tray.log.
int tray_main() {
  const std::unique_ptr<TraySessionLock> session = TraySessionLock::claim();
  if (!session) return 0;
  try {
    install_program_log(new LogFile(app_data_dir() / "tray.log"));
  } catch (const std::exception&) {
  }
  const Language lang = own_language();
  InstanceOwner me;
  try {
    me = this_instance_owner();
  } catch (const std::exception&) {
  }

  // The tray's main thread runs what the menu posts, between its looks at the service.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> tasks;
  bool quit = false;
  auto post = [&](std::function<void()> fn) {
    return [&m, &cv, &tasks, fn = std::move(fn)] {
      {
        std::lock_guard<std::mutex> g(m);
        tasks.push_back(fn);
      }
      cv.notify_one();
    };
  };

  BrowserWindow browser;
  std::optional<AudioPlayer> player;  // opened at the first bell the service hands over
  std::optional<TrayIcon> tray;
  ServiceTraySeams seams;
  for (int p = UI_PORT; p < UI_PORT + 12; ++p) seams.ports.push_back(p);
  seams.can_start_service = may_start_service;
  seams.start_service = [lang]() -> std::optional<std::string> {
    const std::optional<std::string> failure = start_service();
    if (!failure) return std::nullopt;
    log_event("tray: the service could not be started: " + *failure);
    return say(lang, "desktop.start_service_failed", {{"reason", *failure}});
  };
  seams.open_page = [&browser](const std::string& url, Language l) { browser.show(url, l); };
  seams.play = [&player](const std::string& path, long long seconds, double volume) {
    if (!player) player.emplace();
    const bool started = !player->play_and_wait(path, seconds, volume).error;
    log_event(std::string("tray: ") + (started ? "played" : "could not play") +
              " the bell the service handed over (" + sound_name(path) + ")");
    return started;
  };
  seams.stop_playing = [&player] {
    if (player) player->stop();
  };
  seams.tell = [&tray](const std::string& text) {
    if (tray) tray->notify(std::string(APP_NAME), text);
  };
  seams.user = me.user;
  seams.own_language = lang;
  ServiceTray service(std::move(seams));

  auto end_tray = [&] {
    std::lock_guard<std::mutex> g(m);
    quit = true;
  };
  tray.emplace(TrayCallbacks{
      post([&] { service.open_page(); }), post([&] { service.toggle_pause(); }),
      post([&] { service.ring(); }), post([&] { service.stop_ring(); }), post(end_tray),
      [&service] { return service.state(); }, post([&] { service.start_service(); })});
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " tray started for " +
            (me.user.empty() ? std::string("?") : me.user));
  tray->start();
  for (;;) {
    if (service.poll()) {
      log_event("tray: " + service.describe());
      tray->update_menu();
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(1), [&] { return quit || !tasks.empty(); });
    if (quit) break;
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
      if (quit) break;
    }
    if (quit) break;
  }
  tray->stop();
  if (player) player->stop();
  log_event("tray: closed by its user; the service's bells go on");
  return 0;
}

int veltano_main(const std::vector<std::string>& arguments) {
  if (!arguments.empty() && arguments[0] == PACKAGE_LOG_ARGUMENT) {
    // Only the package (an installation for the computer) asks: its lines go to the computer's log.
    set_data_scope(DataScope::machine);
    return write_package_line({arguments.begin() + 1, arguments.end()});
  }
  if (is_tray_start(arguments)) return run_guarded([] { return tray_main(); });
  if (is_service_start(arguments)) {
    // Before anything names a file: the settings, the logs and error.log are the computer's.
    set_data_scope(DataScope::machine);
    return run_service([](ServiceControl& control) {
      return run_guarded([&control] { return service_main(control); });
    });
  }
  // Before any thread exists, so the signals reach only the waiting thread.
  install_interrupt_handler([](const char* what) {
    log_event(std::string("stopping: interrupted (") + what + ")");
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
    // The computer's service rings the bells: a desktop copy beside it would ring each twice.
    if (answer.service || !answer.other_user) return 0;
    // Another user's copy rings this computer's bells: a second copy would ring each twice.
    // A start at log-on never waits on a box nobody asked for: it says so in its own log.
    if (is_background_start(arguments)) {
      log_alone("log-on start refused: " + std::string(APP_NAME) +
                " already rings on this computer under the account of " + *answer.other_user +
                "; this copy, of " + (owner.user.empty() ? std::string("?") : owner.user) +
                ", ends; exit status " + std::to_string(ANOTHER_USERS_COPY));
      return ANOTHER_USERS_COPY;
    }
    log_alone("start refused: " + std::string(APP_NAME) + " is running on this computer under " +
              "the account of " + *answer.other_user + "; exit status " +
              std::to_string(ANOTHER_USERS_COPY));
    const Language lang = own_language();
    Dialog box{std::string(APP_NAME)};
    box.tell_and_wait(say(lang, "users.another_users_copy",
                          {{"product", std::string(APP_NAME)}, {"user", *answer.other_user}}));
    return ANOTHER_USERS_COPY;
  }

  install_log();
  {
    // Who runs which copy: the first thing asked when bells ring twice or not at all.
    std::string executable = "unknown";
    try {
      executable = path_to_utf8(executable_path());
    } catch (const std::exception&) {
    }
    log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " starting: executable " +
              executable + ", user " + (owner.user.empty() ? std::string("unknown") : owner.user));
  }
  start_engine(c);
  startup_step("autostart", [&] {
    try {
      set_autostart(c.settings->settings().autostart);
    } catch (const MachineAutostart&) {
      // Switched off before an all-users install: the switch shows what log-on does now.
      c.settings->own_update([](Settings& s) { s.autostart = true; });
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
  auto request_quit = [&c] { stop_engine(c); };
  // A quit for `why`, said in the log when it is asked for.
  auto quit_for = [on_main_thread, request_quit](std::string why) {
    return [on_main_thread, request_quit, why] {
      log_event("stopping: " + why);
      on_main_thread(request_quit);
    };
  };
  // The tray's exit silences every bell, so it asks first; the box waits on its own thread.
  c.quit_dialog.emplace(std::string(APP_NAME));
  auto confirm_quit = [&c, quit_app = quit_for("exit chosen in the tray menu")] {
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
  links.on_pause_changed = [&c] { c.tray->update_menu(); };
  // The menu is built anew each time it opens; the tooltip is brought up to date here.
  links.on_language_changed = [&c] { c.tray->update_menu(); };
  MainWindow& window = start_control(c, window_seams, std::move(links));
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " started" +
            (window_seams.show_at_start ? "" : " in the background") + ", control page on port " +
            std::to_string(window.port()));

  startup_step("show-callback", [&] { c.instance->set_show_callback(post_show); });
  // Once ever: a new tray icon may hide in the overflow area, so say where the program is.
  if (!c.settings->settings().tray_hint_shown) {
    const Language lang = c.settings->settings().language;
    c.tray->notify(first_run_hint_title(lang), first_run_hint_text(lang),
                   [&c] { c.settings->own_update([](Settings& s) { s.tray_hint_shown = true; }); });
  }
  startup_step("tray-start", [&] { c.tray->start(); });
  // The uninstaller's way to end a running instance through this same sequence, unasked.
  install_quit_signal(quit_for("the installer or uninstaller asked it to quit"));

  g_running_window = &window;
  if (window.run()) request_quit();
  log_event(std::string(APP_NAME) + " " + std::string(APP_VERSION) + " stopped");
  return 0;
}

}  // namespace

}  // namespace veltano

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == veltano::CHECK_SETTINGS_ARGUMENT) {
    const int rc = veltano::check_settings(veltano::program_arguments(argc, argv));
    std::fflush(nullptr);
    return rc;
  }
  // Only ASCII arguments are looked for, so the narrow form is enough on Windows too.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  int rc = veltano::run_guarded([&] { return veltano::veltano_main(arguments); });
  std::fflush(nullptr);
  // Daemon threads may still run; end the process without destroying what they use.
  std::_Exit(rc);
}
