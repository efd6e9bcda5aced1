// Holiday ranges, their merging, the store with its cache file, the two feeds and sync.
#include "app/holidays/holidays.h"

#include <algorithm>
#include <cstdio>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/holidays/feed_addresses.h"

namespace veltano {

using namespace std::chrono;

// Fetches two web feeds, turns them into day-off ranges, keeps those in memory and in a JSON cache
// file, and answers day-off questions from them. HolidayStore::sync passes its injected fetch
// function to both feed readers, merges what came, replaces the stored state under _lock and then
// writes the cache, which the constructor reads back at the next start. Queries search a copy
// taken by snapshot, so the lock is not held while they work. Feeds, cache and settings share
// parse_date, which answers bad text with an empty optional instead of an exception.
const std::string VACATION_URL{VACATION_FEED_ADDRESS};
const std::string HEBCAL_URL{HEBCAL_FEED_ADDRESS};
const std::string USER_AGENT = std::string(APP_ID) + "/" + std::string(APP_VERSION) + " (+" +
                               std::string(CONTACT_ADDRESS) + ")";

namespace {

const char* const LOCAL_DAY_OFF = "יום חופשה מקומי";

// The length test comes first, so parsers may ask about positions past the end of the text and
// simply get false.
bool digits_at(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Does no checking: callers must have passed the same span through digits_at. The longest span
// read here is six digits, which an int holds.
int number_at(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// year::ok() alone would also accept year 0 and negative years.
bool in_years(year y) { return y >= year{1} && y <= year{9999}; }

// Builds the date unchecked and lets ok() judge month and day together, so 2023-02-29 and month 13
// both give nothing.
std::optional<Date> calendar_date(int y, int m, int d) {
  Date ymd{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  if (!in_years(ymd.year()) || !ymd.ok()) return std::nullopt;
  return ymd;
}

// Week 1 is the week that holds 4 January; its Monday may lie in the year before.
sys_days week_one_monday(year y) {
  sys_days jan4{y / January / 4};
  // Weekday subtraction counts modulo 7 and gives 0 to 6, so this never steps forward. 4 January
  // 2025 is a Saturday, five days after Monday, which gives 30 December 2024.
  return jan4 - (weekday{jan4} - Monday);
}

std::optional<Date> week_date(int y, int w, int d) {
  if (!in_years(year{y}) || w < 1 || d < 1 || d > 7) return std::nullopt;
  sys_days first = week_one_monday(year{y});
  // Monday to Monday is a whole number of weeks, 52 or 53. For 2024 it runs from 1 January to 30
  // December, 364 days, so week 53 is refused; 2020 has 371 days and allows it.
  auto weeks_in_year = (week_one_monday(year{y + 1}) - first) / weeks{1};
  if (w > weeks_in_year) return std::nullopt;
  // 2024-W36-1 is 1 January 2024 plus 35 weeks and 0 days: 2 September 2024.
  Date result{first + weeks{w - 1} + days{d - 1}};
  if (!in_years(result.year())) return std::nullopt;  // 9999-W52-6 would be in the year 10000
  return result;
}

// Cutting at ten characters drops a time of day after an extended date. A compact date with more
// text behind it is refused, since its first ten characters fit no form.
std::optional<Date> first_ten_date(std::string_view text) { return parse_date(text.substr(0, 10)); }

// Byte length of the white-space character at s[i], or 0: Unicode's White_Space set (ASCII
// blanks, NBSP, the typographic spaces, U+3000...) and the ASCII separators 1C to 1F, so that a
// summary typed with a non-breaking space around it is still trimmed.
size_t white_at(std::string_view s, size_t i) {
  // Reads 0 past the end, so a multi-byte character cut short matches nothing. The cast keeps
  // bytes from 0x80 up from turning negative where char is signed.
  auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80) {
    unsigned t = b(2);  // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

std::string trim_white(std::string_view s) {
  for (size_t n; !s.empty() && (n = white_at(s, 0)) != 0;) s.remove_prefix(n);
  for (bool more = true; more && !s.empty();) {
    more = false;
    for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
      // The character must end exactly where the text ends, hence the comparison with n. For a
      // final C2 A0, n = 1 sees only A0 and fails, then n = 2 matches and both bytes go. In "a b",
      // n = 2 finds a blank of length 1, not 2, so nothing is cut.
      if (white_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  return std::string(s);
}

// The text of obj[name] when that value is true by the truth of a value.
std::optional<std::string> true_text(const Json& obj, const char* name) {
  auto it = obj.find(name);
  // A value that fails truth counts as missing, so callers can supply their default with value_or.
  if (it == obj.end() || !truth(*it)) return std::nullopt;
  return text_of(*it);
}

// Pads but never cuts: 7 becomes "07", while a longer number keeps all its digits.
std::string two_digits(long v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02ld", v);
  return buf;
}

// An empty list gives an empty string, which sync relies on to clear the error text.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

// ---- The date reading ----------------------------------------------------------------------

std::optional<Date> parse_date(std::string_view s) {
  // Each form has a fixed length, so the length picks the candidates and makes the direct indexing
  // below stay within the text.
  switch (s.size()) {
    case 10:  // 2024-09-01 or 2024-W36-1
      if (s[4] == '-' && s[7] == '-' && digits_at(s, 0, 4) && digits_at(s, 5, 2) &&
          digits_at(s, 8, 2))
        return calendar_date(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 8, 2));
      if (s[4] == '-' && s[5] == 'W' && s[8] == '-' && digits_at(s, 0, 4) && digits_at(s, 6, 2) &&
          digits_at(s, 9, 1))
        return week_date(number_at(s, 0, 4), number_at(s, 6, 2), number_at(s, 9, 1));
      return std::nullopt;
    case 8:  // 20240901, 2024-W36 or 2024W361
      if (digits_at(s, 0, 8))
        return calendar_date(number_at(s, 0, 4), number_at(s, 4, 2), number_at(s, 6, 2));
      // Without a weekday the week stands for its Monday: 2024-W36 is 2024-09-02.
      if (s[4] == '-' && s[5] == 'W' && digits_at(s, 0, 4) && digits_at(s, 6, 2))
        return week_date(number_at(s, 0, 4), number_at(s, 6, 2), 1);
      // The three digits after W are two of week and one of weekday, so 2024W361 is week 36, day
      // 1.
      if (s[4] == 'W' && digits_at(s, 0, 4) && digits_at(s, 5, 3))
        return week_date(number_at(s, 0, 4), number_at(s, 5, 2), number_at(s, 7, 1));
      return std::nullopt;
    case 7:  // 2024W36
      if (s[4] == 'W' && digits_at(s, 0, 4) && digits_at(s, 5, 2))
        return week_date(number_at(s, 0, 4), number_at(s, 5, 2), 1);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Date _parse_iso_date(std::string_view text) {
  if (auto d = first_ten_date(text)) return *d;
  throw std::invalid_argument("not a date: " + std::string(text.substr(0, 10)));
}

std::optional<LocalTime> _parse_timestamp(std::string_view s) {
  size_t t = s.find('T');
  // Without a T, t is npos and substr takes the whole text. The date part may have any form
  // parse_date accepts, week dates included.
  auto date = parse_date(s.substr(0, t));
  if (!date) return std::nullopt;
  LocalTime moment{local_days{*date}};
  if (t == std::string_view::npos) return moment;
  std::string_view time = s.substr(t + 1);
  // hh[:mm[:ss[.f{1,6}]]]
  if (!digits_at(time, 0, 2)) return std::nullopt;
  int h = number_at(time, 0, 2), m = 0, sec = 0;
  long long micros = 0;
  // pos marks the first unread character. Each optional field must begin exactly there, so
  // leftovers fail at the next test: in "07:30+02:00" the plus sign stands where a colon is
  // needed.
  size_t pos = 2;
  if (pos < time.size()) {
    if (time[pos] != ':' || !digits_at(time, pos + 1, 2)) return std::nullopt;
    m = number_at(time, pos + 1, 2);
    pos += 3;
  }
  if (pos < time.size()) {
    if (time[pos] != ':' || !digits_at(time, pos + 1, 2)) return std::nullopt;
    sec = number_at(time, pos + 1, 2);
    pos += 3;
  }
  if (pos < time.size()) {
    if (time[pos] != '.') return std::nullopt;
    size_t n = time.size() - pos - 1;
    if (n < 1 || n > 6 || !digits_at(time, pos + 1, n)) return std::nullopt;
    micros = number_at(time, pos + 1, n);
    // Scales the fraction to microseconds by its digit count: ".5" reads as 5 and is multiplied by
    // ten five times, giving 500000.
    for (size_t k = n; k < 6; ++k) micros *= 10;
  }
  // The digit tests let 24:00 and second 60 through; they are refused here, before they could roll
  // over into the next day or minute.
  if (h > 23 || m > 59 || sec > 59) return std::nullopt;
  return moment + hours{h} + minutes{m} + seconds{sec} + microseconds{micros};
}

std::string _timestamp_text(LocalTime t) {
  // floor rounds towards the past, so the time of day left over is not negative even before 1970.
  auto day = floor<days>(t);
  hh_mm_ss hms{t - day};
  std::string out = date_text(Date{day}) + "T" + two_digits(hms.hours().count()) + ":" +
                    two_digits(hms.minutes().count()) + ":" + two_digits(hms.seconds().count());
  // Leading zeros matter: 5 microseconds must be written ".000005", because _parse_timestamp would
  // read ".5" as half a second.
  if (auto us = hms.subseconds().count()) {
    char buf[16];
    std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(us));
    out += buf;
  }
  return out;
}

// ---- HolidayRange and merging --------------------------------------------------------------

bool HolidayRange::contains(Date d) const { return start <= d && d <= end; }

// is_off_day compares this text with the ignored keys, so changing its format, or a feed changing
// a date or summary, makes an ignored range count again.
std::string HolidayRange::key() const {
  return date_text(start) + "|" + date_text(end) + "|" + summary;
}

Json HolidayRange::to_dict() const {
  Json o = Json::object();
  o["start"] = date_text(start);
  o["end"] = date_text(end);
  o["summary"] = summary;
  o["source"] = source;
  return o;
}

std::optional<HolidayRange> HolidayRange::from_dict(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto s = obj.find("start");
  auto e = obj.find("end");
  if (s == obj.end() || e == obj.end()) return std::nullopt;
  auto start = parse_date(text_of(*s));
  auto end = parse_date(text_of(*e));
  if (!start || !end) return std::nullopt;
  // Only the two dates are required. A range that falls back to "cache" here belongs to none of
  // the groups merge_ranges keeps.
  return HolidayRange{*start, *end, true_text(obj, "summary").value_or("חופשה"),
                      true_text(obj, "source").value_or("cache")};
}

std::vector<HolidayRange> merge_ranges(const std::vector<HolidayRange>& ranges) {
  // These point into the caller's vector, which stays unchanged for the whole call.
  std::vector<const HolidayRange*> vacations, holidays, locals;
  for (const auto& r : ranges) {
    if (r.source == "vacation")
      vacations.push_back(&r);
    else if (r.source == "hebcal")
      holidays.push_back(&r);
    else if (r.source == "extra")
      locals.push_back(&r);
  }
  std::vector<HolidayRange> out;
  out.reserve(ranges.size());
  for (const auto* v : vacations) out.push_back(*v);
  for (const auto* h : holidays) {
    // One vacation must hold the holiday whole: 3 October falls away inside 2 to 4 October, but a
    // holiday reaching past the end stays, even if a second vacation covers the rest.
    bool covered = std::any_of(vacations.begin(), vacations.end(), [&](const HolidayRange* v) {
      return v->start <= h->start && h->end <= v->end;
    });
    if (!covered) out.push_back(*h);
  }
  // Equality includes the source, so a local day is dropped only as a repeat of another local day,
  // not for matching a feed's range.
  for (const auto* l : locals)
    if (std::find(out.begin(), out.end(), *l) == out.end()) out.push_back(*l);
  // std::string compares as unsigned bytes, which for UTF-8 is code point order.
  std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
    // When all three fields tie, the stable sort keeps the order built above: vacations, holidays,
    // local days.
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.summary < b.summary;
  });
  return out;
}

// ---- The feeds -----------------------------------------------------------------------------

Json _http_json(const std::string& url, int timeout_s) {
  std::string body = http_get(url, USER_AGENT, timeout_s);
  // Checked before parsing, so that bad encoding is reported as an io failure and not as a JSON
  // syntax error.
  if (!is_valid_utf8(body)) throw FetchError(FetchErrorKind::io, "answer is not valid UTF-8 text");
  // The JSON reader would skip a byte-order mark silently; a feed with one is malformed.
  if (body.starts_with("\xEF\xBB\xBF"))
    throw FetchError(FetchErrorKind::json,
                     "syntax error at line 1, column 1: byte-order mark before the JSON text");
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    // sync catches FetchError alone, so the JSON library's own exception has to be translated to
    // become an error text there.
    throw FetchError(FetchErrorKind::json, e.what());
  }
}

std::vector<HolidayRange> fetch_vacations(const FetchJson& fetch) {
  Json doc = fetch(VACATION_URL);
  std::vector<HolidayRange> out;
  if (!doc.is_array()) return out;
  for (const auto& el : doc) {
    if (!el.is_object()) continue;
    auto s = el.find("START");
    auto e = el.find("END");
    if (s == el.end() || e == el.end()) continue;
    auto first = first_ten_date(text_of(*s));
    auto last = first_ten_date(text_of(*e));
    if (!first || !last) continue;
    // contains needs start <= end; reversed dates from the feed would otherwise give a range that
    // holds no day.
    if (*last < *first) std::swap(first, last);
    out.push_back({*first, *last, trim_white(true_text(el, "SUMMARY").value_or("חופשת לימודים")),
                   "vacation"});
  }
  return out;
}

// Lets fetch_hebcal accept this day by its name when the item's yomtov value is missing or false.
bool _is_independence_day(const Json& item) {
  auto part = [&](const char* name) {
    auto it = item.find(name);
    return it == item.end() ? std::string() : text_of(*it);
  };
  std::string text = part("hebrew") + " " + part("title");
  // The last needle stops before the end of the word, so it matches whatever apostrophe, if any,
  // the feed puts there.
  for (const char* needle : {"יום העצמאות", "Independence Day", "Yom HaAtzma"})
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<HolidayRange> fetch_hebcal(const FetchJson& fetch) {
  Json doc = fetch(HEBCAL_URL);
  std::vector<HolidayRange> out;
  if (!doc.is_object()) return out;
  auto items = doc.find("items");
  if (items == doc.end() || !items->is_array()) return out;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    auto category = item.find("category");
    if (category == item.end() || !category->is_string() || *category != "holiday") continue;
    auto yomtov = item.find("yomtov");
    bool counts = (yomtov != item.end() && truth(*yomtov)) || _is_independence_day(item);
    if (!counts) continue;
    auto date = item.find("date");
    if (date == item.end()) continue;
    auto day = first_ten_date(text_of(*date));
    if (!day) continue;
    // Prefers the Hebrew name, then the title, then a general word for a holiday.
    std::string summary =
        true_text(item, "hebrew").value_or(true_text(item, "title").value_or("חג"));
    // Every accepted item becomes a range of one day, so a holiday the feed lists day by day
    // yields separate ranges with separate keys.
    out.push_back({*day, *day, trim_white(summary), "hebcal"});
  }
  return out;
}

// ---- HolidayStore --------------------------------------------------------------------------

HolidayStore::HolidayStore(std::optional<std::filesystem::path> cache_path, FetchJson fetch,
                           Clock clock)
    : cache_path_(cache_path ? std::move(*cache_path) : holidays_cache_path()),
      fetch_(fetch ? std::move(fetch)
                   : FetchJson([](const std::string& url) { return _http_json(url); })),
      clock_(clock ? std::move(clock) : Clock(local_now)) {
  // Comes after all members are initialised, since it needs the path, the lock and the fields it
  // fills.
  load_cache();
}

void HolidayStore::load_cache() {
  std::vector<HolidayRange> loaded;
  std::optional<LocalTime> stamp;
  // Whatever is wrong with the file, the store starts without it and start-up goes on.
  try {
    std::error_code ec;
    // With the error code overload a failed check also reads as absent. This and the other early
    // returns leave the fields as they were.
    if (!std::filesystem::exists(cache_path_, ec)) return;
    std::string text = read_file(cache_path_);
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return;
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return;
    if (doc.is_object()) {
      auto r = doc.find("ranges");
      if (r != doc.end() && r->is_array())
        for (const auto& el : *r)
          if (auto range = HolidayRange::from_dict(el)) loaded.push_back(std::move(*range));
      auto u = doc.find("updated_at");
      // A missing, null or unreadable stamp leaves it empty without costing the ranges already
      // read.
      if (u != doc.end() && u->is_string())
        stamp = _parse_timestamp(u->get_ref<const std::string&>());
    }
  } catch (const std::exception&) {
    return;
  }
  // Everything was read into locals first, so the lock covers only the handover and readers never
  // see a half-loaded list.
  std::lock_guard<std::recursive_mutex> g(_lock);
  _ranges = std::move(loaded);
  _updated_at = stamp;
}

void HolidayStore::save_cache() {
  // Taken before the copy below, so a later writer also copies later state and an older copy
  // cannot overwrite a newer one. Keep this order of the two locks; taking them the other way
  // round elsewhere could deadlock.
  std::lock_guard<std::mutex> writer(_cache_write_lock);
  std::vector<HolidayRange> ranges;
  std::optional<LocalTime> stamp;
  {
    std::lock_guard<std::recursive_mutex> g(_lock);
    ranges = _ranges;
    stamp = _updated_at;
  }
  Json doc = Json::object();
  // null stands for no stamp; load_cache accepts only a string here and so reads it back as none.
  doc["updated_at"] = stamp ? Json(_timestamp_text(*stamp)) : Json(nullptr);
  Json list = Json::array();
  for (const auto& r : ranges) list.push_back(r.to_dict());
  doc["ranges"] = std::move(list);
  write_json_file(cache_path_, doc);
}

bool HolidayStore::sync() {
  std::vector<HolidayRange> collected;
  std::vector<std::string> messages;
  // Each feed has its own try block, so a failure of the first does not keep the second from being
  // fetched.
  try {
    auto got = fetch_vacations(fetch_);
    collected.insert(collected.end(), got.begin(), got.end());
  } catch (const FetchError& e) {
    messages.push_back(std::string("לוח חופשות: ") + e.what());
  }
  try {
    auto got = fetch_hebcal(fetch_);
    collected.insert(collected.end(), got.begin(), got.end());
  } catch (const FetchError& e) {
    messages.push_back(std::string("חגי ישראל: ") + e.what());
  }
  // With nothing collected, the old ranges and their time stamp stay and only the error text
  // changes. No messages at this point means both feeds answered but gave no usable range.
  if (collected.empty()) {
    std::lock_guard<std::recursive_mutex> g(_lock);
    _last_error = messages.empty() ? std::string("לא התקבלו נתונים") : join(messages, "; ");
    return false;
  }
  auto merged = merge_ranges(collected);
  LocalTime now = clock_();
  {
    std::lock_guard<std::recursive_mutex> g(_lock);
    // Replaces the list and does not add to it: if one feed failed, the store now holds the other
    // feed's ranges alone, with the failure in _last_error.
    _ranges = std::move(merged);
    _updated_at = now;
    _last_error = join(messages, "; ");
  }
  // Called after _lock is released, because it does file work. If it throws, the new state is
  // already in place.
  save_cache();
  return true;
}

std::vector<HolidayRange> HolidayStore::snapshot() const {
  // The returned copy is made before the guard is destroyed, so it is complete even while sync
  // waits to replace the list.
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _ranges;
}

std::pair<bool, std::optional<std::string>> HolidayStore::is_off_day(
    Date date, const std::vector<std::string>& extra_off_days,
    const std::vector<std::string>& ignored_keys) const {
  const std::string text = date_text(date);
  // Local days come first, so an ignored key cannot cancel them. They are compared as text and
  // must be written as date_text writes them, 2024-09-01.
  if (std::find(extra_off_days.begin(), extra_off_days.end(), text) != extra_off_days.end())
    return {true, std::string(LOCAL_DAY_OFF)};
  for (const auto& r : snapshot()) {
    if (!r.contains(date)) continue;
    // Ignoring one range only moves on to the next; another range over the same date still makes
    // it a day off.
    if (std::find(ignored_keys.begin(), ignored_keys.end(), r.key()) != ignored_keys.end())
      continue;
    return {true, r.summary};
  }
  return {false, std::nullopt};
}

std::vector<HolidayRange> HolidayStore::upcoming(const std::vector<std::string>& extra_off_days,
                                                 size_t limit) const {
  const Date today = date_of(clock_());
  std::vector<HolidayRange> out;
  // snapshot's result lives until the loop ends and belongs to this call, so moving out of it
  // leaves the store untouched. Testing the end keeps a range that has already begun.
  for (auto& r : snapshot())
    if (r.end >= today) out.push_back(std::move(r));
  for (const auto& text : extra_off_days) {
    // Entries that are not dates are skipped, and the rest of the list still counts.
    auto d = parse_date(text);
    if (d && *d >= today) out.push_back({*d, *d, LOCAL_DAY_OFF, "extra"});
  }
  std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  // Cut only after sorting, so the earliest ranges are the ones that remain.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string HolidayStore::updated_label() const {
  std::optional<LocalTime> stamp = updated_at();
  if (!stamp) return "טרם עודכן";
  auto day = floor<days>(*stamp);
  // Seconds are cut off, not rounded: 07:30:59 shows as 07:30.
  hh_mm_ss hms{floor<minutes>(*stamp - day)};
  return dotted_date(Date{day}) + " " + two_digits(hms.hours().count()) + ":" +
         two_digits(hms.minutes().count());
}

std::optional<LocalTime> HolidayStore::updated_at() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _updated_at;
}

// Returns a copy, since a reference would outlive the lock and could be read while sync assigns
// new text.
std::string HolidayStore::last_error() const {
  std::lock_guard<std::recursive_mutex> g(_lock);
  return _last_error;
}

}  // namespace veltano
