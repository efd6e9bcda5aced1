// The actions on the school's calendar beyond its choice (days_off_actions.cpp has the choice):
// the year's estimated vacations, the feasts' spans, the Easter of the western church, the
// school's level and place, and the weekly days with bells. Each reads its own fields, refuses
// in the page's words, and says what it changed (an undoable change says it with the way back).
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/base/messages.h"
#include "app/base/text.h"
#include "app/holidays/dates.h"
#include "app/holidays/hebrew_calendar.h"
#include "app/holidays/school_year.h"
#include "app/holidays/sector_calendars.h"
#include "app/services/school_choice.h"
#include "app/settings/store.h"
#include "app/ui/action_handlers.h"
#include "app/ui/controller.h"

namespace veltano {

namespace {

// A text that does not parse gives a default Date rather than an error, so the callers go on with
// a value in every case.
Date today_of(const Controller& c) { return parse_date(c.today_text()).value_or(Date{}); }

// The school year as the page names it: תשפ״ז on a Hebrew page, 2026–2027 on an Arabic one.
std::string school_year_name(Language lang, int first_year) {
  // A school year opening in autumn 2026 is Hebrew year 2026 + 3761 = 5787, written תשפ״ז.
  if (lang == Language::he) return hebrew_year_letters(first_year + 3761);
  return std::to_string(first_year) + "\xE2\x80\x93" + std::to_string(first_year + 1);
}

// "26.05.2026 – 30.05.2026", or the one date of a single day.
std::string span_text(const HolidayRange& r) {
  if (r.start == r.end) return dotted_date(r.start);
  return dotted_date(r.start) + " \xE2\x80\x93 " + dotted_date(r.end);
}

// The next time `feast` is kept under `choice`, from `today` on: this civil year's or the next.
std::optional<HolidayRange> next_of(const SchoolChoice& choice, std::string_view feast,
                                    Date today) {
  // The end is compared, not the start, so a feast under way still counts: on 27.05.2026 a span of
  // 26.05 to 30.05 is returned. The next year is searched because this year's feast may be over.
  for (auto y : {today.year(), today.year() + std::chrono::years{1}})
    for (auto& r : computed_days_off(choice.calendar, y, choice.rules))
      if (r.feast == feast && r.end >= today) return std::move(r);
  // Callers must cope with no date: they leave the span blank, and the feast-span action also
  // picks another message.
  return std::nullopt;
}

std::string feast_name(Language lang, std::string_view feast) {
  return say(lang, "calendars.day." + std::string(feast));
}

}  // namespace

Outcome add_estimated_vacations_action(Controller& c, const ActionFields&) {
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  const Date today = today_of(c);
  // The year in which the school year opens, not today's own: in March 2027 it is 2026.
  const int first_year = static_cast<int>(school_year_of(today).first.year());
  std::vector<OffRange> ranges;
  for (const auto& v : estimated_vacations(calendar_or_default(s.school_calendar), first_year,
                                           school_year_rules(s), lang))
    ranges.push_back({date_text(v.start), date_text(v.end), v.name, true});
  const std::string year = school_year_name(lang, first_year);
  // The store decides which ranges go in and counts both kinds; the text passed here names the
  // undo step.
  const auto result = c.settings.add_estimated_ranges(
      ranges, c.today_text(), say(lang, "days_off.estimate_step", {{"year", year}}));
  // Nothing added is a refusal even when ranges were skipped, so the notices below can count on at
  // least one.
  if (result.added == 0) return Outcome::refused(say(lang, "days_off.estimate_nothing"));
  std::string notice = say_count(lang, "days_off.estimate_added", result.added, {{"year", year}});
  // The sentences nest: the added count goes inside the one that also tells the skipped, and the
  // result goes inside the request to check.
  if (result.skipped > 0)
    notice = say(lang, "days_off.estimate_added_and_skipped",
                 {{"added", notice},
                  {"skipped", say_count(lang, "days_off.estimate_skipped", result.skipped)}});
  return Outcome::told(say(lang, "days_off.estimate_check", {{"added", notice}}));
}

Outcome set_feast_span_action(Controller& c, const ActionFields& r) {
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  const SchoolChoice choice = school_choice(s);
  const std::string feast = trimmed(r.text("feast"));
  // Tested before the calendar, so this feast gets its own message under the Jewish calendar too.
  if (feast == INDEPENDENCE_DAY_FEAST)
    return Outcome::refused(say(lang, "calendars.move_independence_day"));
  if (choice.calendar == SchoolCalendar::jewish)
    return Outcome::refused(say(lang, "calendars.span_jewish"));
  const auto feasts = feasts_of(choice.calendar);
  if (std::find(feasts.begin(), feasts.end(), feast) == feasts.end())
    return Outcome::refused(say(lang, "calendars.span_unknown_feast"));
  const Json& before = r.value("before");
  const Json& after = r.value("after");
  // A number in quotes or with a fraction, even 1.0, is refused here rather than rounded.
  if (!before.is_number_integer() || !after.is_number_integer())
    return Outcome::refused(say(lang, "calendars.span_bad"));
  // Read wide and narrowed to int only after the limit test: 4294967297 cast first could pass as
  // 1.
  const long long b = before.get<long long>(), a = after.get<long long>();
  const long long limit = MAX_FEAST_SPAN_DAYS;
  if (b < -limit || b > limit || a < -limit || a > limit ||
      !span_fits(feast, {static_cast<int>(b), static_cast<int>(a)}))
    return Outcome::refused(
        say(lang, "calendars.span_out_of_range", {{"limit", std::to_string(limit)}}));
  const FeastSpan span{static_cast<int>(b), static_cast<int>(a)};
  // The usual span given again is no rule of the school's own: it follows the usual one.
  std::optional<FeastSpanRule> rule;
  // An empty rule tells the store to drop the school's own span.
  if (span != usual_feast_span(choice.calendar, feast))
    rule = FeastSpanRule{span.before, span.after};
  // A copy with the new span in place, so the notice can give the coming dates before anything is
  // saved. The erase comes first: without a rule, the usual span must apply.
  SchoolChoice after_choice = choice;
  after_choice.rules.spans.erase(feast);
  if (rule) after_choice.rules.spans[feast] = span;
  // A feast of three days with 1 before and 0 after lasts 4; a negative count shortens it, so -1
  // and 0 give 2.
  const int length = feast_length(feast) + span.before + span.after;
  const auto next = next_of(after_choice, feast, today_of(c));
  const std::string what =
      say_count(lang, next ? "calendars.span_set" : "calendars.span_set_no_date", length,
                {{"name", feast_name(lang, feast)}, {"span", next ? span_text(*next) : ""}});
  // The same sentence labels the undo step and answers the page. The store can still refuse the
  // rule, and then the sentence is not told.
  if (c.settings.set_feast_span(feast, rule, what) == EditResult::invalid)
    return Outcome::refused(say(lang, "calendars.span_bad"));
  return Outcome::told(what);
}

Outcome set_easter_action(Controller& c, const ActionFields& r) {
  const Settings s = c.settings.settings();
  const Language lang = s.language;
  const std::string value = trimmed(r.text("value"));
  if (std::find(EASTER_RECKONINGS.begin(), EASTER_RECKONINGS.end(), value) ==
      EASTER_RECKONINGS.end())
    return Outcome::refused(say(lang, "calendars.easter_unknown"));
  // Choosing the value already set saves nothing, so no empty undo step appears.
  if (s.easter == value) return std::nullopt;
  SchoolChoice after = school_choice(s);
  // Relies on the western reckoning being second in the list; the check above leaves julian as the
  // only other case.
  after.rules.easter =
      value == EASTER_RECKONINGS[1] ? EasterReckoning::western : EasterReckoning::julian;
  const auto next = next_of(after, "easter", today_of(c));
  // The value ends the message key, so each reckoning in the list needs a message of its own.
  const std::string what = say(lang, "calendars.easter_set_" + value,
                               {{"span", next ? span_text(*next) : std::string()}});
  c.settings.set_easter(value, what);
  return Outcome::told(what);
}

Outcome set_school_level_action(Controller& c, const ActionFields& r) {
  const std::string value = trimmed(r.text("value"));
  if (std::find(SCHOOL_LEVELS.begin(), SCHOOL_LEVELS.end(), value) == SCHOOL_LEVELS.end())
    return Outcome::refused(say(c.settings.settings().language, "calendars.level_unknown"));
  // Saved without a step text and answered without a notice, unlike the span, Easter and weekday
  // actions.
  c.settings.update([&](Settings& s) { s.school_level = value; });
  return std::nullopt;
}

Outcome set_jerusalem_action(Controller& c, const ActionFields& r) {
  const bool on = r.on("value");
  c.settings.update([&](Settings& s) { s.jerusalem = on; });
  return std::nullopt;
}

Outcome set_week_days_action(Controller& c, const ActionFields& r) {
  const Language lang = c.settings.settings().language;
  const Json& days = r.value("days");
  if (!days.is_array()) return Outcome::refused(say(lang, "actions.bad_day"));
  // All days start off, so a weekday left out of the list loses its bells; one listed twice does
  // no harm.
  std::array<bool, 7> enabled{};
  for (const Json& d : days) {
    const auto day = d.is_string() ? day_index(d.get_ref<const std::string&>()) : std::nullopt;
    // One bad entry refuses the whole list, before anything is saved.
    if (!day) return Outcome::refused(say(lang, "actions.bad_day"));
    enabled[static_cast<size_t>(*day)] = true;
  }
  // An empty list passes the loop and is stopped here: a week needs at least one day with bells.
  if (std::none_of(enabled.begin(), enabled.end(), [](bool on) { return on; }))
    return Outcome::refused(say(lang, "calendars.week_none"));
  const std::string what =
      say(lang, "calendars.week_set", {{"days", weekdays_text(lang, enabled)}});
  c.settings.set_week_days(enabled, what);
  return Outcome::told(what);
}

}  // namespace veltano
