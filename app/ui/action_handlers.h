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

// The days off and the calendars (calendar_actions.cpp).
Outcome add_holiday_action(Controller& c, const ActionFields& r);
Outcome remove_holiday_action(Controller& c, const ActionFields& r);
Outcome ignore_holiday_action(Controller& c, const ActionFields& r);
Outcome sync_action(Controller& c, const ActionFields& r);
Outcome set_school_calendar_action(Controller& c, const ActionFields& r);
Outcome set_vacation_feed_url_action(Controller& c, const ActionFields& r);
Outcome move_holiday_action(Controller& c, const ActionFields& r);

}  // namespace veltano
