// The op of the computer's service, in front of the action table: bell_taken, a user's tray
// taking the bell the service cannot sound itself (bell_delegation.h).
#pragma once

#include <optional>
#include <string_view>

#include "app/base/json.h"
#include "app/ui/action_reply.h"

namespace veltano {

class Controller;

// {"op": "bell_taken", "id": N, "user": "..."}: ok for the first taker of the bell on offer,
// refused for any other (played already, withdrawn, never offered), so only one tray plays it.
// None for any other op, and for every op of a copy that hands no bells over.
std::optional<Outcome> service_action(Controller& c, std::string_view op, const Json& request);

// A tray's name for its user as the log may keep it: printable ASCII and letters of any
// script, at most 64 characters; "?" for none.
std::string taker_name(const Json& user);

}  // namespace veltano
