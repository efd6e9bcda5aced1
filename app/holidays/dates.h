// The dates and time stamps the feeds and the cache file carry, read and written as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/base/clock.h"

namespace veltano {

// ISO 8601 complete dates, extended (2024-09-01) or basic (20240901) calendar form, week dates
// (2024-W36-1, 2024W361, 2024-W36, 2024W36); real dates of the years 1 to 9999 only, ASCII
// digits, nothing before or after.
std::optional<Date> parse_date(std::string_view text);
// The first ten characters of `text` read as above (a feed's date with a time after it).
std::optional<Date> parse_leading_date(std::string_view text);
// The same, throwing std::invalid_argument when they are no date.
Date parse_iso_date(std::string_view text);

// A local date-time as the cache file holds it: a date alone (the start of that day), or a date,
// "T" and hh, hh:mm, hh:mm:ss or hh:mm:ss with 1 to 6 digits of fraction. No zone offsets.
std::optional<LocalTime> parse_timestamp(std::string_view text);
// 2024-09-01T07:30:05, with ".ffffff" only when the microseconds are not zero.
std::string timestamp_text(LocalTime t);

}  // namespace veltano
