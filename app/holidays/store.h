// The days off from the feeds, kept in memory and in holidays_cache.json, and their sync.
//
// Folder app/holidays/: dates, ranges and their merging, the Hebrew calendar, the feeds, and this
// store with its cache. It may use base/ only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/base/clock.h"
#include "app/base/messages.h"
#include "app/holidays/feeds.h"
#include "app/holidays/ranges.h"
#include "app/holidays/sector_calendars.h"

namespace veltano {

// What the school chose of its days off: the calendar, the computed days it moved by a day,
// where its vacation feed is read, and how long it keeps its feasts and which Easter.
struct SchoolChoice {
  SchoolChoice(SchoolCalendar c = SchoolCalendar::jewish) : calendar(c) {}
  SchoolCalendar calendar;
  MovedDays moved;
  // Empty: the built-in address for the jewish calendar, no vacation feed for the others.
  std::string vacation_feed;
  CalendarRules rules;
};
// Asked at the start of each query and each sync, from any thread the store is used on.
using CalendarChoice = std::function<SchoolChoice()>;

// "01.09.2024 07:30": a sync's time stamp as the page shows it, in every language.
std::string stamp_label(LocalTime at);

// The name of a local day off that was given none. It is part of the day's key (the ignored
// list holds keys), so it is the Hebrew word whatever the page's language; the page is shown
// the word of its own language instead.
const std::string& local_day_off_name();

// holidays_cache.json holds a few hundred ranges; a file much larger was not written by the
// store, and is read no more than any other damaged cache.
inline constexpr std::uintmax_t HOLIDAY_CACHE_MAX_BYTES = 8u << 20;

// The days off from the feeds, their time stamp and the last synchronisation's failure text,
// and the holidays of the program's own Hebrew calendar for the civil years the feed has not
// brought: those count as days off as well, but live in memory only.
// Thread-safe: one lock guards the fields (never taken twice: nothing is called under it) and is
// held only to copy or replace them, never across file or network work; a second lock lets one
// cache write run at a time; a third guards the computed years, each computed once, when first
// asked for. The day-off queries neither copy nor sort the ranges: those are indexed once whenever
// they change, and each index keeps, under a lock of its own, the computed holidays that count
// beside them.
class HolidayStore : public DayOffTest {
 public:
  // `cache_path` defaults to holidays_cache_path(); `fetch` to http_json; `clock` to local_now;
  // `calendar` to the jewish calendar always.
  // Loads the cache file; a missing or broken one leaves the store empty and never throws.
  // With any calendar but the jewish one, the online holiday feed is not asked and its cached
  // ranges (kept for a return to it) count for nothing, and the calendar's own computed days
  // (sector_days_off) take the place of the Israeli holidays.
  explicit HolidayStore(std::optional<std::filesystem::path> cache_path = std::nullopt,
                        FetchJson fetch = {}, Clock clock = {}, CalendarChoice calendar = {});

  void load_cache();
  // Writes the cache through a temporary file and a rename; throws std::system_error, leaving
  // the old file and the store's fields as they were.
  void save_cache();
  // Fetches both feeds (blocking), merges and stores what came, writes the cache. A feed that
  // answers (an empty list included) replaces its own earlier ranges; a feed that fails keeps
  // them until it answers again. True when the store took new ranges: false when both feeds
  // failed, or both answered with nothing. Feed failures become last_error; a failed cache
  // write throws after the store has taken the new state. Call from one "holiday-sync" thread
  // at a time.
  bool sync();

  // How one feed fared, for the status line: its failure at the last synchronisation (none when
  // it answered, or before any), when the store last took its list in this run (none when its
  // ranges, if any, came from the cache file), and whether the store holds ranges of it.
  // `feed` is RangeSource::vacation or RangeSource::hebcal.
  // A failure also keeps the feed's own text of it (`raw`, in English, for whoever looks after
  // the computer) and, for a list that was read but could not be taken, or a file, its cause
  // (`problem`).
  struct FeedStatus {
    std::optional<FetchErrorKind> failure;
    std::optional<LocalTime> answered_at;
    bool has_ranges = false;
    std::string raw;
    std::optional<FeedProblem> problem;
  };
  FeedStatus feed_status(RangeSource feed) const;
  // Whether the vacation feed's ranges that count under the school's choice hold a day from
  // `first` to `last`; and whether they hold any at all.
  bool has_vacations_between(Date first, Date last) const;
  bool has_vacations() const;

  // The local days off first, then the store's ranges, then the computed holidays of the date's
  // year; the first range whose key is not ignored names the day.
  std::pair<bool, std::optional<std::string>> is_off_day(
      Date date, const std::vector<std::string>& extra_off_days,
      const std::vector<std::string>& ignored_keys) const override;
  // The store's ranges, the computed holidays of this civil year and the next (for a sector
  // calendar also last year's, whose feast may run into January), and the local days off,
  // those that end today or later, by start and end (ties in that order).
  std::vector<HolidayRange> upcoming(const std::vector<std::string>& extra_off_days,
                                     size_t limit = 12) const;
  // "01.09.2024 07:30", or "טרם עודכן" (in `lang`) without a time stamp.
  std::string updated_label(Language lang = Language::he) const;

  // Read under the store lock; ranges() is a copy, as the cache file holds it (no computed ones).
  std::vector<HolidayRange> ranges() const;
  std::optional<LocalTime> updated_at() const;
  std::string last_error() const;

  // How far this computer's clock is from the feed servers' (server minus local, positive when
  // the computer is behind), and when that was measured; none before a feed has answered.
  struct ClockReading {
    std::chrono::seconds offset{0};
    LocalTime measured_at{};
  };
  std::optional<ClockReading> clock_reading() const;
  // A feed server's Date against this computer's clock at the same moment (the default fetch
  // calls it for every answer; tests call it directly).
  void note_server_date(std::chrono::sys_seconds server,
                        std::chrono::system_clock::time_point local);
  // Grows with every change of what the queries above read (the ranges, the time stamp, the
  // failure, the clock reading), after the change is in place; what a day's date alone changes
  // (today moving on) does not count.
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  // The cached ranges and what the queries need of them, made once each time they change and
  // shared, never changed, by the queries that run while they hold it (store.cpp).
  struct Index;
  // The index as it stands, taken under the store lock.
  std::shared_ptr<const Index> index() const;
  // The computed holidays that count in civil year `y` beside `cached` (the store's ranges):
  // none when those hold a range of the online holiday feed in that year, else the year's
  // holidays that the cached vacations do not cover, merged as a sync merges the feed's.
  // With another calendar than jewish: that calendar's days off beginning in `y` that the
  // cached vacations do not cover, whatever the holiday feed brought.
  std::vector<HolidayRange> computed_holidays(const SchoolChoice& choice, std::chrono::year y,
                                              const std::vector<HolidayRange>& cached) const;
  // computed_holidays(choice, y, index.ranges) with the days of the choice's moves that begin
  // in `y` moved, computed on the first call for its calendar, `y`, those moves and its rules,
  // and kept.
  const std::vector<HolidayRange>& counted_holidays(const Index& index, const SchoolChoice& choice,
                                                    std::chrono::year y) const;
  // israeli_holidays(y) or sector_days_off(c, y, rules), computed on the first call and kept.
  const std::vector<HolidayRange>& holidays_of_year(SchoolCalendar c, std::chrono::year y,
                                                    const CalendarRules& rules) const;

  std::filesystem::path cache_path_;
  FetchJson fetch_;
  Clock clock_;
  CalendarChoice calendar_;
  mutable std::mutex lock_;
  std::mutex cache_write_lock_;
  std::shared_ptr<const Index> index_;  // never null
  std::optional<LocalTime> updated_at_;
  std::string last_error_;
  std::optional<ClockReading> clock_reading_;
  // The two feeds' failure (with its own text and its cause), time of the last answer and that
  // answer as it came, before the merge dropped the holidays inside vacations, in the order of
  // FEEDS (store.cpp). Touched by sync only, all but the answer also under the store lock.
  struct FeedRecord {
    std::optional<FetchErrorKind> failure;
    std::optional<LocalTime> answered_at;
    std::optional<std::vector<HolidayRange>> answer;
    std::string raw;
    std::optional<FeedProblem> problem;
  };
  FeedRecord feeds_[2];
  mutable std::mutex computed_lock_;
  // The computed days off by calendar, civil year and rules_key.
  mutable std::map<std::tuple<SchoolCalendar, int, std::string>, std::vector<HolidayRange>>
      computed_;
  std::atomic<std::uint64_t> generation_{0};  // bumped under lock_ by every change of its fields
};

}  // namespace veltano
