// Following and publishing from the page: {"op":"set_follow","value":path} (empty stops),
// {"op":"publish_settings","value":path}, {"op":"check_follow"}, {"op":"follow_accept"} (take
// the file the latest check refused for where it comes from); and the one refusal of every
// edit that would change what another computer decides.
#include "app/ui/follow_actions.h"

#include <array>
#include <string>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/services/follow.h"
#include "app/services/publish.h"
#include "app/settings/store.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

// The actions that change a followed part (copy_followed): the timetable's times, switches,
// labels and sounds, the special timetables and days, the local days off, the sound and the
// volume.
constexpr std::array<std::string_view, 21> FOLLOWED_OPS = {
    "toggle_day",       "add_time",        "remove_time",
    "toggle_time",      "copy_day",        "copy_all",
    "add_times",        "set_label",       "pick_bell_sound",
    "clear_bell_sound", "add_profile",     "rename_profile",
    "remove_profile",   "set_special_day", "add_holiday",
    "remove_holiday",   "pick_file",       "set_volume",
    "set_duration",     "set_week_days",   "add_estimated_vacations"};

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
  // Without the service (a controller built for a test of something else) nothing publishes.
  if (!c.follow) return Outcome::refused(say(lang, "follow.publish_failed", {{"path", path}}));
  // The settings file's form, written from the record as this computer has it: a file on disk
  // not rewritten since an older version may lack members a follower needs.
  switch (c.follow->publisher().publish_to(path)) {
    case PublishFault::none:
      return Outcome::told(say(lang, "follow.published", {{"path", path}}));
    case PublishFault::not_settings:
      return Outcome::refused(say(lang, "follow.publish_not_settings", {{"path", path}}));
    case PublishFault::followed:
      return Outcome::refused(say(lang, "follow.publish_followed", {{"path", path}}));
    case PublishFault::not_saved:
      return Outcome::refused(say(lang, "actions.not_saved"));
    case PublishFault::unwritable:
      break;
  }
  return Outcome::refused(say(lang, "follow.publish_failed", {{"path", path}}));
}

Outcome follow_accept(Controller& c) {
  const Language lang = c.settings.snapshot()->language;
  if (!c.follow || !c.follow->accept_refused())
    return Outcome::refused(say(lang, "follow.nothing_to_accept"));
  return Outcome::told(say(lang, "follow.accepted"));
}

}  // namespace

std::optional<Outcome> follow_action(Controller& c, std::string_view op, const Json& request) {
  if (op == "set_follow") return set_follow(c, request);
  if (op == "publish_settings") return publish_settings(c, request);
  if (op == "follow_accept") return follow_accept(c);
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
