// A school's own vacation file, read from disk as a Christian school keeps one: each failure as
// the page tells it, in both languages, by its cause and never as a network that is down; the
// byte-order mark of Notepad taken; and the last good list kept through a bad one.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/holidays/store.h"
#include "app/services/holiday_sync.h"
#include "holiday_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using testing::at;
using testing::ymd;

// Whether UTF-8 text holds a Hebrew letter (U+0590 to U+05FF: D6 90 to D7 BF).
bool has_hebrew(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(text[i + 1]);
    if ((a == 0xD6 && b >= 0x90) || a == 0xD7) return true;
  }
  return false;
}

class VacationFile : public testing::Sandbox {
 protected:
  std::filesystem::path file() const { return root / "vacations.json"; }
  void SetUp() override {
    Sandbox::SetUp();
    address = path_to_utf8(file());
  }
  std::string address;  // the file as the school names it

  struct Read {
    SyncResult result;
    bool christmas_off = false;
  };
  // One synchronisation of a store that reads `address` for a christian_latin school.
  Read read_with(const std::string& where, const std::string& cache_name = "cache.json") {
    HolidayStore store(
        root / cache_name, FetchJson{}, [] { return at(ymd(2026, 12, 1), 8, 0); },
        [where] {
          SchoolChoice c(SchoolCalendar::christian_latin);
          c.vacation_feed = where;
          return c;
        });
    HolidaySync sync(store);
    sync.start();
    sync.wait_for_workers();
    return {sync.result(),
            store.is_off_day(ymd(2026, 12, 30), {}, {}).second.value_or("") == "חופשת חג המולד"};
  }
};

const std::string NEVER =
    ". עד שיתוקן, התוכנה מחשבת בעצמה רק את ימי החג עצמם, לא את חופשות בית הספר";

TEST_F(VacationFile, EachFailureIsToldByItsCause) {
  struct Case {
    const char* what;
    std::optional<std::string> bytes;  // none: no file at all
    std::string cause;                 // the Hebrew line's cause
    std::string arabic;                // a part of the Arabic line
  };
  const std::string good =
      R"({"START":"2026-12-24","END":"2027-01-01","SUMMARY":"חופשת חג המולד"})";
  const std::vector<Case> cases = {
      {"missing", std::nullopt,
       "הקובץ \u2066" + address +
           "\u2069 לא נמצא (אם הוא בתיקייה משותפת, ייתכן שאין אליה גישה ממחשב זה)",
       "لم يُعثر على الملف \u2066" + address + "\u2069"},
      {"cut off in its second line", "[" + good + ",\n{\"START\":\"2027-04-",
       "הקובץ אינו JSON תקין: יש בו שגיאה בשורה 2", "فيه خطأ في السطر 2"},
      {"a date written day first, at entry 2",
       "[" + good + ",\n " + R"({"START":"10/04/2027","END":"20/04/2027","SUMMARY":"פסחא"}])",
       "בפריט 2 התאריך \u206610/04/2027\u2069 ב-START כתוב בצורה אחרת; הצורה הנדרשת היא "
       "שנה-חודש-יום: \u20662027-04-10\u2069",
       "في البند 2 كُتب التاريخ \u206610/04/2027\u2069 في START بصيغة أخرى"},
      {"a word where the end should be",
       R"([{"START":"2026-12-24","END":"new year","SUMMARY":"x"}])",
       "בפריט 1 התאריך \u2066new year\u2069 ב-END כתוב בצורה אחרת; הצורה הנדרשת היא "
       "שנה-חודש-יום, למשל \u20662026-12-24\u2069",
       "الصيغة المطلوبة هي سنة-شهر-يوم، مثلًا"},
      {"a Hebrew word for a date", R"([{"START":"ערב חג","END":"2027-01-01"}])",
       "בפריט 1 הערך של START אינו תאריך; הצורה הנדרשת היא שנה-חודש-יום, למשל "
       "\u20662026-12-24\u2069",
       "في البند 1 قيمة START ليست تاريخًا"},
      {"not UTF-8",
       std::string("[{\"START\":\"2026-12-24\",\"END\":\"2027-01-01\",\"SUMMARY\":\"\xE7\xE2\"}]"),
       "הקובץ אינו שמור כטקסט בקידוד UTF-8", "UTF-8"},
      {"an object, not a list", R"({"vacations":[)" + good + "]}",
       "הקובץ אינו רשימת חופשות (מערך JSON של חופשות)", "ليس قائمة عطل"},
      {"no element is a vacation", R"([{"start":"2026-12-24","end":"2027-01-01"}])",
       "אף פריט בקובץ אינו חופשה עם START ו-END", "لا يوجد في الملف أي بند"},
      {"too big", std::string(MAX_FEED_FILE_BYTES + 1, ' '), "הקובץ גדול מ-4 MB", "4 MB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file());
    std::filesystem::remove(root / "cache.json");
    if (c.bytes) testing::write_bytes(file(), *c.bytes);
    const Read read = read_with(address);
    EXPECT_EQ(read.result.message(Language::he), "רשימת החופשות לא נקראה: " + c.cause + NEVER);
    const std::string ar = read.result.message(Language::ar);
    EXPECT_NE(ar.find(c.arabic), std::string::npos) << ar;
    // A file is never a network that is down, in either language.
    for (Language lang : {Language::he, Language::ar}) {
      const std::string line = read.result.message(lang), detail = read.result.detail(lang);
      EXPECT_EQ(line.find("אינטרנט"), std::string::npos) << line;
      EXPECT_EQ(detail.find("אינטרנט"), std::string::npos) << detail;
      EXPECT_EQ(line.find("الإنترنت"), std::string::npos) << line;
      EXPECT_EQ(detail.find("الإنترنت"), std::string::npos) << detail;
    }
    // The Arabic page's details are in Arabic and the file's own words: no Hebrew label.
    const std::string detail = read.result.detail(Language::ar);
    EXPECT_NE(detail.find("تقويم العطل المدرسية: "), std::string::npos) << detail;
    if (!c.bytes || c.bytes->find("פסחא") == std::string::npos) {
      EXPECT_FALSE(has_hebrew(detail)) << detail;
    }
    EXPECT_FALSE(read.christmas_off);
  }
  // A folder in the file's place says so.
  EXPECT_EQ(
      read_with(path_to_utf8(root)).result.message(Language::he),
      "רשימת החופשות לא נקראה: \u2066" + path_to_utf8(root) + "\u2069 היא תיקייה ולא קובץ" + NEVER);
}

TEST_F(VacationFile, NotepadsByteOrderMarkIsTakenAndABadFileKeepsTheLastList) {
  const std::string list =
      R"([{"START":"2026-12-24","END":"2027-01-01","SUMMARY":"חופשת חג המולד"}])";
  testing::write_bytes(file(), "\xEF\xBB\xBF" + list);
  Read read = read_with(address, "kept.json");
  EXPECT_EQ(read.result.message(Language::he), "עודכן לאחרונה ב-01.12.2026 08:00");
  EXPECT_TRUE(read.christmas_off);
  // The office saves it again with a date of another form: the list read before stays.
  testing::write_bytes(file(), R"([{"START":"24.12.2026","END":"2027-01-01"}])");
  read = read_with(address, "kept.json");
  EXPECT_EQ(
      read.result.message(Language::he),
      "רשימת החופשות לא נקראה: בפריט 1 התאריך \u206624.12.2026\u2069 ב-START כתוב בצורה אחרת; "
      "הצורה הנדרשת היא שנה-חודש-יום: \u20662026-12-24\u2069; נעשה שימוש ברשימה השמורה "
      "(עודכנה ב-01.12.2026 08:00)");
  EXPECT_TRUE(read.christmas_off);
  // The built-in feed keeps its leniency: a bad element is passed over, the rest taken.
  const FetchJson answer = [](const std::string&) {
    return Json::parse(R"([{"START":"24.12.2026","END":"2027-01-01"},
                           {"START":"2027-04-10","END":"2027-04-20"}])");
  };
  EXPECT_EQ(fetch_vacations(answer).size(), 1u);
  EXPECT_THROW(fetch_vacations(answer, VACATION_URL, true), FeedError);
}

}  // namespace
}  // namespace veltano
