// The Linux edition's SDL_mixer device behind the player's command strings, on SDL's dummy
// audio driver; and the player driving it with a test-driven timer.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include "app/bells/player.h"
#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "player_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::DeviceLog;
using testing::FakeWorkerTimer;
using testing::RecordingDevice;

// Silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz): a header and zeroed side information.
std::string silent_mp3(int frames) {
  std::string frame(417, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  frame[3] = '\x64';
  std::string out;
  for (int i = 0; i < frames; ++i) out += frame;
  return out;
}

class SdlDevice : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    old_driver_ = env_var("SDL_AUDIODRIVER");
    set_env_var("SDL_AUDIODRIVER", "dummy");
  }
  void TearDown() override {
    set_env_var("SDL_AUDIODRIVER", old_driver_);
    Sandbox::TearDown();
  }

 private:
  std::optional<std::string> old_driver_;
};

TEST_F(SdlDevice, AnswersTheCommandStringsLikeMci) {
  std::string error;
  auto device = make_platform_audio_backend(error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(error, "");

  auto dir = root / utf8_to_path("צלצול בית ספר");
  const std::string wav = path_to_utf8(dir / "bell one.wav");
  const std::string mp3 = path_to_utf8(dir / "bell.mp3");
  const std::string junk = path_to_utf8(dir / "notes.wav");
  testing::write_bytes(utf8_to_path(wav), testing::tiny_wav(200));
  testing::write_bytes(utf8_to_path(mp3), silent_mp3(20));
  testing::write_bytes(utf8_to_path(junk), "these are words, not sound");

  struct Step {
    std::string command;
    unsigned expected;
  };
  const Step steps[] = {
      {"play veltano from 0 to 1000", 263},  // nothing open under the alias yet
      {"close veltano", 263},
      {"open \"" + path_to_utf8(dir / "missing.wav") + "\" type waveaudio alias veltano", 275},
      {"open \"" + junk + "\" type waveaudio alias veltano", 296},
      {"open \"" + wav + "\" type mpegvideo alias veltano", 0},
      {"open \"" + wav + "\" type waveaudio alias veltano", 289},  // the alias is taken
      {"set veltano time format milliseconds", 0},
      {"set veltano time format frames", 259},
      {"setaudio veltano volume to 850", 0},
      {"setaudio veltano volume to 1001", 259},
      {"play other from 0 to 1000", 263},
      {"play veltano from 0 to 1000", 0},
      {"play veltano", 0},
      {"stop veltano", 0},
      {"close veltano", 0},
      {"stop veltano", 263},
      {"open \"" + mp3 + "\" alias veltano", 0},
      {"play veltano from 0 to 12000", 0},
      {"close veltano", 0},
      {"record veltano", 261},
      {"open " + wav + " alias veltano", 259},  // the path must be quoted
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.command);
    EXPECT_EQ(device->send(s.command, true), s.expected);
  }
}

// An open SDL device keeps a thread waking every buffer period; between bells none may be open.
TEST_F(SdlDevice, TheDeviceIsOpenOnlyWhileABellIsLoaded) {
  std::string error;
  auto device = make_platform_audio_backend(error);
  ASSERT_TRUE(device) << error;
  auto device_open = [] { return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0; };
  EXPECT_FALSE(device_open()) << "after start";

  const std::string wav = path_to_utf8(root / "bell.wav");
  const std::string junk = path_to_utf8(root / "junk.wav");
  testing::write_bytes(utf8_to_path(wav), testing::tiny_wav(200));
  testing::write_bytes(utf8_to_path(junk), "not sound");
  ASSERT_EQ(device->send("open \"" + wav + "\" type waveaudio alias veltano", true), 0u);
  EXPECT_TRUE(device_open()) << "with a bell loaded";
  ASSERT_EQ(device->send("play veltano from 0 to 1000", true), 0u);
  ASSERT_EQ(device->send("close veltano", true), 0u);
  EXPECT_FALSE(device_open()) << "after the bell";
  EXPECT_EQ(device->send("open \"" + junk + "\" type waveaudio alias veltano", true), 296u);
  EXPECT_FALSE(device_open()) << "after a file that is no sound";
}

TEST_F(SdlDevice, AnUnavailableDriverLeavesNoDeviceWithSdlsText) {
  set_env_var("SDL_AUDIODRIVER", "no-such-driver");
  std::string error;
  auto device = make_platform_audio_backend(error);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(error.rfind("לא ניתן להפעיל שמע: ", 0), 0u) << error;
  EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;

  AudioPlayer player(nullptr, error);
  testing::write_bytes(root / "bell.wav", testing::tiny_wav(50));
  EXPECT_EQ(player.play(path_to_utf8(root / "bell.wav"), 12, 0.85), error);
}

TEST_F(SdlDevice, APlayerBellOnTheRealDeviceEndsAtItsDuration) {
  std::string error;
  auto log = std::make_shared<DeviceLog>();
  log->forward_to = make_platform_audio_backend(error);
  ASSERT_TRUE(log->forward_to) << error;
  auto timer = std::make_shared<FakeWorkerTimer>();
  std::vector<bool> hook_saw;
  auto player = std::make_unique<AudioPlayer>(std::make_unique<RecordingDevice>(log), "", timer);
  // The raw pointer stays valid while reset() joins the worker; the unique_ptr is null by then.
  AudioPlayer* raw = player.get();
  player->on_state_changed = [&hook_saw, raw] { hook_saw.push_back(raw->is_playing()); };

  // 0.2 s of sound for a 1 s bell: the flag stays up until the duration, not the file, ends.
  testing::write_bytes(root / "short.wav", testing::tiny_wav(200));
  ASSERT_EQ(player->play(path_to_utf8(root / "short.wav"), 0, 0.85), std::nullopt);
  EXPECT_EQ(timer->wait_for_waits(1), seconds(1));
  // Open, time format, volume and the ranged play all went through on the first try.
  const auto sent = log->entries();
  ASSERT_EQ(sent.size(), 8u);
  for (size_t i = 4; i < sent.size(); ++i) {
    SCOPED_TRACE(sent[i].command);
    EXPECT_EQ(sent[i].rc, 0u);
  }
  EXPECT_EQ(sent[7].command, "play veltano from 0 to 1000");
  timer->advance(milliseconds(999));
  timer->wait_for_waits(2);
  EXPECT_TRUE(player->is_playing());
  timer->advance(milliseconds(1));
  log->wait_for(10);
  player.reset();
  EXPECT_EQ(hook_saw, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace veltano
