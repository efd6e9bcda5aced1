// Following and publishing from the page: {"op":"set_follow","value":path} (empty stops),
// {"op":"publish_settings","value":path}, {"op":"check_follow"}; and the one refusal of every
// edit that would change what another computer decides.
#include "app/ui/follow_actions.h"

#include <array>
#include <exception>
#include <string>
#include <system_error>

#include "app/base/fileio.h"
#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/services/follow.h"
#include "app/settings/store.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

// The actions that change a followed part (copy_followed): the timetable's times, switches,
// labels and sounds, the special timetables and days, the local days off, the sound and the
// volume.
constexpr std::array<std::string_view, 19> FOLLOWED_OPS = {
    "toggle_day",     "add_time",       "remove_time",    "toggle_time",     "copy_day",
    "copy_all",       "add_times",      "set_label",      "pick_bell_sound", "clear_bell_sound",
    "add_profile",    "rename_profile", "remove_profile", "set_special_day", "add_holiday",
    "remove_holiday", "pick_file",      "set_volume",     "set_duration"};

std::string value_text(const Json& request) {
  auto it = request.find("value");
  return it != request.end() && is_truthy(*it) ? trimmed(text_of(*it)) : std::string();
}

Outcome set_follow(Controller& c, const Json& request) {
  const std::string path = value_text(request);
  const Settings before = c.settings.settings();
  if (before.follow_settings_from == path) {
    if (c.follow) c.follow->check_soon();
    return std::nullopt;
  }
  c.settings.set_follow_source(path);
  // Read on the service's own thread: a share out of reach may hold a read for many seconds.
  if (c.follow) c.follow->check_soon();
  if (path.empty()) return Outcome::told(say(before.language, "follow.stopped"));
  return Outcome::told(say(before.language, "follow.started", {{"path", path}}));
}

Outcome publish_settings(Controller& c, const Json& request) {
  const std::string path = value_text(request);
  const Language lang = c.settings.snapshot()->language;
  if (path.empty()) return Outcome::refused(say(lang, "follow.publish_no_path"));
  const std::filesystem::path target = utf8_to_path(path);
  try {
    // The settings file's form, written from the record as this computer has it: a file on disk
    // not rewritten since an older version may lack members a follower needs.
    const std::string bytes = dump_json_file(Json(*c.settings.snapshot()));
    // Through a temporary beside the target, so that the rename is one step on the share and a
    // follower never reads half a file; another office publishing at once has its own.
    replace_file_atomically(target, bytes);
  } catch (const std::exception& e) {
    log_event("settings not published to " + path + ": " + e.what());
    return Outcome::refused(say(lang, "follow.publish_failed", {{"path", path}}));
  }
  log_event("settings published to " + path);
  c.settings.update([&](Settings& s) { s.publish_settings_to = path; });
  return Outcome::told(say(lang, "follow.published", {{"path", path}}));
}

}  // namespace

std::optional<Outcome> follow_action(Controller& c, std::string_view op, const Json& request) {
  if (op == "set_follow") return set_follow(c, request);
  if (op == "publish_settings") return publish_settings(c, request);
  if (op == "check_follow") {
    if (c.follow) c.follow->check_soon();
    return Outcome{};
  }
  const auto s = c.settings.snapshot();
  if (s->follow_settings_from.empty()) return std::nullopt;
  for (std::string_view followed : FOLLOWED_OPS)
    if (op == followed)
      return Outcome::refused(
          say(s->language, "follow.refused", {{"path", s->follow_settings_from}}));
  return std::nullopt;
}

}  // namespace veltano
