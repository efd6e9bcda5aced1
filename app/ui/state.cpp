// The state document: everything the control page shows, built afresh on every call.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/bells/player.h"
#include "app/base/clock.h"
#include "app/settings/settings.h"
#include "app/holidays/store.h"
#include "app/bells/timetable.h"
#include "app/ui/main_window.h"

namespace veltano {

namespace {

// Returns a reference either into data or to the fallback itself, so both must outlive whatever
// the result is bound to. The fallback stands in only for an absent key: a key that is present
// with null or a value of the wrong kind is returned as it is, and the caller has to cope with it.
const Json& member(const Json& data, const char* key, const Json& fallback) {
  auto it = data.find(key);
  return it == data.end() ? fallback : *it;
}

// A value that is not a list, such as a damaged setting, gives an empty result, and order and
// duplicates are kept.
std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const auto& v : list) out.push_back(text_of(v));
  return out;
}

// Nearest whole number with halves going to the even neighbour (12.5 gives 12, 37.5 gives 38),
// independent of the floating-point rounding mode.
long long round_half_even(double x) {
  double r = std::round(x);
  // Only an exact half gets here. Halving it leaves a fraction of .25 or .75, never a tie, so
  // round is unambiguous: 12.5 becomes 6.25, then 6, then 12; 37.5 becomes 18.75, then 19, then
  // 38.
  if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
  return static_cast<long long>(r);
}

// Starts from the "next bell" card with no time on it, and each kind overwrites only the members
// that differ. A kind matched by no branch therefore still yields a complete object showing
// "--:--".
Json status_of(const NextBellInfo& info, LocalTime now) {
  Json status = Json::object({{"kicker", "הצלצול הבא"},
                              {"day", ""},
                              {"time", "--:--"},
                              {"eta", ""},
                              {"warn", false},
                              {"muted", false}});
  if (info.kind == "paused") {
    status["kicker"] = "מצב";
    status["time"] = "מושהה";
    status["eta"] = "הצלצולים מושהים";
    status["warn"] = true;
  } else if (info.kind == "no_audio") {
    status["eta"] = "בחרו קובץ שיר";
    status["muted"] = true;
  } else if (info.kind == "holiday") {
    status["kicker"] = "היום חופשה";
    status["time"] = info.name.empty() ? std::string("חופשה") : info.name;
    status["eta"] = "אין צלצולים היום";
    status["warn"] = true;
  } else if (info.kind == "empty") {
    status["eta"] = "אין צלצולים בלוח השבועי";
    status["muted"] = true;
  } else if (info.kind == "bell") {
    std::string day = "יום " + info.day_label;
    // Two spaces, a middle dot and two spaces between today's day off and the bell's day.
    if (info.today_holiday) day = "היום חופשה: " + *info.today_holiday + "  \xC2\xB7  " + day;
    status["day"] = day;
    status["time"] = info.time;
    status["eta"] = format_delta(info.when, now);
  }
  return status;
}

}  // namespace

std::string _file_display_name(const std::string& path) {
  if (path.empty()) return "צלצול מובנה (ברירת מחדל)";
  // Trailing separators of either kind are skipped before the name is cut out, and a path of
  // separators alone gives an empty name. For "a/b.mp3/" last is 6 and sep is 1, so five
  // characters from index 2 give "b.mp3".
  size_t last = path.find_last_not_of("/\\");
  if (last == std::string::npos) return "";
  size_t sep = path.find_last_of("/\\", last);
  size_t first = sep == std::string::npos ? 0 : sep + 1;
  return path.substr(first, last + 1 - first);
}

Json MainWindow::build_state() const {
  // One copy of the record serves the whole document, so its keys agree with each other.
  const Json data = config.data();
  // Read once, so the search for the next bell and the countdown to it start from the same moment.
  const LocalTime now = _seams.clock();
  // Static because member may hand back a reference to one of these, and schedule and the others
  // below hold on to it.
  static const Json EMPTY_LIST = Json::array();
  static const Json EMPTY_OBJECT = Json::object();
  static const Json NONE = nullptr;

  Json status = status_of(next_bell(data, holidays, now), now);

  std::vector<std::string> extra = texts_of(member(data, "extra_off_days", EMPTY_LIST));
  std::vector<std::string> ignored_list = texts_of(member(data, "ignored_holidays", EMPTY_LIST));
  std::set<std::string> ignored(ignored_list.begin(), ignored_list.end());
  Json holiday_list = Json::array();
  for (const HolidayRange& r : holidays.upcoming(extra, 500)) {
    std::string span = dotted_date(r.start);
    if (r.start != r.end) span += " \xE2\x80\x93 " + dotted_date(r.end);
    std::string id = r.key();
    // Looked up before id is moved into the object below. An ignored day off stays in the list and
    // is only flagged.
    bool is_ignored = ignored.count(id) != 0;
    holiday_list.push_back(Json::object({{"id", std::move(id)},
                                         {"summary", r.summary},
                                         {"span", std::move(span)},
                                         {"local", r.source == RangeSource::extra},
                                         {"date", date_text(r.start)},
                                         {"ignored", is_ignored}}));
  }

  const Json& schedule = member(data, "schedule", EMPTY_OBJECT);
  const Json& enabled_days = member(data, "enabled_days", EMPTY_OBJECT);
  Json days = Json::array();
  for (std::string_view key_view : DAY_KEYS) {
    std::string key(key_view);
    // Each key in DAY_KEYS gets an entry: a missing or malformed day is shown as off with no
    // times. The switch and the times are read separately, so a day that is off still lists its
    // times.
    bool enabled =
        enabled_days.is_object() && enabled_days.contains(key) && truth(enabled_days.at(key));
    Json times = Json::array();
    if (schedule.is_object() && schedule.contains(key) && schedule.at(key).is_array())
      times = schedule.at(key);
    days.push_back(Json::object({{"key", key},
                                 {"label", std::string(day_label(key))},
                                 {"enabled", enabled},
                                 {"times", std::move(times)}}));
  }

  const Json& audio_setting = member(data, "audio_file", NONE);
  // Any value that truth rejects becomes an empty path, which _file_display_name shows as the
  // built-in bell.
  std::string audio_text = truth(audio_setting) ? text_of(audio_setting) : std::string();
  // The default is given twice: member covers an absent key, value_or a value that does not read
  // as a number. The temporary fallback lives only until the end of the statement, so its
  // reference must not be kept.
  double volume = real_number(member(data, "volume", Json(0.85))).value_or(0.85);
  long long duration = whole_number(member(data, "duration_seconds", Json(12))).value_or(12);
  std::string sync_label = sync_message();
  // The last update is shown only when the sync has no message of its own.
  if (sync_label.empty()) sync_label = "עודכן לאחרונה ב-" + holidays.updated_label();

  // Volume is stored as a fraction and sent as a whole percentage: 0.85 goes out as 85, and 0.125
  // as 12 by the rounding to even.
  return Json::object({{"audioName", _file_display_name(audio_text)},
                       {"volume", round_half_even(volume * 100.0)},
                       {"duration", duration},
                       {"paused", truth(member(data, "paused", NONE))},
                       {"autostart", truth(member(data, "autostart", NONE))},
                       {"locked", truth(member(data, "schedule_locked", NONE))},
                       {"skipHolidays", truth(member(data, "skip_holidays", NONE))},
                       {"playing", audio.is_playing()},
                       {"status", std::move(status)},
                       {"days", std::move(days)},
                       {"holidays", std::move(holiday_list)},
                       {"syncLabel", std::move(sync_label)},
                       {"version", std::string(APP_VERSION)},
                       {"eulaAccepted", truth(member(data, "eula_accepted", NONE))}});
}

}  // namespace veltano
