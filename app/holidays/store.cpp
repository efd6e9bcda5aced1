// The holiday store: the cache file's reading and writing, sync, and the day-off queries.
#include "app/holidays/store.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <tuple>
#include <type_traits>

#include "app/base/fileio.h"
#include "app/base/messages.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/holidays/dates.h"
#include "app/holidays/hebrew_calendar.h"

namespace veltano {

using namespace std::chrono;

namespace {

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The two feeds a sync asks, in the order it asks them.
constexpr RangeSource FEEDS[] = {RangeSource::vacation, RangeSource::hebcal};

// Ranges in this order: start, then end, the stored order on ties.
bool starts_before(const HolidayRange& a, const HolidayRange& b) {
  if (a.start != b.start) return a.start < b.start;
  return a.end < b.end;
}

// Whether a stored range counts under the school's choice: the holiday feed's days off are the
// state schools' only, and the vacations count where the calendar has a vacation feed (the
// built-in one is the state schools'). Those that do not count stay cached for a change back.
bool counts_under(const SchoolChoice& c, const HolidayRange& r) {
  const bool jewish = c.calendar == SchoolCalendar::jewish;
  if (r.source == RangeSource::hebcal) return jewish;
  if (r.source == RangeSource::vacation) return jewish || !c.vacation_feed.empty();
  // A range the cache file names no source for was written before ranges had one, when both
  // feeds were the state schools': the holidays among them are not another school's days off.
  if (r.source == RangeSource::cache) return jewish;
  return true;
}

// The address the vacation feed is read from; empty when the school has none.
std::string vacation_address(const SchoolChoice& c) {
  if (!c.vacation_feed.empty()) return c.vacation_feed;
  return c.calendar == SchoolCalendar::jewish ? VACATION_URL : std::string();
}

// The civil years whose computed days off may hold a day of year `y`: a feast of several days
// that begins in late December reaches into January, an eve kept before a feast of 1 January
// lies in December, and a day moved by one may cross the new year either way. The Israeli
// holidays never do.
std::vector<year> years_reaching(const SchoolChoice& c, year y) {
  if (c.calendar == SchoolCalendar::jewish) return {y};
  return {y - years{1}, y, y + years{1}};
}

// The moves of days that may begin a day off of civil year `y` (the feasts of its own days, one
// of which may begin on an eve in the December before), as text: part of the key under which
// that year's counted days are kept.
std::string moves_of_year(const MovedDays& moved, year y) {
  std::string out;
  for (auto it = moved.lower_bound((y - years{1}) / December / 1);
       it != moved.end() && it->first.year() <= y; ++it)
    out += date_text(it->first) + (it->second < 0 ? "-" : "+");
  return out;
}

}  // namespace

struct HolidayStore::Index {
  explicit Index(std::vector<HolidayRange> list) : ranges(std::move(list)) {
    keys.reserve(ranges.size());
    for (const auto& r : ranges) keys.push_back(r.key());
    by_start.resize(ranges.size());
    for (size_t i = 0; i < by_start.size(); ++i) by_start[i] = i;
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](size_t a, size_t b) { return starts_before(ranges[a], ranges[b]); });
    reach.reserve(by_start.size());
    for (size_t i : by_start)
      reach.push_back(reach.empty() ? ranges[i].end : std::max(reach.back(), ranges[i].end));
  }

  // The positions in by_start of the ranges that hold `d`, from the last down: those start on
  // or before `d`, and none before the first position whose reach is short of `d` can.
  template <class Visit>
  void each_holding(Date d, Visit visit) const {
    auto after = std::upper_bound(by_start.begin(), by_start.end(), d,
                                  [&](Date day, size_t i) { return day < ranges[i].start; });
    for (auto j = static_cast<size_t>(after - by_start.begin()); j-- > 0 && reach[j] >= d;)
      if (ranges[by_start[j]].end >= d) visit(j);
  }

  std::vector<HolidayRange> ranges;  // as stored: the order of the cache file or of the merge
  std::vector<std::string> keys;     // keys[i] is ranges[i].key()
  std::vector<size_t> by_start;      // indices into ranges, by start and end (stably)
  std::vector<Date> reach;           // reach[j]: the latest end of by_start[0..j]
  mutable std::mutex counted_lock;
  // computed_holidays by calendar, civil year and the moves of that year
  mutable std::map<std::tuple<SchoolCalendar, int, std::string>, std::vector<HolidayRange>> counted;
};

HolidayStore::HolidayStore(std::optional<std::filesystem::path> cache_path, FetchJson fetch,
                           Clock clock, CalendarChoice calendar)
    : cache_path_(cache_path ? std::move(*cache_path) : holidays_cache_path()),
      fetch_(fetch ? std::move(fetch) : FetchJson([this](const std::string& url) {
        return read_feed(url, HTTP_TIMEOUT,
                         [this](auto server, auto local) { note_server_date(server, local); });
      })),
      clock_(clock ? std::move(clock) : Clock(local_now)),
      calendar_(calendar ? std::move(calendar)
                         : CalendarChoice([] { return SchoolCalendar::jewish; })),
      index_(std::make_shared<const Index>(std::vector<HolidayRange>{})) {
  load_cache();
}

void HolidayStore::load_cache() {
  std::vector<HolidayRange> loaded;
  std::optional<LocalTime> stamp;
  // Whatever is wrong with the file, the store starts without it and start-up goes on.
  try {
    std::error_code ec;
    if (!std::filesystem::exists(cache_path_, ec)) return;
    std::string text = read_file(cache_path_, HOLIDAY_CACHE_MAX_BYTES);
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return;
    Json doc = parse_json(text);
    if (doc.is_discarded()) return;
    if (doc.is_object()) {
      auto r = doc.find("ranges");
      if (r != doc.end() && r->is_array())
        for (const auto& el : *r)
          if (auto range = range_from_json(el)) loaded.push_back(std::move(*range));
      auto u = doc.find("updated_at");
      if (u != doc.end() && u->is_string())
        stamp = parse_timestamp(u->get_ref<const std::string&>());
    }
  } catch (const std::exception&) {
    return;
  }
  auto index = std::make_shared<const Index>(std::move(loaded));
  std::lock_guard<std::mutex> g(lock_);
  index_ = std::move(index);
  updated_at_ = stamp;
  generation_.fetch_add(1, std::memory_order_release);
}

void HolidayStore::save_cache() {
  std::lock_guard<std::mutex> writer(cache_write_lock_);
  std::shared_ptr<const Index> index;
  std::optional<LocalTime> stamp;
  {
    std::lock_guard<std::mutex> g(lock_);
    index = index_;
    stamp = updated_at_;
  }
  Json doc = Json::object();
  doc["updated_at"] = stamp ? Json(timestamp_text(*stamp)) : Json(nullptr);
  doc["ranges"] = Json(index->ranges);
  write_json_file(cache_path_, doc);
}

bool HolidayStore::sync() {
  struct Answer {
    std::optional<std::vector<HolidayRange>> ranges;  // none when the feed failed
    std::optional<FetchErrorKind> failure;
    std::string raw;
    std::optional<FeedProblem> problem;
  };
  std::vector<std::string> messages;
  auto ask = [&](auto fetch_feed, const char* label) {
    Answer a;
    try {
      a.ranges = fetch_feed(fetch_);
    } catch (const FeedError& e) {
      a.failure = e.kind;
      a.raw = e.what();
      a.problem = e.problem;
    } catch (const FetchError& e) {
      a.failure = e.kind;
      a.raw = e.what();
    }
    // For the log: in Hebrew whatever the page's language; the page labels `raw` in its own.
    if (a.failure) messages.push_back(say(Language::he, label, {{"reason", a.raw}}));
    return a;
  };
  auto note_failure = [](FeedRecord& record, const Answer& a) {
    record.failure = a.failure;
    record.raw = a.raw;
    record.problem = a.problem;
  };
  // The holiday feed is the state schools' only: another calendar neither asks it nor counts
  // what it brought before, which stays in the cache for a return to the jewish calendar.
  const SchoolChoice choice = calendar_();
  const bool ask_holidays = choice.calendar == SchoolCalendar::jewish;
  // Another calendar without an address of its own has no vacation feed.
  const std::string vacations = vacation_address(choice);
  const bool own_list = !choice.vacation_feed.empty();
  if (vacations.empty() && !ask_holidays) {
    // Nothing to ask: the computed days are all there is, and they are current.
    {
      std::lock_guard<std::mutex> g(lock_);
      updated_at_ = clock_();
      last_error_.clear();
      for (auto& f : feeds_) {
        f.failure.reset();
        f.raw.clear();
        f.problem.reset();
      }
      generation_.fetch_add(1, std::memory_order_release);
    }
    save_cache();
    return true;
  }
  auto fetch_vacation_feed = [&](const FetchJson& fetch) {
    return fetch_vacations(fetch, vacations, own_list);
  };
  // In the order of FEEDS; a braced list runs its parts left to right.
  Answer answers[] = {ask(fetch_vacation_feed, "holidays.error_vacations"),
                      ask_holidays ? ask(fetch_hebcal, "holidays.error_holidays") : Answer{}};
  static_assert(std::size(answers) == std::size(FEEDS) &&
                std::size(FEEDS) == std::extent_v<decltype(feeds_)>);

  auto empty = [](const Answer& a) { return a.ranges && a.ranges->empty(); };
  const bool answered = answers[0].ranges || answers[1].ranges;
  // Both feeds failing, or both answering with nothing at all (an outage upstream rather than
  // two years without a day off), leave the store as it was. One empty answer is an answer.
  if (!answered || (empty(answers[0]) && (empty(answers[1]) || !ask_holidays))) {
    std::lock_guard<std::mutex> g(lock_);
    last_error_ = messages.empty() ? say(Language::he, "holidays.no_data") : join(messages, "; ");
    for (size_t f = 0; f < std::size(FEEDS); ++f) note_failure(feeds_[f], answers[f]);
    generation_.fetch_add(1, std::memory_order_release);
    return false;
  }

  // A feed that failed keeps its earlier ranges, so that one failed fetch does not ring the bell
  // through a cached vacation; the ranges of the one that answered replace its own only.
  const auto earlier = index();
  std::vector<HolidayRange> pool;
  bool kept_any = false;
  for (size_t f = 0; f < std::size(FEEDS); ++f) {
    if (answers[f].ranges) {
      pool.insert(pool.end(), answers[f].ranges->begin(), answers[f].ranges->end());
      continue;
    }
    kept_any = true;
    // Its answer of this run as it came, when there is one: the merge left out the holidays
    // inside the vacations of its day, and the vacations may have changed since.
    if (const auto& last = feeds_[f].answer) {
      pool.insert(pool.end(), last->begin(), last->end());
      continue;
    }
    for (const auto& r : earlier->ranges)
      if (r.source == FEEDS[f]) pool.push_back(r);
  }
  auto merged = merge_ranges(pool);
  if (kept_any) {
    // A range the cache file names no source for may be the failed feed's: it stays too, until
    // both feeds have answered. Into the merge's order, after its equals.
    for (const auto& r : earlier->ranges)
      if (r.source == RangeSource::cache) merged.push_back(r);
    std::stable_sort(merged.begin(), merged.end(),
                     [](const HolidayRange& a, const HolidayRange& b) {
                       if (a.start != b.start) return a.start < b.start;
                       if (a.end != b.end) return a.end < b.end;
                       return a.summary < b.summary;
                     });
  }
  auto index = std::make_shared<const Index>(std::move(merged));
  LocalTime now = clock_();
  {
    std::lock_guard<std::mutex> g(lock_);
    index_ = std::move(index);
    updated_at_ = now;
    last_error_ = join(messages, "; ");
    for (size_t f = 0; f < std::size(FEEDS); ++f) {
      note_failure(feeds_[f], answers[f]);
      if (!answers[f].ranges) continue;
      feeds_[f].answered_at = now;
      feeds_[f].answer = std::move(answers[f].ranges);
    }
    generation_.fetch_add(1, std::memory_order_release);
  }
  save_cache();
  return true;
}

HolidayStore::FeedStatus HolidayStore::feed_status(RangeSource feed) const {
  const auto at = std::find(std::begin(FEEDS), std::end(FEEDS), feed);
  if (at == std::end(FEEDS)) return {};
  const auto f = static_cast<size_t>(at - std::begin(FEEDS));
  std::lock_guard<std::mutex> g(lock_);
  const auto& ranges = index_->ranges;
  return {feeds_[f].failure, feeds_[f].answered_at,
          std::any_of(ranges.begin(), ranges.end(),
                      [&](const HolidayRange& r) { return r.source == feed; }),
          feeds_[f].raw, feeds_[f].problem};
}

bool HolidayStore::has_vacations_between(Date first, Date last) const {
  const SchoolChoice choice = calendar_();
  const auto index = this->index();
  return std::any_of(index->ranges.begin(), index->ranges.end(), [&](const HolidayRange& r) {
    return r.source == RangeSource::vacation && counts_under(choice, r) && r.start <= last &&
           first <= r.end;
  });
}

bool HolidayStore::has_vacations() const {
  const SchoolChoice choice = calendar_();
  const auto index = this->index();
  return std::any_of(index->ranges.begin(), index->ranges.end(), [&](const HolidayRange& r) {
    return r.source == RangeSource::vacation && counts_under(choice, r);
  });
}

void HolidayStore::note_server_date(std::chrono::sys_seconds server,
                                    std::chrono::system_clock::time_point local) {
  ClockReading r;
  r.offset = std::chrono::duration_cast<std::chrono::seconds>(server - local);
  r.measured_at = clock_();
  std::lock_guard<std::mutex> g(lock_);
  clock_reading_ = r;
  generation_.fetch_add(1, std::memory_order_release);
}

std::optional<HolidayStore::ClockReading> HolidayStore::clock_reading() const {
  std::lock_guard<std::mutex> g(lock_);
  return clock_reading_;
}

std::vector<HolidayRange> HolidayStore::ranges() const { return index()->ranges; }

std::shared_ptr<const HolidayStore::Index> HolidayStore::index() const {
  std::lock_guard<std::mutex> g(lock_);
  return index_;
}

const std::vector<HolidayRange>& HolidayStore::holidays_of_year(SchoolCalendar c, year y,
                                                                const CalendarRules& rules) const {
  std::lock_guard<std::mutex> g(computed_lock_);
  auto key = std::make_tuple(c, static_cast<int>(y), rules_key(rules));
  auto it = computed_.find(key);
  // A few microseconds of arithmetic, so done under the lock; map entries never move, so the
  // reference stays good after it. Rules change seldom, so the kept years stay few.
  if (it == computed_.end())
    it = computed_.emplace(std::move(key), computed_days_off(c, y, rules)).first;
  return it->second;
}

std::vector<HolidayRange> HolidayStore::computed_holidays(
    const SchoolChoice& choice, year y, const std::vector<HolidayRange>& cached) const {
  const SchoolCalendar c = choice.calendar;
  const MovedDays& moved = choice.moved;
  const bool fetched = std::any_of(cached.begin(), cached.end(), [&](const HolidayRange& r) {
    return r.source == RangeSource::hebcal && r.start.year() <= y && y <= r.end.year();
  });
  if (fetched && c == SchoolCalendar::jewish) return {};
  std::vector<HolidayRange> pool;
  for (const auto& r : cached)
    if (r.source == RangeSource::vacation) pool.push_back(r);
  std::vector<HolidayRange> computed = holidays_of_year(c, y, choice.rules);
  // Moved before the merge, so that a vacation covers a moved day where it now falls.
  apply_moves(computed, moved);
  pool.insert(pool.end(), computed.begin(), computed.end());
  std::vector<HolidayRange> out;
  for (auto& r : merge_ranges(pool))
    if (r.source == RangeSource::computed) out.push_back(std::move(r));
  return out;
}

const std::vector<HolidayRange>& HolidayStore::counted_holidays(const Index& index,
                                                                const SchoolChoice& choice,
                                                                year y) const {
  auto key = std::make_tuple(choice.calendar, static_cast<int>(y),
                             moves_of_year(choice.moved, y) + "/" + rules_key(choice.rules));
  std::lock_guard<std::mutex> g(index.counted_lock);
  auto it = index.counted.find(key);
  // A merge over the vacations, once per calendar, year, moves and set of ranges; entries never
  // move. Moves are few and seldom changed, so the kept years stay few.
  if (it == index.counted.end())
    it = index.counted.emplace(std::move(key), computed_holidays(choice, y, index.ranges)).first;
  return it->second;
}

std::pair<bool, std::optional<std::string>> HolidayStore::is_off_day(
    Date date, const std::vector<std::string>& extra_off_days,
    const std::vector<std::string>& ignored_keys) const {
  if (!extra_off_days.empty()) {
    const std::string text = date_text(date);
    if (std::find(extra_off_days.begin(), extra_off_days.end(), text) != extra_off_days.end())
      return {true, local_day_off_name()};
  }
  auto ignored = [&](const std::string& key) {
    return std::find(ignored_keys.begin(), ignored_keys.end(), key) != ignored_keys.end();
  };
  const SchoolChoice calendar = calendar_();
  const auto index = this->index();
  // The first range in stored order that holds the date and is not ignored.
  size_t first = index->ranges.size();
  index->each_holding(date, [&](size_t j) {
    const size_t i = index->by_start[j];
    if (i < first && counts_under(calendar, index->ranges[i]) && !ignored(index->keys[i]))
      first = i;
  });
  if (first < index->ranges.size()) return {true, index->ranges[first].summary};
  for (year y : years_reaching(calendar, date.year()))
    for (const auto& r : counted_holidays(*index, calendar, y))
      if (r.contains(date) && (ignored_keys.empty() || !ignored(r.key()))) return {true, r.summary};
  return {false, std::nullopt};
}

std::vector<HolidayRange> HolidayStore::upcoming(const std::vector<std::string>& extra_off_days,
                                                 size_t limit) const {
  const Date today = date_of(clock_());
  const SchoolChoice calendar = calendar_();
  const auto index = this->index();
  // The cached ranges ending today or later, already in order: those that start before today
  // (few: they hold today) and every one from today on.
  const auto& order = index->by_start;
  const auto from = static_cast<size_t>(
      std::lower_bound(order.begin(), order.end(), today,
                       [&](size_t i, Date day) { return index->ranges[i].start < day; }) -
      order.begin());
  std::vector<size_t> cached;
  index->each_holding(today, [&](size_t j) {
    if (j < from && counts_under(calendar, index->ranges[order[j]])) cached.push_back(j);
  });
  std::reverse(cached.begin(), cached.end());
  // The computed holidays of this year and the next and the local days off: a few dozen,
  // sorted here; on equal start and end they come after the cached ones, as listed.
  std::vector<HolidayRange> locals;
  for (const auto& text : extra_off_days) {
    auto d = parse_date(text);
    if (d && *d >= today) locals.push_back({*d, *d, local_day_off_name(), RangeSource::extra});
  }
  std::vector<const HolidayRange*> others;
  std::vector<year> computed_years = years_reaching(calendar, today.year());
  if (computed_years.back() == today.year()) computed_years.push_back(today.year() + years{1});
  for (year y : computed_years)
    for (const auto& r : counted_holidays(*index, calendar, y))
      if (r.end >= today) others.push_back(&r);
  for (const auto& r : locals) others.push_back(&r);
  std::stable_sort(others.begin(), others.end(), [](const HolidayRange* a, const HolidayRange* b) {
    return starts_before(*a, *b);
  });

  std::vector<HolidayRange> out;
  out.reserve(std::min(limit, cached.size() + (order.size() - from) + others.size()));
  size_t c = 0, j = from, o = 0;
  while (out.size() < limit) {
    // The holiday feed's ranges are passed over where they do not count.
    while (j < order.size() && !counts_under(calendar, index->ranges[order[j]])) ++j;
    const HolidayRange* a = c < cached.size()  ? &index->ranges[order[cached[c]]]
                            : j < order.size() ? &index->ranges[order[j]]
                                               : nullptr;
    const HolidayRange* b = o < others.size() ? others[o] : nullptr;
    if (!a && !b) break;
    if (a && (!b || !starts_before(*b, *a))) {
      out.push_back(*a);
      if (c < cached.size())
        ++c;
      else
        ++j;
    } else {
      out.push_back(*b);
      ++o;
    }
  }
  return out;
}

const std::string& local_day_off_name() {
  static const std::string name = say(Language::he, "holidays.local_day_off");
  return name;
}

std::string stamp_label(LocalTime at) {
  auto day = floor<days>(at);
  hh_mm_ss hms{floor<minutes>(at - day)};
  char clock_text[16];
  std::snprintf(clock_text, sizeof clock_text, "%02ld:%02ld",
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()));
  return dotted_date(Date{day}) + " " + clock_text;
}

std::string HolidayStore::updated_label(Language lang) const {
  std::optional<LocalTime> stamp = updated_at();
  if (!stamp) return say(lang, "holidays.never_updated");
  return stamp_label(*stamp);
}

std::optional<LocalTime> HolidayStore::updated_at() const {
  std::lock_guard<std::mutex> g(lock_);
  return updated_at_;
}

std::string HolidayStore::last_error() const {
  std::lock_guard<std::mutex> g(lock_);
  return last_error_;
}

}  // namespace veltano
