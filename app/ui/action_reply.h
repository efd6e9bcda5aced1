// What an action tells the page, and the reply that carries it: shared by the action table and
// the controller's restore from a backup, which answers the same way.
#pragma once

#include <optional>
#include <string>

#include "app/base/json.h"

namespace veltano {

// A refusal, or a notice (what the program did or changed), or neither.
struct Outcome {
  std::optional<std::string> error;
  std::optional<std::string> notice;
  Outcome() = default;
  Outcome(std::nullopt_t) {}
  Outcome(std::optional<std::string> e) : error(std::move(e)) {}
  Outcome(const char* e) : error(e) {}
  Outcome(std::string e) : error(std::move(e)) {}
  static Outcome told(std::string text) {
    Outcome o;
    o.notice = std::move(text);
    return o;
  }
};

// Any change whose file write failed: memory and config.json both kept what they had.
inline constexpr const char* NOT_SAVED =
    "השינוי לא נשמר: לא ניתן לכתוב את קובץ ההגדרות (הדיסק מלא או מוגן מפני כתיבה). ההגדרות "
    "הקודמות נשארו בתוקף.";

// The action reply: ok, error, the fresh state, and the notice.
Json reply_of(const Outcome& outcome, Json state);

}  // namespace veltano
