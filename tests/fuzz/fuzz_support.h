// Shared pieces of the fuzz targets: a scratch folder on a RAM disk where one exists (the
// stores write their files with a flush to disk), and a check that stops the run loudly.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/json.h"
#include "app/settings/settings.h"

namespace veltano::fuzz {

// A property that must hold for every input; a violation is a finding like a crash.
#define FUZZ_CHECK(cond, what)                                                            \
  do {                                                                                    \
    if (!(cond)) {                                                                        \
      std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, what); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

// This process's own scratch folder, made once. libFuzzer ends its process without running
// exit handlers, so each run first removes the folders of earlier runs that have ended.
inline const std::filesystem::path& scratch_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    const std::string prefix = "veltano-fuzz-";
    for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) != 0) continue;
      pid_t pid = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
      if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove_all(e, ec);
    }
    auto d = base / (prefix + std::to_string(::getpid()));
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// `name` under a folder of its own in the scratch folder, emptied first, so that no input sees
// what an earlier one left.
inline std::filesystem::path fresh_file(const std::string& folder, const std::string& name) {
  const auto dir = scratch_dir() / folder;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  return dir / name;
}

inline std::string as_text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Parses without exceptions; a discarded value for anything that is not JSON.
inline Json parse_or_discard(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// The settings invariants every store operation keeps for the seven day keys.
inline void check_record(const Json& data) {
  FUZZ_CHECK(data.is_object(), "record is an object");
  FUZZ_CHECK(data.size() >= 13, "record has its thirteen members");
  FUZZ_CHECK(data.at("duration_seconds").is_number_integer(), "duration is an integer");
  long long d = data.at("duration_seconds").get<long long>();
  FUZZ_CHECK(d >= 5 && d <= 120, "duration within 5..120");
  FUZZ_CHECK(data.at("volume").is_number_float(), "volume is a real number");
  double v = data.at("volume").get<double>();
  FUZZ_CHECK(v >= 0.0 && v <= 1.0, "volume within 0..1");
  for (const char* flag : {"autostart", "paused", "skip_holidays", "tray_hint_shown",
                           "eula_accepted", "schedule_locked"})
    FUZZ_CHECK(data.at(flag).is_boolean(), flag);
  FUZZ_CHECK(data.at("audio_file").is_string(), "audio_file is a text");
  const Json& extra = data.at("extra_off_days");
  FUZZ_CHECK(extra.is_array(), "extra_off_days is an array");
  for (size_t i = 0; i < extra.size(); ++i) {
    FUZZ_CHECK(extra[i].is_string() && is_date_text(extra[i].get<std::string>()),
               "extra_off_days holds date texts");
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(extra[i] != extra[j], "extra_off_days unique");
  }
  const Json& ignored = data.at("ignored_holidays");
  FUZZ_CHECK(ignored.is_array(), "ignored_holidays is an array");
  for (size_t i = 0; i < ignored.size(); ++i) {
    FUZZ_CHECK(ignored[i].is_string() && !ignored[i].get<std::string>().empty(),
               "ignored_holidays holds non-empty texts");
    for (size_t j = 0; j < i; ++j) FUZZ_CHECK(ignored[i] != ignored[j], "ignored unique");
  }
  const Json& days = data.at("enabled_days");
  const Json& schedule = data.at("schedule");
  FUZZ_CHECK(days.is_object() && schedule.is_object(), "day tables are objects");
  for (std::string_view k : DAY_KEYS) {
    std::string key(k);
    FUZZ_CHECK(days.contains(key) && days.at(key).is_boolean(), "enabled_days has every day");
    FUZZ_CHECK(schedule.contains(key) && schedule.at(key).is_array(), "schedule has every day");
    const Json& list = schedule.at(key);
    for (size_t i = 0; i < list.size(); ++i) {
      const Json& e = list[i];
      // `label` and `sound` are written only when they are not empty.
      size_t optional = 0;
      for (const char* member : {"label", "sound"}) {
        if (!e.is_object() || !e.contains(member)) continue;
        FUZZ_CHECK(e.at(member).is_string() && !e.at(member).get<std::string>().empty(), member);
        ++optional;
      }
      FUZZ_CHECK(e.is_object() && e.size() == 2 + optional, "time entry has only its members");
      FUZZ_CHECK(e.at("time").is_string() && e.at("enabled").is_boolean(), "time entry types");
      std::string t = e.at("time").get<std::string>();
      auto parsed = parse_time(t);
      FUZZ_CHECK(parsed && time_text(*parsed) == t, "time is in its normal form");
      if (i > 0) FUZZ_CHECK(list[i - 1].at("time").get<std::string>() < t, "day sorted and unique");
    }
  }
}

}  // namespace veltano::fuzz
