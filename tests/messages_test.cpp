// The two catalogues against each other (every message in both, no empty text, the same slots),
// and the lookup: slots, plural agreement, fallbacks.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/base/messages.h"

namespace veltano {
namespace {

// Checks the Hebrew and Arabic message catalogues against each other and then the functions that
// look messages up. The helpers reduce a message to the set of its slot names, so that
// translations can be compared without regard to word order or plural forms. The catalogue tests
// cover each key in both directions; the lookup tests use fixed examples for plural forms, slot
// filling and unknown keys.
std::set<std::string> slots_of(const std::string& text) {
  std::set<std::string> out;
  // Built once and kept, since this runs for many texts. Only lower-case letters, digits and
  // underscores make a slot name.
  static const std::regex slot(R"(\{([a-z_0-9]+)\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), slot); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

// The slots of a message, over all its forms: a form may leave out {n} ("דקה") but not a name.
std::set<std::string> named_slots(const Json& m) {
  std::set<std::string> out;
  auto add = [&](const std::string& t) {
    for (auto& s : slots_of(t))
      if (s != "n") out.insert(s);
  };
  // A plain message is one text, a counted one an object of forms; a value of another kind gives
  // no slots.
  if (m.is_string()) add(m.get<std::string>());
  if (m.is_object())
    for (auto& [form, text] : m.items())
      if (text.is_string()) add(text.get<std::string>());
  return out;
}

TEST(Catalogues, BothParseAndHoldTheSameMessages) {
  const Json& he = catalogue(Language::he);
  const Json& ar = catalogue(Language::ar);
  for (Language l : {Language::he, Language::ar})
    for (const auto& fault : catalogue_faults(l))
      ADD_FAILURE() << language_code(l) << ": " << fault;
  // Two empty catalogues would pass the loop below without a single check.
  EXPECT_GT(he.size(), 0u);
  // Goes both ways, so that a key missing from either side is found.
  for (const auto& [lang, mine, other] : {std::tuple{"he", &he, &ar}, std::tuple{"ar", &ar, &he}}) {
    for (auto& [key, m] : mine->items()) {
      SCOPED_TRACE(std::string(lang) + " " + key);
      EXPECT_TRUE(other->contains(key)) << "missing from the other catalogue";
      ASSERT_TRUE(m.is_string() || m.is_object());
      if (m.is_string()) {
        EXPECT_FALSE(m.get<std::string>().empty());
      }
      if (m.is_object()) {
        EXPECT_TRUE(m.contains("other")) << "a counted message needs its \"other\" form";
        for (auto& [form, text] : m.items()) {
          EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty()) << form;
        }
      }
      // at() throws for a missing key, which has already been reported above.
      if (other->contains(key)) {
        EXPECT_EQ(named_slots(m), named_slots(other->at(key)));
      }
    }
  }
}

TEST(Catalogues, PageFetchesTheSameText) {
  // Compared after parsing, so spacing in the text does not matter.
  for (Language l : {Language::he, Language::ar})
    EXPECT_EQ(parse_json(catalogue_text(l)), catalogue(l)) << language_code(l);
}

// A number with the plural category expected in each language.
struct PluralCase {
  long long n;
  const char* he;
  const char* ar;
};

TEST(Messages, PluralCategoriesAsTheBrowserNamesThem) {
  // CLDR's rules for whole numbers, which Intl.PluralRules applies on the page.
  const PluralCase cases[] = {
      {0, "other", "zero"},     {1, "one", "one"},       {2, "two", "two"},
      {3, "other", "few"},      {10, "other", "few"},    {11, "other", "many"},
      {99, "other", "many"},    {100, "other", "other"}, {101, "other", "other"},
      {102, "other", "other"},  {103, "other", "few"},   {111, "other", "many"},
      {1000, "other", "other"}, {-3, "other", "few"},
  };
  // Arabic goes by the last two digits above 100: 103 is "few" like 3, and 111 is "many" like 11,
  // but 102 is "other", not "two". A negative number counts by its size, so -3 is "few".
  for (const auto& c : cases) {
    EXPECT_STREQ(plural_category(Language::he, c.n), c.he) << c.n;
    EXPECT_STREQ(plural_category(Language::ar, c.n), c.ar) << c.n;
  }
}

TEST(Messages, CountedFormsAndSlots) {
  // The forms for one and two spell the number out; the general form fills {n}.
  EXPECT_EQ(say_count(Language::he, "countdown.minutes", 1), "בעוד דקה");
  EXPECT_EQ(say_count(Language::he, "countdown.minutes", 2), "בעוד שתי דקות");
  EXPECT_EQ(say_count(Language::he, "countdown.minutes", 7), "בעוד 7 דקות");
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 2), "بعد دقيقتين");
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 3), "بعد 3 دقائق");
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 11), "بعد 11 دقيقة");
  EXPECT_EQ(say(Language::ar, "language.he"), "עברית");
  // An unknown key comes back as its own text, so the gap is visible and nothing throws.
  EXPECT_EQ(say(Language::he, "no.such.message"), "no.such.message");
}

TEST(Messages, FillsNamedSlotsOnce) {
  EXPECT_EQ(say(Language::he, "action.volume_limited", {{"percent", "80"}}),
            "עוצמת הקול הוגבלה ל-80");
  // A value is put in as it is, never read again for slots; a slot not given stays visible.
  EXPECT_EQ(say(Language::he, "action.volume_limited", {{"percent", "{n}{percent}"}}),
            "עוצמת הקול הוגבלה ל-{n}{percent}");
  EXPECT_EQ(say(Language::he, "action.volume_limited"), "עוצמת הקול הוגבלה ל-{percent}");
  // The count wins over an "n" given by the caller: 5 is shown, not "x".
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 5, {{"n", "x"}}), "بعد 5 دقائق");
}

TEST(Messages, LanguageCodes) {
  EXPECT_EQ(language_from_code("ar"), Language::ar);
  EXPECT_EQ(language_from_code("he"), Language::he);
  // Unknown and empty codes give nullopt, which leaves the choice of a default to the caller.
  EXPECT_EQ(language_from_code("en"), std::nullopt);
  EXPECT_EQ(language_from_code(""), std::nullopt);
  EXPECT_STREQ(language_code(Language::ar), "ar");
}

}  // namespace
}  // namespace veltano
