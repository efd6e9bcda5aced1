// The state document: everything the control page shows, built afresh on every call.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/base/json_writer.h"
#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/bells/bell_delegation.h"
#include "app/bells/player.h"
#include "app/bells/ring_log.h"
#include "app/bells/scheduler.h"
#include "app/bells/timetable.h"
#include "app/holidays/dates.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/store.h"
#include "app/services/follow.h"
#include "app/services/holiday_sync.h"
#include "app/services/keep_awake.h"
#include "app/services/school_choice.h"
#include "app/settings/store.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

// Nearest whole number with halves going to the even neighbour (12.5 gives 12, 37.5 gives 38),
// independent of the floating-point rounding mode.
long long round_half_even(double x) {
  double r = std::round(x);
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return static_cast<long long>(r);
}

// date_text and dotted_date in a buffer of their own, without the formatting machinery: a long
// holiday list has hundreds of dates. Years outside 0..9999 (never read from a file) take the
// slow way, to the same text.
struct ShortText {
  char chars[16];
  size_t size = 0;
  std::string_view view() const { return {chars, size}; }
  void digits(unsigned v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10)
      chars[size + static_cast<size_t>(i)] = static_cast<char>('0' + v % 10);
    size += static_cast<size_t>(width);
  }
  void copy(const std::string& text) {
    size = std::min(text.size(), sizeof chars);
    text.copy(chars, size);
  }
};

bool plain_date(Date d) {
  const int y = static_cast<int>(d.year());
  return y >= 0 && y <= 9999 && static_cast<unsigned>(d.month()) <= 99 &&
         static_cast<unsigned>(d.day()) <= 99;
}

ShortText iso_date(Date d) {
  ShortText t;
  if (!plain_date(d)) {
    t.copy(date_text(d));
    return t;
  }
  t.digits(static_cast<unsigned>(static_cast<int>(d.year())), 4);
  t.chars[t.size++] = '-';
  t.digits(static_cast<unsigned>(d.month()), 2);
  t.chars[t.size++] = '-';
  t.digits(static_cast<unsigned>(d.day()), 2);
  return t;
}

ShortText dotted(Date d) {
  ShortText t;
  if (!plain_date(d)) {
    t.copy(dotted_date(d));
    return t;
  }
  t.digits(static_cast<unsigned>(d.day()), 2);
  t.chars[t.size++] = '.';
  t.digits(static_cast<unsigned>(d.month()), 2);
  t.chars[t.size++] = '.';
  t.digits(static_cast<unsigned>(static_cast<int>(d.year())), 4);
  return t;
}

// A timetable's entries as the page shows them: the file's members and the sound's file name.
template <class Out>
void write_times(Out& w, const std::vector<TimeEntry>& times) {
  w.begin_array();
  for (const TimeEntry& e : times) {
    w.begin_object();
    w.member("time", time_text(e.time));
    w.member("enabled", e.enabled);
    w.member("label", e.label);
    w.member("soundName", e.sound.empty() ? std::string() : file_display_name(e.sound));
    w.end_object();
  }
  w.end_array();
}

// A local day off shows its own name when it was given one (a range carries its name).
const std::string& summary_of(const HolidayRange& r, const Settings& s) {
  if (r.source == RangeSource::extra && r.start == r.end) {
    if (auto it = s.extra_off_day_names.find(date_text(r.start)); it != s.extra_off_day_names.end())
      return it->second;
  }
  return r.summary;
}

// The store's list with the local ranges that end today or later in their places by start (after
// the entries that start the same day), still at most `limit` long.
std::vector<HolidayRange> with_local_ranges(std::vector<HolidayRange> list, const Settings& s,
                                            Date today, size_t limit) {
  if (s.extra_off_ranges.empty()) return list;
  // One pass over both, each already in start order: a file of many ranges costs no more.
  std::vector<HolidayRange> out;
  out.reserve(limit);
  size_t i = 0;
  for (const OffRange& o : s.extra_off_ranges) {
    if (out.size() >= limit) break;
    const auto start = parse_date(o.start);
    const auto end = parse_date(o.end);
    if (!start || !end || *end < today) continue;
    while (i < list.size() && out.size() < limit && !(*start < list[i].start))
      out.push_back(std::move(list[i++]));
    if (out.size() >= limit) break;
    out.push_back({*start, *end,
                   o.name.empty() ? say(s.language, "days_off.range_unnamed") : o.name,
                   RangeSource::extra});
    out.back().estimated = o.estimated;
  }
  while (i < list.size() && out.size() < limit) out.push_back(std::move(list[i++]));
  return out;
}

// The name the page shows for a day off in another language than Hebrew: a local day's own
// name as typed, the program's own days in the language's words, a feed's as the feed gives it.
std::string shown_summary(const HolidayRange& r, const Settings& s, Language lang) {
  const std::string& name = summary_of(r, s);
  if (r.source == RangeSource::extra && &name == &r.summary && r.summary == local_day_off_name())
    return say(lang, "holidays.local_day_off");
  if (r.source == RangeSource::computed) {
    if (lang == Language::ar && !r.arabic.empty()) return r.arabic;
    return computed_holiday_name(lang, r.summary);
  }
  return name;
}

// Today's day-off name, as next_bell found it, in the page's language: the listed range it came
// from says which kind of name it is.
std::string shown_day_off(const std::string& name, const Settings& s,
                          const std::vector<HolidayRange>& upcoming, Date today, Language lang) {
  if (lang == Language::he) return hebrew_page_name(name);
  for (const HolidayRange& r : upcoming)
    if (r.contains(today) && summary_of(r, s) == name) return shown_summary(r, s, lang);
  return name;
}

// The days off from today on.
template <class Out>
void write_holidays(Out& w, const Settings& s, const std::vector<HolidayRange>& ranges,
                    Language lang, const SchoolChoice& choice) {
  const std::set<std::string, std::less<>> ignored(s.ignored_holidays.begin(),
                                                   s.ignored_holidays.end());
  std::string key;
  w.begin_array();
  for (const HolidayRange& r : ranges) {
    const ShortText start = iso_date(r.start);
    const ShortText end = iso_date(r.end);
    // The parts of r.key(), never joined unless something is ignored.
    const auto id = {start.view(), std::string_view("|"), end.view(), std::string_view("|"),
                     std::string_view(r.summary)};
    bool is_ignored = false;
    if (!ignored.empty()) {
      key.clear();
      for (std::string_view part : id) key += part;
      is_ignored = ignored.count(key) != 0;
    }
    const ShortText first = dotted(r.start);
    w.begin_object();
    w.member("id", id);
    if (lang == Language::he)
      w.member("summary",
               r.source == RangeSource::extra ? summary_of(r, s) : hebrew_page_name(r.summary));
    else
      w.member("summary", shown_summary(r, s, lang));
    if (r.start == r.end)
      w.member("span", first.view());
    else
      w.member("span", {first.view(), " \xE2\x80\x93 ", dotted(r.end).view()});
    w.member("local", r.source == RangeSource::extra);
    w.member("date", start.view());
    w.member("ignored", is_ignored);
    w.member("computed", r.source == RangeSource::computed);
    // The Arabic name of a sector calendar's day off; no key at all for the other days.
    if (!r.arabic.empty()) w.member("arabic", r.arabic);
    // An Islamic feast's date is reckoned ahead of the moon's sighting: the page marks it.
    if (r.estimated) w.member("estimated", true);
    // A computed day the school moved: by how much, and its computed date (what move_holiday
    // names it by).
    if (r.moved != 0) {
      const ShortText computed =
          iso_date(Date{std::chrono::sys_days{r.start} - std::chrono::days{r.moved}});
      w.member("moved", static_cast<long long>(r.moved));
      w.member("computedDate", computed.view());
    }
    // A local range's last day, for its removal (an estimated one may be one day long); no key
    // for any other entry.
    if (r.source == RangeSource::extra && (r.start != r.end || r.estimated))
      w.member("end", end.view());
    // A sector calendar's feast: its id, and, but for Independence Day, the span the school
    // keeps and the usual one, for the row's span editor.
    if (!r.feast.empty() && !r.arabic.empty()) {
      w.member("feast", r.feast);
      if (r.feast != INDEPENDENCE_DAY_FEAST) {
        const FeastSpan kept = feast_span(choice.calendar, choice.rules, r.feast);
        const FeastSpan usual = usual_feast_span(choice.calendar, r.feast);
        w.member("spanBefore", static_cast<long long>(kept.before));
        w.member("spanAfter", static_cast<long long>(kept.after));
        w.member("usualBefore", static_cast<long long>(usual.before));
        w.member("usualAfter", static_cast<long long>(usual.after));
      }
    }
    w.end_object();
  }
  w.end_array();
}

// The overrides are kept by date text, so they come in date order: the first 500 from today.
template <class Out>
void write_special_days(Out& w, const Settings& s, const std::string& today) {
  w.begin_array();
  size_t count = 0;
  for (auto it = s.date_overrides.lower_bound(today); it != s.date_overrides.end() && count < 500;
       ++it, ++count) {
    const Profile* p = s.profile(it->second);
    const std::string& date = it->first;
    std::string span = date.substr(8, 2) + "." + date.substr(5, 2) + "." + date.substr(0, 4);
    w.begin_object();
    w.member("date", date);
    w.member("span", span);
    w.member("profile", it->second);
    w.member("profileName", p ? p->name : std::string());
    w.end_object();
  }
  w.end_array();
}

const char* outcome_text(RingOutcome o) {
  switch (o) {
    case RingOutcome::rang:
      return "rang";
    case RingOutcome::failed:
      return "failed";
    case RingOutcome::missed:
      return "missed";
    case RingOutcome::skipped:
      return "skipped";
    case RingOutcome::taken:
      return "taken";
  }
  return "";
}

// Today's bells as they went: the log's outcome for each, "upcoming" for those still to come,
// "none" for one gone by that nothing was owed for (before the program's first start here, or
// of a timetable that came after it).
template <class Out>
void write_today(Out& w, const Settings& s, const HolidayStore& holidays,
                 const std::vector<RingEvent>& log, Date today, LocalTime now) {
  w.begin_array();
  for (const TimeEntry& bell : times_on(s, today, holidays).bells) {
    const bool gone =
        at_time(today, bell.time.hour, bell.time.minute) + Scheduler::RING_WINDOW <= now;
    const char* outcome = gone ? "none" : "upcoming";
    if (!log.empty()) {
      const std::string planned = planned_text(today, bell.time.hour, bell.time.minute);
      for (const RingEvent& e : log)
        if (e.kind == RingKind::scheduled && e.planned == planned)
          outcome = outcome_text(e.outcome);
    }
    w.begin_object();
    w.member("time", time_text(bell.time));
    w.member("label", bell.label);
    w.member("outcome", outcome);
    w.end_object();
  }
  w.end_array();
}

template <class Out>
void write_alert(Out& w, const char* kind, const std::string& text) {
  w.begin_object().member("kind", kind).member("text", text).end_object();
}

// The settings file as loading found it: what was wrong, where it was put, what runs now.
std::string load_problem_text(const LoadProblem& p, Language lang) {
  return say(lang, "state.alert.config",
             {{"problem", say(lang, p.unreadable ? "state.alert.config_unreadable"
                                                 : "state.alert.config_damaged")},
              {"file", path_to_utf8(p.kept_as.filename())},
              {"runs", say(lang, p.from_last_good ? "state.alert.config_last_good"
                                                  : "state.alert.config_defaults")}});
}

// The entries loading left out of the settings file, and where the file was kept as it was.
std::string left_out_text(const LeftOut& left, Language lang) {
  return say(
      lang, "state.alert.unread",
      {{"entries", unread_entries_text(lang, left.entries)},
       {"kept", left.kept_as.empty() ? say(lang, "state.alert.unread_not_kept")
                                     : say(lang, "state.alert.unread_kept",
                                           {{"file", path_to_utf8(left.kept_as.filename())}})}});
}

// A sound file that the player found it cannot play, said where the page shows alerts.
std::string unusable_sound_text(const std::string& path, bool builtin, Language lang) {
  if (builtin) return say(lang, "state.alert.sound_builtin");
  return say(lang, "state.alert.sound_file", {{"name", sound_name(path)}});
}

// The configured sounds, and the built-in bell when no file is chosen, that the player found
// it cannot play.
std::vector<std::string> unusable_sounds(const Settings& s, const AudioPlayer& audio,
                                         const std::string& builtin) {
  std::vector<std::string> out;
  for (const std::string& path : configured_sounds(s))
    if (audio.found_unusable(path)) out.push_back(path);
  if (trimmed(s.audio_file).empty() && !builtin.empty() && audio.found_unusable(builtin))
    out.push_back(builtin);
  return out;
}

// Today's bells of one outcome that did not ring: one alert for all of them, so that a morning
// the program did not run is one line to read and one to close, not one per bell.
struct BellGroup {
  const char* kind;
  const char* one_key;
  const char* morning_key;
  const char* day_key;
  std::vector<std::string> times;
  std::vector<std::string> reasons;  // each once, in the order they came
};

template <class Out>
void write_bell_group(Out& w, const BellGroup& g, Language lang) {
  std::string text;
  if (g.times.size() == 1) {
    text = say(lang, g.one_key, {{"time", g.times[0]}, {"reason", g.reasons[0]}});
  } else {
    std::string times, reasons;
    for (const std::string& t : g.times)
      times += (times.empty() ? "" : say(lang, "state.alert.times_separator")) + t;
    for (const std::string& r : g.reasons)
      reasons += (reasons.empty() ? "" : say(lang, "state.alert.reasons_separator")) + r;
    // "הבוקר" only when every bell of it was before noon: the text stays the same all day, so
    // an alert closed in the morning stays closed.
    const bool morning = std::all_of(g.times.begin(), g.times.end(),
                                     [](const std::string& t) { return t < "12:00"; });
    text =
        say_count(lang, morning ? g.morning_key : g.day_key, static_cast<long long>(g.times.size()),
                  {{"times", times}, {"reason", reasons}});
  }
  w.begin_object().member("kind", g.kind).member("text", text).key("times").begin_array();
  for (const std::string& t : g.times) w.value(t);
  w.end_array().end_object();
}

// What the page must show at the top: a clock out of step, bells of today that did not ring,
// a log that cannot be written, sleep not prevented when it was asked for, a settings file
// that cannot be written, one that was found damaged at start, sounds that cannot be played, and
// the timetable entries the settings file held that cannot be read.
template <class Out>
void write_alerts(Out& w, const std::vector<RingEvent>& today_log, const std::string& log_error,
                  const std::optional<HolidayStore::ClockReading>& clock, const AwakeStatus& awake,
                  bool awake_asked, bool not_saved, const std::optional<LoadProblem>& load_problem,
                  const std::optional<LeftOut>& left_out,
                  const std::vector<std::string>& bad_sounds, const std::string& builtin,
                  Language lang, const std::string& publish_failure = {},
                  const std::string& service_device_error = {},
                  const std::optional<VacationsAlert>& vacations = std::nullopt) {
  w.begin_array();
  // A minute or more either way moves every bell; without a network nothing is claimed.
  if (clock &&
      (clock->offset >= std::chrono::seconds(60) || clock->offset <= std::chrono::seconds(-60))) {
    const bool ahead = clock->offset < std::chrono::seconds(0);
    const long long minutes = (std::llabs(clock->offset.count()) + 30) / 60;
    write_alert(
        w, "clock",
        say_count(lang, ahead ? "state.alert.clock_ahead" : "state.alert.clock_behind", minutes));
  }
  BellGroup groups[] = {
      {"missed",
       "state.alert.missed_one",
       "state.alert.missed_morning",
       "state.alert.missed_today",
       {},
       {}},
      {"failed",
       "state.alert.failed_one",
       "state.alert.failed_morning",
       "state.alert.failed_today",
       {},
       {}},
  };
  std::vector<const BellGroup*> order;  // the groups as their first bell came in the log
  for (const RingEvent& e : today_log) {
    if (e.kind != RingKind::scheduled || !e.planned) continue;
    BellGroup* g = e.outcome == RingOutcome::missed   ? &groups[0]
                   : e.outcome == RingOutcome::failed ? &groups[1]
                                                      : nullptr;
    if (!g) continue;
    if (g->times.empty()) order.push_back(g);
    g->times.push_back(e.planned->substr(11));
    std::string reason = ring_detail_text(lang, e.detail);
    if (std::find(g->reasons.begin(), g->reasons.end(), reason) == g->reasons.end())
      g->reasons.push_back(std::move(reason));
  }
  for (const BellGroup* g : order) write_bell_group(w, *g, lang);
  if (!log_error.empty())
    write_alert(w, "log", say(lang, "state.alert.log", {{"reason", log_error}}));
  // Only while the switch is on: turning it off ends the alert at once, not at the next look.
  // A refusal that is no matter for the office (the Linux inhibitor's) raises none.
  if (awake_asked && !awake.failure.empty() && awake.failure_for_office)
    w.begin_object()
        .member("kind", "awake")
        .member("text", awake_note(awake, lang))
        .member("detail", awake_detail(awake))
        .end_object();
  if (not_saved) write_alert(w, "save", say(lang, "state.alert.not_saved"));
  if (load_problem) write_alert(w, "config", load_problem_text(*load_problem, lang));
  for (const std::string& path : bad_sounds)
    write_alert(w, "sound", unusable_sound_text(path, path == builtin, lang));
  if (!publish_failure.empty()) write_alert(w, "publish", publish_failure);
  if (left_out) write_alert(w, "unread", left_out_text(*left_out, lang));
  if (!service_device_error.empty())
    write_alert(w, "device",
                say(lang, "state.alert.service_no_device", {{"reason", service_device_error}}));
  // Its button adds the year's estimated vacations.
  if (vacations)
    w.begin_object()
        .member("kind", "vacations")
        .member("text", vacations->text)
        .member("action", "add_estimated_vacations")
        .member("actionLabel", vacations->action)
        .end_object();
  w.end_array();
}

// The sleep request and the wake timer as the latest look at the waking hours left them.
template <class Out>
void write_awake(Out& w, const AwakeStatus& a, Language lang) {
  auto clock_time = [](LocalTime t) {
    const std::chrono::hh_mm_ss tod{t - std::chrono::floor<std::chrono::days>(t)};
    return TimeOfDay{static_cast<int>(tod.hours().count()),
                     static_cast<int>(tod.minutes().count())};
  };
  std::string until, wake_at;
  if (a.held && a.until) until = time_text(clock_time(*a.until));
  if (a.wake_at) {
    TimeOfDay t = clock_time(*a.wake_at);
    wake_at = planned_text(date_of(*a.wake_at), t.hour, t.minute);
  }
  w.begin_object()
      .member("held", a.held)
      .member("until", until)
      .member("wakeAt", wake_at)
      .member("note", awake_note(a, lang));
  // The system's own words behind the note, for whoever looks after the computer; only when
  // there are any, so the member is new only where there is something new to say.
  if (std::string detail = awake_detail(a); !detail.empty()) w.member("detail", detail);
  w.end_object();
}

// The card's words while paused: until when, when the pause ends by itself.
struct PauseWords {
  std::string kicker, time, eta;
};
PauseWords pause_words(const Settings& s) {
  const Language lang = s.language;
  return {say(lang, "pause.card_kicker"), say(lang, "pause.card_word"),
          s.paused_until.empty() ? say(lang, "pause.card_until_resumed")
                                 : say(lang, "pause.card_until_end_of_day", {{"time", "23:59"}})};
}

template <class Out>
void write_status(Out& w, const NextBellInfo& info, LocalTime now, const Settings& s,
                  const std::function<std::string(const std::string&)>& day_off) {
  const Language lang = s.language;
  std::string kicker = say(lang, "state.status.next_bell");
  std::string day;
  std::string time = "--:--";
  std::string eta;
  bool warn = false;
  bool muted = false;
  switch (info.kind) {
    case NextBellKind::paused: {
      PauseWords words = pause_words(s);
      kicker = std::move(words.kicker);
      time = std::move(words.time);
      eta = std::move(words.eta);
      warn = true;
      break;
    }
    case NextBellKind::no_audio:
      eta = say(lang, "state.status.choose_sound");
      muted = true;
      break;
    case NextBellKind::holiday:
      kicker = say(lang, "state.status.day_off_today");
      time = info.name.empty() ? say(lang, "state.status.day_off") : day_off(info.name);
      eta = say(lang, "state.status.no_bells_today");
      warn = true;
      break;
    case NextBellKind::empty:
      eta = say(lang, "state.status.no_bells_in_week");
      muted = true;
      break;
    case NextBellKind::bell: {
      const auto bell_day = std::chrono::floor<std::chrono::days>(info.when);
      const auto today = std::chrono::floor<std::chrono::days>(now);
      if (bell_day == today)
        day = say(lang, "state.day.today");
      else if (bell_day == today + std::chrono::days(1))
        day = say(lang, "state.day.tomorrow");
      else
        day = say(lang, "state.day.weekday", {{"day", weekday_name(lang, info.day)}});
      // Two spaces, a middle dot and two spaces between today's day off and the bell's day.
      if (info.today_holiday)
        day = say(lang, "state.day.after_day_off",
                  {{"name", day_off(*info.today_holiday)}, {"day", day}});
      time = time_text(info.time);
      eta = format_delta(info.when, now, lang);
      break;
    }
  }
  w.begin_object();
  w.member("kicker", kicker);
  w.member("day", day);
  w.member("time", time);
  w.member("eta", eta);
  w.member("warn", warn);
  w.member("muted", muted);
  w.member("label", info.label);
  w.member("profileName", info.profile_name);
  w.end_object();
}

// The week, Sunday first: each day's switch and times.
template <class Out>
void write_days(Out& w, const Settings& s) {
  w.begin_array();
  for (size_t i = 0; i < DAY_KEYS.size(); ++i) {
    w.begin_object().member("key", DAY_KEYS[i]);
    w.member("label", weekday_name(s.language, static_cast<int>(i)));
    w.member("enabled", s.week[i].enabled).key("times");
    write_times(w, s.week[i].times);
    w.end_object();
  }
  w.end_array();
}

template <class Out>
void write_profiles(Out& w, const Settings& s) {
  w.begin_array();
  for (const Profile& p : s.profiles) {
    w.begin_object().member("id", p.id).member("name", p.name).key("times");
    write_times(w, p.times);
    w.end_object();
  }
  w.end_array();
}

template <class Out>
void write_undo(Out& w, const std::string& what) {
  w.begin_object().member("available", !what.empty()).member("what", what).end_object();
}

// The log's own JSON form of each event, so the page and the file show an event alike; only
// the program's own reasons are said in the page's language, and the built-in bell is named as
// the sound tab names it (`builtin_name` is its file's name, empty when a chosen sound has the
// same name and the two cannot be told apart).
template <class Out>
void write_ring_log(Out& w, const std::vector<RingEvent>& latest, Language lang,
                    const std::string& builtin_name) {
  const std::string builtin_words = say(lang, "state.sound.builtin_name");
  w.begin_array();
  for (const RingEvent& e : latest) {
    std::string detail = ring_detail_text(lang, e.detail);
    const bool builtin = !builtin_name.empty() && e.sound == builtin_name;
    if (detail == e.detail && !builtin) {
      w.value(Json(e));
      continue;
    }
    RingEvent shown = e;
    shown.detail = std::move(detail);
    if (builtin) shown.sound = builtin_words;
    w.value(Json(shown));
  }
  w.end_array();
}

const char* follow_reason_key(FollowProblem p) {
  switch (p) {
    case FollowProblem::none:
      break;
    case FollowProblem::missing:
      return "follow.reason.missing";
    case FollowProblem::folder:
      return "follow.reason.folder";
    case FollowProblem::unreachable:
      return "follow.reason.unreachable";
    case FollowProblem::too_big:
      return "follow.reason.too_big";
    case FollowProblem::broken:
      return "follow.reason.broken";
    case FollowProblem::not_settings:
      return "follow.reason.not_settings";
    case FollowProblem::other_office:
    case FollowProblem::older:
      break;  // said whole by refusal_text
    case FollowProblem::unread:
      return "follow.reason.unread";
  }
  return "";
}

// "08:02" for a moment of today, with the date before it for another day.
std::string shown_moment(LocalTime t, LocalTime now) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const std::chrono::hh_mm_ss hms{secs - std::chrono::floor<std::chrono::days>(secs)};
  std::string time = time_text(
      TimeOfDay{static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count())});
  if (date_of(t) != date_of(now)) time = dotted_date(date_of(t)) + " " + time;
  return time;
}

// A followed file refused for where it comes from, naming it and the one taken last: the
// office's computer and the start of its identity, or the two numbers and their times.
std::string refusal_text(const FollowStatus& st, Language lang, LocalTime now) {
  auto computer = [&](const Publication& p) {
    return p.computer.empty() ? say(lang, "follow.computer_unnamed") : p.computer;
  };
  auto office = [](const Publication& p) { return p.office.substr(0, 8); };
  auto when = [&](const Publication& p) {
    const auto t = parse_moment(p.at);
    return t ? shown_moment(*t, now) : say(lang, "follow.time_unknown");
  };
  if (st.problem == FollowProblem::older)
    return say(lang, "follow.refused_older",
               {{"sequence", std::to_string(st.refused.sequence)},
                {"time", when(st.refused)},
                {"trusted_sequence", std::to_string(st.trusted.sequence)},
                {"trusted_time", when(st.trusted)}});
  if (st.refused.office.empty())
    return say(
        lang, "follow.refused_unnamed_office",
        {{"trusted_computer", computer(st.trusted)}, {"trusted_office", office(st.trusted)}});
  return say(lang, "follow.refused_other_office",
             {{"computer", computer(st.refused)},
              {"office", office(st.refused)},
              {"trusted_computer", computer(st.trusted)},
              {"trusted_office", office(st.trusted)}});
}

// The latest automatic or asked publish to the path set, when it failed: an alert until one
// succeeds.
std::string publish_alert(const Settings& s, const FollowService* follow, Language lang) {
  if (!follow || s.publish_settings_to.empty()) return {};
  const PublishStatus st = follow->publisher().status();
  if (st.fault == PublishFault::none || st.failed_to != s.publish_settings_to) return {};
  const char* reason = st.fault == PublishFault::not_settings ? "follow.publish_reason.not_settings"
                       : st.fault == PublishFault::not_saved  ? "follow.publish_reason.not_saved"
                       : st.fault == PublishFault::followed   ? "follow.publish_reason.followed"
                                                              : "follow.publish_reason.unwritable";
  return say(lang, "follow.alert.publish_failed",
             {{"path", s.publish_settings_to}, {"reason", say(lang, reason)}});
}

// Where the timetable comes from and how the latest read went; only written for a computer that
// follows or publishes, so that the document of any other is as it was. The service's status
// is of the path it last looked at: until it has looked at the one set now, nothing is read.
template <class Out>
void write_follow(Out& w, const Settings& s, const FollowService* follow, LocalTime now) {
  if (s.follow_settings_from.empty() && s.publish_settings_to.empty()) return;
  FollowStatus st = follow ? follow->status() : FollowStatus{};
  if (st.path != s.follow_settings_from) st = FollowStatus{};
  const std::string& path = s.follow_settings_from;
  std::string text, problem, read_at;
  if (st.read_at) {
    read_at = moment_text(*st.read_at);
    text = say(s.language, "follow.following",
               {{"path", path}, {"time", shown_moment(*st.read_at, now)}});
  } else if (!path.empty()) {
    text = say(s.language, "follow.following_unread", {{"path", path}});
  }
  const bool refused =
      st.problem == FollowProblem::other_office || st.problem == FollowProblem::older;
  if (refused)
    problem = refusal_text(st, s.language, now);
  else if (st.problem != FollowProblem::none)
    problem = say(s.language, st.read_at ? "follow.problem" : "follow.problem_no_copy",
                  {{"reason", say(s.language, follow_reason_key(st.problem),
                                  {{"entries", unread_entries_text(s.language, st.unread)}})}});
  std::string published;
  if (follow && !s.publish_settings_to.empty()) {
    const PublishStatus pub = follow->publisher().status();
    if (pub.published_at && pub.published_to == s.publish_settings_to)
      published =
          say(s.language, "follow.published_at", {{"time", shown_moment(*pub.published_at, now)}});
  }
  w.key("follow").begin_object();
  w.member("path", path);
  if (read_at.empty())
    w.member("readAt", nullptr);
  else
    w.member("readAt", read_at);
  w.member("text", text);
  if (problem.empty())
    w.member("problem", nullptr);
  else
    w.member("problem", problem);
  w.member("publishTo", s.publish_settings_to);
  // When this computer last published to publishTo ("פורסם ב-08:02"), null before that; and
  // whether the latest read was a good file refused for its office, which "take this file"
  // accepts.
  if (published.empty())
    w.member("published", nullptr);
  else
    w.member("published", published);
  w.member("canAccept", refused);
  w.end_object();
}

// What the users' trays read of the computer's service: the next bell's moment (local time,
// "2024-09-02T08:00:00", null when none is due) for their tooltips, and the bell the service
// asks one of them to play (null when none).
template <class Out>
void write_service(Out& w, const Settings& s, const Controller& c, LocalTime now, bool has_sound) {
  w.begin_object();
  const NextBellInfo next = next_bell(s, c.holidays, now, has_sound);
  if (next.kind == NextBellKind::bell)
    w.member("nextBellAt", moment_text(next.when));
  else
    w.member("nextBellAt", nullptr);
  if (const auto bell = c.delegation->offered()) {
    w.key("playFor").begin_object();
    w.member("id", static_cast<long long>(bell->id));
    w.member("path", bell->path);
    w.member("seconds", bell->seconds);
    w.member("volume", bell->volume);
    w.end_object();
  } else {
    w.member("playFor", nullptr);
  }
  w.end_object();
}

// The whole document into either sink: the text the page polls, or the value the action
// replies carry. The members in the page's order, one line each; new ones go at the end.
template <class Out>
void write_state(Out& w, const Controller& c, LocalTime now) {
  // One copy of the record serves the whole document, so its parts agree with each other.
  const std::shared_ptr<const Settings> record = c.settings.snapshot();
  const Settings& s = *record;
  const Date today = date_of(now);
  const bool has_sound = !resolve_audio_file(s.audio_file).empty();
  const std::string builtin = resolve_audio_file(std::nullopt);
  const std::vector<std::string> bad_sounds = unusable_sounds(s, c.audio, builtin);
  const std::vector<HolidayRange> upcoming =
      with_local_ranges(c.holidays.upcoming(s.extra_off_days, 500), s, today, 500);
  std::vector<RingEvent> today_log;
  std::vector<RingEvent> latest_log;
  std::string log_error;
  if (c.ring_log) {
    today_log = c.ring_log->on_date(today);
    latest_log = c.ring_log->latest(200);
    log_error = c.ring_log->write_error();
  }
  const std::string undo_what = c.settings.undo_what();
  const AwakeStatus awake = c.keep_awake ? c.keep_awake->status() : AwakeStatus{};
  const Language lang = s.language;
  std::string sync_label = c.sync.message(lang);
  if (sync_label.empty()) {
    const std::optional<LocalTime> stamp = c.holidays.updated_at();
    sync_label = stamp ? say(lang, "state.sync.done", {{"stamp", stamp_label(*stamp)}})
                       : say(lang, "state.sync.never");
  }
  std::string builtin_name = builtin.empty() ? std::string() : sound_name(builtin);
  for (const std::string& path : configured_sounds(s))
    if (sound_name(path) == builtin_name) builtin_name.clear();
  // About 160 bytes a listed day off and 250 a log line, and 8 kB for the rest of a school's.
  w.reserve(8192 + 160 * upcoming.size() + 256 * latest_log.size());

  w.begin_object();
  w.member("audioName", file_display_name(s.audio_file, lang));
  w.member("volume", round_half_even(s.volume * 100.0));
  w.member("duration", s.duration_seconds);
  // A pause in force today: one kept past its date (a clock that may be a day ahead) is not.
  const bool paused = s.paused && paused_on(s, date_text(today));
  w.member("paused", paused);
  w.member("autostart", s.autostart);
  w.member("locked", s.schedule_locked);
  w.member("skipHolidays", s.skip_holidays);
  w.member("playing", c.audio.is_playing());
  write_status(
      w.key("status"), next_bell(s, c.holidays, now, has_sound), now, s,
      [&](const std::string& name) { return shown_day_off(name, s, upcoming, today, lang); });
  write_days(w.key("days"), s);
  write_holidays(w.key("holidays"), s, upcoming, lang, school_choice(s));
  w.member("syncLabel", sync_label);
  w.member("version", APP_VERSION);
  w.member("eulaAccepted", s.eula_accepted);
  write_profiles(w.key("profiles"), s);
  write_special_days(w.key("specialDays"), s, date_text(today));
  write_undo(w.key("undo"), undo_what);
  w.member("syncDetail", c.sync.detail(lang));
  write_today(w.key("today"), s, c.holidays, today_log, today, now);
  write_ring_log(w.key("ringLog"), latest_log, lang, builtin_name);
  write_alerts(w.key("alerts"), today_log, log_error, c.holidays.clock_reading(), awake,
               s.keep_awake, c.settings.save_failure().has_value(), c.settings.load_problem(),
               c.settings.left_out(), bad_sounds, builtin, lang, publish_alert(s, c.follow, lang),
               c.delegation ? c.audio.error() : std::string(), vacations_alert(s, c.holidays, today));
  w.member("keepAwake", s.keep_awake);
  write_awake(w.key("awake"), awake, lang);
  // Written only for another language than Hebrew, so a Hebrew page's document is as it was.
  if (s.language != Language::he) w.member("language", language_code(s.language));
  write_follow(w, s, c.follow, now);
  // The last date of a pause that ends by itself at the midnight after it; no key otherwise.
  if (paused && !s.paused_until.empty()) w.member("pausedUntil", s.paused_until);
  // The school's calendar and its own vacation feed, for the settings tab's choices; no key for
  // the default calendar and the built-in address, so a Hebrew school's document is as it was.
  if (s.school_calendar != SCHOOL_CALENDARS[0]) w.member("schoolCalendar", s.school_calendar);
  if (!s.vacation_feed_url.empty()) w.member("vacationFeedUrl", s.vacation_feed_url);
  if (c.delegation) write_service(w.key("service"), s, c, now, has_sound);
  // What decides the year's estimate and the western church's Easter; each only when it is not
  // the default. The usual weekdays with lessons of the calendar's schools, when the week's
  // switches differ from them, for the page to offer once a calendar is chosen.
  if (s.school_level != SCHOOL_LEVELS[0]) w.member("schoolLevel", s.school_level);
  if (s.jerusalem) w.member("jerusalem", true);
  if (s.easter != EASTER_RECKONINGS[0]) w.member("easter", s.easter);
  if (const auto offer = usual_week_offer(s)) {
    w.key("usualWeek").begin_object().key("days").begin_array();
    for (size_t i = 0; i < DAY_KEYS.size(); ++i)
      if (offer->days[i]) w.value(DAY_KEYS[i]);
    w.end_array().member("text", offer->text).end_object();
  }
  w.end_object();
}

}  // namespace

std::string file_display_name(const std::string& path, Language lang) {
  if (path.empty()) return say(lang, "state.sound.builtin");
  return sound_name(path);
}

Controller::StateKey Controller::state_key(LocalTime now) const {
  std::uint64_t changes =
      settings.generation() + holidays.generation() + audio.changes() + sync.changes();
  if (ring_log) changes += ring_log->changes();
  if (keep_awake) changes += keep_awake->changes();
  if (follow) changes += follow->changes() + follow->publisher().changes();
  if (delegation) changes += delegation->changes();
  return {std::chrono::floor<std::chrono::seconds>(now), changes};
}

std::shared_ptr<const std::string> Controller::ready_state_text() const {
  const StateKey key = state_key(seams_.clock());
  std::lock_guard<std::mutex> g(ready_lock_);
  return ready_text_ && ready_key_ == key ? ready_text_ : nullptr;
}

std::shared_ptr<const std::string> Controller::shared_state_text() const {
  if (auto text = ready_state_text()) return text;
  std::lock_guard<std::mutex> one_at_a_time(build_lock_);
  // The clock and the counters before the sources are read: a change that lands while the
  // text is written leaves it under the older key, so the next request writes it again.
  const LocalTime now = seams_.clock();
  const StateKey key = state_key(now);
  {
    std::lock_guard<std::mutex> g(ready_lock_);
    // Written meanwhile by the request this one waited for.
    if (ready_text_ && ready_key_ == key) return ready_text_;
  }
  JsonWriter w;
  write_state(w, *this, now);
  auto text = std::make_shared<const std::string>(std::move(w).take());
  std::lock_guard<std::mutex> g(ready_lock_);
  ready_text_ = text;
  ready_key_ = key;
  return text;
}

std::string Controller::state_text() const { return *shared_state_text(); }

Json Controller::build_state() const {
  JsonBuilder b;
  write_state(b, *this, seams_.clock());
  return std::move(b).take();
}

}  // namespace veltano
