// The questions asked of a settings record: a day by its key, the default week, a pause's days,
// the range that holds a date, a profile by its id, and the members a follower takes from the
// file it follows.
#include <string_view>
#include <tuple>
#include <utility>

#include "app/settings/setting_texts.h"
#include "app/settings/settings.h"

namespace veltano {

std::optional<int> day_index(std::string_view day_key) {
  for (size_t i = 0; i < DAY_KEYS.size(); ++i)
    if (DAY_KEYS[i] == day_key) return static_cast<int>(i);
  return std::nullopt;
}

std::array<DaySchedule, 7> Settings::default_week() {
  std::array<DaySchedule, 7> week{};
  week[6].enabled = false;  // Saturday
  return week;
}

bool paused_on(const Settings& s, std::string_view date) {
  if (!s.paused) return false;
  if (s.paused_until.empty()) return true;
  const auto ahead = days_between(date, s.paused_until);
  if (!ahead) return date <= s.paused_until;
  // The end of the day the pause was asked on: that day, or the day before when the clock was
  // put back across midnight. An end further ahead means a clock that went back days, or a hand
  // edit: a pause meant for one day must not silence the weeks until that date comes again.
  return *ahead >= 0 && *ahead <= 1;
}

bool pause_over(const Settings& s, std::string_view today) {
  return s.paused && !s.paused_until.empty() && !paused_on(s, today);
}

bool pause_over_for_good(const Settings& s, std::string_view today) {
  if (!pause_over(s, today)) return false;
  const auto late = days_between(s.paused_until, today);
  return !late || *late < 1 || *late > PAUSE_CLOCK_AHEAD_DAYS;
}

const OffRange* off_range_holding(const Settings& s, std::string_view date) {
  // dddd-dd-dd texts order as their dates do.
  for (const OffRange& r : s.extra_off_ranges) {
    if (r.start > date) break;
    if (date <= r.end) return &r;
  }
  return nullptr;
}

const Profile* Settings::profile(std::string_view id) const {
  for (const Profile& p : profiles)
    if (p.id == id) return &p;
  return nullptr;
}

Profile* Settings::profile(std::string_view id) {
  return const_cast<Profile*>(std::as_const(*this).profile(id));
}

namespace {

// The members a follower takes from the file it follows: the one list that copy_followed and
// same_followed both go by, so that a member added here is both taken and compared.
const auto FOLLOWED_MEMBERS = std::make_tuple(
    &Settings::week, &Settings::profiles, &Settings::date_overrides, &Settings::extra_off_days,
    &Settings::extra_off_day_names, &Settings::audio_file, &Settings::duration_seconds,
    &Settings::volume, &Settings::extra_off_ranges);

}  // namespace

void copy_followed(const Settings& from, Settings& to) {
  std::apply([&](auto... member) { ((to.*member = from.*member), ...); }, FOLLOWED_MEMBERS);
}

bool same_followed(const Settings& a, const Settings& b) {
  return std::apply([&](auto... member) { return ((a.*member == b.*member) && ...); },
                    FOLLOWED_MEMBERS);
}

}  // namespace veltano
