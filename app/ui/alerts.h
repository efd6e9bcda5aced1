// The alerts at the top of the control page, apart from the rest of the state document: each
// an object with its "kind" and its "text" in the page's language, in a fixed order.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/bells/ring_log.h"
#include "app/holidays/store.h"
#include "app/services/keep_awake.h"
#include "app/services/school_choice.h"
#include "app/settings/store.h"

namespace veltano {

class AudioPlayer;
class FollowService;

// What the alerts are made from, read once for one document so that they agree with the rest
// of it. The references must outlive the call to state_alerts.
struct AlertFacts {
  const std::vector<RingEvent>& today_log;  // today's entries of the ring log
  const std::string& log_error;             // why the ring log cannot be written, or empty
  std::optional<HolidayStore::ClockReading> clock;
  const AwakeStatus& awake;
  bool awake_asked = false;  // the keep-awake switch is on
  bool not_saved = false;    // the latest change could not be written to config.json
  std::optional<LoadProblem> load_problem;
  std::optional<LeftOut> left_out;
  const std::vector<std::string>& bad_sounds;  // see unusable_sounds
  const std::string& builtin;                  // the built-in bell's file
  std::string publish_failure;                 // see publish_failure_text
  std::string service_device_error;         // the service's sound device cannot be opened, and why
  std::optional<VacationsAlert> vacations;  // the year's vacations are not known
};

// The page's alerts, in this order: a clock out of step, bells of today that did not ring, a
// log that cannot be written, sleep not prevented when it was asked for, a settings file that
// cannot be written, one found damaged at start, sounds that cannot be played, a failed
// publish, the timetable entries the settings file held that cannot be read, a service that
// cannot reach the sound device, and the year's vacations not known (with a button).
Json state_alerts(const AlertFacts& facts, Language lang);

// The configured sounds, and the built-in bell (`builtin`) when no file is chosen, that the
// player found it cannot play.
std::vector<std::string> unusable_sounds(const Settings& s, const AudioPlayer& audio,
                                         const std::string& builtin);

// The latest automatic or asked publish to the path set, when it failed (an alert until one
// succeeds); empty otherwise or without a follow service.
std::string publish_failure_text(const Settings& s, const FollowService* follow, Language lang);

}  // namespace veltano
