// The actions on the bell and the program's own switches: ring, test and stop, the sound, its
// volume and length, the pause, starting with Windows, the language, the agreement.
#include <algorithm>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/bells/player.h"
#include "app/desktop/autostart.h"
#include "app/ui/action_handlers.h"

namespace veltano {

namespace {

// A ring from the page: the player's failure, or what rang in the chosen sound's place.
Outcome rung(Controller& c, bool test) {
  Outcome out;
  out.error = c.ring_now(test, &out.notice);
  return out;
}

}  // namespace

Outcome ring_action(Controller& c, const ActionFields&) { return rung(c, false); }

Outcome toggle_test_action(Controller& c, const ActionFields&) {
  if (!c.audio.is_playing()) return rung(c, true);
  c.audio.stop();
  return std::nullopt;
}

Outcome stop_action(Controller& c, const ActionFields&) {
  // Only ever stops, so a press that comes after the bell ended rings nothing.
  c.audio.stop();
  return std::nullopt;
}

Outcome pick_file_action(Controller& c, const ActionFields&) {
  auto chosen = c.pick_audio_file();
  if (chosen && !chosen->empty()) {
    c.settings.update([&](Settings& s) { s.audio_file = *chosen; });
    // The reply's state then tells at once when the device cannot play it.
    c.audio.check(trimmed(*chosen));
  }
  return std::nullopt;
}

Outcome set_volume_action(Controller& c, const ActionFields& r) {
  long long asked = r.number("value", 0);
  long long percent = std::clamp(asked, 0LL, 100LL);
  c.settings.update([&](Settings& s) { s.volume = static_cast<double>(percent) / 100.0; });
  if (percent != asked)
    return Outcome::told(
        say(lang_of(c), "action.volume_limited", {{"percent", std::to_string(percent)}}));
  return std::nullopt;
}

Outcome set_duration_action(Controller& c, const ActionFields& r) {
  long long asked = r.number("value", Settings{}.duration_seconds);
  c.settings.update([&](Settings& s) { s.duration_seconds = asked; });
  long long kept = c.settings.settings().duration_seconds;
  if (kept != asked) return Outcome::told(say_count(lang_of(c), "actions.duration_limited", kept));
  return std::nullopt;
}

// set_paused: `until` "end_of_day" pauses until the coming midnight; missing, empty or
// "resumed" until resumed. Any other word is refused with nothing changed: a page that meant
// "until tonight" must not silence the school for good.
Outcome pause_action(Controller& c, const ActionFields& r) {
  const bool paused = r.on("value");
  const std::string until = trimmed(r.text("until"));
  if (paused && !until.empty() && until != "end_of_day" && until != "resumed")
    return Outcome::refused(say(c.settings.settings().language, "pause.unknown_until"));
  c.set_paused(paused, until == "end_of_day");
  return std::nullopt;
}

Outcome set_autostart_action(Controller& c, const ActionFields& r) {
  bool on = r.on("value");
  c.settings.update([&](Settings& s) { s.autostart = on; });
  try {
    c.apply_autostart(on);
  } catch (const MachineAutostart&) {
    // An all-users install starts it for everyone; the switch says what really happens.
    c.settings.update([&](Settings& s) { s.autostart = true; });
    return Outcome::refused(say(lang_of(c), "actions.autostart_all_users"));
  } catch (const std::exception& e) {
    // The setting keeps its new value; start-up applies it to the registry again.
    return Outcome::refused(say(lang_of(c), "actions.autostart_failed", {{"detail", e.what()}}));
  }
  return std::nullopt;
}

Outcome set_language_action(Controller& c, const ActionFields& r) {
  const auto lang = language_from_code(trimmed(r.text("value")));
  // Refused in the language the page shows now, since the asked one is unknown.
  if (!lang)
    return Outcome::refused(say(c.settings.settings().language, "action.unknown_language"));
  c.settings.update([&](Settings& s) { s.language = *lang; });
  return std::nullopt;
}

Outcome accept_eula_action(Controller& c, const ActionFields&) {
  c.settings.update([](Settings& s) { s.eula_accepted = true; });
  return std::nullopt;
}

}  // namespace veltano
