// The handlers of the action table (actions.cpp): one function for each operation, which reads
// the request's fields through ActionFields (already checked against the operation's rules) and
// tells what it did or refused. They run on the thread that handles the request.
#pragma once

#include "app/settings/store.h"
#include "app/ui/action_fields.h"
#include "app/ui/action_reply.h"
#include "app/ui/controller.h"

namespace veltano {

// The language of the page's words now.
inline Language lang_of(const Controller& c) { return c.settings.settings().language; }

// A switch of the page: the request's `value` stored in one setting.
template <bool Settings::*member>
Outcome set_switch(Controller& c, const ActionFields& r) {
  bool on = r.on("value");
  c.settings.update([&](Settings& s) { s.*member = on; });
  return std::nullopt;
}

// The bell and the program's switches (bell_actions.cpp).
Outcome ring_action(Controller& c, const ActionFields& r);
Outcome toggle_test_action(Controller& c, const ActionFields& r);
Outcome stop_action(Controller& c, const ActionFields& r);
Outcome pick_file_action(Controller& c, const ActionFields& r);
Outcome set_volume_action(Controller& c, const ActionFields& r);
Outcome set_duration_action(Controller& c, const ActionFields& r);
// set_paused.
Outcome pause_action(Controller& c, const ActionFields& r);
Outcome set_autostart_action(Controller& c, const ActionFields& r);
Outcome set_language_action(Controller& c, const ActionFields& r);
Outcome accept_eula_action(Controller& c, const ActionFields& r);

// The timetables (timetable_actions.cpp).
Outcome toggle_day_action(Controller& c, const ActionFields& r);
Outcome add_time_action(Controller& c, const ActionFields& r);
Outcome remove_time_action(Controller& c, const ActionFields& r);
Outcome toggle_time_action(Controller& c, const ActionFields& r);
Outcome copy_day_action(Controller& c, const ActionFields& r);
Outcome copy_all_action(Controller& c, const ActionFields& r);
Outcome add_profile_action(Controller& c, const ActionFields& r);
Outcome rename_profile_action(Controller& c, const ActionFields& r);
Outcome remove_profile_action(Controller& c, const ActionFields& r);
Outcome set_label_action(Controller& c, const ActionFields& r);
Outcome pick_bell_sound_action(Controller& c, const ActionFields& r);
Outcome clear_bell_sound_action(Controller& c, const ActionFields& r);
Outcome set_special_day_action(Controller& c, const ActionFields& r);
Outcome add_times_action(Controller& c, const ActionFields& r);
Outcome undo_action(Controller& c, const ActionFields& r);

// The days off, the holidays and the vacation feed (days_off_actions.cpp).
Outcome add_holiday_action(Controller& c, const ActionFields& r);
Outcome remove_holiday_action(Controller& c, const ActionFields& r);
Outcome ignore_holiday_action(Controller& c, const ActionFields& r);
Outcome sync_action(Controller& c, const ActionFields& r);
Outcome set_school_calendar_action(Controller& c, const ActionFields& r);
Outcome set_vacation_feed_url_action(Controller& c, const ActionFields& r);
Outcome move_holiday_action(Controller& c, const ActionFields& r);

// The school's calendar beyond its choice (calendar_actions.cpp).
// {"op":"add_estimated_vacations"}: this school year's usual vacations as local ranges marked
// estimated, in one undo step; those over or already there are passed over.
Outcome add_estimated_vacations_action(Controller& c, const ActionFields& r);
// {"op":"set_feast_span","feast":"eid_al_adha","before":1,"after":0}: how many days the school
// keeps before and after the feast's own days, every year; the usual span given again drops the
// school's own. One undo step. Refused for Independence Day, for the Jewish calendar and for a
// span beyond the limits, in words.
Outcome set_feast_span_action(Controller& c, const ActionFields& r);
// {"op":"set_easter","value":"julian"|"western"}: one undo step.
Outcome set_easter_action(Controller& c, const ActionFields& r);
// {"op":"set_school_level","value":"primary"|"secondary"}.
Outcome set_school_level_action(Controller& c, const ActionFields& r);
// {"op":"set_jerusalem","value":true|false}.
Outcome set_jerusalem_action(Controller& c, const ActionFields& r);
// {"op":"set_week_days","days":["saturday","sunday",...]}: the listed weekdays have bells, the
// others none; one undo step.
Outcome set_week_days_action(Controller& c, const ActionFields& r);

}  // namespace veltano
