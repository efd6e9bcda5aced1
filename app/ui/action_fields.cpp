// Checking and reading the fields of an action request.
#include "app/ui/action_fields.h"

#include <stdexcept>

#include "app/base/text.h"

namespace veltano {

namespace {

// Checks the fields of a JSON request against a table of rules, then gives typed access to them.
// field_refusal has to run first: it tests each value with is_kind and uses kind_key only to word
// the refusal, while the ActionFields readers check that a rule names the field but not that its
// value is of the right kind. Both sides fetch values through member, so a missing field and an
// explicit null look the same to them. time_list and time_labels take apart pasted timetables,
// whose times stay plain texts until time_labels parses them.
const char* kind_key(FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return "actions.field_kind.text";
    case FieldKind::number:
      return "actions.field_kind.number";
    case FieldKind::on_off:
      return "actions.field_kind.on_off";
    case FieldKind::texts:
      return "actions.field_kind.texts";
    case FieldKind::object:
      return "actions.field_kind.object";
  }
  return "actions.field_kind.text";
}

bool is_kind(const Json& v, FieldKind kind) {
  switch (kind) {
    case FieldKind::text:
      return v.is_string();
    case FieldKind::number:
      // A boolean has a whole number too, but nobody means a volume of "true".
      return v.is_number() || (v.is_string() && whole_number(v).has_value());
    case FieldKind::on_off:
      return v.is_boolean() || v.is_number() || v.is_string();
    case FieldKind::texts:
      if (v.is_string()) return true;
      if (!v.is_array()) return false;
      for (const Json& item : v)
        if (!item.is_string()) return false;
      return true;
    case FieldKind::object:
      return v.is_object();
  }
  return false;
}

// The shared null is static because callers keep the returned reference; a local one would dangle.
const Json& member(const Json& request, std::string_view name) {
  static const Json NONE = nullptr;
  auto it = request.find(std::string(name));
  return it == request.end() ? NONE : *it;
}

}  // namespace

std::optional<std::string> field_refusal(Language lang, const Json& request,
                                         const FieldRules& rules) {
  // The order of the rules decides which refusal is given when several fields are wrong.
  for (const FieldRule& r : rules) {
    const Json& v = member(request, r.name);
    if (v.is_null()) {
      if (r.required) return say(lang, "actions.field_missing", {{"field", std::string(r.name)}});
      continue;
    }
    if (!is_kind(v, r.kind))
      return say(lang, "actions.field_wrong",
                 {{"field", std::string(r.name)}, {"kind", say(lang, kind_key(r.kind))}});
  }
  return std::nullopt;
}

const FieldRule& ActionFields::rule(std::string_view name) const {
  for (const FieldRule& r : rules_)
    if (r.name == name) return r;
  throw std::logic_error("an action reads the field '" + std::string(name) +
                         "', which its rules do not name");
}

const Json& ActionFields::value(std::string_view name) const {
  // Called only for its throw when no rule has this name; the rule it returns is not needed.
  rule(name);
  return member(request_, name);
}

std::string ActionFields::text(std::string_view name) const {
  const Json& v = value(name);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool ActionFields::on(std::string_view name) const { return is_truthy(value(name)); }

long long ActionFields::number(std::string_view name, long long fallback) const {
  const Json& v = value(name);
  // A sent 0 ends here too, so number("x", 50) gives 50 for it; a caller that must tell 0 from
  // missing has to look at value.
  if (!is_truthy(v)) return fallback;
  return whole_number(v).value_or(fallback);
}

// The times of a pasted list: separated by blanks, commas, semicolons or line ends.
std::vector<std::string> time_list(const Json& value) {
  std::vector<std::string> out;
  auto add_text = [&](const std::string& text) {
    std::string item;
    // The added blank closes the last item: "08:00,09:30" would otherwise yield only "08:00".
    // Separators in a row add nothing, as empty items are skipped.
    for (char ch : text + " ") {
      if (is_ascii_blank(ch) || ch == ',' || ch == ';') {
        if (!item.empty()) out.push_back(std::move(item));
        // After the move the string's content is unspecified, so it is cleared before the next
        // item.
        item.clear();
      } else {
        item += ch;
      }
    }
  };
  if (value.is_array()) {
    // Each element is split by itself, so one may hold several times, but none runs on into the
    // next.
    for (const Json& v : value) add_text(text_of(v));
  } else if (is_truthy(value)) {
    add_text(text_of(value));
  }
  return out;
}

// The labels a pasted timetable gives its times: {"08:00": "שיעור 1"}. Only the times of the
// paste are looked at, so the map is never longer than the list; what is not a text is passed over.
std::map<TimeOfDay, std::string> time_labels(const Json& value,
                                             const std::vector<std::string>& times) {
  std::map<TimeOfDay, std::string> out;
  if (!value.is_object()) return out;
  for (const std::string& text : times) {
    const auto time = parse_time(text);
    // Only a time that already has a label is passed over, so a repeated time without one is
    // looked up again.
    if (!time || out.count(*time)) continue;
    // The key as pasted is tried before the form time_text writes; an empty or non-text label
    // under the first still lets the second count.
    for (const std::string& key : {text, time_text(*time)}) {
      auto it = value.find(key);
      if (it != value.end() && it->is_string() && !it->get<std::string>().empty()) {
        out[*time] = it->get<std::string>();
        break;
      }
    }
  }
  return out;
}

}  // namespace veltano
