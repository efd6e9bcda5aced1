// The program's words: one catalogue of messages per language, keyed by name.
//
// Every text a user sees (the page's, the state document's, the tray's, the dialogs') is looked
// up here; numbers, times and names go into a message through named slots ("{time}"), so that
// each language orders its own sentence. The catalogues are texts/<code>/*.json (one file per
// part of the program), built into the program so that no file on disk can leave it without words.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"

namespace veltano {

enum class Language { he, ar };

// "he" and "ar"; anything else has no language (the caller falls back to Hebrew).
std::optional<Language> language_from_code(std::string_view code);
const char* language_code(Language lang);

struct Slot {
  std::string_view name;
  std::string value;
};
using Slots = std::initializer_list<Slot>;

// The message `key` in `lang`, each "{name}" of `slots` filled in. A key missing from the Arabic
// catalogue falls back to the Hebrew one, and a key missing from both gives the key itself (the
// catalogue test keeps both complete).
std::string say(Language lang, std::string_view key, Slots slots = {});

// The form of message `key` that agrees with `count` ("דקה", "שתי דקות", "3 דקות"), with
// "{n}" filled with the count's digits besides `slots`. A message that is a plain text has one
// form for every count.
std::string say_count(Language lang, std::string_view key, long long count, Slots slots = {});

// The plural category of a whole `count` in `lang`, as the page's Intl.PluralRules names them:
// Hebrew "one", "two", "other"; Arabic "zero", "one", "two", "few", "many", "other".
const char* plural_category(Language lang, long long count);

// The whole catalogue: an object whose members are texts or objects of plural forms.
const Json& catalogue(Language lang);
// The same as the JSON text the page fetches.
const std::string& catalogue_text(Language lang);
// What is wrong with the catalogue's parts as built: a part that is no JSON object, a message
// named twice. Empty for a sound build.
const std::vector<std::string>& catalogue_faults(Language lang);

}  // namespace veltano
