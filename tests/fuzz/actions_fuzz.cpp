// Fuzzes handle_action on a real settings store in a scratch folder: any action request is
// answered or fails before changing anything, and the file always equals the store's record.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "app/base/fileio.h"
#include "app/bells/player.h"
#include "app/holidays/store.h"
#include "app/settings/store.h"
#include "app/ui/main_window.h"
#include "fuzz_support.h"
#include "support/world.h"

using namespace veltano;
using namespace veltano::fuzz;

namespace {

testing::World& world() {
  // Lives to the end of the process, like the program's own.
  static testing::World* w = new testing::World(scratch_dir() / "actions");
  return *w;
}

void check_reply(const Json& reply) {
  FUZZ_CHECK(reply.is_object() && reply.size() == 4, "reply has its four keys");
  FUZZ_CHECK(reply.at("ok").is_boolean(), "ok is a boolean");
  FUZZ_CHECK(reply.at("ok").get<bool>() == reply.at("error").is_null(), "ok and error agree");
  FUZZ_CHECK(reply.at("error").is_null() || reply.at("error").is_string(), "error is a text");
  const Json& state = reply.at("state");
  FUZZ_CHECK(state.is_object() && state.size() >= 14, "state has at least the first fourteen keys");
  FUZZ_CHECK(state.at("days").is_array() && state.at("days").size() == 7, "seven days");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  testing::World& w = world();
  Json input = parse_or_discard(as_text(data, size));
  if (input.is_discarded()) return 0;
  Json requests = input.is_array() ? input : Json::array({input});

  // Each input starts from the defaults, so a finding reproduces from its input alone.
  w.settings->update([](Settings& s) { s = Settings{}; });
  int n = 0;
  for (const Json& request : requests) {
    if (!request.is_object() || ++n > 32) continue;
    const Json before = Json(w.settings->settings());
    try {
      check_reply(w.controller().handle_action(request));
    } catch (const std::exception&) {
      // Only a failure outside the request (the dialog) ends an action unanswered, and then
      // before anything has changed.
      FUZZ_CHECK(Json(w.settings->settings()) == before, "a failed action changed the settings");
    }
    const Json after = Json(w.settings->settings());
    check_record(after);
    FUZZ_CHECK(parse_or_discard(read_file(w.settings->path, SETTINGS_FILE_MAX_BYTES)) == after,
               "config.json differs from the store's record");
  }
  return 0;
}
