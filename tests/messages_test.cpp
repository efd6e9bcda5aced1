// The two catalogues against each other (every message in both, no empty text, the same slots),
// and the lookup: slots, plural agreement, fallbacks.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "app/base/messages.h"

namespace veltano {
namespace {

// Collects the slot names in a text without their braces: "{old} {new} {old}" gives "new" and
// "old". A slot is made of lower-case letters, digits and underscores, so "{Name}" is not one.
std::set<std::string> slots_of(const std::string& text) {
  std::set<std::string> out;
  static const std::regex slot(R"(\{([a-z_0-9]+)\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), slot); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

// The slots of a message, over all its forms: a form may leave out {n} ("דקה") but not a name.
std::set<std::string> named_slots(const Json& m) {
  // The names of all forms go into one set, so a name that is missing from one plural form goes
  // unnoticed as long as another form has it.
  std::set<std::string> out;
  auto add = [&](const std::string& t) {
    for (auto& s : slots_of(t))
      if (s != "n") out.insert(s);
  };
  // A message is either one text or an object with a text for each plural form. Anything else adds
  // no slots here and is reported by the test itself.
  if (m.is_string()) add(m.get<std::string>());
  if (m.is_object())
    for (auto& [form, text] : m.items())
      if (text.is_string()) add(text.get<std::string>());
  return out;
}

TEST(Catalogues, BothParseAndHoldTheSameMessages) {
  const Json& he = catalogue(Language::he);
  const Json& ar = catalogue(Language::ar);
  // Each fault becomes a failure of its own without ending the test, so one run shows them all for
  // both languages.
  for (Language l : {Language::he, Language::ar})
    for (const auto& fault : catalogue_faults(l))
      ADD_FAILURE() << language_code(l) << ": " << fault;
  EXPECT_GT(he.size(), 0u);
  // Goes through the catalogues both ways, since a key that only one of them has can be found only
  // from that side.
  for (const auto& [lang, mine, other] : {std::tuple{"he", &he, &ar}, std::tuple{"ar", &ar, &he}}) {
    for (auto& [key, m] : mine->items()) {
      SCOPED_TRACE(std::string(lang) + " " + key);
      EXPECT_TRUE(other->contains(key)) << "missing from the other catalogue";
      // Stops the test here, because the checks below rely on the message being a text or an
      // object.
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
      // at() throws for a key that is not there. The missing key has already been reported above,
      // so the comparison is just left out.
      if (other->contains(key)) {
        EXPECT_EQ(named_slots(m), named_slots(other->at(key)));
      }
    }
  }
}

TEST(Catalogues, PageFetchesTheSameText) {
  // The raw text, parsed anew, must equal the catalogue the program uses, so that the page and the
  // program cannot show different wording.
  for (Language l : {Language::he, Language::ar})
    EXPECT_EQ(parse_json(catalogue_text(l)), catalogue(l)) << language_code(l);
}

struct PluralCase {
  long long n;
  const char* he;
  const char* ar;
};

// Arabic goes by the last two digits: 3 to 10 is "few" and 11 to 99 "many", so 103 counts like 3
// and 111 like 11, while 100 to 102 are "other". Hebrew sets apart only 1 and 2. A negative number
// counts like its positive one, so -3 is "few".
TEST(Messages, PluralCategoriesAsTheBrowserNamesThem) {
  // CLDR's rules for whole numbers, which Intl.PluralRules applies on the page.
  const PluralCase cases[] = {
      {0, "other", "zero"},     {1, "one", "one"},       {2, "two", "two"},
      {3, "other", "few"},      {10, "other", "few"},    {11, "other", "many"},
      {99, "other", "many"},    {100, "other", "other"}, {101, "other", "other"},
      {102, "other", "other"},  {103, "other", "few"},   {111, "other", "many"},
      {1000, "other", "other"}, {-3, "other", "few"},
  };
  for (const auto& c : cases) {
    // STREQ compares the characters; EQ on C strings would compare the pointers.
    EXPECT_STREQ(plural_category(Language::he, c.n), c.he) << c.n;
    EXPECT_STREQ(plural_category(Language::ar, c.n), c.ar) << c.n;
  }
}

TEST(Messages, CountedFormsAndSlots) {
  // For 1 and 2 the wording itself carries the number and no digit is shown. From 3 on the number
  // is filled in, and in Arabic the noun changes as well: 3 takes the "few" form and 11 the "many"
  // form.
  EXPECT_EQ(say_count(Language::he, "countdown.minutes", 1), "בעוד דקה");
  EXPECT_EQ(say_count(Language::he, "countdown.minutes", 2), "בעוד שתי דקות");
  EXPECT_EQ(say_count(Language::he, "countdown.minutes", 7), "בעוד 7 דקות");
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 2), "بعد دقيقتين");
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 3), "بعد 3 دقائق");
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 11), "بعد 11 دقيقة");
  // The name of a language stays in its own script in the other catalogue too, so that its readers
  // can find it.
  EXPECT_EQ(say(Language::ar, "language.he"), "עברית");
  // An unknown key comes back as it is, so a missing message shows up on the screen and is not an
  // empty text.
  EXPECT_EQ(say(Language::he, "no.such.message"), "no.such.message");
}

TEST(Messages, FillsNamedSlotsOnce) {
  EXPECT_EQ(say(Language::he, "action.volume_limited", {{"percent", "80"}}),
            "עוצמת הקול הוגבלה ל-80");
  // A value is put in as it is, never read again for slots; a slot not given stays visible.
  EXPECT_EQ(say(Language::he, "action.volume_limited", {{"percent", "{n}{percent}"}}),
            "עוצמת הקול הוגבלה ל-{n}{percent}");
  EXPECT_EQ(say(Language::he, "action.volume_limited"), "עוצמת הקול הוגבלה ל-{percent}");
  // The count wins over an "n" given by the caller: 5 is shown and not "x".
  EXPECT_EQ(say_count(Language::ar, "countdown.minutes", 5, {{"n", "x"}}), "بعد 5 دقائق");
}

TEST(Messages, PathsAddressesAndNamesAreIsolatedBySlot) {
  // The UTF-8 bytes of the Unicode isolates. LRI starts a run that reads left to right, FSI one
  // that takes its direction from its first strong letter, and PDI ends either of them.
  const std::string lri = "\xE2\x81\xA6", fsi = "\xE2\x81\xA8", pdi = "\xE2\x81\xA9";
  // The slot carries the isolates, so the text need not: "/" and "https://" keep their place.
  EXPECT_EQ(say(Language::he, "follow.published", {{"path", "/srv/share/bells.json"}}),
            "ההגדרות פורסמו ל-" + lri + "/srv/share/bells.json" + pdi);
  EXPECT_EQ(say(Language::ar, "follow.published", {{"path", "/srv/share/bells.json"}}),
            "تم نشر الإعدادات إلى " + lri + "/srv/share/bells.json" + pdi);
  // Names can be in Latin or Hebrew letters, so they get FSI, which suits both, whereas a path is
  // fixed as left to right with LRI.
  const std::string office = say(Language::ar, "follow.refused_other_office",
                                 {{"computer", "OFFICE-2"},
                                  {"office", "משרד"},
                                  {"trusted_computer", "A"},
                                  {"trusted_office", "B"}});
  EXPECT_NE(office.find(fsi + "OFFICE-2" + pdi), std::string::npos) << office;
  EXPECT_NE(office.find(fsi + "משרד" + pdi), std::string::npos) << office;
  // A catalogue text holds no isolate of its own around such a slot: it would be doubled.
  for (Language l : {Language::he, Language::ar})
    for (auto& [key, m] : catalogue(l).items()) {
      // Leaves out counted messages, which are objects and have no single text, and the keys that
      // begin with "installer.".
      if (!m.is_string() || key.rfind("installer.", 0) == 0) continue;
      const std::string& text = m.get<std::string>();
      for (const char* slot : {"{path}", "{file}", "{address}", "{field}", "{user}"})
        EXPECT_EQ(text.find(lri + slot), std::string::npos) << language_code(l) << " " << key;
    }
  // Numbers and times are put in as they are.
  EXPECT_EQ(say(Language::he, "action.volume_limited", {{"percent", "80"}}),
            "עוצמת הקול הוגבלה ל-80");
}

// Fixes these texts letter by letter, so a change of wording in a catalogue has to be made here as
// well.
TEST(Catalogues, TheOfficesWording) {
  struct Case {
    Language lang;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {Language::he, "desktop.menu_open", "פתיחת לוח הבקרה"},
      {Language::he, "desktop.menu_ring", "צלצול עכשיו"},
      {Language::he, "pause.tray_pause", "השהיית הצלצולים"},
      {Language::he, "pause.tray_resume", "חידוש הצלצולים"},
      {Language::he, "desktop.all_files", "כל הקבצים"},
      {Language::he, "desktop.no_free_port", "לא ניתן לפתוח את לוח הבקרה. הפעילו מחדש את המחשב."},
      {Language::he, "page.copy_from", "מיום:"},
      {Language::he, "page.copy_to", "אל הימים:"},
      {Language::he, "page.clear_bell_sound", "חזרה לצליל הכללי"},
      {Language::he, "state.sync.running", "מעדכנים את רשימת החופשות…"},
      {Language::ar, "calendars.name.jewish", "الأعياد اليهودية (التعليم الرسمي)"},
      {Language::ar, "page.ring_now", "قرع الجرس الآن"},
      {Language::ar, "page.duration_unit", "ثانية (من 5 إلى 120)"},
      {Language::ar, "pause.choice_until_resumed", "حتى استئنافها يدويًا"},
      {Language::ar, "calendars.estimated", "تقديري"},
      {Language::ar, "desktop.all_files", "كل الملفات"},
      {Language::ar, "page.export", "حفظ نسخة احتياطية"},
  };
  for (const auto& c : cases) EXPECT_EQ(say(c.lang, c.key), c.text) << c.key;
  // The Arabic sentence names the new calendar before the old one. Slots are filled by name, so
  // each language may put them in its own order.
  EXPECT_EQ(say(Language::ar, "calendars.changed_to", {{"old", "أ"}, {"new", "ب"}}),
            "من الآن فصاعدًا تُعتمد ب أيامَ عطلة بدلًا من أ");
  EXPECT_EQ(say(Language::ar, "action.volume_limited", {{"percent", "80%"}}),
            "ضُبط مستوى الصوت على 80%، وهو الحد المسموح");
  // 120 ends in 20, so it takes the "many" form.
  EXPECT_EQ(say_count(Language::ar, "actions.duration_limited", 120),
            "ضُبطت مدة الرنين على 120 ثانية، وهي الحد المسموح");
  // The Arabic "and" is written onto the word after it, so there is no space between it and the
  // last item.
  EXPECT_EQ(say(Language::ar, "actions.and_last", {{"first", "أ"}, {"last", "ب"}}), "أ وب");
  // Only the part that matters is looked for; the rest of these longer texts may change freely.
  EXPECT_NE(say(Language::he, "state.awake.refused").find("למנוע מהמחשב להירדם"),
            std::string::npos);
  EXPECT_NE(say(Language::he, "page.eula_5").find("אלא אם תפרסמו אותן לתיקייה משותפת"),
            std::string::npos);
  // The scheme reads left to right inside the Arabic sentence, not as "//:https".
  EXPECT_NE(say(Language::ar, "calendars.feed_bad").find("\xE2\x81\xA6https://\xE2\x81\xA9"),
            std::string::npos);
}

TEST(Messages, LanguageCodes) {
  EXPECT_EQ(language_from_code("ar"), Language::ar);
  EXPECT_EQ(language_from_code("he"), Language::he);
  // Only the two codes with a catalogue are known. Any other, even an empty one, gives nullopt and
  // not a default language, so the choice of a fallback stays with the caller.
  EXPECT_EQ(language_from_code("en"), std::nullopt);
  EXPECT_EQ(language_from_code(""), std::nullopt);
  EXPECT_STREQ(language_code(Language::ar), "ar");
}

}  // namespace
}  // namespace veltano
