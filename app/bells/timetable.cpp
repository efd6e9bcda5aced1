// Timetable queries on wall-clock local time; every span is taken as if each day had 24 hours.
#include "app/bells/timetable.h"

#include <chrono>
#include <iterator>
#include <map>

#include "app/base/messages.h"

namespace veltano {

namespace {

using namespace std::chrono;

// Goes through the serial day count, so month and year ends carry over: 31 August plus 1 is 1
// September.
Date add_days(Date d, int n) { return Date{local_days{d} + days{n}}; }

// Asks the day-off test once per date however often the answer is needed, so that one query
// of the next bell cannot see two answers for the same day.
class OnceADate : public DayOffTest {
 public:
  // Keeps a reference, so the wrapped test must outlive this object.
  explicit OnceADate(const DayOffTest& inner) : inner_(inner) {}
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra,
      const std::vector<std::string>& ignored) const override {
    // The key is the date alone, not `extra` or `ignored`, so one instance may serve only one set
    // of settings; next_bell makes a new one for each query.
    auto key = local_days{date}.time_since_epoch().count();
    auto it = answers_.find(key);
    if (it == answers_.end())
      it = answers_.emplace(key, inner_.is_off_day(date, extra, ignored)).first;
    return it->second;
  }

 private:
  const DayOffTest& inner_;
  // Mutable because the const is_off_day fills it; there is no lock, so an instance must stay on
  // one thread.
  mutable std::map<long long, std::pair<bool, std::optional<std::string>>> answers_;
};

}  // namespace

int weekday_index(Date date) {
  return static_cast<int>(weekday{local_days{date}}.c_encoding());  // Sunday is 0
}

// A name means the day is off, nullopt that it is not. With skip_holidays unset, the user's own
// ranges and extra days are ignored too.
std::optional<std::string> day_off_name(const Settings& settings, Date date,
                                        const DayOffTest& holidays) {
  if (!settings.skip_holidays) return std::nullopt;
  if (!settings.extra_off_ranges.empty()) {
    if (const OffRange* r = off_range_holding(settings, date_text(date)))
      return r->name.empty() ? say(settings.language, "days_off.range_unnamed") : r->name;
  }
  auto [off, name] = holidays.is_off_day(date, settings.extra_off_days, settings.ignored_holidays);
  if (!off) return std::nullopt;
  // The user's name for the day wins over the day-off test's. It is returned even when empty, and
  // the day still counts as off.
  if (auto it = settings.extra_off_day_names.find(date_text(date));
      it != settings.extra_off_day_names.end())
    return it->second;
  return name && !name->empty() ? *name : say(settings.language, "state.status.day_off");
}

// The first rule that applies decides: a pause silences the date, then a date override replaces
// the weekly day, then the weekday's schedule applies unless it is disabled or the date is off.
DayBells times_on(const Settings& settings, Date date, const DayOffTest& holidays) {
  DayBells out;
  if (settings.paused && paused_on(settings, date_text(date))) return out;
  const std::vector<TimeEntry>* times = nullptr;
  // An override whose profile is not found leaves `profile` empty, and the date falls back to its
  // weekday.
  if (auto it = settings.date_overrides.find(date_text(date)); it != settings.date_overrides.end())
    out.profile = settings.profile(it->second);
  if (out.profile) {
    times = &out.profile->times;
  } else {
    const DaySchedule& day = settings.day(weekday_index(date));
    if (!day.enabled || day_off_name(settings, date, holidays)) return out;
    times = &day.times;
  }
  for (const TimeEntry& entry : *times)
    if (entry.enabled) out.bells.push_back(entry);
  return out;
}

std::string format_delta(LocalTime target, LocalTime now, Language lang) {
  // duration_cast cuts toward zero: 59.9 s gives 59, -0.5 s gives 0.
  long long secs = duration_cast<seconds>(target - now).count();
  if (secs <= 0) return say(lang, "state.countdown.now");
  auto in = [lang](std::string span) { return say(lang, "state.countdown.in", {{"span", span}}); };
  if (secs < 60) return in(say_count(lang, "state.countdown.seconds", secs));
  long long mins = secs / 60;
  if (mins < 60) return in(say_count(lang, "state.countdown.minutes", mins));
  long long hrs = mins / 60;
  long long rest = mins % 60;
  if (hrs < 48) {
    std::string hours = say_count(lang, "state.countdown.hours", hrs);
    if (rest == 0) return in(hours);
    // The joining word belongs to the minutes' form: "שעה ודקה" but "שעה ו-5 דקות".
    return in(say_count(lang, "state.countdown.hours_and_minutes", rest, {{"hours", hours}}));
  }
  // Whole days only, cut down: 47 h 59 min still reads in hours and minutes, 48 h as 2 days, and
  // 71 h also as 2.
  return in(say_count(lang, "state.countdown.days", hrs / 24));
}

std::string weekday_name(Language lang, int day) {
  static constexpr const char* KEYS[] = {"state.weekday.sunday",   "state.weekday.monday",
                                         "state.weekday.tuesday",  "state.weekday.wednesday",
                                         "state.weekday.thursday", "state.weekday.friday",
                                         "state.weekday.saturday"};
  // The remainder keeps the index inside the table, so 7 reads as Sunday again.
  return say(lang, KEYS[static_cast<size_t>(day) % std::size(KEYS)]);
}

// A pause today is reported ahead of missing sound, and either one ends the query before any date
// is searched.
NextBellInfo next_bell(const Settings& settings, const DayOffTest& holidays, LocalTime now,
                       bool has_sound) {
  NextBellInfo info;
  if (settings.paused && paused_on(settings, date_text(date_of(now)))) {
    info.kind = NextBellKind::paused;
    return info;
  }
  if (!has_sound) {
    info.kind = NextBellKind::no_audio;
    return info;
  }

  const OnceADate days_off(holidays);
  const Date today = date_of(now);
  // A special day today rings its own bells, holiday or not: no day off to speak of then.
  std::optional<std::string> today_name;
  if (!times_on(settings, today, days_off).profile)
    today_name = day_off_name(settings, today, days_off);

  // Looks at today and the 20 dates after it; a bell further off is not found.
  for (int offset = 0; offset <= 20; ++offset) {
    const Date date = add_days(today, offset);
    const DayBells day = times_on(settings, date, days_off);
    for (const TimeEntry& bell : day.bells) {
      LocalTime moment = at_time(date, bell.time.hour, bell.time.minute);
      // A bell whose minute has just begun is already past: at 08:05:00 the 08:05 bell is skipped.
      // The first later one in list order is returned, so it is the soonest only if each day's
      // times are sorted.
      if (moment <= now) continue;
      info.kind = NextBellKind::bell;
      info.when = moment;
      info.day = weekday_index(date);
      info.time = bell.time;
      info.label = bell.label;
      if (day.profile) info.profile_name = day.profile->name;
      // Describes today even when the bell found is on a later date.
      info.today_holiday = today_name;
      return info;
    }
  }

  if (today_name) {
    info.kind = NextBellKind::holiday;
    info.name = *today_name;
  } else {
    info.kind = NextBellKind::empty;
  }
  return info;
}

}  // namespace veltano
