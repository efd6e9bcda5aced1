// The vacation feed and the Hebcal feed: each document read item by item into day-off ranges.
#include "app/holidays/feeds.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/holidays/dates.h"
#include "app/holidays/feed_addresses.h"

namespace veltano {

const std::string VACATION_URL{VACATION_FEED_ADDRESS};
const std::string HEBCAL_URL{HEBCAL_FEED_ADDRESS};
const std::string USER_AGENT = std::string(APP_ID) + "/" + std::string(APP_VERSION) + " (+" +
                               std::string(CONTACT_ADDRESS) + ")";

namespace {

// Byte length of the white-space character at s[i], or 0: Unicode's White_Space set (ASCII
// blanks, NBSP, the typographic spaces, U+3000...) and the ASCII separators 1C to 1F, so that a
// summary typed with a non-breaking space around it is still trimmed.
size_t white_at(std::string_view s, size_t i) {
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
      if (white_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        more = true;
        break;
      }
    }
  }
  return std::string(s);
}

// The name of a feed's day that came without one. It becomes part of the day's key and of the
// cache file, so it is the Hebrew word whatever the page's language.
std::string feed_default_name(const char* key) { return say(Language::he, key); }

}  // namespace

Json http_json(const std::string& url, std::chrono::milliseconds timeout,
               const ServerDate& on_date) {
  std::string date;
  const auto sent = std::chrono::system_clock::now();
  std::string body = http_get(url, USER_AGENT, timeout, MAX_BODY_BYTES, &date);
  const auto received = std::chrono::system_clock::now();
  if (on_date) {
    // The server stamped its answer somewhere in the round trip; its middle is the best guess.
    if (auto server = parse_http_date(date)) on_date(*server, sent + (received - sent) / 2);
  }
  return feed_json(body);
}

namespace {

// The line of byte `at` (from 1, as the JSON reader counts) of `body`.
long long line_of(std::string_view body, size_t at) {
  const size_t end = std::min(body.size(), at > 0 ? at - 1 : 0);
  return 1 + static_cast<long long>(std::count(body.begin(), body.begin() + end, '\n'));
}

FeedError not_json(const std::string& text, long long line) {
  FeedProblem p;
  p.kind = FeedProblem::Kind::not_json;
  p.line = line;
  return FeedError(FetchErrorKind::json, text, std::move(p));
}

}  // namespace

Json feed_json(std::string_view body) {
  if (!is_valid_utf8(body)) {
    FeedProblem p;
    p.kind = FeedProblem::Kind::not_utf8;
    throw FeedError(FetchErrorKind::io, "answer is not valid UTF-8 text", std::move(p));
  }
  // The JSON reader would skip a byte-order mark silently; a feed with one is malformed.
  if (body.starts_with("\xEF\xBB\xBF"))
    throw not_json("syntax error at line 1, column 1: byte-order mark before the JSON text", 1);
  // The limits every outside text has; the reader is asked again only for its words on a
  // syntax error, which the sync line's details show.
  Json doc = parse_json(body, body.size());
  if (!doc.is_discarded()) return doc;
  try {
    [[maybe_unused]] const Json reread = Json::parse(body);
  } catch (const Json::parse_error& e) {
    throw not_json(e.what(), line_of(body, e.byte));
  } catch (const Json::exception& e) {
    throw not_json(e.what(), 0);
  }
  throw not_json("answer nests too deep or holds too many members", 0);
}

namespace {

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// %XX escapes decoded; none for a broken escape or one that makes a NUL.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
      return std::nullopt;
    const int c = std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16);
    if (c == 0) return std::nullopt;
    out += static_cast<char>(c);
    i += 2;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> feed_file_path(const std::string& address) {
  if (starts_without_case(address, "https://") || starts_without_case(address, "http://"))
    return std::nullopt;
  // The address is UTF-8 (a school's share may have a Hebrew name); a narrow path would take
  // it in the system's code page on Windows.
  if (!starts_without_case(address, "file:"))
    return is_valid_utf8(address) ? std::optional(utf8_to_path(address)) : std::nullopt;
  std::string_view rest = std::string_view(address).substr(5);
  auto decoded = percent_decoded(rest.starts_with("//") ? rest.substr(2) : rest);
  if (!decoded || decoded->empty() || !is_valid_utf8(*decoded)) return std::nullopt;
  std::string path = *decoded;
  const bool drive_first = path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                           (path[1] == ':' || path[1] == '|');
  if (rest.starts_with("//") && !rest.starts_with("///") && drive_first) {
    path[1] = ':';  // file://C:/...: a drive, as people write it for file:///C:/...
  } else if (rest.starts_with("//") && !rest.starts_with("///")) {
    path = "//" + path;  // file://server/share/...: the share
  } else if (path.size() >= 3 && path[0] == '/' &&
             std::isalpha(static_cast<unsigned char>(path[1])) &&
             (path[2] == ':' || path[2] == '|')) {
    path = path.substr(1);  // file:///C:/...: the drive
    path[1] = ':';
  }
  return std::filesystem::path(std::u8string(path.begin(), path.end()));
}

Json read_feed(const std::string& address, std::chrono::milliseconds timeout,
               const ServerDate& on_date) {
  if (starts_without_case(address, "https://")) return http_json(address, timeout, on_date);
  FeedProblem problem;
  problem.address = address;
  auto fail = [&](FeedProblem::Kind kind, const std::string& text) {
    problem.kind = kind;
    return FeedError(FetchErrorKind::io, text, problem);
  };
  const auto path = feed_file_path(address);
  if (!path) throw fail(FeedProblem::Kind::not_found, "the address names no file: " + address);
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (status.type() == std::filesystem::file_type::not_found)
    throw fail(FeedProblem::Kind::not_found, "no file at " + address);
  if (status.type() == std::filesystem::file_type::directory)
    throw fail(FeedProblem::Kind::folder, address + " is a folder");
  std::string body;
  try {
    body = read_file(*path, MAX_FEED_FILE_BYTES);
  } catch (const FileRefused& e) {
    // A pipe or a device is no feed however long one waits; a file too big is no year's list.
    if (e.why == FileRefusal::too_large)
      throw fail(FeedProblem::Kind::too_big,
                 "the file is larger than " + std::to_string(MAX_FEED_FILE_BYTES >> 20) + " MiB");
    throw fail(FeedProblem::Kind::unreadable, "not a regular file: " + address);
  } catch (const std::exception& e) {
    throw fail(FeedProblem::Kind::unreadable, "cannot read " + address + ": " + e.what());
  }
  // Notepad and many editors on Windows begin a UTF-8 file with a byte-order mark.
  std::string_view text(body);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  try {
    return feed_json(text);
  } catch (FeedError& e) {
    e.problem.address = address;
    // Lines are the file's own: the mark took no line.
    throw;
  }
}

namespace {

// "24/12/2026", "24.12.2026" or "24-12-2026" as 2026-12-24, when that is a real date; empty for
// anything else. Israeli offices write the day first.
std::string day_first_date(std::string_view text) {
  int parts[3] = {0, 0, 0};
  size_t digits[3] = {0, 0, 0};
  size_t part = 0;
  char sep = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (++digits[part] > 4) return {};
      parts[part] = parts[part] * 10 + (c - '0');
    } else if ((c == '/' || c == '.' || c == '-') && part < 2 && digits[part] > 0 &&
               (sep == 0 || sep == c)) {
      sep = c;
      ++part;
    } else {
      return {};
    }
  }
  if (part != 2 || digits[0] > 2 || digits[1] > 2 || digits[2] != 4) return {};
  const Date d{std::chrono::year{parts[2]}, std::chrono::month{static_cast<unsigned>(parts[1])},
               std::chrono::day{static_cast<unsigned>(parts[0])}};
  return d.ok() ? date_text(d) : std::string();
}

}  // namespace

std::vector<HolidayRange> fetch_vacations(const FetchJson& fetch, const std::string& address,
                                          bool strict) {
  Json doc = fetch(address);
  FeedProblem problem;
  problem.address = address;
  // A document of another shape is a broken answer, not an empty list: the sync must keep the
  // cached vacations rather than let it stand for "no vacations".
  if (!doc.is_array()) {
    problem.kind = FeedProblem::Kind::not_list;
    throw FeedError(FetchErrorKind::json,
                    "answer is not a list of vacations (" + std::string(doc.type_name()) + ")",
                    std::move(problem));
  }
  std::vector<HolidayRange> out;
  std::optional<FeedProblem> first_bad;
  long long entry = 0;
  for (const auto& el : doc) {
    ++entry;
    if (!el.is_object()) continue;
    auto s = el.find("START");
    auto e = el.find("END");
    if (s == el.end() || e == el.end()) continue;
    auto first = parse_leading_date(text_of(*s));
    auto last = parse_leading_date(text_of(*e));
    if (!first || !last) {
      if (!first_bad) {
        FeedProblem bad = problem;
        bad.kind = FeedProblem::Kind::bad_date;
        bad.entry = entry;
        bad.member = first ? "END" : "START";
        bad.text = text_of(first ? *e : *s);
        // It goes into a sentence on the page: only a short text of printable ASCII is quoted
        // (a date is written so), never one that could turn the sentence around it.
        const bool plain =
            bad.text.size() <= 40 && std::all_of(bad.text.begin(), bad.text.end(),
                                                 [](char c) { return c >= 0x20 && c < 0x7F; });
        if (!plain) bad.text.clear();
        bad.suggested = day_first_date(bad.text);
        first_bad = std::move(bad);
      }
      // A list the school keeps itself is refused whole: one vacation left out unseen rings
      // the bell through it.
      if (strict) break;
      continue;
    }
    if (*last < *first) std::swap(first, last);
    out.push_back(
        {*first, *last,
         trim_white(
             true_text(el, "SUMMARY").value_or(feed_default_name("holidays.school_vacation"))),
         RangeSource::vacation});
  }
  auto bad_date = [&] {
    return FeedError(FetchErrorKind::json,
                     "element " + std::to_string(first_bad->entry) + ": " + first_bad->member +
                         " is no date of the form YYYY-MM-DD",
                     *first_bad);
  };
  if (strict && first_bad) throw bad_date();
  // Not one element read: the feed changed its form (renamed keys, other dates), and an empty
  // list taken from it would drop every cached vacation.
  if (out.empty() && !doc.empty()) {
    if (first_bad) throw bad_date();
    problem.kind = FeedProblem::Kind::no_vacation;
    throw FeedError(FetchErrorKind::json,
                    "none of the " + std::to_string(doc.size()) + " elements is a vacation",
                    std::move(problem));
  }
  return out;
}

bool is_independence_day(const Json& item) {
  auto part = [&](const char* name) {
    auto it = item.find(name);
    return it == item.end() ? std::string() : text_of(*it);
  };
  std::string text = part("hebrew") + " " + part("title");
  // The feed's Hebrew name is the one the program's own calendar gives the day.
  static const std::string hebrew = say(Language::he, "holidays.independence_day");
  for (std::string_view needle : {std::string_view(hebrew), std::string_view("Independence Day"),
                                  std::string_view("Yom HaAtzma")})
    if (text.find(needle) != std::string::npos) return true;
  return false;
}

std::vector<HolidayRange> fetch_hebcal(const FetchJson& fetch) {
  Json doc = fetch(HEBCAL_URL);
  const Json* items = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("items");
    if (it != doc.end() && it->is_array()) items = &*it;
  }
  // As with the vacations: another shape is a broken answer, never "no holidays".
  if (!items) throw FetchError(FetchErrorKind::json, "answer has no list of items");
  std::vector<HolidayRange> out;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    auto category = item.find("category");
    if (category == item.end() || !category->is_string() || *category != "holiday") continue;
    auto yomtov = item.find("yomtov");
    bool counts = (yomtov != item.end() && is_truthy(*yomtov)) || is_independence_day(item);
    if (!counts) continue;
    auto date = item.find("date");
    if (date == item.end()) continue;
    auto day = parse_leading_date(text_of(*date));
    if (!day) continue;
    std::string summary =
        true_text(item, "hebrew")
            .value_or(true_text(item, "title").value_or(feed_default_name("holidays.holiday")));
    out.push_back({*day, *day, trim_white(summary), RangeSource::hebcal});
  }
  return out;
}

}  // namespace veltano
