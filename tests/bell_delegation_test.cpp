// Handing the service's bell to a user's tray: the offer and its one taker, the wait that runs
// out, which player failures are the device's, and the offer as the state and the op show it.
#include "app/bells/bell_delegation.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/base/messages.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/bells/player.h"
#include "app/ui/service_actions.h"
#include "support/controller_fixture.h"

namespace veltano {
namespace {

using namespace std::chrono;

// The offer as another thread sees it once hand_over has made it; fails after many looks.
std::optional<OfferedBell> wait_for_offer(const BellDelegation& d) {
  // Looks are counted, not timed, so an offer that never comes ends in a reported failure and not
  // an endless loop. The offer is made on another thread, hence the yield between looks.
  for (int i = 0; i < 10'000'000; ++i) {
    if (auto bell = d.offered()) return bell;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "no bell was offered";
  return std::nullopt;
}

// A sound file that exists, so the player's refusal is its device's.
class BellDelegation_ : public testing::Sandbox {
 protected:
  // Four bytes are no playable sound, but these tests need only a file that is there; a missing
  // one would bring in the no-file failure, which is not handed over.
  std::string sound() {
    const auto path = root / "school.wav";
    testing::write_bytes(path, "RIFF");
    return path_to_utf8(path);
  }
};

TEST_F(BellDelegation_, TheFirstTrayTakesTheBellAndItCountsAsRungWithANote) {
  AudioPlayer silent(nullptr, "no sound device in this session");
  const std::string path = sound();
  // Five minutes is far longer than the test needs, so the offer ends here by being taken and not
  // by running out.
  BellDelegation delegation(minutes(5));
  const LocalTime taken_at = at_time(year_month_day{2024y / September / 2}, 8, 0);
  const Scheduler::PlayBell play = play_or_hand_over(silent, delegation, [&] { return taken_at; });
  std::optional<Scheduler::BellStart> start;
  // The call does not return until the bell is taken or the wait ends, so it runs on its own
  // thread while this one acts as the trays. It writes start, which is read only after the join.
  std::thread scheduler([&] { start = play(path, 12, 0.75); });
  const std::optional<OfferedBell> bell = wait_for_offer(delegation);
  ASSERT_TRUE(bell);
  EXPECT_NE(bell->id, 0u);
  EXPECT_EQ(bell->path, path);
  EXPECT_EQ(bell->seconds, 12);
  EXPECT_DOUBLE_EQ(bell->volume, 0.75);
  // A wrong id is refused and leaves the offer standing, as alice's take of the right id shows.
  EXPECT_FALSE(delegation.take(bell->id + 1, "mallory")) << "a bell never offered";
  EXPECT_TRUE(delegation.take(bell->id, "alice"));
  EXPECT_FALSE(delegation.take(bell->id, "bob")) << "two trays would ring it twice";
  scheduler.join();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->error, std::nullopt);
  // The start time comes from the clock passed to play_or_hand_over, so it can be compared
  // exactly.
  EXPECT_EQ(start->started, taken_at);
  EXPECT_EQ(start->note, say(Language::he, "state.ring.played_by_tray"));
  EXPECT_EQ(delegation.offered(), std::nullopt) << "the offer ends with the take";
  EXPECT_FALSE(delegation.take(bell->id, "alice")) << "nor is it taken again later";
}

TEST_F(BellDelegation_, ABellNobodyTakesFailsWithThePlayersReasonAndIsWithdrawn) {
  AudioPlayer silent(nullptr, "no sound device in this session");
  // With a wait of zero the offer runs out by itself, so the call can be made on this thread with
  // no taker.
  BellDelegation delegation(milliseconds(0));
  const std::uint64_t before = delegation.changes();
  const Scheduler::BellStart start =
      play_or_hand_over(silent, delegation, [] { return LocalTime{}; })(sound(), 12, 0.8);
  EXPECT_EQ(start.error, "no sound device in this session");
  EXPECT_EQ(start.started, std::nullopt);
  EXPECT_EQ(delegation.offered(), std::nullopt);
  EXPECT_GT(delegation.changes(), before) << "the state's cache must see the offer come and go";
}

// A failure is the device's when the error is the no-audio text or matches the player's own device
// error. In the last row the device error is set but the bell failed for want of a file, so it
// stays with the service: a tray is no cure for that.
TEST(BellDelegation, OnlyTheDevicesFailuresAreHandedOver) {
  const std::string no_audio = say(Language::he, "state.ring.no_audio");
  const std::string no_file = say(Language::he, "state.ring.no_file");
  const struct {
    const char* what;
    std::optional<std::string> error;
    std::string device_error;
    bool handed;
  } cases[] = {
      {"the bell started", std::nullopt, "", false},
      {"the device would not start it", no_audio, "", true},
      {"no device could be opened", "winmm: no driver", "winmm: no driver", true},
      {"no sound file at all", no_file, "", false},
      {"another failure beside a device error", no_file, "winmm: no driver", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(device_failed(c.error, c.device_error), c.handed);
  }
}

class ServiceState : public testing::ControllerTest {};

// The copy that hands bells over says so in its state; the op takes the offer once; a copy
// without it answers the op as any unknown one and has no such member.
TEST_F(ServiceState, TheOfferIsInTheStateAndTheOpTakesItOnce) {
  // The first window is made with no delegation linked; the second make() below comes after the
  // link is set.
  make();
  EXPECT_FALSE(window->controller().build_state().contains("service"));
  EXPECT_EQ(act({{"op", "bell_taken"}, {"id", 1}})["ok"], false);

  BellDelegation delegation(minutes(5));
  links.delegation = &delegation;
  install_default_bell();
  make();
  // 2 September 2024 is a Monday, so 8:00 on day 1 gives the nextBellAt expected below, written as
  // local time with no zone.
  config->update([](Settings& s) { s.day(1).times = {TimeEntry{TimeOfDay{8, 0}}}; });
  Json service = window->controller().build_state()["service"];
  EXPECT_EQ(service["playFor"], nullptr);
  EXPECT_EQ(service["nextBellAt"], "2024-09-02T08:00:00");

  // hand_over blocks until the op takes the bell, so it too needs its own thread.
  std::thread scheduler([&] { delegation.hand_over("bell.wav", 9, 0.5); });
  const std::optional<OfferedBell> bell = wait_for_offer(delegation);
  ASSERT_TRUE(bell);
  const std::string text = window->controller().state_text();
  service = parse_json(text)["service"];
  EXPECT_EQ(service["playFor"],
            Json({{"id", bell->id}, {"path", "bell.wav"}, {"seconds", 9}, {"volume", 0.5}}));
  EXPECT_EQ(act({{"op", "bell_taken"}, {"id", bell->id + 7}, {"user", "x"}})["ok"], false);
  // The line break in the user name does not stop the take, and the reply's own state already
  // shows the offer gone.
  const Json taken = act({{"op", "bell_taken"}, {"id", bell->id}, {"user", "alice\nforged"}});
  scheduler.join();
  EXPECT_EQ(taken["ok"], true);
  EXPECT_EQ(taken["state"]["service"]["playFor"], nullptr);
  EXPECT_EQ(act({{"op", "bell_taken"}, {"id", bell->id}})["ok"], false);
}

// Control characters are dropped, not replaced, while the backslash and Hebrew letters stay. A
// value that is not a string, or is empty, becomes "?".
TEST(TakerName, KeepsPrintableTextAndCutsItWhole) {
  EXPECT_EQ(taker_name(Json("SCHOOL\\\xD7\x93\xD7\xA0\xD7\x94")),
            "SCHOOL\\\xD7\x93\xD7\xA0\xD7\x94");
  EXPECT_EQ(taker_name(Json("a\r\nb")), "ab");
  EXPECT_EQ(taker_name(Json(7)), "?");
  EXPECT_EQ(taker_name(Json("")), "?");
  // One byte for the x and two for each of 40 letters make 81 bytes, and the x puts every letter's
  // start at an odd offset.
  const std::string long_hebrew = [] {
    std::string s = "x";
    for (int i = 0; i < 40; ++i) s += "\xD7\x90";
    return s;
  }();
  const std::string cut = taker_name(Json(long_hebrew));
  EXPECT_LE(cut.size(), 64u);
  EXPECT_TRUE(is_valid_utf8(cut));
  // A plain cut at 64 would split a letter, so the last whole one ends the name: 1 + 31 * 2 = 63.
  EXPECT_EQ(cut.size(), 63u);
}

}  // namespace
}  // namespace veltano
