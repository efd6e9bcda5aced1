// The fields of an action request: which ones each operation reads and of what kind, the refusal
// of a request that lacks one or gives one of another kind (before anything is carried out), and
// the reading of a request that passed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/settings/setting_texts.h"

namespace veltano {

// What a field holds, as the page sends it. Each kind also takes the older forms the protocol
// has always read (a text of digits for a number, a number or a text for an on/off switch by
// its truth); null counts as a missing field.
enum class FieldKind {
  text,    // a string
  number,  // a JSON number, or a text of a whole number (" 40 ")
  on_off,  // a boolean, or a number or a text taken by its truth
  texts,   // a string, or an array of strings
  object,  // a JSON object
};

struct FieldRule {
  std::string_view name;
  FieldKind kind;
  bool required = false;
};
using FieldRules = std::vector<FieldRule>;

// An operation of the protocol and the fields it reads.
struct ActionShape {
  std::string_view op;
  FieldRules fields;
};

// Every operation handle_action carries out (the follow actions too), with its fields.
const std::vector<ActionShape>& action_shapes();

// The refusal, in `lang`, of the first field of `rules` that is missing (or null) while required
// or is not of its kind; none when every field can be read. Members no rule names are ignored.
std::optional<std::string> field_refusal(Language lang, const Json& request,
                                         const FieldRules& rules);

// A request whose fields passed field_refusal, as the operation's handler reads it. Reading a
// field the rules do not name is a fault of the action table, not of the request: it throws
// std::logic_error, so an operation cannot read what its rules leave unchecked.
class ActionFields {
 public:
  ActionFields(const Json& request, const FieldRules& rules) : request_(request), rules_(rules) {}

  // The value as sent; null when missing.
  const Json& value(std::string_view name) const;
  // The text of a text field; empty when missing.
  std::string text(std::string_view name) const;
  // The truth of the value; false when missing.
  bool on(std::string_view name) const;
  // The whole number of a number field, cut toward zero; `fallback` when missing or when its
  // truth is false (0, "").
  long long number(std::string_view name, long long fallback) const;

 private:
  const FieldRule& rule(std::string_view name) const;

  const Json& request_;
  const FieldRules& rules_;
};

// The times of a pasted list: separated by blanks, commas, semicolons or line ends.
std::vector<std::string> time_list(const Json& value);
// The labels a pasted timetable gives its times: {"08:00": "שיעור 1"}. Only the times of the
// paste are looked at, so the map is never longer than the list; what is not a text is passed over.
std::map<TimeOfDay, std::string> time_labels(const Json& value,
                                             const std::vector<std::string>& times);

}  // namespace veltano
