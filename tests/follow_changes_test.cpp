// What a new copy of the followed settings changed, as the ring log says it in each language
// and veltano.log in English, and the sounds a copy names that this computer lacks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/services/follow_changes.h"
#include "app/settings/settings.h"

namespace veltano {
namespace {

// Compares pairs of Settings and checks the changes found between them, as counts worded in
// Hebrew, Arabic and English, then checks which named sounds a file predicate reports as absent.
// Each case starts from two default Settings and edits one or both, so what it leaves alone is
// equal on the two sides. The entries made here have an empty label and sound, so two of them
// differ by time alone until a case sets more.
TimeEntry bell(int hour, int minute) { return TimeEntry{TimeOfDay{hour, minute}, true, {}, {}}; }

TEST(FollowedChanges, EachChangeOfTheFollowedPartsIsCountedAndSaid) {
  struct Case {
    const char* name;
    std::function<void(Settings& before, Settings& after)> change;
    const char* he;
    const char* ar;
    const char* en;
  };
  const Case cases[] = {
      {"three bells on Sunday",
       [](Settings&, Settings& a) {
         // The week starts on Sunday: index 0 is Sunday, 1 Monday, 5 Friday and 6 Saturday.
         a.week[0].times = {bell(8, 0), bell(8, 45), bell(9, 30)};
       },
       "3 צלצולים נוספו ביום ראשון", "أُضيفت 3 أجراس يوم الأحد", "3 bells added on Sunday"},
      {"one bell added, two removed, one changed on Monday",
       [](Settings& b, Settings& a) {
         // Bells are matched by time. 08:00 is on both sides with a new label, so it is changed;
         // 09:00 and 10:00 are gone, so two removed; 11:00 is new, so one added.
         b.week[1].times = {bell(8, 0), bell(9, 0), bell(10, 0)};
         a.week[1].times = {bell(8, 0), bell(11, 0)};
         a.week[1].times[0].label = "שיעור 1";
       },
       "צלצול אחד נוסף ביום שני; שני צלצולים הוסרו ביום שני; צלצול אחד שונה ביום שני",
       "أُضيف جرس واحد يوم الاثنين؛ حُذف جرسان يوم الاثنين؛ تغيّر جرس واحد يوم الاثنين",
       "1 bell added on Monday; 2 bells removed on Monday; 1 bell changed on Monday"},
      {"the days' switches",
       [](Settings&, Settings& a) {
         // Relies on the defaults having Friday on and Saturday off; otherwise these lines would
         // change nothing.
         a.week[5].enabled = false;
         a.week[6].enabled = true;
       },
       "יום שישי הושבת; יום שבת הופעל", "تم تعطيل يوم الجمعة؛ تم تفعيل يوم السبت",
       "Friday switched off; Saturday switched on"},
      {"special timetables and their days",
       [](Settings& b, Settings& a) {
         // p1 is on both sides and gains a bell, p2 is gone and p3 is new. Of the dates, the 10th
         // moves from p1 to p3 and the 11th loses its profile, and both count as changed.
         b.profiles = {Profile{"p1", "יום קצר", {}}, Profile{"p2", "טקס", {}}};
         a.profiles = {Profile{"p1", "יום קצר", {bell(8, 0)}}, Profile{"p3", "חדש", {}}};
         b.date_overrides = {{"2024-09-10", "p1"}, {"2024-09-11", "p2"}};
         a.date_overrides = {{"2024-09-10", "p3"}};
       },
       "נוסף לוח מיוחד אחד; הוסר לוח מיוחד אחד; שונה לוח מיוחד אחד; שונו שני ימים מיוחדים",
       "أُضيف جدول خاص واحد؛ حُذف جدول خاص واحد؛ تغيّر جدول خاص واحد؛ تغيّر يومان خاصان",
       "1 special timetable added; 1 special timetable removed; 1 special timetable changed; 2 "
       "special days changed"},
      {"days off, their names and ranges",
       [](Settings& b, Settings& a) {
         // The 20th stays, the 21st goes and three October days come. The name given to the 20th
         // is reported apart, without a count.
         b.extra_off_days = {"2024-09-20", "2024-09-21"};
         a.extra_off_days = {"2024-09-20", "2024-10-01", "2024-10-02", "2024-10-03"};
         a.extra_off_day_names["2024-09-20"] = "יום ספורט";
         a.extra_off_ranges = {OffRange{"2024-12-01", "2024-12-05", ""}};
       },
       "נוספו 3 ימי חופש; הוסר יום חופש אחד; שמות של ימי חופש שונו; שונה טווח חופשה אחד",
       "أُضيفت 3 أيام عطلة؛ حُذف يوم عطلة واحد؛ تغيّرت أسماء أيام العطلة؛ تغيّرت فترة عطلة "
       "واحدة",
       "3 days off added; 1 day off removed; names of days off changed; 1 range of days off "
       "changed"},
      {"the sound, its length and volume",
       [](Settings&, Settings& a) {
         a.audio_file = "C:\\bells\\school.wav";
         a.duration_seconds = 20;
         // The volume is a fraction here and a percentage in the text: 0.4 is said as 40%.
         a.volume = 0.4;
       },
       "צליל הצלצול הוחלף; משך הצלצול שונה ל-20 שניות; עוצמת הקול שונתה ל-40%",
       "تغيّر صوت الجرس؛ تغيّرت مدة الجرس إلى 20 ثانية؛ تغيّر مستوى الصوت إلى 40%",
       "the sound changed; the bell's length changed to 20 s; the volume changed to 40%"},
      {"what is not followed is no change",
       [](Settings&, Settings& a) {
         a.paused = true;
         a.language = Language::ar;
         a.follow_settings_from = "x.json";
       },
       "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings before, after;
    c.change(before, after);
    const auto changes = followed_changes(before, after);
    // followed_changes and same_followed must agree on what is followed: a member known to one and
    // not the other breaks this line.
    EXPECT_EQ(changes.empty(), same_followed(before, after));
    EXPECT_EQ(changes_text(changes, Language::he), c.he);
    EXPECT_EQ(changes_text(changes, Language::ar), c.ar);
    EXPECT_EQ(changes_log_text(changes), c.en);
  }
}

TEST(FollowedChanges, SoundsThisComputerLacksAreNamedOnce) {
  Settings s;
  // The spaces around the path are trimmed before it is looked up, so this and Monday's second
  // bell name one sound, listed once. The profile's sound comes after it.
  s.audio_file = " /share/bell.wav ";
  s.week[1].times = {bell(8, 0), bell(9, 0)};
  s.week[1].times[0].sound = "/here/own.wav";
  s.week[1].times[1].sound = "/share/bell.wav";
  s.profiles = {Profile{"p1", "טקס", {bell(10, 0)}}};
  s.profiles[0].times[0].sound = "/share/anthem.wav";
  const auto here = [](const std::string& p) { return p == "/here/own.wav"; };
  EXPECT_EQ(missing_sounds(s, here),
            (std::vector<std::string>{"/share/bell.wav", "/share/anthem.wav"}));
  EXPECT_TRUE(missing_sounds(Settings{}, here).empty());
}

}  // namespace
}  // namespace veltano
