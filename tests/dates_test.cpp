// Reading ISO dates and the cache's time stamps, and writing time stamps back.
#include <gtest/gtest.h>

#include "app/holidays/dates.h"
#include "holiday_fakes.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::at;
using testing::ymd;

// Keeps an absent date absent, so a refused text and an accepted one go through the same
// EXPECT_EQ, and a mismatch prints as ISO text.
std::optional<std::string> text_of_date(std::optional<Date> d) {
  if (!d) return std::nullopt;
  return date_text(*d);
}

// ISO week 1 is the week holding 4 January, so a week date can fall in a neighbouring calendar
// year: 4 January 2025 is a Saturday, and 2025-W01-1 is the Monday before it, 2024-12-30. A week
// without a day means its Monday. For 2024-W36, 35 weeks after Monday 1 January is day 246 of a
// leap year, 2 September.
TEST(DateReading, FormsAndCalendarChecks) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
  };
  // nullopt marks a text that must be refused. Week 53 exists only in long years such as 2020 and
  // 2026, so 2021-W53 has no date. 9999-W52-5 is the last day accepted, as the next one would need
  // a five-digit year.
  const Case cases[] = {
      {"2024-09-01", "2024-09-01"},
      {"20240901", "2024-09-01"},
      {"2024-02-29", "2024-02-29"},
      {"2023-02-29", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-04-31", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-00", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"0001-01-01", "0001-01-01"},
      {"9999-12-31", "9999-12-31"},
      // Week dates.
      {"2024-W36-1", "2024-09-02"},
      {"2024W361", "2024-09-02"},
      {"2024-W36", "2024-09-02"},
      {"2024W36", "2024-09-02"},
      {"2024-W36-7", "2024-09-08"},
      {"2024-W01-1", "2024-01-01"},
      {"2025-W01-1", "2024-12-30"},
      {"2026W011", "2025-12-29"},
      {"2027-W01", "2027-01-04"},
      {"2020-W53-4", "2020-12-31"},
      {"2020-W53-7", "2021-01-03"},
      {"2015-W53-5", "2016-01-01"},
      {"2026-W53", "2026-12-28"},
      {"2021-W53", std::nullopt},
      {"2024-W00-1", std::nullopt},
      {"2024-W36-0", std::nullopt},
      {"2024-W36-8", std::nullopt},
      {"0001-W01-1", "0001-01-01"},
      {"9999-W52-5", "9999-12-31"},
      {"9999-W52-6", std::nullopt},
      // Mixed or missing separators, other shapes.
      {"2024-W361", std::nullopt},
      {"2024W36-1", std::nullopt},
      {"2024-w36-1", std::nullopt},
      {"2024-9-1", std::nullopt},
      {"2024/09/01", std::nullopt},
      {"2024-09", std::nullopt},
      {"202409", std::nullopt},
      {"2024-0901", std::nullopt},
      {" 2024-09-01", std::nullopt},
      {"2024-09-01 ", std::nullopt},
      {"+2024-09-01", std::nullopt},
      {"2024-09-01T07:30", std::nullopt},
      {"20240901xx", std::nullopt},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-09-01", std::nullopt},  // Arabic-Indic digits
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_of_date(parse_date(c.text)), c.date);
  }
}

// Whatever follows the tenth character is dropped, a UTC offset included, so the date is never
// shifted. "2024-W36-1T08:00" is cut to "2024-W36-1", but "20241225T000000" is cut to "20241225T0"
// and fails.
TEST(DateReading, FirstTenCharactersOfAFeedText) {
  struct Case {
    const char* text;
    std::optional<std::string> date;
  };
  const Case cases[] = {
      {"2024-12-25T00:00:00", "2024-12-25"},
      {"2022-05-06T20:18:00-07:00", "2022-05-06"},
      {"20241225", "2024-12-25"},
      {"2024-W36-1T08:00", "2024-09-02"},
      {"2024W36", "2024-09-02"},
      // Ten characters of a basic date and a time are not a date.
      {"20241225T000000", std::nullopt},
      {"2024-02-30", std::nullopt},
      {"2024-9-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Unlike parse_date, a refusal here is an exception and not an empty optional, so the two
    // outcomes need separate checks.
    if (c.date) {
      EXPECT_EQ(date_text(parse_iso_date(c.text)), *c.date);
    } else {
      EXPECT_THROW(parse_iso_date(c.text), std::invalid_argument);
    }
  }
}

TEST(Timestamp, ReadingAndWriting) {
  struct Case {
    const char* text;
    std::optional<LocalTime> moment;
  };
  const Date d = ymd(2024, 9, 1);
  const Case cases[] = {
      {"2024-09-01T07:30:05", at(d, 7, 30, 5)},
      {"2024-09-01T07:30:05.250000", at(d, 7, 30, 5, 250000)},
      {"2024-09-01T07:30:05.000001", at(d, 7, 30, 5, 1)},
      {"2024-09-01T07:30:05.25", at(d, 7, 30, 5, 250000)},
      {"2024-09-01T07:30", at(d, 7, 30)},
      {"2024-09-01T07", at(d, 7, 0)},
      {"2024-09-01", at(d, 0, 0)},
      {"20240901", at(d, 0, 0)},
      {"2024-09-01T23:59:59.999999", at(d, 23, 59, 59, 999999)},
      {"2024-09-01T24:00:00", std::nullopt},
      {"2024-09-01T07:60", std::nullopt},
      {"2024-09-01T07:30:61", std::nullopt},
      {"2024-09-01T07:30:05.1234567", std::nullopt},
      {"2024-09-01T07:30:05.", std::nullopt},
      {"2024-09-01T07:30:05+02:00", std::nullopt},
      {"2024-09-01T07:30:05Z", std::nullopt},
      {"2024-09-01T7:30", std::nullopt},
      {"2024-09-01T", std::nullopt},
      {"2024-02-30T07:30", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Whole optionals are compared, so a refused text cannot pass as midnight.
    EXPECT_EQ(parse_timestamp(c.text), c.moment);
  }
  // The fraction is left out when zero and otherwise padded to six digits, so 7 microseconds
  // become .000007. The year is padded to four.
  EXPECT_EQ(timestamp_text(at(d, 7, 30, 5)), "2024-09-01T07:30:05");
  EXPECT_EQ(timestamp_text(at(d, 7, 30, 5, 250000)), "2024-09-01T07:30:05.250000");
  EXPECT_EQ(timestamp_text(at(ymd(987, 1, 2), 0, 0, 0, 7)), "0987-01-02T00:00:00.000007");
}

}  // namespace
}  // namespace veltano
