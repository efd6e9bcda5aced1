// Fuzzes both feed parsers and the synchronisation behind them: any document gives well-formed
// ranges or none, the merge keeps its order, and what sync stores survives the cache file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/holidays/store.h"
#include "fuzz_support.h"

using namespace veltano;
using namespace veltano::fuzz;

namespace {

LocalTime fixed_now() {
  using namespace std::chrono;
  return at_time(year_month_day{2024y / September / 2}, 7, 0);
}

bool blank_at_ends(const std::string& s) {
  auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  return !s.empty() && (blank(s.front()) || blank(s.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Input: the vacation feed's body, a byte 0x01 (never part of a JSON text), Hebcal's body.
  // A body that is not JSON fails like a syntax error of that feed; a missing one like no
  // network.
  const std::string bytes = as_text(data, size);
  const size_t cut = bytes.find('\x01');
  const std::optional<std::string> bodies[2] = {
      bytes.substr(0, cut),
      cut == std::string::npos ? std::nullopt : std::optional(bytes.substr(cut + 1))};
  FetchJson fetch = [&](const std::string& url) -> Json {
    const auto& body = bodies[url == VACATION_URL ? 0 : 1];
    if (!body) throw FetchError(FetchErrorKind::network, "offline");
    Json doc = parse_or_discard(*body);
    if (doc.is_discarded()) throw FetchError(FetchErrorKind::json, "syntax error");
    return doc;
  };
  auto fetched = [&](auto fn) {
    try {
      return fn(fetch);
    } catch (const FetchError&) {
      return std::vector<HolidayRange>{};
    }
  };

  const auto vacations = fetched([](const FetchJson& f) { return fetch_vacations(f); });
  for (const auto& r : vacations) {
    FUZZ_CHECK(r.source == RangeSource::vacation, "vacation source");
    FUZZ_CHECK(r.start <= r.end, "a vacation ends before it starts");
    FUZZ_CHECK(!blank_at_ends(r.summary), "a vacation summary keeps its blanks");
  }
  std::vector<HolidayRange> all = vacations;
  const auto holidays = fetched(fetch_hebcal);
  for (const auto& r : holidays) {
    FUZZ_CHECK(r.source == RangeSource::hebcal && r.start == r.end, "a holiday is one day");
    FUZZ_CHECK(!blank_at_ends(r.summary), "a holiday summary keeps its blanks");
  }
  all.insert(all.end(), holidays.begin(), holidays.end());
  const auto merged = merge_ranges(all);
  FUZZ_CHECK(merged.size() <= all.size(), "merging made ranges");
  for (size_t i = 1; i < merged.size(); ++i) {
    const auto& a = merged[i - 1];
    const auto& b = merged[i];
    bool ordered = a.start < b.start || (a.start == b.start && a.end < b.end) ||
                   (a.start == b.start && a.end == b.end && a.summary <= b.summary);
    FUZZ_CHECK(ordered, "merged ranges out of order");
  }

  const auto dir = scratch_dir() / "feeds";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  const auto file = dir / "holidays_cache.json";
  HolidayStore store(file, fetch, fixed_now);
  bool took = store.sync();
  // One feed's empty answer is taken too (it replaces that feed's ranges), so a sync may take
  // an empty list; ranges without a taken sync cannot be.
  FUZZ_CHECK(took || store.ranges().empty(), "sync's answer and the store disagree");
  FUZZ_CHECK(took == std::filesystem::exists(file), "the cache file follows sync's answer");
  FUZZ_CHECK(took || !store.last_error().empty(), "a sync that took nothing says nothing");
  if (took) {
    HolidayStore reread(file, fetch, fixed_now);
    // The one change a load makes: an empty summary (a feed's summary of blanks) reads back as
    // the cache's default name.
    auto expected = store.ranges();
    for (auto& r : expected)
      if (r.summary.empty()) r.summary = "חופשה";
    FUZZ_CHECK(reread.ranges() == expected, "synced ranges do not survive the cache");
    FUZZ_CHECK(reread.updated_at() == store.updated_at(), "sync's stamp does not survive");
  }
  return 0;
}
