// The notification-area icon and its menu: open, pause or resume, ring now, stop the bell while
// one sounds, quit. The icon shows the state: a paused variant of the bell while paused, and a
// tooltip with the pause or the next bell; on the first start it says once where it lives.
//
// Contract: construct and start on the main thread. The icon's loop and the menu actions run on
// the "tray" thread; the action callbacks must only post work to the main thread. `state` is
// asked on the "tray" thread (when the menu opens, the mouse rests on the icon, every 30 seconds
// and after update_menu) and on the thread that calls update_menu or menu_items, so it must be
// safe from any thread and quick. stop, update_menu and notify may be called from any thread, at
// any time, and never fail. The destructor stops and joins. On Linux there is no tray: start, stop,
// update_menu and notify do nothing.
//
// Folder app/desktop/: single instance, autostart, quit signal, this tray, icon artwork, power,
// dialogs. It may use base/, settings/ and bells/.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/desktop/icon.h"

namespace veltano {

class DayOffTest;
struct Settings;

// What the tray tells of the program: read afresh each time it is shown.
struct TrayState {
  bool paused = false;
  bool playing = false;                // a bell sounds now
  std::optional<LocalTime> next_bell;  // the next bell's moment, when one is due
  LocalTime now{};
  bool paused_until_end_of_day = false;  // the pause ends by itself at the coming midnight
  Language language = Language::he;
  // A user's tray beside the computer's service (--tray), which only shows and asks: its exit
  // closes the tray, never the bells.
  bool beside_service = false;
  // Beside the service: it does not answer (the tooltip and the menu say so, and nothing
  // rings from here), and whether this user may start it.
  bool service_down = false;
  bool can_start_service = false;
  // Beside the service: it lets this user pause and ring (its state's canChange).
  bool can_change = true;
};

// The state for the tray from one copy of the settings: the language, the pause, the player's
// flag and the
// next bell as the timetable's next_bell finds it (none when paused, without a sound to play,
// or without a bell in its reach). Any thread.
TrayState tray_state(const Settings& settings, const DayOffTest& holidays, bool playing,
                     LocalTime now);

// "Merovin — מושהה" while paused ("Merovin — מושהה עד סוף היום (23:59)" for a pause that ends by
// itself); "Merovin — הצלצול הבא: 08:00" for a bell later today, with
// "מחר", the weekday ("יום שני") within the week, or the date (12.09) before the time for later
// ones; the product's name alone when no bell is due. In the state's language.
std::string tray_tooltip(const TrayState& state);

// A tray's state beside the computer's service from the service's state document (GET
// /api/state): its pause, player, language, the next bell (`service.nextBellAt`) and whether
// this user may change. A document of another shape reads as what it holds; `now` is the tray's.
TrayState tray_state_from_service(const Json& state, LocalTime now);
// The tray's state while the service does not answer, in the user's own language.
TrayState service_down_state(Language lang, bool can_start, LocalTime now);

// The tray's exit item asks this first (no being the answer Enter gives): quitting silences the
// bells until the next start. The uninstaller's quit signal does not ask.
std::string quit_question(Language lang);

// The first start's notification: the program goes on ringing in the background, and this is
// where it is found.
std::string first_run_hint_title(Language lang);
std::string first_run_hint_text(Language lang);

struct TrayCallbacks {
  std::function<void()> on_show;
  std::function<void()> on_toggle_pause;
  std::function<void()> on_ring;
  std::function<void()> on_stop_ring;
  std::function<void()> on_quit;
  std::function<TrayState()> state;
  // Beside the service, while it does not answer and this user may start it.
  std::function<void()> on_start_service;
};

class TrayIcon {
 public:
  // Stable command numbers of the entries, whatever else the menu holds at the moment.
  enum Command {
    OPEN = 1,
    TOGGLE_PAUSE = 2,
    RING = 3,
    STOP_RING = 4,
    QUIT = 5,
    SERVICE_DOWN = 6,
    START_SERVICE = 7
  };

  struct MenuItem {
    std::string label;
    std::function<void()> action;
    bool is_default = false;
    bool separator = false;
    int command = 0;        // 0 for the separator
    bool disabled = false;  // shown greyed: a line that only tells
  };

  // Reads the picture (tray_image), so an unreadable assets/icon.png throws here. Nothing is
  // shown until start.
  explicit TrayIcon(TrayCallbacks callbacks);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // The entries, built anew from `state` in its language: "פתח" (the default), "השהה צלצולים" or
  // "חדש צלצולים" (saying so when the pause ends by itself tonight), "צלצל עכשיו", "עצירת הצלצול"
  // only while a bell sounds, a separator, "יציאה". Beside the service: its exit is "סגירת
  // הסמל (הצלצולים ממשיכים)", pause and ring only for a user the service lets change; while
  // the service does not answer, a greyed line that says so, its start when this user may (else
  // a greyed line saying who may), and the exit.
  std::vector<MenuItem> menu_items();

  // Shows the icon and runs its loop on a new thread named "tray". Throws when the icon's
  // window cannot be created; an icon the taskbar refuses now is added when it comes back.
  void start();
  void stop();
  // Has the menu built again and the icon and tooltip brought up to date with `state`.
  void update_menu();
  // Shows one balloon notification from the icon as soon as the icon is in the notification
  // area (at once, or when the taskbar appears), then calls `on_shown` on the "tray" thread,
  // once. A later call replaces a notification not yet shown.
  void notify(std::string title, std::string text, std::function<void()> on_shown = {});

  TrayCallbacks callbacks;

  // For tests: the icon's window (an HWND) on Windows while started, else nullptr; and what
  // the shell was last given (the tooltip, and whether the paused picture).
  void* native_window() const;
  struct Shown {
    std::string tooltip;
    bool paused = false;
  };
  Shown shown() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace veltano
