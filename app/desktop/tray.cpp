// The tray's words, shared by both editions: the menu's entries, the tooltip, the first start's
// notification, and the state they are made from.
#include "app/desktop/tray.h"

#include <cstdio>

#include "app/app.h"
#include "app/bells/player.h"
#include "app/bells/timetable.h"
#include "app/settings/settings.h"

namespace veltano {

namespace {

// An em dash between blanks: the product's name, then its state.
const std::string DASH = " \xE2\x80\x94 ";

std::string pause_tooltip(const TrayState& state) {
  if (state.paused_until_end_of_day)
    return say(state.language, "pause.tray_tooltip_end_of_day",
               {{"app", std::string(APP_NAME)}, {"time", "23:59"}});
  return say(state.language, "pause.tray_tooltip", {{"app", std::string(APP_NAME)}});
}

std::string pause_item(const TrayState& state) {
  if (!state.paused) return say(state.language, "pause.tray_pause");
  return say(state.language,
             state.paused_until_end_of_day ? "pause.tray_resume_end_of_day" : "pause.tray_resume");
}

}  // namespace

TrayState tray_state(const Settings& settings, const DayOffTest& holidays, bool playing,
                     LocalTime now) {
  TrayState state;
  state.paused = settings.paused && paused_on(settings, date_text(date_of(now)));
  state.paused_until_end_of_day = state.paused && !settings.paused_until.empty();
  state.language = settings.language;
  state.playing = playing;
  state.now = now;
  const bool has_sound = !resolve_audio_file(settings.audio_file).empty();
  NextBellInfo next = next_bell(settings, holidays, now, has_sound);
  if (next.kind == NextBellKind::bell) state.next_bell = next.when;
  return state;
}

std::string tray_tooltip(const TrayState& state) {
  const std::string name(APP_NAME);
  if (state.paused) return pause_tooltip(state);
  if (!state.next_bell) return name;
  using namespace std::chrono;
  const auto today = floor<days>(state.now);
  const auto day = floor<days>(*state.next_bell);
  const int ahead = static_cast<int>((day - today).count());
  const hh_mm_ss clock(floor<minutes>(*state.next_bell - day));
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()));
  std::string when;
  if (ahead == 1) {
    when = "מחר ";
  } else if (ahead > 1 && ahead < 7) {
    when = "יום " + std::string(DAY_LABELS[weekday(day).c_encoding()]) + " ";
  } else if (ahead >= 7) {
    // Beyond the week a weekday would name the wrong one.
    when = dotted_date(year_month_day(day)).substr(0, 5) + " ";
  }
  return name + DASH + "הצלצול הבא: " + when + time;
}

std::string first_run_hint_title() {
  // Appended rather than added to a temporary: GCC 12 warns falsely (-Warray-bounds) on that.
  std::string title(APP_NAME);
  title += " ממשיך לפעול ברקע";
  return title;
}

std::string first_run_hint_text() {
  return "הצלצולים יישמעו גם כשחלון הבקרה סגור. הסמל של התוכנה נמצא כאן, באזור ההודעות; "
         "אם אינו נראה, לחצו על החץ שליד השעון.";
}

std::vector<TrayIcon::MenuItem> TrayIcon::menu_items() {
  // Actions look the callbacks up when they run, so the menu never holds stale copies.
  const TrayState state = callbacks.state ? callbacks.state() : TrayState{};
  std::vector<MenuItem> items = {
      {"פתח", [this] { callbacks.on_show(); }, true, false, OPEN},
      {pause_item(state), [this] { callbacks.on_toggle_pause(); }, false, false, TOGGLE_PAUSE},
      {"צלצל עכשיו", [this] { callbacks.on_ring(); }, false, false, RING},
  };
  if (state.playing)
    items.push_back(
        {"עצירת הצלצול", [this] { callbacks.on_stop_ring(); }, false, false, STOP_RING});
  items.push_back({"", nullptr, false, true, 0});
  items.push_back({"יציאה", [this] { callbacks.on_quit(); }, false, false, QUIT});
  return items;
}

}  // namespace veltano
