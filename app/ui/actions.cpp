// The action protocol: one request from the control page, carried out, answered with a fresh
// state document.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "app/bells/player.h"
#include "app/settings/settings.h"
#include "app/ui/main_window.h"

namespace veltano {

namespace {

const char* const LOCKED_EDIT = "הלוח נעול. בטלו את הנעילה כדי לערוך שעות.";
const char* const LOCKED_DELETE = "הלוח נעול. בטלו את הנעילה כדי למחוק שעות.";
const char* const BAD_DAY = "יום לא תקין";

std::string trim(std::string s) {
  auto blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t b = 0, e = s.size();
  while (b < e && blank(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && blank(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// A field's value; a missing field counts as null.
const Json& field(const Json& request, const char* name) {
  static const Json NONE = nullptr;
  auto it = request.find(name);
  return it == request.end() ? NONE : *it;
}

// "text of a field": the value's text unchanged (null gives a text that names nothing).
std::string text_field(const Json& request, const char* name) {
  return text_of(field(request, name));
}

// "text of a field or empty": empty for a missing field or one whose truth is false.
std::string text_or_empty(const Json& request, const char* name) {
  const Json& v = field(request, name);
  return truth(v) ? text_of(v) : std::string();
}

bool truth_field(const Json& request, const char* name) { return truth(field(request, name)); }

// The whole number of a field whose truth is true, or `fallback`; a value that is no whole
// number fails the action before anything has changed.
long long whole_field(const Json& request, const char* name, long long fallback) {
  const Json& v = field(request, name);
  if (!truth(v)) return fallback;
  auto n = whole_number(v);
  if (!n)
    throw std::invalid_argument(std::string("not a whole number in '") + name + "': " + text_of(v));
  return *n;
}

bool is_locked(const Config& config) { return truth(config.get("schedule_locked", false)); }

}  // namespace

Json MainWindow::handle_action(const Json& request) {
  const std::string op = trim(text_or_empty(request, "op"));
  std::optional<std::string> error;

  if (op == "ring") {
    error = ring_now();
  } else if (op == "toggle_test") {
    if (audio.is_playing())
      audio.stop();
    else
      error = ring_now();
  } else if (op == "pick_file") {
    auto chosen =
        _call_tk<std::string>([this] { return _pick_audio_file(); }, _seams.pick_timeout_s);
    if (chosen && !chosen->empty()) config.update(Json::object({{"audio_file", *chosen}}));
  } else if (op == "set_volume") {
    long long percent = std::clamp(whole_field(request, "value", 0), 0LL, 100LL);
    config.update(Json::object({{"volume", static_cast<double>(percent) / 100.0}}));
  } else if (op == "set_duration") {
    long long seconds = std::clamp(whole_field(request, "value", 12), 5LL, 120LL);
    config.update(Json::object({{"duration_seconds", seconds}}));
  } else if (op == "set_paused") {
    set_paused(truth_field(request, "value"));
  } else if (op == "set_autostart") {
    bool on = truth_field(request, "value");
    config.update(Json::object({{"autostart", on}}));
    try {
      _seams.set_autostart(on);
    } catch (const std::exception& e) {
      // The setting keeps its new value; start-up applies it to the registry again.
      error = std::string("לא ניתן לעדכן הפעלה עם Windows: ") + e.what();
    }
  } else if (op == "set_lock") {
    config.update(Json::object({{"schedule_locked", truth_field(request, "value")}}));
  } else if (op == "set_skip") {
    config.update(Json::object({{"skip_holidays", truth_field(request, "value")}}));
  } else if (op == "toggle_day") {
    std::string day = text_field(request, "day");
    bool enabled = truth_field(request, "enabled");
    // A name that is no day key would only leave a stray entry in the settings file.
    if (!is_day_key(day))
      error = BAD_DAY;
    else
      config.set_day_enabled(day, enabled);
  } else if (op == "add_time") {
    std::string day = text_field(request, "day");
    std::string time = text_or_empty(request, "time");
    if (!is_day_key(day))
      error = BAD_DAY;
    else if (is_locked(config))
      error = LOCKED_EDIT;
    else if (!config.add_time(day, time))
      error = is_locked(config) ? LOCKED_EDIT : "השעה כבר קיימת או שהפורמט אינו תקין";
  } else if (op == "remove_time") {
    std::string day = text_field(request, "day");
    std::string time = text_or_empty(request, "time");
    if (!is_day_key(day))
      error = BAD_DAY;
    else if (is_locked(config) || !config.remove_time(day, time))
      error = LOCKED_DELETE;
  } else if (op == "toggle_time") {
    std::string day = text_field(request, "day");
    std::string time = text_or_empty(request, "time");
    bool enabled = truth_field(request, "enabled");
    if (!is_day_key(day))
      error = BAD_DAY;
    else
      config.set_time_enabled(day, time, enabled);
  } else if (op == "copy_day") {
    std::string source = text_field(request, "source");
    std::string dest = text_field(request, "dest");
    // A source that names no day would empty the destination's times.
    if (!is_day_key(source) || !is_day_key(dest))
      error = BAD_DAY;
    else if (is_locked(config))
      error = LOCKED_EDIT;
    else if (source != dest && !config.copy_day(source, dest))
      error = LOCKED_EDIT;
  } else if (op == "copy_all") {
    std::string source = text_or_empty(request, "source");
    // A source that names no day would empty the times of all seven days.
    if (!is_day_key(source))
      error = BAD_DAY;
    else if (is_locked(config) || !config.copy_day_to_all(source))
      error = LOCKED_EDIT;
  } else if (op == "add_holiday") {
    std::string date = trim(text_or_empty(request, "date"));
    if (!config.add_extra_off_day(date)) error = "יש לבחור תאריך תקין";
  } else if (op == "remove_holiday") {
    config.remove_extra_off_day(text_or_empty(request, "date"));
  } else if (op == "ignore_holiday") {
    std::string id = text_or_empty(request, "id");
    bool ignored = truth_field(request, "ignored");
    config.set_holiday_ignored(id, ignored);
  } else if (op == "sync") {
    _sync_holidays();
  } else if (op == "accept_eula") {
    config.update(Json::object({{"eula_accepted", true}}));
  } else {
    error = "פעולה לא מוכרת";
  }

  Json reply = Json::object();
  reply["ok"] = !error.has_value();
  reply["error"] = error ? Json(*error) : Json(nullptr);
  reply["state"] = build_state();
  return reply;
}

}  // namespace veltano
