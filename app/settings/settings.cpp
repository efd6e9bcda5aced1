// The settings record's JSON form: the field table, what each field reads, and normalisation.
#include "app/settings/settings.h"

#include <algorithm>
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
    if (!is_ascii_digit(id[i])) return std::nullopt;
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
struct MovedHolidays {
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
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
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
                    Field{"moved_holidays", &Settings::moved_holidays, MovedHolidays{}},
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

void to_json(Json& j, const OffRange& r) {
  j = Json::object({{"start", r.start}, {"end", r.end}});
  if (!r.name.empty()) j["name"] = r.name;
  if (r.estimated) j["estimated"] = true;
}

void to_json(Json& j, const FeastSpanRule& r) {
  j = Json::object({{"before", r.before}, {"after", r.after}});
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
