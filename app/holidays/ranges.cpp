// HolidayRange's JSON form and the merging of the feeds' ranges.
#include "app/holidays/ranges.h"

#include "app/base/messages.h"

#include <algorithm>
#include <stdexcept>

#include "app/holidays/dates.h"

namespace veltano {

namespace {

// Turns ranges of days off into JSON and back, and puts several lists of them into one order.
// Writing goes through one table of source names, which reading searches the other way, so both
// directions share the same spelling. Reading has a lenient form that gives none and a throwing
// form built on it. The two list functions work apart from each other: one sorts a mixed list by
// source and date, the other weaves local ranges into a list already in order.
struct SourceName {
  RangeSource source;
  std::string_view text;
};

constexpr SourceName SOURCE_NAMES[] = {
    {RangeSource::vacation, "vacation"}, {RangeSource::hebcal, "hebcal"},
    {RangeSource::extra, "extra"},       {RangeSource::cache, "cache"},
    {RangeSource::computed, "computed"},
};

}  // namespace

std::string_view source_text(RangeSource s) {
  for (const auto& n : SOURCE_NAMES)
    if (n.source == s) return n.text;
  return "cache";
}

std::optional<RangeSource> source_from_text(std::string_view text) {
  for (const auto& n : SOURCE_NAMES)
    if (n.text == text) return n.source;
  return std::nullopt;
}

bool HolidayRange::contains(Date d) const { return start <= d && d <= end; }

std::string HolidayRange::key() const {
  return date_text(start) + "|" + date_text(end) + "|" + summary;
}

void to_json(Json& j, const HolidayRange& r) {
  j = Json::object();
  j["start"] = date_text(r.start);
  j["end"] = date_text(r.end);
  j["summary"] = r.summary;
  j["source"] = std::string(source_text(r.source));
}

// A member that is present but false by is_truthy counts as missing, so the caller's fallback
// applies to both cases.
std::optional<std::string> true_text(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || !is_truthy(*it)) return std::nullopt;
  return text_of(*it);
}

std::optional<HolidayRange> range_from_json(const Json& obj) {
  if (!obj.is_object()) return std::nullopt;
  auto s = obj.find("start");
  auto e = obj.find("end");
  if (s == obj.end() || e == obj.end()) return std::nullopt;
  auto start = parse_date(text_of(*s));
  auto end = parse_date(text_of(*e));
  if (!start || !end) return std::nullopt;
  auto source = true_text(obj, "source");
  return HolidayRange{*start, *end,
                      true_text(obj, "summary").value_or(say(Language::he, "holidays.day_off")),
                      source_from_text(source.value_or("")).value_or(RangeSource::cache)};
}

// `r` is assigned only after the whole reading succeeds, so a throw leaves it as it was.
void from_json(const Json& j, HolidayRange& r) {
  auto range = range_from_json(j);
  if (!range) throw std::invalid_argument("not a holiday range: " + j.dump());
  r = std::move(*range);
}

std::vector<HolidayRange> merge_ranges(const std::vector<HolidayRange>& ranges) {
  // These point into `ranges`, which stays unchanged for the whole call; only the ranges kept are
  // copied.
  std::vector<const HolidayRange*> vacations, holidays, locals;
  for (const auto& r : ranges) {
    switch (r.source) {
      case RangeSource::vacation:
        vacations.push_back(&r);
        break;
      case RangeSource::hebcal:
      case RangeSource::computed:
        holidays.push_back(&r);
        break;
      case RangeSource::extra:
        locals.push_back(&r);
        break;
      case RangeSource::cache:
        break;
    }
  }
  std::vector<HolidayRange> out;
  out.reserve(ranges.size());
  for (const auto* v : vacations) out.push_back(*v);
  for (const auto* h : holidays) {
    // One vacation must hold the whole holiday: with a vacation on days 1 to 10, a holiday on 10
    // to 11 stays.
    bool covered = std::any_of(vacations.begin(), vacations.end(), [&](const HolidayRange* v) {
      return v->start <= h->start && h->end <= v->end;
    });
    if (!covered) out.push_back(*h);
  }
  // Equality takes in every field, the source too, so a local range with a vacation's dates and
  // name is still kept; only an identical local one is dropped.
  for (const auto* l : locals)
    if (std::find(out.begin(), out.end(), *l) == out.end()) out.push_back(*l);
  // std::string compares as unsigned bytes, which for UTF-8 is code point order.
  std::stable_sort(out.begin(), out.end(), [](const HolidayRange& a, const HolidayRange& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.summary < b.summary;
  });
  return out;
}

std::vector<HolidayRange> with_local_ranges(std::vector<HolidayRange> list,
                                            std::vector<HolidayRange> local, Date today,
                                            std::size_t limit) {
  if (local.empty()) {
    if (list.size() > limit) list.resize(limit);
    return list;
  }
  std::vector<HolidayRange> out;
  out.reserve(std::min(limit, list.size() + local.size()));
  std::size_t i = 0;
  for (HolidayRange& r : local) {
    if (out.size() >= limit) break;
    if (r.end < today) continue;
    // Entries starting on the same day go first: list starts 3, 5, 9 and a local start of 5 give
    // 3, 5, local 5, 9.
    while (i < list.size() && out.size() < limit && !(r.start < list[i].start))
      out.push_back(std::move(list[i++]));
    // The loop above may have filled the last place; without this test the result would run one
    // over `limit`.
    if (out.size() >= limit) break;
    out.push_back(std::move(r));
  }
  while (i < list.size() && out.size() < limit) out.push_back(std::move(list[i++]));
  return out;
}

}  // namespace veltano
