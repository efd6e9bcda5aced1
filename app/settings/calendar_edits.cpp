// The settings store's edits of the days off and the school's calendar: single days and ranges
// off, holidays ignored or moved, the calendar, the year's estimated vacations, feasts' spans,
// Easter. Written and locked as every edit is (store.cpp).
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/base/text.h"
#include "app/settings/store.h"
#include "app/settings/store_draft.h"

namespace veltano {

// Answers in a fixed order: a date already listed is a duplicate even when it is also past, and a
// past date is refused before its name is looked at. Each refusal returns before commit. An empty
// `today` turns the past-date check off.
EditResult SettingsStore::add_extra_off_day(std::string_view text, std::string_view name_text,
                                            std::string_view today) {
  Draft d(*this);
  std::string date = trimmed(text);
  if (!is_date_text(date)) return EditResult::invalid;
  auto& days = d.next.extra_off_days;
  if (std::find(days.begin(), days.end(), date) != days.end()) return EditResult::duplicate;
  if (!today.empty() && date < today) return EditResult::past_date;
  std::string name = trimmed(name_text);
  if (char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  // Stored only when given: an empty name leaves whatever name the map already holds for the date.
  if (!name.empty()) d.next.extra_off_day_names[date] = name;
  d.next.date_overrides.erase(date);
  // The date is moved from here, so the name and the override, both keyed by it, have to be dealt
  // with above.
  days.push_back(std::move(date));
  std::stable_sort(days.begin(), days.end());
  d.commit();
  return EditResult::done;
}

// The text is matched as it stands, without trimming. The name goes with the day; left behind, it
// would come back when the same date is added again without one.
void SettingsStore::remove_extra_off_day(std::string_view text) {
  Draft d(*this);
  std::erase(d.next.extra_off_days, std::string(text));
  d.next.extra_off_day_names.erase(std::string(text));
  d.commit();
}

EditResult SettingsStore::add_extra_off_range(std::string_view start_text,
                                              std::string_view end_text, std::string_view name_text,
                                              std::string_view today) {
  std::string start = trimmed(start_text);
  std::string end = trimmed(end_text);
  const auto span = days_between(start, end);
  if (!span) return EditResult::invalid;
  // A range that starts and ends on one day is kept as a single day. The call comes before this
  // method makes its Draft, since add_extra_off_day makes its own.
  if (*span == 0) return add_extra_off_day(start, name_text, today);
  if (*span < 0) return EditResult::range_reversed;
  // The span is the difference between the dates, one less than the days covered: 2025-03-03 to
  // 2025-03-05 gives 2 for three days. With >=, the longest range accepted covers exactly
  // MAX_OFF_RANGE_DAYS days.
  if (*span >= MAX_OFF_RANGE_DAYS) return EditResult::range_too_long;
  Draft d(*this);
  auto& ranges = d.next.extra_off_ranges;
  for (const OffRange& r : ranges) {
    if (r.start == start && r.end == end) return EditResult::duplicate;
    // Both ends count as days off, so ranges that share one day overlap: one ending 2025-04-05
    // refuses one starting that day but accepts one starting 2025-04-06.
    if (r.start <= end && start <= r.end) return EditResult::range_overlaps;
  }
  // A break already under way may still be entered; one that is over helps nobody.
  if (!today.empty() && end < today) return EditResult::past_date;
  std::string name = trimmed(name_text);
  if (char_count(name) > MAX_NAME_CHARS) return EditResult::bad_name;
  OffRange range{std::move(start), std::move(end), std::move(name)};
  // The binary search needs the list sorted by start, and inserting at the place it finds keeps it
  // so.
  auto at =
      std::upper_bound(ranges.begin(), ranges.end(), range,
                       [](const OffRange& a, const OffRange& b) { return a.start < b.start; });
  ranges.insert(at, std::move(range));
  d.commit();
  return EditResult::done;
}

// Only a range with exactly these two ends goes; dates inside a longer range do not split or
// shorten it.
void SettingsStore::remove_extra_off_range(std::string_view start, std::string_view end) {
  Draft d(*this);
  std::erase_if(d.next.extra_off_ranges,
                [&](const OffRange& r) { return r.start == start && r.end == end; });
  d.commit();
}

void SettingsStore::set_holiday_ignored(std::string_view key_text, bool ignored) {
  Draft d(*this);
  std::string key = trimmed(key_text);
  if (key.empty()) return;
  auto& keys = d.next.ignored_holidays;
  // Looked up first so that ignoring a holiday twice keeps one entry.
  bool present = std::find(keys.begin(), keys.end(), key) != keys.end();
  if (ignored && !present) keys.push_back(key);
  if (!ignored) std::erase(keys, key);
  d.commit();
}

EditResult SettingsStore::set_school_calendar(std::string_view name, std::string_view what) {
  Draft d(*this);
  if (std::find(SCHOOL_CALENDARS.begin(), SCHOOL_CALENDARS.end(), name) == SCHOOL_CALENDARS.end())
    return EditResult::invalid;
  // The calendar it already has changes nothing, and so leaves no step to undo.
  if (d.base().school_calendar == name) return EditResult::done;
  d.next.school_calendar = std::string(name);
  // Undone as an import is, member by member: the record before and after it, which differ in
  // the calendar alone.
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  // The step copies d.next, so it is built before the record is moved out here.
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

// An offset of 0 takes the entry out instead of storing a zero, so the map holds only days that
// are really moved, by -1 or 1.
EditResult SettingsStore::move_holiday(std::string_view date, int offset, std::string_view what) {
  Draft d(*this);
  if (!is_calendar_date(date) || offset < -1 || offset > 1) return EditResult::invalid;
  const std::string key(date);
  auto& moved = d.next.moved_holidays;
  if (offset == 0)
    moved.erase(key);
  else
    moved[key] = offset;
  if (moved == d.base().moved_holidays) return EditResult::done;
  // Checked after the edit, so with the map full a day already in it can still change from 1 to
  // -1, while one more day is refused.
  if (moved.size() > MAX_MOVED_HOLIDAYS) return EditResult::invalid;
  // Undone as the calendar's choice is, member by member, so that a later move of another day
  // stays.
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

// Takes what fits and counts the rest as skipped, so one bad range does not refuse the others.
// Whatever was added is one commit and one undo step.
SettingsStore::EstimatedRangesResult SettingsStore::add_estimated_ranges(
    const std::vector<OffRange>& ranges, std::string_view today, std::string_view what) {
  Draft d(*this);
  EstimatedRangesResult out;
  auto& list = d.next.extra_off_ranges;
  for (const OffRange& asked : ranges) {
    const auto span = days_between(asked.start, asked.end);
    // The list already holds the ranges added earlier in this loop, so of two asked ranges that
    // overlap each other the first is kept and the second skipped.
    const bool overlaps = std::any_of(list.begin(), list.end(), [&](const OffRange& r) {
      return r.start <= asked.end && asked.start <= r.end;  // ISO dates compare as text
    });
    // The missing span is tested first because the comparisons after it read its value.
    if (!span || *span < 0 || *span >= MAX_OFF_RANGE_DAYS || overlaps ||
        (!today.empty() && asked.end < today)) {
      ++out.skipped;
      continue;
    }
    // The final true marks the range as estimated, which vacations_alert accepts as a known
    // vacation whatever its length.
    OffRange range{asked.start, asked.end, clean_name(asked.name), true};
    auto at = std::upper_bound(list.begin(), list.end(), range, [](const auto& a, const auto& b) {
      return std::tie(a.start, a.end) < std::tie(b.start, b.end);
    });
    list.insert(at, std::move(range));
    ++out.added;
  }
  // With nothing added there is no commit and no undo step; the skipped count still reaches the
  // caller.
  if (out.added == 0) return out;
  // Undone as the calendar's choice is, member by member: the ranges the step added go, and
  // those the office changed since stay.
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return out;
}

// Without a span the feast's rule is erased. The name is checked for its form only, not against a
// list of feasts.
EditResult SettingsStore::set_feast_span(std::string_view feast,
                                         const std::optional<FeastSpanRule>& span,
                                         std::string_view what) {
  const bool plain = !feast.empty() && feast.size() <= 40 &&
                     std::all_of(feast.begin(), feast.end(),
                                 [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  // Negative counts are allowed too, down to the same limit below zero.
  auto within = [](int n) {
    return n >= -MAX_FEAST_SPAN_RULE_DAYS && n <= MAX_FEAST_SPAN_RULE_DAYS;
  };
  if (!plain || (span && (!within(span->before) || !within(span->after))))
    return EditResult::invalid;
  Draft d(*this);
  auto& spans = d.next.feast_spans;
  if (span)
    spans[std::string(feast)] = *span;
  else
    spans.erase(std::string(feast));
  if (spans == d.base().feast_spans) return EditResult::done;
  // The size counts after the edit, so replacing or erasing a rule still works when the map is
  // full.
  if (spans.size() > MAX_FEAST_SPAN_RULES) return EditResult::invalid;
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

// The name must equal an entry of EASTER_RECKONINGS exactly; school_choice reads the second entry
// as western and any other text as julian.
EditResult SettingsStore::set_easter(std::string_view name, std::string_view what) {
  Draft d(*this);
  if (std::find(EASTER_RECKONINGS.begin(), EASTER_RECKONINGS.end(), name) ==
      EASTER_RECKONINGS.end())
    return EditResult::invalid;
  // Choosing the present reckoning again succeeds without a commit or an undo step.
  if (d.base().easter == name) return EditResult::done;
  d.next.easter = std::string(name);
  UndoStep step{std::string(what), parts_of(d.base()), parts_of(d.next), d.base(), d.next};
  commit(std::move(d.next), UndoChange::push, std::move(step));
  return EditResult::done;
}

}  // namespace veltano
