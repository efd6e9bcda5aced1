// The action table's entry (actions.cpp), for Controller::handle_action.
#pragma once

#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/ui/action_reply.h"

namespace veltano {

class Controller;

// What the request's operation did or refused. An unknown operation, or a field its rules cannot
// read, is refused with nothing carried out; the follow actions go to follow_action, the others
// to their handlers. `before` is the language of the page's words as the request came. Throws
// what a handler throws (SettingsNotSaved for a failed write).
Outcome carry_out_action(Controller& c, const Json& request, Language before);

}  // namespace veltano
