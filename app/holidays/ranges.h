// Runs of days off, where each came from, their JSON form and how the feeds' runs are merged.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"

namespace veltano {

// Where a range came from. Its JSON text is the enumerator's name.
enum class RangeSource {
  vacation,  // the school vacation feed
  hebcal,    // the online holiday feed
  extra,     // a local day off of the settings
  cache,     // a cached range whose source the file does not name
  computed,  // a holiday of the program's own Hebrew calendar, never written to the cache
};

std::string_view source_text(RangeSource s);
// The source a text names; none for any other text.
std::optional<RangeSource> source_from_text(std::string_view text);

// One run of days off, both ends included. A plain value: copied freely, never changed.
struct HolidayRange {
  Date start;
  Date end;
  std::string summary;
  RangeSource source = RangeSource::cache;
  // The Arabic name of a computed day off of the Arab, Druze and Christian calendars; empty
  // for every other range. Not part of the key, nor of the cache file.
  std::string arabic;
  // A computed day whose date is an estimate (the Islamic feasts hang on the sighting of the
  // moon), or a local range the school added from the year's estimated vacations; false for
  // every other range. Not part of the key, nor of the cache file.
  bool estimated = false;
  // How many days (-1 or 1) the school moved this computed day from its computed date; start and
  // end are the moved ones. Not part of the key, nor of the cache file.
  int moved = 0;
  // The feast a computed day is ("eid_al_adha", "independence_day"); empty for every other
  // range. Not part of the key, nor of the cache file.
  std::string feast;

  bool contains(Date d) const;
  std::string key() const;  // "start|end|summary"; the source is not part of it
  bool operator==(const HolidayRange&) const = default;
};

// {start, end, summary, source}, all strings, in that order.
void to_json(Json& j, const HolidayRange& r);
// The cache file's lenient reading: start and end must be dates (parse_date, numbers read as
// their digits); a summary or source that is missing or false by the truth of a value becomes
// "חופשה" and cache, an unknown source text cache too. None when start or end is not a date.
std::optional<HolidayRange> range_from_json(const Json& obj);
// The same, throwing std::invalid_argument where range_from_json gives none.
void from_json(const Json& j, HolidayRange& r);

// The text of obj[name] when that member is there and true by the truth of a value.
std::optional<std::string> true_text(const Json& obj, const char* name);

// Vacations, then the holidays (fetched or computed) no vacation covers whole, then the local
// ranges without repeats, sorted stably by start, end and summary. Cache ranges are dropped.
std::vector<HolidayRange> merge_ranges(const std::vector<HolidayRange>& ranges);

// The listed days off (`list`, in start order) with the local ranges (`local`, in start order)
// that end on `today` or later, each in its place by start after the entries that start the
// same day; still at most `limit` long. One pass over both: many local ranges cost no more.
std::vector<HolidayRange> with_local_ranges(std::vector<HolidayRange> list,
                                            std::vector<HolidayRange> local, Date today,
                                            std::size_t limit);

// The day-off test, as the schedule queries and the scheduler see it.
class DayOffTest {
 public:
  virtual ~DayOffTest() = default;
  // Whether `date` is a day off, and its name.
  virtual std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra_off_days,
      const std::vector<std::string>& ignored_keys) const = 0;
};

}  // namespace veltano
