// The actions of following another computer's settings and publishing this one's, and the
// refusal of local edits to what is followed: in front of the action table.
#pragma once

#include <optional>
#include <string_view>

#include "app/base/json.h"
#include "app/ui/action_reply.h"

namespace veltano {

class Controller;

// The outcome of `op` when it is set_follow, publish_settings, check_follow or follow_accept,
// or an edit of a followed part while the settings follow another computer's (refused); none
// when the action table should carry it out.
std::optional<Outcome> follow_action(Controller& c, std::string_view op, const Json& request);

}  // namespace veltano
