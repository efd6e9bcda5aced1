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

#include "app/clock.h"
#include "app/json.h"

namespace veltano {

// The date reading: ISO 8601 complete dates, extended (2024-09-01) or basic (20240901)
// calendar form, week dates (2024-W36-1, 2024W361, 2024-W36, 2024W36); real dates only.
std::optional<Date> parse_date(std::string_view text);
// The first ten characters of `text` read as above; throws std::invalid_argument otherwise.
Date _parse_iso_date(std::string_view text);

struct HolidayRange {
  Date start;
  Date end;
  std::string summary;
  std::string source;

  bool contains(Date d) const;
  std::string key() const;  // "start|end|summary"
  Json to_dict() const;
  static std::optional<HolidayRange> from_dict(const Json& obj);
  bool operator==(const HolidayRange&) const = default;
};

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

// Thrown by the HTTP client and JSON parsing; `what()` is the platform's own text.
struct FetchError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// HTTPS GET of `url` parsed as JSON (platform half: http_get_posix.cpp / http_get_win.cpp).
// `timeout_s` applies to connecting and to each wait for data.
Json _http_json(const std::string& url, int timeout_s = HTTP_TIMEOUT);

using FetchJson = std::function<Json(const std::string& url)>;

std::vector<HolidayRange> fetch_vacations(const FetchJson& fetch);
bool _is_independence_day(const Json& item);
std::vector<HolidayRange> fetch_hebcal(const FetchJson& fetch);

class HolidayStore : public DayOffTest {
 public:
  // `cache_path` defaults to holidays_cache_path(); `fetch` to _http_json; `clock` to local_now.
  explicit HolidayStore(std::optional<std::filesystem::path> cache_path = std::nullopt,
                        FetchJson fetch = {}, Clock clock = {});

  void load_cache();
  void save_cache();
  bool sync();

  std::vector<HolidayRange> snapshot() const;
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra_off_days,
      const std::vector<std::string>& ignored_keys) const override;
  std::vector<HolidayRange> upcoming(const std::vector<std::string>& extra_off_days,
                                     size_t limit = 12) const;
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
