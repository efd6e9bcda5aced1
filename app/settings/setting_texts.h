// The texts the settings are made of, as the page types them and config.json holds them: times
// of day, dates, the vacation feed's address, and the length of UTF-8 names (setting_texts.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltano {

// A time of day to the minute, as the timetable holds it.
struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  auto operator<=>(const TimeOfDay&) const = default;
};

// The whole text is one or two digits, a colon and exactly two digits (ASCII digits only).
bool is_time_text(std::string_view s);
// "7:05" (ASCII blanks around allowed) read as a time of day; none for anything else.
std::optional<TimeOfDay> parse_time(std::string_view text);
// "07:05".
std::string time_text(TimeOfDay t);
// The whole text is dddd-dd-dd (ASCII digits only, no calendar test).
bool is_date_text(std::string_view s);
// The same, and a real date of the years 1 to 9999.
bool is_calendar_date(std::string_view s);

// What is wrong with an address typed for the vacation feed, if anything.
enum class FeedAddressFault { plain_http, too_long, bad };
inline constexpr size_t MAX_FEED_ADDRESS_BYTES = 2000;
// An address the program may read the vacation feed from: empty (the built-in one), https://
// with a host, a file: URL whose path is absolute, or an absolute path (\\server\share\..., C:\...,
// /...). Anything else (another scheme, a relative path, a device path, control characters, not
// UTF-8, over MAX_FEED_ADDRESS_BYTES) has a fault.
std::optional<FeedAddressFault> feed_address_fault(std::string_view text);

// The number of days from `start` to `end` (real dates), negative when end comes first; none
// when either is no real date.
std::optional<long long> days_between(std::string_view start, std::string_view end);

// The number of code points of UTF-8 text.
size_t char_count(std::string_view utf8);
// The first `max_chars` code points of `text` (never a part of a UTF-8 sequence).
std::string_view first_chars(std::string_view text, size_t max_chars);

}  // namespace veltano
