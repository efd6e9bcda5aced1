// The texts the settings are made of: times of day, dates, the vacation feed's address, the
// length of UTF-8 names, and a name cleaned for keeping.
#include "app/settings/setting_texts.h"

#include <cctype>
#include <chrono>

#include "app/base/text.h"
#include "app/base/unicode.h"
#include "app/settings/settings.h"

namespace veltano {

namespace {

// is_calendar_date runs first, so the fixed digit positions and the conversion to sys_days can
// rely on a real date; days_between subtracts two such results.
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

// The first `max_chars` code points of `text` (never a part of a UTF-8 sequence).
std::string_view first_chars(std::string_view text, size_t max_chars) {
  // The limit is tested only at a byte that starts a code point, so the loop stops just before the
  // first one too many. With a limit of 2, the bytes 61 C3 A9 62 are cut at index 3, keeping both
  // bytes of the second character. The result is a view into `text` and lives no longer than it.
  size_t chars = 0, end = 0;
  for (; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && chars++ == max_chars) break;
  }
  return text.substr(0, end);
}

bool is_time_text(std::string_view s) {
  size_t colon = s.find(':');
  // A missing colon gives npos, which fails here too.
  if (colon != 1 && colon != 2) return false;
  if (s.size() != colon + 3) return false;
  // A second colon fails the digit test. Ranges are not looked at: "29:75" passes here and is
  // turned down by parse_time.
  for (size_t i = 0; i < s.size(); ++i)
    if (i != colon && !is_ascii_digit(s[i])) return false;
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

// Each part must lie in 0..99, or the characters written are no digits.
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
    if (dash ? s[i] != '-' : !is_ascii_digit(s[i])) return false;
  }
  return true;
}

std::optional<FeedAddressFault> feed_address_fault(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.size() > MAX_FEED_ADDRESS_BYTES) return FeedAddressFault::too_long;
  if (!is_valid_utf8(text)) return FeedAddressFault::bad;
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return FeedAddressFault::bad;
  // Only `text` is lowered, so `prefix` must be given in lower case.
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
    // The ? or . must be the whole first component, so a server name that merely begins with a dot
    // is no device.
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
  // ok() turns down days such as 30 February, but chrono accepts the year 0, hence the second
  // test.
  return d.ok() && d.year() >= std::chrono::year{1};
}

// The end day itself is not counted: 2024-02-28 to 2024-03-01 gives 2, and equal dates give 0.
std::optional<long long> days_between(std::string_view start, std::string_view end) {
  const auto a = calendar_day(start);
  const auto b = calendar_day(end);
  if (!a || !b) return std::nullopt;
  return static_cast<long long>((*b - *a).count());
}

size_t char_count(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Trimming first keeps leading blanks from using up the limit; trimming again removes a blank the
// cut may have left at the end.
std::string clean_name(std::string_view text) {
  return trimmed(first_chars(trim_ascii(text), MAX_NAME_CHARS));
}

}  // namespace veltano
