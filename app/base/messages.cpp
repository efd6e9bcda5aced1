#include "app/base/messages.h"

#include <cstdlib>
#include <vector>

#include "app/base/catalogue_data.h"

namespace veltano {

namespace {

struct Catalogue {
  // An object from the start, not null, so a catalogue without one good part still dumps as {}.
  Json messages = Json::object();
  std::string text;
  // Messages named in more than one part, and parts that are no JSON object: build faults the
  // catalogue test reports.
  std::vector<std::string> faults;
};

Catalogue merge(const char* const* parts) {
  Catalogue c;
  // The list has no length: a null pointer must end it.
  for (size_t i = 0; parts[i]; ++i) {
    Json part = parse_json(parts[i]);
    if (!part.is_object()) {
      c.faults.push_back("part " + std::to_string(i) + " is no JSON object");
      continue;
    }
    for (auto& [key, value] : part.items()) {
      if (c.messages.contains(key)) c.faults.push_back("twice: " + key);
      // A repeated key takes the later part's value but keeps its first place in the order.
      c.messages[key] = std::move(value);
    }
  }
  c.text = dump_json_compact(c.messages);
  return c;
}

const Catalogue& loaded(Language lang) {
  // Built once, on first use, from the parts built into the program.
  static const Catalogue he = merge(CATALOGUE_HE);
  static const Catalogue ar = merge(CATALOGUE_AR);
  return lang == Language::ar ? ar : he;
}

const Json* find(Language lang, std::string_view key) {
  for (Language l : {lang, Language::he}) {
    const Json& m = loaded(l).messages;
    if (!m.is_object()) continue;
    auto it = m.find(key);
    // An entry of another type counts as missing, so the search goes on to Hebrew.
    if (it != m.end() && (it->is_string() || it->is_object())) return &*it;
  }
  return nullptr;
}

// Slots whose values read left to right whatever the sentence around them (paths, addresses, a
// request's field): put in between LRI and PDI, so that "https://" or a leading
// "/" keeps its place in a right-to-left sentence and no catalogue text has to remember it. Names
// a user typed (a computer, an office, an account) take FSI instead: they may be Hebrew or Latin.
constexpr std::string_view LEFT_TO_RIGHT_SLOTS[] = {"path", "file", "address", "field"};
constexpr std::string_view NAME_SLOTS[] = {"computer", "office", "trusted_computer",
                                           "trusted_office", "user"};
constexpr std::string_view LRI = "\xE2\x81\xA6";
constexpr std::string_view FSI = "\xE2\x81\xA8";
constexpr std::string_view PDI = "\xE2\x81\xA9";

void put_slot(std::string& out, std::string_view name, const std::string& value) {
  for (std::string_view n : LEFT_TO_RIGHT_SLOTS)
    if (n == name) {
      out.append(LRI).append(value).append(PDI);
      return;
    }
  for (std::string_view n : NAME_SLOTS)
    if (n == name) {
      out.append(FSI).append(value).append(PDI);
      return;
    }
  out += value;
}

// `text` with each "{name}" of `slots` (and of `extra`, when given) replaced; a value put in is
// never read again, so a label holding braces stays as typed.
std::string fill(std::string_view text, Slots slots, const Slot* extra = nullptr) {
  std::string out;
  out.reserve(text.size() + 16);
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view name = text.substr(open + 1, close - open - 1);
    const Slot* hit = nullptr;
    for (const Slot& s : slots)
      if (s.name == name) hit = &s;
    if (extra && extra->name == name) hit = extra;
    out.append(text.substr(i, open - i));
    if (hit) {
      put_slot(out, name, hit->value);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace

std::optional<Language> language_from_code(std::string_view code) {
  if (code == "he") return Language::he;
  if (code == "ar") return Language::ar;
  return std::nullopt;
}

const char* language_code(Language lang) { return lang == Language::ar ? "ar" : "he"; }

const char* plural_category(Language lang, long long count) {
  // Negated as unsigned because the smallest long long has no positive counterpart; -1 counts as
  // "one".
  unsigned long long n = count < 0 ? 0ULL - static_cast<unsigned long long>(count)
                                   : static_cast<unsigned long long>(count);
  if (lang == Language::ar) {
    if (n == 0) return "zero";
    if (n == 1) return "one";
    if (n == 2) return "two";
    // 103 leaves 3, "few"; 111 leaves 11, "many"; 100 to 102 leave 0 to 2, "other".
    unsigned long long r = n % 100;
    if (r >= 3 && r <= 10) return "few";
    if (r >= 11) return "many";
    return "other";
  }
  if (n == 1) return "one";
  if (n == 2) return "two";
  return "other";
}

std::string say(Language lang, std::string_view key, Slots slots) {
  const Json* m = find(lang, key);
  if (!m) return std::string(key);
  // Plural entries asked for without a count are read as count 0: "zero" in Arabic, "other" in
  // Hebrew.
  if (m->is_object()) return say_count(lang, key, 0, slots);
  return fill(m->get_ref<const std::string&>(), slots);
}

std::string say_count(Language lang, std::string_view key, long long count, Slots slots) {
  const Json* m = find(lang, key);
  if (!m) return std::string(key);
  const std::string* form = nullptr;
  if (m->is_string()) {
    form = &m->get_ref<const std::string&>();
  } else {
    // The category follows the asked language even if the entry came from Hebrew: an Arabic 5
    // looks for "few", then takes "other".
    for (const char* category : {plural_category(lang, count), "other"}) {
      auto it = m->find(category);
      if (it != m->end() && it->is_string()) {
        form = &it->get_ref<const std::string&>();
        break;
      }
    }
  }
  if (!form) return std::string(key);
  const Slot n{"n", std::to_string(count)};
  return fill(*form, slots, &n);
}

const Json& catalogue(Language lang) { return loaded(lang).messages; }

const std::string& catalogue_text(Language lang) { return loaded(lang).text; }

const std::vector<std::string>& catalogue_faults(Language lang) { return loaded(lang).faults; }

}  // namespace veltano
