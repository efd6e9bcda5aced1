// What a new copy of the followed settings changes on this computer, said for people: a line
// for the ring log in the catalogue's language ("3 bells added on Sunday"), the same in English
// for veltano.log, and the sound files the copy names that this computer does not have.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/base/messages.h"
#include "app/settings/settings.h"

namespace veltano {

enum class ChangeKind {
  bells_added,
  bells_removed,
  bells_changed,  // the same time with another switch, label or sound
  day_on,
  day_off,
  profiles_added,
  profiles_removed,
  profiles_changed,
  special_days,  // dates that use another special timetable, or none any more
  days_off_added,
  days_off_removed,
  days_off_renamed,
  off_ranges,  // ranges of days off added or removed
  sound,
  duration,
  volume,
};

struct FollowedChange {
  ChangeKind kind;
  int day = -1;         // the weekday (an index into DAY_KEYS) of a bell or day change
  long long count = 0;  // how many bells, timetables, dates or ranges; the seconds of duration;
                        // the percent of volume
  bool operator==(const FollowedChange&) const = default;
};

// The followed parts (copy_followed) of `after` against those of `before`: the week day by day
// from Sunday, then the special timetables, the special days, the days off, the sound. Empty
// when same_followed.
std::vector<FollowedChange> followed_changes(const Settings& before, const Settings& after);

// The changes as one line, in `lang` or in English for the program log; empty for none.
std::string changes_text(const std::vector<FollowedChange>& changes, Language lang);
std::string changes_log_text(const std::vector<FollowedChange>& changes);

// The sound files `s` names (the general sound, then each bell's own, each once) for which
// `is_file` says no; is_file defaults to "names a regular file here", as the player decides.
std::vector<std::string> missing_sounds(
    const Settings& s, const std::function<bool(const std::string&)>& is_file = {});

}  // namespace veltano
