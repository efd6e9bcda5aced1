// The actions of the school's calendar beyond its choice: the year's estimated vacations, the
// feasts' spans, the Easter of the western church, the school's level and place, and the weekly
// days with bells. The action table (actions.cpp) points at each.
#pragma once

#include "app/base/json.h"
#include "app/ui/action_fields.h"
#include "app/ui/action_reply.h"

namespace veltano {

class Controller;

// {"op":"add_estimated_vacations"}: this school year's usual vacations as local ranges marked
// estimated, in one undo step; those over or already there are passed over.
Outcome add_estimated_vacations_action(Controller& c, const ActionFields& fields);
// {"op":"set_feast_span","feast":"eid_al_adha","before":1,"after":0}: how many days the school
// keeps before and after the feast's own days, every year; the usual span given again drops the
// school's own. One undo step. Refused for Independence Day, for the Jewish calendar and for a
// span beyond the limits, in words.
Outcome set_feast_span_action(Controller& c, const ActionFields& fields);
// {"op":"set_easter","value":"julian"|"western"}: one undo step.
Outcome set_easter_action(Controller& c, const ActionFields& fields);
// {"op":"set_school_level","value":"primary"|"secondary"}.
Outcome set_school_level_action(Controller& c, const ActionFields& fields);
// {"op":"set_jerusalem","value":true|false}.
Outcome set_jerusalem_action(Controller& c, const ActionFields& fields);
// {"op":"set_week_days","days":["saturday","sunday",...]}: the listed weekdays have bells, the
// others none; one undo step.
Outcome set_week_days_action(Controller& c, const ActionFields& fields);

}  // namespace veltano
