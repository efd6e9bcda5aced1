// The action protocol: one request from the control page, its fields checked against the table
// below and carried out by the handler the table names.
#include <map>
#include <string>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/settings/store.h"
#include "app/ui/action_fields.h"
#include "app/ui/action_handlers.h"
#include "app/ui/action_reply.h"
#include "app/ui/actions.h"
#include "app/ui/controller.h"
#include "app/ui/follow_actions.h"
#include "app/ui/service_actions.h"

namespace veltano {

namespace {

using Handler = Outcome (*)(Controller& c, const ActionFields& request);

// A field the operation cannot do without, and one it may be given.
FieldRule needs(std::string_view name, FieldKind kind) { return {name, kind, true}; }
FieldRule may(std::string_view name, FieldKind kind) { return {name, kind, false}; }

// The fields of an edit of one timetable: `day` or `profile` names it (with_timetable), then
// the operation's own.
FieldRules on_timetable(std::initializer_list<FieldRule> own) {
  FieldRules rules = {may("day", FieldKind::text), may("profile", FieldKind::text)};
  rules.insert(rules.end(), own.begin(), own.end());
  return rules;
}

// An operation: the fields it reads, checked before it runs, and what it does. The follow
// actions and bell_taken are carried out by follow_action and service_action and have no
// handler here.
struct Action {
  FieldRules fields;
  Handler run = nullptr;
};

const std::map<std::string, Action, std::less<>> ACTIONS = {
    {"ring", {{}, ring_action}},
    {"toggle_test", {{}, toggle_test_action}},
    {"stop", {{}, stop_action}},
    {"pick_file", {{}, pick_file_action}},
    {"set_volume", {{needs("value", FieldKind::number)}, set_volume_action}},
    {"set_duration", {{needs("value", FieldKind::number)}, set_duration_action}},
    {"set_paused",
     {{needs("value", FieldKind::on_off), may("until", FieldKind::text)}, pause_action}},
    {"set_autostart", {{needs("value", FieldKind::on_off)}, set_autostart_action}},
    {"set_lock", {{needs("value", FieldKind::on_off)}, set_switch<&Settings::schedule_locked>}},
    {"set_skip", {{needs("value", FieldKind::on_off)}, set_switch<&Settings::skip_holidays>}},
    {"set_keep_awake", {{needs("value", FieldKind::on_off)}, set_switch<&Settings::keep_awake>}},
    {"toggle_day",
     {{needs("day", FieldKind::text), needs("enabled", FieldKind::on_off)}, toggle_day_action}},
    {"add_time", {on_timetable({needs("time", FieldKind::text)}), add_time_action}},
    {"remove_time", {on_timetable({needs("time", FieldKind::text)}), remove_time_action}},
    {"toggle_time",
     {on_timetable({needs("time", FieldKind::text), needs("enabled", FieldKind::on_off)}),
      toggle_time_action}},
    {"copy_day",
     {{needs("source", FieldKind::text), needs("dest", FieldKind::texts)}, copy_day_action}},
    {"copy_all", {{needs("source", FieldKind::text)}, copy_all_action}},
    {"add_holiday",
     {{needs("date", FieldKind::text), may("end", FieldKind::text), may("name", FieldKind::text)},
      add_holiday_action}},
    {"remove_holiday",
     {{needs("date", FieldKind::text), may("end", FieldKind::text)}, remove_holiday_action}},
    {"ignore_holiday",
     {{needs("id", FieldKind::text), needs("ignored", FieldKind::on_off)}, ignore_holiday_action}},
    {"sync", {{}, sync_action}},
    {"add_profile", {{needs("name", FieldKind::text)}, add_profile_action}},
    {"rename_profile",
     {{needs("id", FieldKind::text), needs("name", FieldKind::text)}, rename_profile_action}},
    {"remove_profile", {{needs("id", FieldKind::text)}, remove_profile_action}},
    {"set_label",
     {on_timetable({needs("time", FieldKind::text), needs("label", FieldKind::text)}),
      set_label_action}},
    {"pick_bell_sound", {on_timetable({needs("time", FieldKind::text)}), pick_bell_sound_action}},
    {"clear_bell_sound", {on_timetable({needs("time", FieldKind::text)}), clear_bell_sound_action}},
    {"set_special_day",
     {{needs("date", FieldKind::text), needs("profile", FieldKind::text)}, set_special_day_action}},
    {"add_times",
     {on_timetable({needs("times", FieldKind::texts), may("labels", FieldKind::object)}),
      add_times_action}},
    {"undo", {{}, undo_action}},
    {"set_school_calendar", {{needs("value", FieldKind::text)}, set_school_calendar_action}},
    {"set_vacation_feed_url", {{needs("value", FieldKind::text)}, set_vacation_feed_url_action}},
    {"move_holiday",
     {{needs("date", FieldKind::text), needs("by", FieldKind::number)}, move_holiday_action}},
    {"set_language", {{needs("value", FieldKind::text)}, set_language_action}},
    {"accept_eula", {{}, accept_eula_action}},
    // Carried out by follow_action; their fields are checked here, as every other's.
    {"set_follow", {{needs("value", FieldKind::text)}, nullptr}},
    {"publish_settings", {{needs("value", FieldKind::text)}, nullptr}},
    {"check_follow", {{}, nullptr}},
    {"follow_accept", {{}, nullptr}},
    // Carried out by service_action, and only by the computer's service.
    {"bell_taken", {{needs("id", FieldKind::number), may("user", FieldKind::text)}, nullptr}},
    {"add_estimated_vacations", {{}, add_estimated_vacations_action}},
    {"set_feast_span",
     {{needs("feast", FieldKind::text), needs("before", FieldKind::number),
       needs("after", FieldKind::number)},
      set_feast_span_action}},
    {"set_easter", {{needs("value", FieldKind::text)}, set_easter_action}},
    {"set_school_level", {{needs("value", FieldKind::text)}, set_school_level_action}},
    {"set_jerusalem", {{needs("value", FieldKind::on_off)}, set_jerusalem_action}},
    {"set_week_days", {{needs("days", FieldKind::texts)}, set_week_days_action}},
};

// The operation's name: the text of `op` without blanks around it, empty when its truth is false.
std::string op_of(const Json& request) {
  auto it = request.find("op");
  return it != request.end() && is_truthy(*it) ? trimmed(text_of(*it)) : std::string();
}

}  // namespace

const std::vector<ActionShape>& action_shapes() {
  static const std::vector<ActionShape> shapes = [] {
    std::vector<ActionShape> out;
    for (const auto& [op, action] : ACTIONS) out.push_back({op, action.fields});
    return out;
  }();
  return shapes;
}

Outcome carry_out_action(Controller& c, const Json& request, Language before) {
  const std::string op = op_of(request);
  const auto it = ACTIONS.find(op);
  if (it == ACTIONS.end()) return Outcome::refused(say(before, "actions.unknown_op"));
  // Before anything is carried out: a request with a field it cannot read changes nothing.
  if (auto wrong = field_refusal(before, request, it->second.fields))
    return Outcome::refused(std::move(*wrong));
  if (auto followed = follow_action(c, op, request)) return std::move(*followed);
  if (auto served = service_action(c, op, request)) return std::move(*served);
  if (it->second.run) return it->second.run(c, ActionFields(request, it->second.fields));
  return Outcome::refused(say(before, "actions.unknown_op"));
}

}  // namespace veltano
