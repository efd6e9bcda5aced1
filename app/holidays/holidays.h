// Days off: ranges and their merging, the store with its cache file, the two feeds and sync.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/http_get.h"
#include "app/base/json.h"

namespace veltano {

// The date reading: ISO 8601 complete dates, extended (2024-09-01) or basic (20240901)
// calendar form, week dates (2024-W36-1, 2024W361, 2024-W36, 2024W36); real dates of the years
// 1 to 9999 only, ASCII digits, nothing before or after.
std::optional<Date> parse_date(std::string_view text);
// The first ten characters of `text` read as above; throws std::invalid_argument otherwise.
Date _parse_iso_date(std::string_view text);

// A local date-time as the cache file holds it: a date alone (the start of that day), or a date,
// "T" and hh, hh:mm, hh:mm:ss or hh:mm:ss with 1 to 6 digits of fraction. No zone offsets.
std::optional<LocalTime> _parse_timestamp(std::string_view text);
// 2024-09-01T07:30:05, with ".ffffff" only when the microseconds are not zero.
std::string _timestamp_text(LocalTime t);

// One run of days off, both ends included. A plain value: copied freely, never changed.
struct HolidayRange {
  Date start;
  Date end;
  std::string summary;
  std::string source;  // "vacation", "hebcal", "extra" or "cache"

  bool contains(Date d) const;
  std::string key() const;  // "start|end|summary"; the source is not part of it
  Json to_dict() const;     // {start, end, summary, source}, all strings
  static std::optional<HolidayRange> from_dict(const Json& obj);
  bool operator==(const HolidayRange&) const = default;
};

// Vacations, then the holidays no vacation covers whole, then the local ranges without repeats,
// sorted stably by start, end and summary. Ranges of any other source are dropped.
std::vector<HolidayRange> merge_ranges(const std::vector<HolidayRange>& ranges);

// The day-off test, as the schedule queries and the scheduler see it.
class DayOffTest {
 public:
  virtual ~DayOffTest() = default;
  // Whether `date` is a day off, and its name.
  virtual std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra_off_days,
      const std::vector<std::string>& ignored_keys) const = 0;
};

extern const std::string VACATION_URL;
extern const std::string HEBCAL_URL;
extern const std::string USER_AGENT;
inline constexpr int HTTP_TIMEOUT = 20;

// HTTPS GET of `url`, the body read as UTF-8 and parsed as JSON. Throws FetchError: the client's
// failures as they come, a body that is not UTF-8 (io), a byte-order mark or a JSON syntax error
// (json, with its position). `timeout_s` applies to connecting and to each wait for data.
Json _http_json(const std::string& url, int timeout_s = HTTP_TIMEOUT);

// Given an address, the parsed answer; throws FetchError (the seam the tests fill).
using FetchJson = std::function<Json(const std::string& url)>;

// The two feeds. A document of the wrong shape gives no ranges; bad items are skipped one by
// one; the fetch's FetchError passes through.
std::vector<HolidayRange> fetch_vacations(const FetchJson& fetch);
bool _is_independence_day(const Json& item);
std::vector<HolidayRange> fetch_hebcal(const FetchJson& fetch);

// The days off from the feeds, their time stamp and the last synchronisation's failure text.
// Thread-safe: one recursive lock guards the three fields and is held only to copy or replace
// them, never across file or network work; a second lock lets one cache write run at a time.
class HolidayStore : public DayOffTest {
 public:
  // `cache_path` defaults to holidays_cache_path(); `fetch` to _http_json; `clock` to local_now.
  // Loads the cache file; a missing or broken one leaves the store empty and never throws.
  explicit HolidayStore(std::optional<std::filesystem::path> cache_path = std::nullopt,
                        FetchJson fetch = {}, Clock clock = {});

  void load_cache();
  // Writes the cache through a temporary file and a rename; throws std::system_error, leaving
  // the old file and the store's fields as they were.
  void save_cache();
  // Fetches both feeds (blocking), merges and stores what came, writes the cache. True when the
  // store took new ranges. Feed failures become last_error; a failed cache write throws after
  // the store has taken the new state. Call from one "holiday-sync" thread at a time.
  bool sync();

  std::vector<HolidayRange> snapshot() const;
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra_off_days,
      const std::vector<std::string>& ignored_keys) const override;
  // The store's ranges and the local days off that end today or later, by start and end.
  std::vector<HolidayRange> upcoming(const std::vector<std::string>& extra_off_days,
                                     size_t limit = 12) const;
  // "01.09.2024 07:30", or "טרם עודכן" without a time stamp.
  std::string updated_label() const;

  // Read under the store lock.
  std::vector<HolidayRange> ranges() const { return snapshot(); }
  std::optional<LocalTime> updated_at() const;
  std::string last_error() const;

 private:
  std::filesystem::path cache_path_;
  FetchJson fetch_;
  Clock clock_;
  mutable std::recursive_mutex _lock;
  std::mutex _cache_write_lock;
  std::vector<HolidayRange> _ranges;
  std::optional<LocalTime> _updated_at;
  std::string _last_error;
};

}  // namespace veltano
