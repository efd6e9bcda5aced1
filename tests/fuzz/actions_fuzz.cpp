// Fuzzes handle_action on a real settings store in a scratch folder: any action request is
// answered or fails before changing anything, and the file always equals the store's record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/bells/player.h"
#include "app/settings/settings.h"
#include "app/base/fileio.h"
#include "app/holidays/store.h"
#include "app/ui/main_window.h"
#include "fuzz_support.h"

using namespace veltano;
using namespace veltano::fuzz;

namespace {

// A device that accepts every call and plays nothing.
class SilentBackend : public SoundDevice {
 public:
  std::optional<std::string> open(const std::string&, SoundKind) override { return std::nullopt; }
  void set_volume(int) override {}
  std::optional<std::string> play(long long) override { return std::nullopt; }
  void close() override {}
};

struct World {
  std::filesystem::path dir = scratch_dir() / "actions";
  std::unique_ptr<Config> config;
  std::unique_ptr<HolidayStore> holidays;
  std::unique_ptr<AudioPlayer> audio;
  std::unique_ptr<MainWindow> window;

  World() {
    using namespace std::chrono;
    std::filesystem::create_directories(dir / "resources" / "web");
    std::filesystem::create_directories(dir / "resources" / "assets");
    const LocalTime now = at_time(year_month_day{2024y / September / 2}, 7, 0);
    config = std::make_unique<Config>(dir / "config.json");
    holidays = std::make_unique<HolidayStore>(
        dir / "holidays_cache.json",
        [](const std::string&) -> Json { throw FetchError(FetchErrorKind::network, "offline"); },
        [now] { return now; });
    audio = std::make_unique<AudioPlayer>(std::make_unique<SilentBackend>(), "");
    MainWindowSeams s;
    s.clock = [now] { return now; };
    s.sync = [] { return false; };
    s.set_autostart = [](bool) {};
    s.pick_audio_file = [] { return std::string(); };
    s.pick_timeout_s = 0.001;  // nobody runs the loop here: the wait simply runs out
    s.arm_timers = false;
    s.first_port = 0;
    s.resource_root = dir / "resources";
    window = std::make_unique<MainWindow>(*config, *holidays, *audio, s);
  }
};

World& world() {
  static World* w = new World;  // lives to the end of the process, like the program's own
  return *w;
}

void check_reply(const Json& reply) {
  FUZZ_CHECK(reply.is_object() && reply.size() == 3, "reply has three keys");
  FUZZ_CHECK(reply.at("ok").is_boolean(), "ok is a boolean");
  FUZZ_CHECK(reply.at("ok").get<bool>() == reply.at("error").is_null(), "ok and error agree");
  FUZZ_CHECK(reply.at("error").is_null() || reply.at("error").is_string(), "error is a text");
  const Json& state = reply.at("state");
  FUZZ_CHECK(state.is_object() && state.size() == 14, "state has fourteen keys");
  FUZZ_CHECK(state.at("days").is_array() && state.at("days").size() == 7, "seven days");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  Json input = parse_or_discard(as_text(data, size));
  if (input.is_discarded()) return 0;
  Json requests = input.is_array() ? input : Json::array({input});

  // Each input starts from the defaults, so a finding reproduces from its input alone.
  w.config->update(default_config());
  int n = 0;
  for (const Json& request : requests) {
    if (!request.is_object() || ++n > 32) continue;
    const Json before = w.config->data();
    try {
      check_reply(w.window->handle_action(request));
    } catch (const std::exception&) {
      // A field that cannot be converted fails the action before anything has changed.
      FUZZ_CHECK(w.config->data() == before, "a failed action changed the settings");
    }
    const Json after = w.config->data();
    check_record(after);
    FUZZ_CHECK(parse_or_discard(read_file(w.config->path)) == after,
               "config.json differs from the store's record");
  }
  return 0;
}
