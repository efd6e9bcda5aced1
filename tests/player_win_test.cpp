// The MCI device of winmm: loading it, a library that cannot be loaded, and a real short bell
// through the player with a test-driven timer.
#include <gtest/gtest.h>

#include "app/base/messages.h"
#include "app/base/unicode.h"
#include "app/bells/mci_commands.h"
#include "app/bells/player.h"
#include "player_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::DeviceLog;
using testing::FakeWorkerTimer;
using testing::RecordingSender;

const std::string kPrefix = "לא ניתן להפעיל שמע: ";

class MciDevice : public testing::Sandbox {};

TEST_F(MciDevice, WinmmLoads) {
  std::string error;
  auto device = make_platform_sound_device(error);
  EXPECT_NE(device, nullptr);
  EXPECT_EQ(error, "");
  auto sender = load_winmm_sender("winmm.dll", error);
  ASSERT_TRUE(sender) << error;
  // The library answers: closing what is not open is an MCI error code, not a crash.
  EXPECT_NE(sender->send("close veltano", false), 0u);
}

TEST_F(MciDevice, ALibraryThatCannotLoadLeavesNoDeviceWithTheSystemsText) {
  std::string error;
  auto sender = load_winmm_sender("no-such-winmm.dll", error);
  EXPECT_EQ(sender, nullptr);
  ASSERT_EQ(error.rfind(kPrefix + "no-such-winmm.dll: ", 0), 0u) << error;
  EXPECT_GT(error.size(), (kPrefix + "no-such-winmm.dll: ").size()) << "the system's own text";

  AudioPlayer player(nullptr, error);
  testing::write_bytes(root / "bell.wav", testing::tiny_wav(50));
  EXPECT_EQ(player.error(), error);
  EXPECT_EQ(player.play(path_to_utf8(root / "bell.wav"), 12, 0.85), error);
}

TEST_F(MciDevice, TheRealPlayerReportsAMissingFile) {
  AudioPlayer player;
  EXPECT_EQ(player.error(), "");
  EXPECT_EQ(player.play(path_to_utf8(root / "missing.wav"), 12, 0.85),
            say(Language::he, "state.ring.no_file"));
  EXPECT_EQ(player.play("", 12, 0.85), say(Language::he, "state.ring.no_file"));
  EXPECT_FALSE(player.is_playing());
}

TEST_F(MciDevice, AShortRealBellEndsAndTheFlagGoesBack) {
  auto dir = root / utf8_to_path("צלצול בית ספר");
  auto wav = dir / "bell one.wav";
  // Longer than the bell, so the ranged play is within the file (a shorter one takes the plain
  // play: MCI answers "out of range").
  testing::write_bytes(wav, testing::tiny_wav(1500));

  std::string error;
  auto log = std::make_shared<DeviceLog>();
  auto real = load_winmm_sender("winmm.dll", error);
  ASSERT_TRUE(real) << error;
  auto timer = std::make_shared<FakeWorkerTimer>();
  auto player = std::make_unique<AudioPlayer>(
      std::make_unique<MciSoundDevice>(std::make_unique<RecordingSender>(log, std::move(real))), "",
      timer);

  // Ask the library first which of the player's two types opens a wav on this machine, so the
  // command count of the player's start is known.
  const std::string full = path_to_utf8(std::filesystem::canonical(wav));
  std::string probe_error;
  auto probe = load_winmm_sender("winmm.dll", probe_error);
  ASSERT_TRUE(probe) << probe_error;
  std::string probe_codes;
  auto opens = [&](const char* type) {
    unsigned rc = probe->send("open \"" + full + "\" type " + type + " alias probe", true);
    probe->send("close probe", false);
    probe_codes += std::string(" ") + type + ": " + std::to_string(rc);
    return rc == 0;
  };
  const bool mpeg = opens("mpegvideo");
  if (!mpeg && !opens("waveaudio"))
    GTEST_SKIP() << "this machine's MCI cannot open a wav (" << full << probe_codes << ")";
  probe.reset();

  ASSERT_EQ(player->play(path_to_utf8(wav), 1, 0.85), std::nullopt);
  log->wait_for(mpeg ? 8 : 11);
  const auto sent = log->entries();
  ASSERT_GE(sent.size(), 8u);
  std::string trace;
  for (const auto& s : sent) trace += s.call + " -> " + s.failure + "\n";
  SCOPED_TRACE(trace);
  const std::string typed = std::string("open \"") + full + "\" type " +
                            (mpeg ? "mpegvideo" : "waveaudio") + " alias veltano";
  // The typed open and the time format go through; the volume command is the device's to
  // refuse (waveaudio has none), which the player ignores.
  EXPECT_EQ(sent[sent.size() - 4].call, typed);
  EXPECT_EQ(sent[sent.size() - 4].failure, "");
  EXPECT_EQ(sent[sent.size() - 3].failure, "");
  EXPECT_EQ(sent.back().call, "play veltano from 0 to 1000");
  EXPECT_EQ(sent.back().failure, "");
  EXPECT_EQ(timer->wait_for_waits(1), seconds(1));
  EXPECT_TRUE(player->is_playing());
  timer->advance(seconds(1));
  log->wait_for(sent.size() + 2);
  testing::wait_until_idle(*player);
}

// A bell prepared through winmm: at its play MCI gets the play string alone, and a prepared bell
// that does not come is stopped and closed.
TEST_F(MciDevice, APreparedRealBellStartsWithItsPlayAlone) {
  auto wav = root / "bell.wav";
  testing::write_bytes(wav, testing::tiny_wav(1500));
  std::string error;
  auto log = std::make_shared<DeviceLog>();
  auto real = load_winmm_sender("winmm.dll", error);
  ASSERT_TRUE(real) << error;
  auto timer = std::make_shared<FakeWorkerTimer>();
  auto player = std::make_unique<AudioPlayer>(
      std::make_unique<MciSoundDevice>(std::make_unique<RecordingSender>(log, std::move(real))), "",
      timer);

  player->prepare(path_to_utf8(wav), 0.85);
  // Seven strings when mpegvideo opens the file; ten after its refusal and the waveaudio open.
  const std::string volume = "setaudio veltano volume to 850";
  const size_t ahead = log->wait_for(7)[6] == volume ? 7 : 10;
  const std::vector<std::string> prepared = log->wait_for(ahead);
  std::string trace;
  for (const auto& e : log->entries()) trace += e.call + " -> " + e.failure + "\n";
  SCOPED_TRACE(trace);
  if (prepared[ahead - 1] != volume) GTEST_SKIP() << "this machine's MCI cannot open a wav";
  EXPECT_EQ(log->entries()[ahead - 3].failure, "") << "the typed open";

  EXPECT_EQ(player->play_and_wait(path_to_utf8(wav), 1, 0.85).error, std::nullopt);
  auto sent = log->entries();
  ASSERT_EQ(sent.size(), ahead + 1);
  EXPECT_EQ(sent.back().call, "play veltano from 0 to 1000");
  EXPECT_EQ(sent.back().failure, "");
  EXPECT_EQ(timer->wait_for_waits(1), seconds(1));
  timer->advance(seconds(1));
  log->wait_for(ahead + 3);
  testing::wait_until_idle(*player);

  player->prepare(path_to_utf8(wav), 0.85);
  log->wait_for(ahead + 3 + ahead);
  player->close_prepared();
  const std::vector<std::string> last = log->wait_for(2 * ahead + 5);
  EXPECT_EQ((std::vector<std::string>(last.end() - 2, last.end())),
            (std::vector<std::string>{"stop veltano", "close veltano"}));
}

}  // namespace
}  // namespace veltano
