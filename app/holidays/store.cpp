// The holiday store: the cache file's reading and writing, sync, and the day-off queries.
#include "app/holidays/store.h"

#include <algorithm>
#include <cstdio>

#include "app/base/fileio.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/holidays/dates.h"
#include "app/holidays/hebrew_calendar.h"

namespace veltano {

using namespace std::chrono;

namespace {

const char* const LOCAL_DAY_OFF = "יום חופשה מקומי";

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace

HolidayStore::HolidayStore(std::optional<std::filesystem::path> cache_path, FetchJson fetch,
                           Clock clock)
    : cache_path_(cache_path ? std::move(*cache_path) : holidays_cache_path()),
      fetch_(fetch ? std::move(fetch) : FetchJson([this](const std::string& url) {
        return http_json(url, HTTP_TIMEOUT, [this](auto server, auto local) {
          note_server_date(server, local);
        });
      })),
      clock_(clock ? std::move(clock) : Clock(local_now)) {
  load_cache();
}

void HolidayStore::load_cache() {
  std::vector<HolidayRange> loaded;
  std::optional<LocalTime> stamp;
  // Whatever is wrong with the file, the store starts without it and start-up goes on.
  try {
    std::error_code ec;
    if (!std::filesystem::exists(cache_path_, ec)) return;
    std::string text = read_file(cache_path_);
    if (!is_valid_utf8(text) || text.starts_with("\xEF\xBB\xBF")) return;
    Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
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
  std::lock_guard<std::recursive_mutex> g(lock_);
  ranges_ = std::move(loaded);
  updated_at_ = stamp;
}

void HolidayStore::save_cache() {
  std::lock_guard<std::mutex> writer(cache_write_lock_);
  std::vector<HolidayRange> ranges;
  std::optional<LocalTime> stamp;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ranges = ranges_;
    stamp = updated_at_;
  }
  Json doc = Json::object();
  doc["updated_at"] = stamp ? Json(timestamp_text(*stamp)) : Json(nullptr);
  doc["ranges"] = Json(ranges);
  write_json_file(cache_path_, doc);
}

bool HolidayStore::sync() {
  std::vector<HolidayRange> collected;
  std::vector<std::string> messages;
  try {
    auto got = fetch_vacations(fetch_);
    collected.insert(collected.end(), got.begin(), got.end());
  } catch (const FetchError& e) {
    messages.push_back(std::string("לוח חופשות: ") + e.what());
  }
  try {
    auto got = fetch_hebcal(fetch_);
    collected.insert(collected.end(), got.begin(), got.end());
  } catch (const FetchError& e) {
    messages.push_back(std::string("חגי ישראל: ") + e.what());
  }
  if (collected.empty()) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    last_error_ = messages.empty() ? std::string("לא התקבלו נתונים") : join(messages, "; ");
    return false;
  }
  auto merged = merge_ranges(collected);
  LocalTime now = clock_();
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    ranges_ = std::move(merged);
    updated_at_ = now;
    last_error_ = join(messages, "; ");
  }
  save_cache();
  return true;
}

void HolidayStore::note_server_date(std::chrono::sys_seconds server,
                                    std::chrono::system_clock::time_point local) {
  ClockReading r;
  r.offset = std::chrono::duration_cast<std::chrono::seconds>(server - local);
  r.measured_at = clock_();
  std::lock_guard<std::recursive_mutex> g(lock_);
  clock_reading_ = r;
}

std::optional<HolidayStore::ClockReading> HolidayStore::clock_reading() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return clock_reading_;
}

std::vector<HolidayRange> HolidayStore::ranges() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return ranges_;
}

const std::vector<HolidayRange>& HolidayStore::holidays_of_year(year y) const {
  std::lock_guard<std::mutex> g(computed_lock_);
  auto it = computed_.find(static_cast<int>(y));
  // Under a microsecond of arithmetic, so done under the lock; map entries never move, so the
  // reference stays good after it.
  if (it == computed_.end()) it = computed_.emplace(static_cast<int>(y), israeli_holidays(y)).first;
  return it->second;
}

std::vector<HolidayRange> HolidayStore::computed_holidays(
    year y, const std::vector<HolidayRange>& cached) const {
  const bool fetched = std::any_of(cached.begin(), cached.end(), [&](const HolidayRange& r) {
    return r.source == RangeSource::hebcal && r.start.year() <= y && y <= r.end.year();
  });
  if (fetched) return {};
  std::vector<HolidayRange> pool;
  for (const auto& r : cached)
    if (r.source == RangeSource::vacation) pool.push_back(r);
  const auto& computed = holidays_of_year(y);
  pool.insert(pool.end(), computed.begin(), computed.end());
  std::vector<HolidayRange> out;
  for (auto& r : merge_ranges(pool))
    if (r.source == RangeSource::computed) out.push_back(std::move(r));
  return out;
}

std::pair<bool, std::optional<std::string>> HolidayStore::is_off_day(
    Date date, const std::vector<std::string>& extra_off_days,
    const std::vector<std::string>& ignored_keys) const {
  const std::string text = date_text(date);
  if (std::find(extra_off_days.begin(), extra_off_days.end(), text) != extra_off_days.end())
    return {true, std::string(LOCAL_DAY_OFF)};
  auto first_counting = [&](const std::vector<HolidayRange>& list) -> const HolidayRange* {
    for (const auto& r : list) {
      if (!r.contains(date)) continue;
      if (std::find(ignored_keys.begin(), ignored_keys.end(), r.key()) != ignored_keys.end())
        continue;
      return &r;
    }
    return nullptr;
  };
  const auto cached = ranges();
  if (const auto* r = first_counting(cached)) return {true, r->summary};
  const auto computed = computed_holidays(date.year(), cached);
  if (const auto* r = first_counting(computed)) return {true, r->summary};
  return {false, std::nullopt};
}

std::vector<HolidayRange> HolidayStore::upcoming(const std::vector<std::string>& extra_off_days,
                                                 size_t limit) const {
  const Date today = date_of(clock_());
  const auto cached = ranges();
  std::vector<HolidayRange> out;
  for (const auto& r : cached)
    if (r.end >= today) out.push_back(r);
  for (year y : {today.year(), today.year() + years{1}})
    for (auto& r : computed_holidays(y, cached))
      if (r.end >= today) out.push_back(std::move(r));
  for (const auto& text : extra_off_days) {
    auto d = parse_date(text);
    if (d && *d >= today) out.push_back({*d, *d, LOCAL_DAY_OFF, RangeSource::extra});
  }
  std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end < b.end;
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::string HolidayStore::updated_label() const {
  std::optional<LocalTime> stamp = updated_at();
  if (!stamp) return "טרם עודכן";
  auto day = floor<days>(*stamp);
  hh_mm_ss hms{floor<minutes>(*stamp - day)};
  char clock_text[16];
  std::snprintf(clock_text, sizeof clock_text, "%02ld:%02ld",
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()));
  return dotted_date(Date{day}) + " " + clock_text;
}

std::optional<LocalTime> HolidayStore::updated_at() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return updated_at_;
}

std::string HolidayStore::last_error() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return last_error_;
}

}  // namespace veltano
