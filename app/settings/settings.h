// The settings record: typed members, their defaults, and the one JSON form of config.json.
//
// Folder app/settings/: the settings record, its field table and JSON form, and the store that
// owns config.json. It may use base/ only.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/settings/setting_texts.h"

namespace veltano {

// The week starts on Sunday; every per-day table follows this order.
inline constexpr std::array<std::string_view, 7> DAY_KEYS = {
    "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"};
// The name users see for DAY_KEYS[i] is the catalogue's (weekday_name in app/bells/timetable.h).
// Index of a day key in DAY_KEYS (Sunday 0), or none for a name that is no day key.
std::optional<int> day_index(std::string_view day_key);

// The bell's length is kept within these bounds, whatever the file or the page says.
inline constexpr long long MIN_DURATION_SECONDS = 5;
inline constexpr long long MAX_DURATION_SECONDS = 120;

// The school calendars whose days off the program knows (app/holidays/sector_calendars.h
// computes them), as config.json names them; the first, the state schools', is the default.
inline constexpr std::array<std::string_view, 5> SCHOOL_CALENDARS = {
    "jewish", "muslim", "christian_latin", "christian_orthodox", "druze"};

// The most moved computed days a file may hold (a few a year are ever needed).
inline constexpr size_t MAX_MOVED_HOLIDAYS = 500;

// Labels and profile names are kept to this many characters (code points), trimmed.
inline constexpr size_t MAX_NAME_CHARS = 40;

struct TimeEntry {
  TimeOfDay time;
  bool enabled = true;
  std::string label;  // "שיעור 1"; written only when not empty
  std::string sound;  // a sound file of this bell's own; empty: the general sound
  bool operator==(const TimeEntry&) const = default;
};

// A named timetable kept beside the weekly one ("יום קצר"), used on the dates that name it.
struct Profile {
  std::string id;  // made by the program, unique, never reused while the profile exists
  std::string name;
  std::vector<TimeEntry> times;  // sorted and unique, as in a day
  bool operator==(const Profile&) const = default;
};

// A local day off of several days, both ends included, with a name of its own or none. A single
// date stays in extra_off_days, so that older files and readers keep it.
struct OffRange {
  std::string start;  // dddd-dd-dd, a real date
  std::string end;    // after start, at most MAX_OFF_RANGE_DAYS days from it
  std::string name;   // clean_name'd; empty: the program's own word
  // Added from the year's estimated vacations, for the office to check against the school's
  // calendar; such a range may be a single day (Purim). Written only when true.
  bool estimated = false;
  bool operator==(const OffRange&) const = default;
};
// A range is at most this many days long (a year, leap day included).
inline constexpr int MAX_OFF_RANGE_DAYS = 366;

// One day of the weekly timetable: its switch and its times, unique and sorted.
struct DaySchedule {
  bool enabled = true;
  std::vector<TimeEntry> times;
  bool operator==(const DaySchedule&) const = default;
};

// Where a published settings file says it comes from: its "publication" member, written by the
// office at each publish. A follower keeps the one of the file it took last.
struct Publication {
  std::string office;      // the office's identity: random, made at its first publish
  std::string computer;    // the name of the computer that published it
  std::string at;          // when, as 2024-09-02T08:00:05; empty when the file does not say
  long long sequence = 0;  // one more with every publish of that office
  bool operator==(const Publication&) const = default;
};
// An office's identity is at most this long, of ASCII letters, digits and dashes.
inline constexpr size_t MAX_OFFICE_ID_CHARS = 64;
// A group's name or SID is far shorter; a longer text is read as none.
inline constexpr size_t MAX_OPERATORS_CHARS = 256;
// The publication a value holds: an object with an office identity of that form and a whole
// sequence number of at least 0; the other members are kept only in their own form. None for
// anything else (an office that does not say who it is counts as an unknown one).
std::optional<Publication> publication_from_json(const Json& v);
void to_json(Json& j, const Publication& p);

// A school's own span of one of its calendar's feasts: days before the feast's own first day and
// after its own last one, negative to shorten it (app/holidays/sector_calendars.h).
struct FeastSpanRule {
  int before = 0;
  int after = 0;
  bool operator==(const FeastSpanRule&) const = default;
};
// A file's span keeps within this many days at either end, and names at most this many feasts.
inline constexpr int MAX_FEAST_SPAN_RULE_DAYS = 14;
inline constexpr size_t MAX_FEAST_SPAN_RULES = 64;
// The school levels and the Easter reckonings config.json names; the first is the default.
inline constexpr std::array<std::string_view, 2> SCHOOL_LEVELS = {"primary", "secondary"};
inline constexpr std::array<std::string_view, 2> EASTER_RECKONINGS = {"julian", "western"};

// The whole of config.json. Every default lives in these member initialisers.
struct Settings {
  std::string audio_file;  // empty: the built-in bell
  long long duration_seconds = 12;
  double volume = 0.85;  // 0..1
  bool autostart = true;
  bool paused = false;
  bool skip_holidays = true;
  std::vector<std::string> extra_off_days;    // dddd-dd-dd texts, unique, in file order
  std::vector<std::string> ignored_holidays;  // range keys, unique, in file order
  bool tray_hint_shown = false;
  bool eula_accepted = false;
  bool schedule_locked = false;
  std::array<DaySchedule, 7> week = default_week();  // Sunday first
  // Members this program does not know, in file order; written back after the members of
  // the first version, so that a file keeps its order and newer members go at its end.
  Json unknown = Json::object();
  std::vector<Profile> profiles;
  std::map<std::string, std::string> date_overrides;       // dddd-dd-dd -> profile id
  std::map<std::string, std::string> extra_off_day_names;  // a local day off's own name
  bool keep_awake = true;  // no sleep in school hours; the wake timer after them
  // One of SCHOOL_CALENDARS; any other text in the file is read as the default.
  std::string school_calendar = std::string(SCHOOL_CALENDARS[0]);
  // The language of every text the program shows; an unknown code in the file reads as Hebrew.
  Language language = Language::he;
  // Where the vacation feed is read: empty for the built-in address (jewish calendar) or no
  // feed at all (the other calendars). Always passes feed_address_fault.
  std::string vacation_feed_url;
  // Computed days off moved one day earlier (-1) or later (1), by their computed first day
  // (dddd-dd-dd); for that date only, so later years are computed afresh.
  std::map<std::string, int> moved_holidays;
  // The settings file of another computer (a share's path) whose timetable this one follows;
  // empty: this computer keeps its own. Written only when set.
  std::string follow_settings_from;
  // Where this computer last published its settings for others to follow; written only when set.
  std::string publish_settings_to;
  // The last date of a pause that ends by itself at the midnight after it; empty while paused
  // until resumed, and always empty when not paused.
  std::string paused_until;
  std::vector<OffRange> extra_off_ranges;  // sorted by start; unique (start, end)
  // This computer's identity as an office that publishes its settings, made at its first
  // publish, and the sequence number of its latest publish; each written only when set.
  std::string office_id;
  long long publish_sequence = 0;
  // The publication of the followed file taken last: a file of another office, or an older
  // one, is taken only when the user says so. Written only when it names an office.
  Publication followed_origin;
  // Who besides the computer's administrators changes the bells of the computer's service: a
  // Windows group's name or SID (a group's name on Linux); empty, every user signed in at this
  // computer. A per-user copy does not read it. Written only when set.
  std::string operators;
  // One of SCHOOL_LEVELS: when the estimated summer vacation begins. Written only when not the
  // default.
  std::string school_level = std::string(SCHOOL_LEVELS[0]);
  // A school in Jerusalem, whose estimated Purim vacation takes Shushan Purim too. Written only
  // when true.
  bool jerusalem = false;
  // One of EASTER_RECKONINGS: the Easter of a christian_latin school. Written only when not the
  // default.
  std::string easter = std::string(EASTER_RECKONINGS[0]);
  // The school's own spans of its calendar's feasts, by feast id ("eid_al_adha"), for every
  // year; a feast not named keeps the usual span. Written only when set.
  std::map<std::string, FeastSpanRule> feast_spans;

  static std::array<DaySchedule, 7> default_week();
  const DaySchedule& day(int index) const { return week.at(static_cast<size_t>(index)); }
  DaySchedule& day(int index) { return week.at(static_cast<size_t>(index)); }
  const Profile* profile(std::string_view id) const;
  Profile* profile(std::string_view id);
};

// The parts of the record a computer that follows another takes from it: the timetable, the
// special days, the days off with their names and the ranges of days off, the sound and the
// volume.
void copy_followed(const Settings& from, Settings& to);
bool same_followed(const Settings& a, const Settings& b);
// Whether the bells of `date` (dddd-dd-dd) are paused: a pause until resumed holds every date,
// one with an end date only that date and the day before it (a pause is asked for the day it is
// asked on; an end date further ahead is a clock put back, and holds nothing). Every query of
// the bells asks this, so a pause that ended while the file could not be written still rings
// the next day.
bool paused_on(const Settings& s, std::string_view date);
// A pause with an end date that no longer holds `today` (its day is over, or the clock went back
// days): the store ends it.
bool pause_over(const Settings& s, std::string_view today);
// A computer may start with its clock this many days ahead (an hour's error across midnight, a
// date set wrong) and be set right minutes later: a date this far after a pause's end date does
// not show the pause's day over, only one further on does.
inline constexpr int PAUSE_CLOCK_AHEAD_DAYS = 1;
// A pause that no longer holds `today` and whose day is over whatever the clock's error: `today`
// more than PAUSE_CLOCK_AHEAD_DAYS after its end date, or before the day before it (a clock put
// back days). Without time that really passed to go by (a start), only such a pause is ended.
bool pause_over_for_good(const Settings& s, std::string_view today);
// The local range holding `date` (dddd-dd-dd), or none.
const OffRange* off_range_holding(const Settings& s, std::string_view date);

// `text` trimmed and cut to MAX_NAME_CHARS code points (never inside a UTF-8 sequence).
std::string clean_name(std::string_view text);
// An id no profile of `profiles` has.
std::string new_profile_id(const std::vector<Profile>& profiles);

// Any value to a day list: unique times (first occurrence wins), sorted by time. Entries are
// time texts or objects with `time`, `enabled`, `label` and `sound`; anything else is passed
// over.
std::vector<TimeEntry> times_from_json(const Json& raw);

// An entry of a settings document's timetables that reading passes over, so that its bells
// would be lost: a time that is no "H:MM" or "HH:MM" of the day (745, "7:45 AM", "24:00"), an
// element of a day's list that is neither a time text nor an object with one, a day's list that
// is no list (a day given as a text), a `schedule` that is no object or a member of it that is
// no day key, and in the special timetables a `profiles` that is no list, a profile that is no
// object, or its `times` that is no list. A time given twice is no such entry (the first
// counts), and neither is any member outside the timetables: the members this program does not
// know (a later version's) are kept as they are, and the switches and lists read as before.
struct UnreadEntry {
  // Under a weekday, in a special timetable, under a key of `schedule` that is no day key, or
  // the file's member itself (`schedule`, `profiles`).
  enum class Place { day, profile, stray_day, member };
  Place place = Place::day;
  int day = -1;         // Place::day: an index into DAY_KEYS
  std::string name;     // the profile's name, the stray key, or the member's key
  std::string text;     // the entry: a text as it is, anything else as JSON; cut
  std::string english;  // where it stood in the file's own keys and what it held, in ASCII
};
// At most this many are listed; the rest are counted.
inline constexpr size_t MAX_UNREAD_LISTED = 10;
struct UnreadEntries {
  std::vector<UnreadEntry> listed;  // the first MAX_UNREAD_LISTED, in file order
  size_t count = 0;                 // all of them
};
// The unreadable entries of `document` (anything that is no object has none: it is no settings
// document at all). In one pass over the timetables, whatever their length.
UnreadEntries unread_entries(const Json& document);
// The entries as the page names them in `lang`: "ראשון 745, ראשון 7:45 AM, ועוד 2".
std::string unread_entries_text(Language lang, const UnreadEntries& unread);
// For logs and the console: "2 timetable entries cannot be read: schedule.sunday[0] 745, ...".
std::string unread_entries_english(const UnreadEntries& unread);

// The record's JSON form. from_json never fails: wrong types give the defaults, out-of-range
// numbers are brought into range, a value that is not an object counts as an empty one.
// Whether `document` can be a settings file: an object with at least one member the settings
// know. A restore refuses anything else rather than replace every setting with defaults.
bool is_settings_document(const Json& document);

void to_json(Json& j, const TimeEntry& e);
void to_json(Json& j, const Profile& p);
void to_json(Json& j, const OffRange& r);
void to_json(Json& j, const FeastSpanRule& r);
void to_json(Json& j, const Settings& s);
void from_json(const Json& j, Settings& s);

}  // namespace veltano
