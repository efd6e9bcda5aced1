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

// Called only once tray_tooltip has found the state paused. The closing time is fixed text, the
// last minute of the day shown for a pause that ends at midnight.
std::string pause_tooltip(const TrayState& state) {
  if (state.paused_until_end_of_day)
    return say(state.language, "pause.tray_tooltip_end_of_day",
               {{"app", std::string(APP_NAME)}, {"time", "23:59"}});
  return say(state.language, "pause.tray_tooltip", {{"app", std::string(APP_NAME)}});
}

// The entry names what a click will do, so a running pause offers resuming. The end-of-day flag
// matters only while paused.
std::string pause_item(const TrayState& state) {
  if (!state.paused) return say(state.language, "pause.tray_pause");
  return say(state.language,
             state.paused_until_end_of_day ? "pause.tray_resume_end_of_day" : "pause.tray_resume");
}

}  // namespace

TrayState tray_state(const Settings& settings, const DayOffTest& holidays, bool playing,
                     LocalTime now) {
  TrayState state;
  // The stored flag alone is not enough: paused_on must also agree for the date of `now`, the same
  // moment next_bell is asked about below.
  state.paused = settings.paused && paused_on(settings, date_text(date_of(now)));
  // Tied to `paused`, so an end date left in the settings says nothing once the pause no longer
  // holds.
  state.paused_until_end_of_day = state.paused && !settings.paused_until.empty();
  state.language = settings.language;
  state.playing = playing;
  state.now = now;
  const bool has_sound = !resolve_audio_file(settings.audio_file).empty();
  NextBellInfo next = next_bell(settings, holidays, now, has_sound);
  // Any other kind leaves next_bell empty, and the tooltip then shows the name alone.
  if (next.kind == NextBellKind::bell) state.next_bell = next.when;
  return state;
}

// beside_service is set before the shape check, so even a document that is no object gives the
// exit entry that closes only the tray. The other fields then keep their defaults.
TrayState tray_state_from_service(const Json& doc, LocalTime now) {
  TrayState state;
  state.beside_service = true;
  state.now = now;
  if (!doc.is_object()) return state;
  // Only a real JSON boolean counts; a missing key, a null or the text "true" gives `otherwise`.
  auto flag = [&](const char* key, bool otherwise) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_boolean() ? it->get<bool>() : otherwise;
  };
  // The document's pause is the setting; one whose day is over has its own `pausedUntil`
  // behind it, and the service ends it at midnight itself.
  state.paused = flag("paused", false);
  state.paused_until_end_of_day = state.paused && doc.contains("pausedUntil");
  state.playing = flag("playing", false);
  // Without the key the user may change, so pause and ring stay in the menu.
  state.can_change = flag("canChange", true);
  if (auto it = doc.find("language"); it != doc.end() && it->is_string())
    state.language = language_from_code(it->get<std::string>()).value_or(Language::he);
  if (auto service = doc.find("service"); service != doc.end() && service->is_object())
    if (auto at = service->find("nextBellAt"); at != service->end() && at->is_string())
      state.next_bell = parse_moment(at->get<std::string>());
  // Keeps paused states alike from both sources: no next bell, even if the document names one.
  if (state.paused) state.next_bell.reset();
  return state;
}

TrayState service_down_state(Language lang, bool can_start, LocalTime now) {
  TrayState state;
  state.beside_service = true;
  state.service_down = true;
  state.can_start_service = can_start;
  state.can_change = false;
  state.language = lang;
  state.now = now;
  return state;
}

// The order of the checks decides what wins: a silent service hides everything else, and a pause
// hides the next bell.
std::string tray_tooltip(const TrayState& state) {
  const std::string name(APP_NAME);
  const Language lang = state.language;
  if (state.service_down) return say(lang, "desktop.service_down_tooltip", {{"name", name}});
  if (state.paused) return pause_tooltip(state);
  if (!state.next_bell) return name;
  using namespace std::chrono;
  // Whole calendar days are compared, not spans of 24 hours: at 23:50 a bell at 08:00 the next
  // morning is 1 day ahead, hence "tomorrow".
  const auto today = floor<days>(state.now);
  const auto day = floor<days>(*state.next_bell);
  const int ahead = static_cast<int>((day - today).count());
  // Time since that day's midnight with seconds dropped, so 08:00:30 reads 08:00.
  const hh_mm_ss clock(floor<minutes>(*state.next_bell - day));
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()));
  std::string next;
  // Seen from a Monday, Tuesday is 1, Sunday is 6 and still goes by its weekday, and the next
  // Monday is 7 and gets a date.
  if (ahead == 1) {
    next = say(lang, "desktop.next_tomorrow", {{"time", time}});
  } else if (ahead > 1 && ahead < 7) {
    // c_encoding counts from Sunday as 0, so Monday looks up "actions.day_1".
    const std::string day_key = "actions.day_" + std::to_string(weekday(day).c_encoding());
    next = say(lang, "desktop.next_weekday", {{"day", say(lang, day_key)}, {"time", time}});
  } else if (ahead >= 7) {
    // Beyond the week a weekday would name the wrong one.
    next = say(lang, "desktop.next_date",
               {{"date", dotted_date(year_month_day(day)).substr(0, 5)}, {"time", time}});
  } else {
    next = say(lang, "desktop.next_today", {{"time", time}});
  }
  return say(lang, "desktop.tooltip", {{"name", name}, {"state", next}});
}

std::string quit_question(Language lang) { return say(lang, "desktop.quit_question"); }

std::string first_run_hint_title(Language lang) {
  return say(lang, "desktop.hint_title", {{"name", std::string(APP_NAME)}});
}

std::string first_run_hint_text(Language lang) { return say(lang, "desktop.hint_text"); }

// The state is asked once per build, so the entries agree with each other. The actions capture
// `this`, so the items must not be run after the icon is destroyed.
std::vector<TrayIcon::MenuItem> TrayIcon::menu_items() {
  // Actions look the callbacks up when they run, so the menu never holds stale copies.
  const TrayState state = callbacks.state ? callbacks.state() : TrayState{};
  const Language lang = state.language;
  std::vector<MenuItem> items;
  if (state.service_down) {
    items.push_back(
        {say(lang, "desktop.service_down_item"), nullptr, false, false, SERVICE_DOWN, true});
    // Both variants carry START_SERVICE; the greyed one has no action to run.
    if (state.can_start_service)
      items.push_back({say(lang, "desktop.menu_start_service"),
                       [this] { callbacks.on_start_service(); }, false, false, START_SERVICE});
    else
      items.push_back(
          {say(lang, "desktop.start_service_refused"), nullptr, false, false, START_SERVICE, true});
  } else {
    // The only default entry, which a double click on the Windows icon runs; while the service is
    // down there is none, and the double click does nothing.
    items.push_back(
        {say(lang, "desktop.menu_open"), [this] { callbacks.on_show(); }, true, false, OPEN});
    if (state.can_change) {
      items.push_back(
          {pause_item(state), [this] { callbacks.on_toggle_pause(); }, false, false, TOGGLE_PAUSE});
      items.push_back(
          {say(lang, "desktop.menu_ring"), [this] { callbacks.on_ring(); }, false, false, RING});
      if (state.playing)
        items.push_back({say(lang, "desktop.menu_stop_ring"), [this] { callbacks.on_stop_ring(); },
                         false, false, STOP_RING});
    }
  }
  items.push_back({"", nullptr, false, true, 0});
  // Present in every state, with the same command and callback; only the label depends on the
  // service.
  items.push_back(
      {say(lang, state.beside_service ? "desktop.menu_close_tray" : "desktop.menu_quit"),
       [this] { callbacks.on_quit(); }, false, false, QUIT});
  return items;
}

}  // namespace veltano
