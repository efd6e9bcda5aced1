// The settings record's JSON form: the field table, normalisation, and the time texts.
#include "app/settings/settings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "app/base/clock.h"
#include "app/base/text.h"
#include "app/base/unicode.h"

namespace veltano {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Texts of the elements, trimmed, kept when `keep` says so and not seen before; source order.
// The lists come from files and imports of any length, so the check for repeats is a hash set.
template <class Keep>
std::vector<std::string> clean_text_list(const Json& raw, Keep keep) {
  std::vector<std::string> out;
  if (!raw.is_array()) return out;
  std::unordered_set<std::string> seen;
  for (const auto& e : raw) {
    std::string t = trimmed(text_of(e));
    if (keep(t) && seen.insert(t).second) out.push_back(std::move(t));
  }
  return out;
}

// The first `max_chars` code points of `text` (never a part of a UTF-8 sequence).
std::string_view first_chars(std::string_view text, size_t max_chars) {
  size_t chars = 0, end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == max_chars) break;
  }
  return text.substr(0, end);
}

// `base` (a clean name) numbered as " n", the base shortened so that the whole still fits in
// MAX_NAME_CHARS: appending and cutting the end off again would give back the same name.
std::string numbered_name(std::string_view base, long long n) {
  std::string suffix = " " + std::to_string(n);
  size_t room = MAX_NAME_CHARS > suffix.size() ? MAX_NAME_CHARS - suffix.size() : 1;
  return trimmed(first_chars(base, room)) + suffix;
}

// The number of an id the program made ("p12"), or none for any other id.
std::optional<long long> made_id_number(std::string_view id) {
  if (id.size() < 2 || id[0] != 'p' || id.size() > 12) return std::nullopt;
  long long n = 0;
  for (size_t i = 1; i < id.size(); ++i) {
    if (!is_digit(id[i])) return std::nullopt;
    n = n * 10 + (id[i] - '0');
  }
  return n;
}

// How one member is read from its JSON value (always succeeding) and written back.
struct Flag {
  static bool read(const Json& v, const bool&) { return is_truthy(v); }
};
struct BellSeconds {
  static long long read(const Json& v, const long long& fallback) {
    return std::clamp(whole_number(v).value_or(fallback), MIN_DURATION_SECONDS,
                      MAX_DURATION_SECONDS);
  }
};
struct Volume {
  static double read(const Json& v, const double& fallback) {
    double volume = real_number(v).value_or(fallback);
    // NaN counts as loud rather than silent, and a negative zero is written as 0.0.
    if (std::isnan(volume)) volume = 1.0;
    volume = std::clamp(volume, 0.0, 1.0);
    return volume == 0.0 ? 0.0 : volume;
  }
};
struct SoundPath {
  static std::string read(const Json& v, const std::string&) {
    return is_truthy(v) ? text_of(v) : std::string();
  }
};
struct OffDays {
  static std::vector<std::string> read(const Json& v, const std::vector<std::string>&) {
    return clean_text_list(v, [](const std::string& t) { return is_date_text(t); });
  }
};
struct HolidayKeys {
  static std::vector<std::string> read(const Json& v, const std::vector<std::string>&) {
    return clean_text_list(v, [](const std::string& t) { return !t.empty(); });
  }
};
struct EnabledDays {
  static std::array<DaySchedule, 7> read(const Json& v, const std::array<DaySchedule, 7>& week) {
    auto out = week;
    if (!v.is_object()) return out;
    for (size_t i = 0; i < DAY_KEYS.size(); ++i)
      if (auto it = v.find(std::string(DAY_KEYS[i])); it != v.end())
        out[i].enabled = is_truthy(*it);
    return out;
  }
  static Json write(const std::array<DaySchedule, 7>& week) {
    Json days = Json::object();
    for (size_t i = 0; i < DAY_KEYS.size(); ++i) days[std::string(DAY_KEYS[i])] = week[i].enabled;
    return days;
  }
};
struct Schedule {
  static std::array<DaySchedule, 7> read(const Json& v, const std::array<DaySchedule, 7>& week) {
    auto out = week;
    if (!v.is_object()) return out;
    for (size_t i = 0; i < DAY_KEYS.size(); ++i) {
      auto it = v.find(std::string(DAY_KEYS[i]));
      out[i].times = it != v.end() ? times_from_json(*it) : std::vector<TimeEntry>{};
    }
    return out;
  }
  static Json write(const std::array<DaySchedule, 7>& week) {
    Json schedule = Json::object();
    for (size_t i = 0; i < DAY_KEYS.size(); ++i) schedule[std::string(DAY_KEYS[i])] = week[i].times;
    return schedule;
  }
};

std::vector<Profile> profiles_from_json(const Json& raw) {
  std::vector<Profile> out;
  if (!raw.is_array()) return out;
  // Hash sets and a running highest id, so that a file of many profiles reads in linear time.
  std::unordered_set<std::string> ids, names;
  long long highest_id = 0;
  // For each name that had to be numbered, the first number not yet tried. Names are only ever
  // added, so every number below it is still taken.
  std::unordered_map<std::string, long long> next_number;
  for (const Json& item : raw) {
    if (!item.is_object()) continue;
    Profile p;
    if (auto it = item.find("id"); it != item.end() && it->is_string())
      p.id = trimmed(it->get_ref<const std::string&>());
    if (auto it = item.find("name"); it != item.end()) p.name = clean_name(text_of(*it));
    if (auto it = item.find("times"); it != item.end()) p.times = times_from_json(*it);
    // A hand-edited file may repeat an id or a name, or leave one out; the profile and its
    // times are kept under a made-up one rather than lost.
    if (p.id.empty() || ids.count(p.id)) p.id = "p" + std::to_string(highest_id + 1);
    // In Hebrew: the file's language is read after its profiles, and the name is kept in it.
    if (p.name.empty())
      p.name = clean_name(say(Language::he, "actions.profile_fallback_name", {{"id", p.id}}));
    if (names.count(p.name)) {
      long long& n = next_number.try_emplace(p.name, 2).first->second;
      std::string numbered = numbered_name(p.name, n);
      while (names.count(numbered)) numbered = numbered_name(p.name, ++n);
      ++n;
      p.name = std::move(numbered);
    }
    if (auto number = made_id_number(p.id)) highest_id = std::max(highest_id, *number);
    ids.insert(p.id);
    names.insert(p.name);
    out.push_back(std::move(p));
  }
  return out;
}

std::map<std::string, std::string> overrides_from_json(const Json& raw,
                                                       const std::vector<Profile>& profiles) {
  std::map<std::string, std::string> out;
  if (!raw.is_object()) return out;
  std::unordered_set<std::string_view> ids;
  for (const Profile& p : profiles) ids.insert(p.id);
  for (auto it = raw.begin(); it != raw.end(); ++it) {
    std::string date = trimmed(it.key());
    if (!is_date_text(date) || !it->is_string()) continue;
    const std::string& id = it->get_ref<const std::string&>();
    if (ids.count(id)) out[date] = id;
  }
  return out;
}

struct Profiles {
  static std::vector<Profile> read(const Json& v, const std::vector<Profile>&) {
    return profiles_from_json(v);
  }
};
// Read after the profiles, since it keeps only the dates of profiles that exist.
struct DateOverrides {
  static std::map<std::string, std::string> read(const Json& v, const Settings& s) {
    return overrides_from_json(v, s.profiles);
  }
};
// Each name cleaned; the names of dates that are no listed day off are dropped once all is read.
struct OffDayNames {
  static std::map<std::string, std::string> read(const Json& v,
                                                 const std::map<std::string, std::string>&) {
    std::map<std::string, std::string> out;
    if (!v.is_object()) return out;
    for (auto n = v.begin(); n != v.end(); ++n) {
      std::string name =
          n->is_string() ? clean_name(n->get_ref<const std::string&>()) : std::string();
      if (!name.empty()) out[n.key()] = std::move(name);
    }
    return out;
  }
  // Written only when a day off has a name, so that most files look as they always did.
  static bool omitted(const std::map<std::string, std::string>& names) { return names.empty(); }
};

struct CalendarName {
  static std::string read(const Json& v, const std::string&) {
    const std::string text = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : "";
    const bool known =
        std::find(SCHOOL_CALENDARS.begin(), SCHOOL_CALENDARS.end(), text) != SCHOOL_CALENDARS.end();
    return known ? text : std::string(SCHOOL_CALENDARS[0]);
  }
  // Written only for another calendar than the default, so that most files look as they did.
  static bool omitted(const std::string& name) { return name == SCHOOL_CALENDARS[0]; }
};

struct LanguageCode {
  static Language read(const Json& v, const Language&) {
    const std::string text = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : "";
    return language_from_code(text).value_or(Language::he);
  }
  static Json write(Language lang) { return language_code(lang); }
  // Written only for another language than Hebrew, so that most files look as they did.
  static bool omitted(Language lang) { return lang == Language::he; }
};

struct FeedAddress {
  static std::string read(const Json& v, const std::string&) {
    const std::string text = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : "";
    return feed_address_fault(text) ? std::string() : text;
  }
  // Written only when set, so that most files look as they did.
  static bool omitted(const std::string& text) { return text.empty(); }
};

// Only real dates moved by one day; whether the date is a computed day of the school's calendar
// is the holiday store's to say, which passes over any other.
struct MovedDays {
  static std::map<std::string, int> read(const Json& v, const std::map<std::string, int>&) {
    std::map<std::string, int> out;
    if (!v.is_object()) return out;
    for (auto m = v.begin(); m != v.end() && out.size() < MAX_MOVED_HOLIDAYS; ++m) {
      if (!m->is_number_integer() || !is_calendar_date(m.key())) continue;
      const auto by = m->get<long long>();
      if (by == -1 || by == 1) out[m.key()] = static_cast<int>(by);
    }
    return out;
  }
  static bool omitted(const std::map<std::string, int>& moved) { return moved.empty(); }
};

// A path of this computer's own, trimmed; written only when set, so most files look as they did.
struct PathText {
  static std::string read(const Json& v, const std::string&) {
    return v.is_string() ? trimmed(v.get_ref<const std::string&>()) : std::string();
  }
  static bool omitted(const std::string& path) { return path.empty(); }
};

// An office's identity: ASCII letters, digits and dashes, as the program makes them.
bool is_office_id(std::string_view id) {
  if (id.empty() || id.size() > MAX_OFFICE_ID_CHARS) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

struct OfficeId {
  static std::string read(const Json& v, const std::string&) {
    std::string id = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : std::string();
    return is_office_id(id) ? id : std::string();
  }
  static bool omitted(const std::string& id) { return id.empty(); }
};

// A group's name or SID, trimmed; one too long to be either is none. Written only when set.
struct GroupName {
  static std::string read(const Json& v, const std::string&) {
    std::string text = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : std::string();
    return text.size() <= MAX_OPERATORS_CHARS ? text : std::string();
  }
  static bool omitted(const std::string& name) { return name.empty(); }
};

struct Sequence {
  static long long read(const Json& v, const long long&) {
    return v.is_number_integer() && v.get<long long>() > 0 ? v.get<long long>() : 0;
  }
  static bool omitted(long long n) { return n == 0; }
};

struct Origin {
  static Publication read(const Json& v, const Publication&) {
    return publication_from_json(v).value_or(Publication{});
  }
  static bool omitted(const Publication& p) { return p.office.empty(); }
};

// A pause's last date: kept only as a real date (and, once all is read, only while paused).
struct PauseEnd {
  static std::string read(const Json& v, const std::string&) {
    std::string text = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : "";
    return is_calendar_date(text) ? text : std::string();
  }
  // Written only for a pause that ends by itself, so that most files look as they did.
  static bool omitted(const std::string& until) { return until.empty(); }
};

// Ranges of real dates, end not before start and at most a year long, each (start, end) once,
// sorted by start. A one-day range is made a single day off once all is read.
struct OffRanges {
  static std::vector<OffRange> read(const Json& v, const std::vector<OffRange>&) {
    std::vector<OffRange> out;
    if (!v.is_array()) return out;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Json& item : v) {
      if (!item.is_object()) continue;
      auto text = [&](const char* key) {
        auto it = item.find(key);
        return it != item.end() && it->is_string() ? trimmed(it->get_ref<const std::string&>())
                                                   : std::string();
      };
      OffRange r{text("start"), text("end"), clean_name(text("name"))};
      if (auto e = item.find("estimated"); e != item.end()) r.estimated = is_truthy(*e);
      const auto span = days_between(r.start, r.end);
      if (!span || *span < 0 || *span >= MAX_OFF_RANGE_DAYS) continue;
      if (!seen.emplace(r.start, r.end).second) continue;
      out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(), [](const OffRange& a, const OffRange& b) {
      return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    return out;
  }
  static bool omitted(const std::vector<OffRange>& ranges) { return ranges.empty(); }
};

// One text of `known` (trimmed); any other value is the first, the default, and is not written.
template <const auto& known>
struct OneOf {
  static std::string read(const Json& v, const std::string&) {
    const std::string text = v.is_string() ? trimmed(v.get_ref<const std::string&>()) : "";
    return std::find(known.begin(), known.end(), text) != known.end() ? text
                                                                      : std::string(known[0]);
  }
  static bool omitted(const std::string& text) { return text == known[0]; }
};

// A switch that is off unless set; written only when on, so that most files look as they did.
struct SetFlag {
  static bool read(const Json& v, const bool&) { return is_truthy(v); }
  static bool omitted(bool on) { return !on; }
};

// Feast ids of lower-case ASCII letters and underscores, each with whole numbers of days within
// MAX_FEAST_SPAN_RULE_DAYS; whether the calendar has such a feast, and whether the span leaves
// it a day, is the holiday computation's to say, which passes over any other.
struct FeastSpanRules {
  static std::map<std::string, FeastSpanRule> read(const Json& v,
                                                   const std::map<std::string, FeastSpanRule>&) {
    std::map<std::string, FeastSpanRule> out;
    if (!v.is_object()) return out;
    auto days = [](const Json& rule, const char* key) -> std::optional<int> {
      auto it = rule.find(key);
      if (it == rule.end()) return 0;
      if (!it->is_number_integer()) return std::nullopt;
      const auto n = it->get<long long>();
      if (n < -MAX_FEAST_SPAN_RULE_DAYS || n > MAX_FEAST_SPAN_RULE_DAYS) return std::nullopt;
      return static_cast<int>(n);
    };
    for (auto f = v.begin(); f != v.end() && out.size() < MAX_FEAST_SPAN_RULES; ++f) {
      const std::string& id = f.key();
      const bool plain = !id.empty() && id.size() <= 40 &&
                         std::all_of(id.begin(), id.end(),
                                     [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
      if (!plain || !f->is_object()) continue;
      const auto before = days(*f, "before");
      const auto after = days(*f, "after");
      if (before && after) out[id] = FeastSpanRule{*before, *after};
    }
    return out;
  }
  static bool omitted(const std::map<std::string, FeastSpanRule>& rules) { return rules.empty(); }
};

template <class T, class Kind>
struct Field {
  const char* key;
  T Settings::*member;
  Kind kind;
};
// Spelled out for compilers without deduction from aggregate initialisation (clang 14).
template <class T, class Kind>
Field(const char*, T Settings::*, Kind) -> Field<T, Kind>;

// The members of config.json in the order the file holds them, in two parts: those of the first
// version, then (after the members this program does not know) those added since, newest last.
// The two timetable members both live in `week`; a member that depends on another is read
// after it.
const auto FIRST_FIELDS = std::make_tuple(
    Field{"audio_file", &Settings::audio_file, SoundPath{}},
    Field{"duration_seconds", &Settings::duration_seconds, BellSeconds{}},
    Field{"volume", &Settings::volume, Volume{}}, Field{"autostart", &Settings::autostart, Flag{}},
    Field{"paused", &Settings::paused, Flag{}},
    Field{"skip_holidays", &Settings::skip_holidays, Flag{}},
    Field{"extra_off_days", &Settings::extra_off_days, OffDays{}},
    Field{"ignored_holidays", &Settings::ignored_holidays, HolidayKeys{}},
    Field{"tray_hint_shown", &Settings::tray_hint_shown, Flag{}},
    Field{"eula_accepted", &Settings::eula_accepted, Flag{}},
    Field{"schedule_locked", &Settings::schedule_locked, Flag{}},
    Field{"enabled_days", &Settings::week, EnabledDays{}},
    Field{"schedule", &Settings::week, Schedule{}});
const auto LATER_FIELDS =
    std::make_tuple(Field{"profiles", &Settings::profiles, Profiles{}},
                    Field{"date_overrides", &Settings::date_overrides, DateOverrides{}},
                    Field{"extra_off_day_names", &Settings::extra_off_day_names, OffDayNames{}},
                    Field{"keep_awake", &Settings::keep_awake, Flag{}},
                    Field{"school_calendar", &Settings::school_calendar, CalendarName{}},
                    Field{"language", &Settings::language, LanguageCode{}},
                    Field{"vacation_feed_url", &Settings::vacation_feed_url, FeedAddress{}},
                    Field{"moved_holidays", &Settings::moved_holidays, MovedDays{}},
                    Field{"follow_settings_from", &Settings::follow_settings_from, PathText{}},
                    Field{"publish_settings_to", &Settings::publish_settings_to, PathText{}},
                    Field{"paused_until", &Settings::paused_until, PauseEnd{}},
                    Field{"extra_off_ranges", &Settings::extra_off_ranges, OffRanges{}},
                    Field{"office_id", &Settings::office_id, OfficeId{}},
                    Field{"publish_sequence", &Settings::publish_sequence, Sequence{}},
                    Field{"followed_origin", &Settings::followed_origin, Origin{}},
                    Field{"operators", &Settings::operators, GroupName{}},
                    Field{"school_level", &Settings::school_level, OneOf<SCHOOL_LEVELS>{}},
                    Field{"jerusalem", &Settings::jerusalem, SetFlag{}},
                    Field{"easter", &Settings::easter, OneOf<EASTER_RECKONINGS>{}},
                    Field{"feast_spans", &Settings::feast_spans, FeastSpanRules{}});

template <class Fields, class F>
void for_each_of(const Fields& fields, F&& f) {
  std::apply([&](const auto&... field) { (f(field), ...); }, fields);
}

template <class F>
void for_each_field(F&& f) {
  for_each_of(FIRST_FIELDS, f);
  for_each_of(LATER_FIELDS, f);
}

template <class T, class Kind>
void read_member(const Json& j, Settings& s, const Field<T, Kind>& field) {
  auto it = j.find(field.key);
  if (it == j.end()) return;
  if constexpr (requires { Kind::read(*it, std::as_const(s)); })
    s.*field.member = Kind::read(*it, std::as_const(s));
  else
    s.*field.member = Kind::read(*it, s.*field.member);
}

template <class T, class Kind>
void write_member(Json& j, const Settings& s, const Field<T, Kind>& field) {
  if constexpr (requires { Kind::omitted(s.*field.member); })
    if (Kind::omitted(s.*field.member)) return;
  if constexpr (requires { Kind::write(s.*field.member); })
    j[field.key] = Kind::write(s.*field.member);
  else
    j[field.key] = Json(s.*field.member);
}

bool is_known_key(const std::string& key) {
  bool known = false;
  for_each_field([&](const auto& field) { known = known || key == field.key; });
  return known;
}

}  // namespace

std::optional<Publication> publication_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* key) {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? trimmed(it->get_ref<const std::string&>())
                                            : std::string();
  };
  Publication p;
  p.office = text("office");
  if (!is_office_id(p.office)) return std::nullopt;
  auto seq = v.find("sequence");
  if (seq == v.end() || !seq->is_number_integer() || seq->get<long long>() < 0) return std::nullopt;
  p.sequence = seq->get<long long>();
  // A name for people to read: no control characters, none that turn the sentence around it
  // (U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), and no longer than a name may be.
  std::string computer = text("computer");
  if (!is_valid_utf8(computer)) computer.clear();
  std::string shown;
  for (size_t i = 0; i < computer.size(); ++i) {
    const auto c = static_cast<unsigned char>(computer[i]);
    if (c < 0x20 || c == 0x7F) continue;
    if (c == 0xE2 && i + 2 < computer.size()) {
      const auto b1 = static_cast<unsigned char>(computer[i + 1]);
      const auto b2 = static_cast<unsigned char>(computer[i + 2]);
      const bool turning =
          (b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE))) ||
          (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
      if (turning) {
        i += 2;
        continue;
      }
    }
    shown += computer[i];
  }
  p.computer = clean_name(shown);
  p.at = text("at");
  if (!parse_moment(p.at)) p.at.clear();
  return p;
}

void to_json(Json& j, const Publication& p) {
  j = Json::object();
  j["office"] = p.office;
  j["computer"] = p.computer;
  j["at"] = p.at;
  j["sequence"] = p.sequence;
}

bool is_settings_document(const Json& document) {
  if (!document.is_object()) return false;
  for (auto it = document.begin(); it != document.end(); ++it)
    if (is_known_key(it.key())) return true;
  return false;
}

std::optional<int> day_index(std::string_view day_key) {
  for (size_t i = 0; i < DAY_KEYS.size(); ++i)
    if (DAY_KEYS[i] == day_key) return static_cast<int>(i);
  return std::nullopt;
}

bool is_time_text(std::string_view s) {
  size_t colon = s.find(':');
  if (colon != 1 && colon != 2) return false;
  if (s.size() != colon + 3) return false;
  for (size_t i = 0; i < s.size(); ++i)
    if (i != colon && !is_digit(s[i])) return false;
  return true;
}

std::optional<TimeOfDay> parse_time(std::string_view text) {
  std::string_view t = trim_ascii(text);
  if (!is_time_text(t)) return std::nullopt;
  size_t colon = t.find(':');
  int hour = 0;
  for (size_t i = 0; i < colon; ++i) hour = hour * 10 + (t[i] - '0');
  int minute = (t[colon + 1] - '0') * 10 + (t[colon + 2] - '0');
  if (hour > 23 || minute > 59) return std::nullopt;
  return TimeOfDay{hour, minute};
}

std::string time_text(TimeOfDay t) {
  std::string out = "00:00";
  out[0] = static_cast<char>('0' + t.hour / 10);
  out[1] = static_cast<char>('0' + t.hour % 10);
  out[3] = static_cast<char>('0' + t.minute / 10);
  out[4] = static_cast<char>('0' + t.minute % 10);
  return out;
}

bool is_date_text(std::string_view s) {
  if (s.size() != 10) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : !is_digit(s[i])) return false;
  }
  return true;
}

std::optional<FeedAddressFault> feed_address_fault(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.size() > MAX_FEED_ADDRESS_BYTES) return FeedAddressFault::too_long;
  if (!is_valid_utf8(text)) return FeedAddressFault::bad;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return FeedAddressFault::bad;
  auto starts = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
  };
  if (starts("https://")) {
    // A host, and no user name before it to mislead whoever reads the address.
    const std::string_view rest = text.substr(8);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.find('@') != std::string_view::npos) return FeedAddressFault::bad;
    return std::nullopt;
  }
  if (starts("http://")) return FeedAddressFault::plain_http;
  if (starts("file:")) {
    // file:///C:/..., file://server/share/..., file:/path: the path is always absolute.
    return text.size() > 6 && text[5] == '/' ? std::nullopt : std::optional(FeedAddressFault::bad);
  }
  // \\server\share\file, but not the device paths \\?\ and \\.\ that reach past the file system.
  if (text.starts_with("\\\\")) {
    const bool device = text.size() > 2 && (text[2] == '?' || text[2] == '.') &&
                        (text.size() == 3 || text[3] == '\\');
    const auto share = text.find('\\', 2);
    return !device && share != std::string_view::npos && share > 2 && share + 1 < text.size()
               ? std::nullopt
               : std::optional(FeedAddressFault::bad);
  }
  const bool drive = text.size() > 3 && std::isalpha(static_cast<unsigned char>(text[0])) &&
                     text[1] == ':' && (text[2] == '\\' || text[2] == '/');
  if (drive) return std::nullopt;
  if (text.size() > 1 && text[0] == '/' && text[1] != '/') return std::nullopt;
  return FeedAddressFault::bad;
}

bool is_calendar_date(std::string_view s) {
  if (!is_date_text(s)) return false;
  auto number = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  std::chrono::year_month_day d{std::chrono::year{number(0, 4)},
                                std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  return d.ok() && d.year() >= std::chrono::year{1};
}

std::array<DaySchedule, 7> Settings::default_week() {
  std::array<DaySchedule, 7> week{};
  week[6].enabled = false;  // Saturday
  return week;
}

namespace {

// The time of one element of a day's list: a time text, or an object whose `time` is one. The
// reader and the check for unreadable entries both ask this, so that they never disagree.
std::optional<TimeOfDay> entry_time(const Json& item) {
  if (item.is_string()) return parse_time(item.get_ref<const std::string&>());
  if (item.is_object())
    if (auto t = item.find("time"); t != item.end() && t->is_string())
      return parse_time(t->get_ref<const std::string&>());
  return std::nullopt;
}

}  // namespace

std::vector<TimeEntry> times_from_json(const Json& raw) {
  std::vector<TimeEntry> out;
  if (!raw.is_array()) return out;
  std::array<bool, 24 * 60> minute_seen{};
  for (const auto& item : raw) {
    const std::optional<TimeOfDay> time = entry_time(item);
    bool enabled = true;
    std::string label, sound;
    if (item.is_object()) {
      if (auto e = item.find("enabled"); e != item.end()) enabled = is_truthy(*e);
      if (auto l = item.find("label"); l != item.end() && l->is_string())
        label = clean_name(l->get_ref<const std::string&>());
      if (auto f = item.find("sound"); f != item.end() && f->is_string())
        sound = f->get_ref<const std::string&>();
    }
    if (!time) continue;
    // One flag per minute of the day: a list of any length is read in one pass.
    auto& seen = minute_seen[static_cast<size_t>(time->hour * 60 + time->minute)];
    if (!seen) out.push_back({*time, enabled, std::move(label), std::move(sound)});
    seen = true;
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const TimeEntry& a, const TimeEntry& b) { return a.time < b.time; });
  return out;
}

namespace {

// An unread entry is named by this many characters of what it held at most.
constexpr size_t MAX_UNREAD_TEXT_CHARS = 30;
constexpr size_t MAX_UNREAD_ENGLISH_BYTES = 60;

// What an entry held, as the page shows it: a text as it is, anything else as its JSON, with
// control characters as blanks and cut to a length that fits a sentence.
std::string shown_entry(const Json& v) {
  std::string t = v.is_string() ? v.get_ref<const std::string&>()
                                : v.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (char& c : t)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  std::string cut(first_chars(t, MAX_UNREAD_TEXT_CHARS));
  if (cut.size() < t.size()) cut += "\xE2\x80\xA6";  // …
  return cut;
}

// The same as ASCII JSON, for a log line or a console that may not take UTF-8.
std::string ascii_entry(const Json& v) {
  std::string t = v.dump(-1, ' ', true, Json::error_handler_t::replace);
  if (t.size() > MAX_UNREAD_ENGLISH_BYTES) t = t.substr(0, MAX_UNREAD_ENGLISH_BYTES) + "...";
  return t;
}

class UnreadWalk {
 public:
  // `where` gives the entry's place in the file's keys; asked only for an entry that is listed.
  template <class Where>
  void add(UnreadEntry::Place place, int day, const std::string& name, const Json& value,
           Where&& where) {
    ++out.count;
    if (out.listed.size() >= MAX_UNREAD_LISTED) return;
    out.listed.push_back(
        {place, day, name, shown_entry(value), where() + " " + ascii_entry(value)});
  }

  // A day's list, or a special timetable's.
  void times(const Json& list, UnreadEntry::Place place, int day, const std::string& name,
             const std::string& where) {
    if (!list.is_array()) {
      add(place, day, name, list, [&] { return where; });
      return;
    }
    size_t i = 0;
    for (const Json& item : list) {
      if (!entry_time(item)) {
        // An entry object is named by its time, as the page shows a bell: "ראשון 745".
        auto time = item.is_object() ? item.find("time") : item.end();
        const bool timed = item.is_object() && time != item.end();
        add(place, day, name, timed ? *time : item,
            [&] { return where + "[" + std::to_string(i) + "]" + (timed ? ".time" : ""); });
      }
      ++i;
    }
  }

  UnreadEntries out;
};

// A key of the file in the English form: as JSON, so that no byte of it is other than ASCII.
std::string key_text(const std::string& key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  return plain ? key : ascii_entry(Json(key));
}

// A profile as the page names it: its name as the file has it, else its id, else its place.
std::string profile_label(const Json& item, size_t index) {
  if (auto n = item.find("name"); n != item.end())
    if (std::string name = clean_name(text_of(*n)); !name.empty()) return name;
  if (auto id = item.find("id"); id != item.end() && id->is_string())
    if (std::string text = clean_name(id->get_ref<const std::string&>()); !text.empty())
      return text;
  return "#" + std::to_string(index + 1);
}

}  // namespace

UnreadEntries unread_entries(const Json& document) {
  UnreadWalk walk;
  if (!document.is_object()) return {};
  using Place = UnreadEntry::Place;
  if (auto schedule = document.find("schedule"); schedule != document.end()) {
    if (!schedule->is_object()) {
      walk.add(Place::member, -1, "schedule", *schedule, [] { return std::string("schedule"); });
    } else {
      for (auto it = schedule->begin(); it != schedule->end(); ++it) {
        const std::string where = "schedule." + key_text(it.key());
        if (auto day = day_index(it.key()))
          walk.times(*it, Place::day, *day, {}, where);
        else
          walk.add(Place::stray_day, -1, it.key(), *it, [&] { return where; });
      }
    }
  }
  if (auto profiles = document.find("profiles"); profiles != document.end()) {
    if (!profiles->is_array()) {
      walk.add(Place::member, -1, "profiles", *profiles, [] { return std::string("profiles"); });
    } else {
      size_t i = 0;
      for (const Json& item : *profiles) {
        const std::string where = "profiles[" + std::to_string(i) + "]";
        if (!item.is_object())
          walk.add(Place::member, -1, "profiles", item, [&] { return where; });
        else if (auto times = item.find("times"); times != item.end())
          walk.times(*times, Place::profile, -1, profile_label(item, i), where + ".times");
        ++i;
      }
    }
  }
  return std::move(walk.out);
}

std::string unread_entries_text(Language lang, const UnreadEntries& unread) {
  std::string out;
  for (const UnreadEntry& e : unread.listed) {
    std::string place = e.name;
    if (e.place == UnreadEntry::Place::day && e.day >= 0 && e.day < 7)
      place = say(lang, "state.weekday." + std::string(DAY_KEYS[static_cast<size_t>(e.day)]));
    else if (e.place == UnreadEntry::Place::member && e.name == "schedule")
      place = say(lang, "state.unread.week");
    else if (e.place == UnreadEntry::Place::member && e.name == "profiles")
      place = say(lang, "state.unread.profiles");
    if (!out.empty()) out += say(lang, "state.alert.times_separator");
    out += say(lang, "state.unread.entry", {{"place", place}, {"entry", e.text}});
  }
  if (unread.count > unread.listed.size())
    out =
        say_count(lang, "state.unread.and_more",
                  static_cast<long long>(unread.count - unread.listed.size()), {{"entries", out}});
  return out;
}

std::string unread_entries_english(const UnreadEntries& unread) {
  std::string out = std::to_string(unread.count) +
                    (unread.count == 1 ? " timetable entry cannot" : " timetable entries cannot") +
                    " be read: ";
  for (size_t i = 0; i < unread.listed.size(); ++i)
    out += (i ? ", " : "") + unread.listed[i].english;
  if (unread.count > unread.listed.size())
    out += " and " + std::to_string(unread.count - unread.listed.size()) + " more";
  return out;
}

void to_json(Json& j, const TimeEntry& e) {
  j = Json::object();
  j["time"] = time_text(e.time);
  j["enabled"] = e.enabled;
  if (!e.label.empty()) j["label"] = e.label;
  if (!e.sound.empty()) j["sound"] = e.sound;
}

void to_json(Json& j, const OffRange& r) {
  j = Json::object({{"start", r.start}, {"end", r.end}});
  if (!r.name.empty()) j["name"] = r.name;
  if (r.estimated) j["estimated"] = true;
}

void to_json(Json& j, const FeastSpanRule& r) {
  j = Json::object({{"before", r.before}, {"after", r.after}});
}

namespace {

std::optional<std::chrono::sys_days> calendar_day(std::string_view text) {
  if (!is_calendar_date(text)) return std::nullopt;
  auto number = [&](size_t from, size_t n) {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  return std::chrono::sys_days{std::chrono::year_month_day{
      std::chrono::year{number(0, 4)}, std::chrono::month{static_cast<unsigned>(number(5, 2))},
      std::chrono::day{static_cast<unsigned>(number(8, 2))}}};
}

}  // namespace

std::optional<long long> days_between(std::string_view start, std::string_view end) {
  const auto a = calendar_day(start);
  const auto b = calendar_day(end);
  if (!a || !b) return std::nullopt;
  return static_cast<long long>((*b - *a).count());
}

bool paused_on(const Settings& s, std::string_view date) {
  if (!s.paused) return false;
  if (s.paused_until.empty()) return true;
  const auto ahead = days_between(date, s.paused_until);
  if (!ahead) return date <= s.paused_until;
  // The end of the day the pause was asked on: that day, or the day before when the clock was
  // put back across midnight. An end further ahead means a clock that went back days, or a hand
  // edit: a pause meant for one day must not silence the weeks until that date comes again.
  return *ahead >= 0 && *ahead <= 1;
}

bool pause_over(const Settings& s, std::string_view today) {
  return s.paused && !s.paused_until.empty() && !paused_on(s, today);
}

bool pause_over_for_good(const Settings& s, std::string_view today) {
  if (!pause_over(s, today)) return false;
  const auto late = days_between(s.paused_until, today);
  return !late || *late < 1 || *late > PAUSE_CLOCK_AHEAD_DAYS;
}

const OffRange* off_range_holding(const Settings& s, std::string_view date) {
  // dddd-dd-dd texts order as their dates do.
  for (const OffRange& r : s.extra_off_ranges) {
    if (r.start > date) break;
    if (date <= r.end) return &r;
  }
  return nullptr;
}

void to_json(Json& j, const Profile& p) {
  j = Json::object({{"id", p.id}, {"name", p.name}, {"times", p.times}});
}

std::string new_profile_id(const std::vector<Profile>& profiles) {
  // "p" and one more than the highest number in use: short, and never an id that still exists.
  long long highest = 0;
  for (const Profile& p : profiles)
    if (auto n = made_id_number(p.id)) highest = std::max(highest, *n);
  std::string id = "p";
  id += std::to_string(highest + 1);
  return id;
}

const Profile* Settings::profile(std::string_view id) const {
  for (const Profile& p : profiles)
    if (p.id == id) return &p;
  return nullptr;
}

Profile* Settings::profile(std::string_view id) {
  return const_cast<Profile*>(std::as_const(*this).profile(id));
}

size_t char_count(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string clean_name(std::string_view text) {
  return trimmed(first_chars(trim_ascii(text), MAX_NAME_CHARS));
}

void copy_followed(const Settings& from, Settings& to) {
  to.week = from.week;
  to.profiles = from.profiles;
  to.date_overrides = from.date_overrides;
  to.extra_off_days = from.extra_off_days;
  to.extra_off_day_names = from.extra_off_day_names;
  to.audio_file = from.audio_file;
  to.duration_seconds = from.duration_seconds;
  to.volume = from.volume;
  to.extra_off_ranges = from.extra_off_ranges;
}

bool same_followed(const Settings& a, const Settings& b) {
  return a.week == b.week && a.profiles == b.profiles && a.date_overrides == b.date_overrides &&
         a.extra_off_days == b.extra_off_days && a.extra_off_day_names == b.extra_off_day_names &&
         a.audio_file == b.audio_file && a.duration_seconds == b.duration_seconds &&
         a.volume == b.volume && a.extra_off_ranges == b.extra_off_ranges;
}

void to_json(Json& j, const Settings& s) {
  j = Json::object();
  auto write = [&](const auto& field) { write_member(j, s, field); };
  for_each_of(FIRST_FIELDS, write);
  for (auto it = s.unknown.begin(); it != s.unknown.end(); ++it) j[it.key()] = it.value();
  for_each_of(LATER_FIELDS, write);
}

void from_json(const Json& j, Settings& s) {
  s = Settings{};
  if (!j.is_object()) return;
  // In table order: the days' switches are read before their times, the profiles before the
  // special days that name them, whatever order the file has them in.
  for_each_field([&](const auto& field) { read_member(j, s, field); });
  for (auto it = j.begin(); it != j.end(); ++it)
    if (!is_known_key(it.key())) s.unknown[it.key()] = it.value();
  // A date is a day off or a special day, never both; the special day is the more specific
  // thing the user said.
  std::erase_if(s.extra_off_days,
                [&](const std::string& d) { return s.date_overrides.count(d) != 0; });
  // A name belongs to a listed day off; a name without its day has nothing to name.
  // A one-day range is a single day off, as the program itself stores it.
  // An estimated one stays a range, so that it keeps its mark.
  std::erase_if(s.extra_off_ranges, [&](const OffRange& r) {
    if (r.start != r.end || r.estimated) return false;
    if (std::find(s.extra_off_days.begin(), s.extra_off_days.end(), r.start) ==
            s.extra_off_days.end() &&
        !s.date_overrides.count(r.start)) {
      s.extra_off_days.push_back(r.start);
      if (!r.name.empty()) s.extra_off_day_names.try_emplace(r.start, r.name);
    }
    return true;
  });
  // A pause's end belongs to a pause.
  if (!s.paused) s.paused_until.clear();
  const std::unordered_set<std::string_view> days(s.extra_off_days.begin(), s.extra_off_days.end());
  std::erase_if(s.extra_off_day_names, [&](const auto& n) { return days.count(n.first) == 0; });
}

}  // namespace veltano
