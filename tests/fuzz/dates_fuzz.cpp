// Fuzzes the date reading, the cache's time stamps and the time-of-day rule: whatever reads
// is a real date or time, and the program's own written form reads back to the same value.
#include <cstdint>
#include <string>

#include "app/holidays/dates.h"
#include "app/settings/settings.h"
#include "fuzz_support.h"

using namespace veltano;
using namespace veltano::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = as_text(data, size);

  if (auto d = parse_date(text)) {
    FUZZ_CHECK(d->ok(), "a date that does not exist was read");
    int y = static_cast<int>(d->year());
    FUZZ_CHECK(y >= 1 && y <= 9999, "a year outside 1..9999 was read");
    FUZZ_CHECK(parse_date(date_text(*d)) == *d, "the written date does not read back");
    // The extended form is read as it stands.
    if (text.size() == 10 && text[4] == '-' && text[5] != 'W')
      FUZZ_CHECK(date_text(*d) == text, "an extended date changed on reading");
  }
  try {
    Date d = parse_iso_date(text);
    FUZZ_CHECK(parse_date(text.substr(0, 10)) == d, "the first ten characters read differently");
  } catch (const std::invalid_argument&) {
    FUZZ_CHECK(!parse_date(text.substr(0, 10)), "a readable date was refused");
  }
  if (auto t = parse_timestamp(text)) {
    FUZZ_CHECK(parse_timestamp(timestamp_text(*t)) == *t, "a time stamp does not read back");
  }
  if (auto time = parse_time(text)) {
    const std::string hhmm = time_text(*time);
    FUZZ_CHECK(hhmm.size() == 5 && is_time_text(hhmm), "a time is not in normal form");
    FUZZ_CHECK(parse_time(hhmm) == time, "reading a normal time changes it");
    FUZZ_CHECK(hhmm >= "00:00" && hhmm <= "23:59", "a time outside the day");
  }
  if (is_date_text(text)) FUZZ_CHECK(text.size() == 10, "date pattern of odd length");
  (void)whole_number(Json(text));
  (void)real_number(Json(text));
  return 0;
}
