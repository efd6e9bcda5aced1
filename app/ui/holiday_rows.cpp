// The days off as the control page lists them.
#include "app/ui/holiday_rows.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>

#include "app/holidays/dates.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/sector_calendars.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

// A local day off shows its own name when it was given one (a range carries its name).
const std::string& summary_of(const HolidayRange& r, const Settings& s) {
  if (r.source == RangeSource::extra && r.start == r.end) {
    if (auto it = s.extra_off_day_names.find(date_text(r.start)); it != s.extra_off_day_names.end())
      return it->second;
  }
  return r.summary;
}

// The settings' own ranges as listed days off, in their order (by start); one whose dates do not
// The name the page shows for a day off in another language than Hebrew: a local day's own
// name as typed, the program's own days in the language's words, a feed's as the feed gives it.
std::string shown_summary(const HolidayRange& r, const Settings& s, Language lang) {
  const std::string& name = summary_of(r, s);
  if (r.source == RangeSource::extra && &name == &r.summary && r.summary == local_day_off_name())
    return say(lang, "holidays.local_day_off");
  if (r.source == RangeSource::computed) {
    if (lang == Language::ar && !r.arabic.empty()) return r.arabic;
    return computed_holiday_name(lang, r.summary);
  }
  return name;
}

// Today's day-off name, as next_bell found it, in the page's language: the listed range it came

}  // namespace

// read is left out.
std::vector<HolidayRange> local_ranges(const Settings& s) {
  std::vector<HolidayRange> out;
  for (const OffRange& o : s.extra_off_ranges) {
    const auto start = parse_date(o.start);
    const auto end = parse_date(o.end);
    if (!start || !end) continue;
    out.push_back({*start, *end,
                   o.name.empty() ? say(s.language, "days_off.range_unnamed") : o.name,
                   RangeSource::extra});
    out.back().estimated = o.estimated;
  }
  return out;
}

// from says which kind of name it is.
std::string shown_day_off(const std::string& name, const Settings& s,
                          const std::vector<HolidayRange>& upcoming, Date today, Language lang) {
  if (lang == Language::he) return hebrew_page_name(name);
  for (const HolidayRange& r : upcoming)
    if (r.contains(today) && summary_of(r, s) == name) return shown_summary(r, s, lang);
  return name;
}

// The days off from today on.
Json holidays_json(const Settings& s, const std::vector<HolidayRange>& ranges, Language lang,
                   const SchoolChoice& choice) {
  const std::set<std::string, std::less<>> ignored(s.ignored_holidays.begin(),
                                                   s.ignored_holidays.end());
  Json out = Json::array();
  for (const HolidayRange& r : ranges) {
    const std::string start = date_text(r.start);
    const std::string end = date_text(r.end);
    std::string id = start + "|" + end + "|" + r.summary;  // r.key()
    const bool is_ignored = ignored.count(id) != 0;
    const std::string first = dotted_date(r.start);
    Json h = Json::object(
        {{"id", std::move(id)},
         {"summary",
          lang == Language::he
              ? (r.source == RangeSource::extra ? summary_of(r, s) : hebrew_page_name(r.summary))
              : shown_summary(r, s, lang)},
         {"span", r.start == r.end ? first : first + " \xE2\x80\x93 " + dotted_date(r.end)},
         {"local", r.source == RangeSource::extra},
         {"date", start},
         {"ignored", is_ignored},
         {"computed", r.source == RangeSource::computed}});
    // The Arabic name of a sector calendar's day off; no key at all for the other days.
    if (!r.arabic.empty()) h["arabic"] = r.arabic;
    // An Islamic feast's date is reckoned ahead of the moon's sighting: the page marks it.
    if (r.estimated) h["estimated"] = true;
    // A computed day the school moved: by how much, and its computed date (what move_holiday
    // names it by).
    if (r.moved != 0) {
      h["moved"] = static_cast<long long>(r.moved);
      h["computedDate"] =
          date_text(Date{std::chrono::sys_days{r.start} - std::chrono::days{r.moved}});
    }
    // A local range's last day, for its removal (an estimated one may be one day long); no key
    // for any other entry.
    if (r.source == RangeSource::extra && (r.start != r.end || r.estimated)) h["end"] = end;
    // A sector calendar's feast: its id, and, but for Independence Day, the span the school
    // keeps and the usual one, for the row's span editor.
    if (!r.feast.empty() && !r.arabic.empty()) {
      h["feast"] = r.feast;
      if (r.feast != INDEPENDENCE_DAY_FEAST) {
        const FeastSpan kept = feast_span(choice.calendar, choice.rules, r.feast);
        const FeastSpan usual = usual_feast_span(choice.calendar, r.feast);
        h["spanBefore"] = static_cast<long long>(kept.before);
        h["spanAfter"] = static_cast<long long>(kept.after);
        h["usualBefore"] = static_cast<long long>(usual.before);
        h["usualAfter"] = static_cast<long long>(usual.after);
      }
    }
    out.push_back(std::move(h));
  }
  return out;
}

}  // namespace veltano
