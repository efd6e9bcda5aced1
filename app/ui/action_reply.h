// What an action tells the page, and the reply that carries it: shared by the action table and
// the controller's restore from a backup, which answers the same way.
#pragma once

#include <optional>
#include <string>

#include "app/base/json.h"

namespace veltano {

// A refusal, or a notice (what the program did or changed), or neither. A refusal is only ever
// made by name (refused), so that no text turns into an error by a conversion; std::nullopt
// is the plain success.
struct Outcome {
  std::optional<std::string> error;
  std::optional<std::string> notice;
  Outcome() = default;
  Outcome(std::nullopt_t) {}
  static Outcome refused(std::string text) {
    Outcome o;
    o.error = std::move(text);
    return o;
  }
  static Outcome told(std::string text) {
    Outcome o;
    o.notice = std::move(text);
    return o;
  }
};

// The action reply: ok, error, the fresh state, and the notice.
Json reply_of(const Outcome& outcome, Json state);

}  // namespace veltano
