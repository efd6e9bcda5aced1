// Helpers for the holiday modules' tests: dates and moments in short, ranges described as text
// so a failing table prints readably, and two feeds that answer with fixed documents.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/holidays/dates.h"
#include "app/holidays/feeds.h"
#include "app/holidays/ranges.h"

namespace veltano::testing {

constexpr Date ymd(int y, unsigned m, unsigned d) {
  return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

inline LocalTime at(Date d, int h, int m, int s = 0, int us = 0) {
  using namespace std::chrono;
  return LocalTime{local_days{d}} + hours{h} + minutes{m} + seconds{s} + microseconds{us};
}

// Ranges as "start|end|summary|source".
inline std::string described(const HolidayRange& r) {
  return r.key() + "|" + std::string(source_text(r.source));
}

inline std::vector<std::string> described(const std::vector<HolidayRange>& ranges) {
  std::vector<std::string> out;
  for (const auto& r : ranges) out.push_back(described(r));
  return out;
}

inline HolidayRange range(const std::string& start, const std::string& end,
                          const std::string& summary, RangeSource source) {
  auto s = parse_date(start);
  auto e = parse_date(end);
  EXPECT_TRUE(s && e) << start << " " << end;
  return HolidayRange{s.value_or(Date{}), e.value_or(Date{}), summary, source};
}

// Answers the two addresses with fixed documents; anything else is a test failure.
struct Feed {
  Json answer = nullptr;
  std::string failure;  // when set, the fetch fails with this text
};

struct FakeFeeds {
  Feed vacation;
  Feed hebcal;
  std::shared_ptr<std::atomic<int>> vacation_calls = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> hebcal_calls = std::make_shared<std::atomic<int>>(0);

  FetchJson fetch() const {
    return [*this](const std::string& url) -> Json {
      const Feed* f = nullptr;
      if (url == VACATION_URL) {
        ++*vacation_calls;
        f = &vacation;
      } else if (url == HEBCAL_URL) {
        ++*hebcal_calls;
        f = &hebcal;
      } else {
        ADD_FAILURE() << "unexpected address " << url;
        throw FetchError(FetchErrorKind::network, "unexpected address");
      }
      if (!f->failure.empty()) throw FetchError(FetchErrorKind::network, f->failure);
      return f->answer;
    };
  }
};

inline FetchJson answering(const Json& vacation, const Json& hebcal) {
  FakeFeeds f;
  f.vacation.answer = vacation;
  f.hebcal.answer = hebcal;
  return f.fetch();
}

}  // namespace veltano::testing
