// A timetable's entries in JSON: a day's list read and written, and the entries of a settings
// document that reading passes over.
#include <algorithm>
#include <array>
#include <cctype>

#include "app/base/text.h"
#include "app/settings/settings.h"

namespace veltano {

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

}  // namespace veltano
