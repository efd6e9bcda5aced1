// Timetable queries: which bells a date has, the next bell, and spans in words.
// Pure functions over a copy of the settings; none of them changes it, keeps state or touches
// the file system.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/holidays/ranges.h"
#include "app/settings/settings.h"

namespace veltano {

// Index into DAY_KEYS (Sunday 0) of the date's weekday.
int weekday_index(Date date);

// The day-off name the program shows for `date`, when the settings skip days off and the date
// lies in a local range (its name) or the test says it is one (the settings' language's word for
// a day off when the test gives no name); none otherwise.
std::optional<std::string> day_off_name(const Settings& settings, Date date,
                                        const DayOffTest& holidays);

// The bells of one date: the enabled entries in time order, and the special day's profile when
// the date has one.
struct DayBells {
  std::vector<TimeEntry> bells;
  const Profile* profile = nullptr;  // points into the settings asked
};

// The one answer to "which bells does this date have", for the scheduler and the page alike:
// 1. paused on that date (paused_on: a pause until the end of a day leaves the days after it):
//    none;
// 2. a date with a special day: that profile's enabled times, whatever the weekday's switch
//    and whether the date is a day off (the most specific thing the user said);
// 3. else none for a day off that the settings skip or a weekday switched off, and the
//    weekday's enabled times otherwise.
// The day-off test is asked only for a weekday that is switched on.
DayBells times_on(const Settings& settings, Date date, const DayOffTest& holidays);

enum class NextBellKind { paused, no_audio, bell, holiday, empty };

struct NextBellInfo {
  NextBellKind kind = NextBellKind::empty;
  // bell
  LocalTime when{};  // the bell's date and time, seconds and fractions zero
  int day = 0;       // its weekday, an index into DAY_KEYS
  TimeOfDay time;
  std::string label;         // the bell's label, or empty
  std::string profile_name;  // the special day's profile the bell's date uses, or empty
  std::optional<std::string> today_holiday;  // today's day-off name, when days off are skipped
  // holiday
  std::string name;  // today's day-off name
};

// The next bell within the 21 days from today (today included), or why there is none.
// `has_sound` tells whether a sound file can be played (the caller resolves it). `holidays` is
// asked at most once per date; its failures reach the caller.
NextBellInfo next_bell(const Settings& settings, const DayOffTest& holidays, LocalTime now,
                       bool has_sound);

// "עכשיו", "בעוד N שניות", ... for the span from `now` to `target`, taken on wall-clock values
// and cut toward zero to whole seconds, in the words of `lang`.
std::string format_delta(LocalTime target, LocalTime now, Language lang = Language::he);

// The name of weekday `day` (an index into DAY_KEYS): "ראשון", "الأحد".
std::string weekday_name(Language lang, int day);

}  // namespace veltano
