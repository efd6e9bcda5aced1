// The Linux edition's SDL_mixer sound device, on SDL's dummy audio driver; and the player driving
// it with a test-driven timer.
#include <SDL_mixer.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/base/paths.h"
#include "app/base/unicode.h"
#include "app/bells/player.h"
#include "app/bells/sound_device.h"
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
  // A frame at this rate takes 144 * 128000 / 44100 bytes, which is 417 once the fraction is
  // dropped. The decoder looks for the next header right after it, so the length must match.
  std::string frame(417, '\0');
  frame[0] = '\xFF';
  frame[1] = '\xFB';
  frame[2] = '\x90';
  frame[3] = '\x64';
  std::string out;
  // A frame holds 1152 samples, so 20 frames make about half a second of silence at 44.1 kHz.
  for (int i = 0; i < frames; ++i) out += frame;
  return out;
}

// Runs each test on SDL's dummy driver, so no sound card is needed. The variable belongs to the
// whole process, so its former value is put back afterwards.
class SdlDevice : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    old_driver_ = env_var("SDL_AUDIODRIVER");
    // SDL reads the variable when its audio starts, so it must be set before a test makes a
    // device.
    set_env_var("SDL_AUDIODRIVER", "dummy");
  }
  void TearDown() override {
    set_env_var("SDL_AUDIODRIVER", old_driver_);
    Sandbox::TearDown();
  }

 private:
  std::optional<std::string> old_driver_;
};

TEST_F(SdlDevice, EachCallAnswersWithSdlsOwnText) {
  std::string error;
  auto device = make_platform_sound_device(error);
  ASSERT_TRUE(device) << error;
  EXPECT_EQ(error, "");

  // The directory has spaces and Hebrew letters, so each path must survive the trip through UTF-8
  // to the library.
  auto dir = root / utf8_to_path("צלצול בית ספר");
  const std::string wav = path_to_utf8(dir / "bell one.wav");
  const std::string mp3 = path_to_utf8(dir / "bell.mp3");
  const std::string junk = path_to_utf8(dir / "notes.wav");
  const std::string missing = path_to_utf8(dir / "missing.wav");
  testing::write_bytes(utf8_to_path(wav), testing::tiny_wav(200));
  testing::write_bytes(utf8_to_path(mp3), silent_mp3(20));
  // The name ends in .wav but the content is text, so opening it has to fail on what is in the
  // file.
  testing::write_bytes(utf8_to_path(junk), "these are words, not sound");

  struct Step {
    const char* name;
    std::function<std::optional<std::string>()> call;
    bool ok;
    std::string in_failure;  // a piece of the failure's text
  };
  // Builds a step to be run later, so the path and the kind are copied into it, while the device
  // is shared by all steps.
  auto open = [&](const std::string& path, SoundKind kind) {
    return [&device, path, kind] { return device->open(path, kind); };
  };
  auto play = [&] { return device->play(1000); };
  auto close = [&] {
    device->close();
    return std::optional<std::string>();
  };
  // The steps share one device and depend on their order. A refused second open must leave the
  // first bell loaded, since the volume and play steps after it use that bell, and a failed open
  // must not stop a later one from working.
  const Step steps[] = {
      {"play with nothing open", play, false, "no bell is open"},
      {"close with nothing open", close, true, ""},
      {"a missing file", open(missing, SoundKind::wave_audio), false, "missing.wav"},
      {"a file that is no sound", open(junk, SoundKind::wave_audio), false, ""},
      {"a wav, whatever the kind", open(wav, SoundKind::mpeg_video), true, ""},
      {"a second open", open(wav, SoundKind::wave_audio), false, "open already"},
      {"volume",
       [&] {
         device->set_volume(850);
         return std::optional<std::string>();
       },
       true, ""},
      {"play", play, true, ""},
      {"play again", play, true, ""},
      {"close", close, true, ""},
      {"play after close", play, false, "no bell is open"},
      {"an mp3 as whatever it is", open(mp3, SoundKind::any), true, ""},
      {"play the mp3", play, true, ""},
      {"close the mp3", close, true, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    std::optional<std::string> failure = s.call();
    EXPECT_EQ(!failure, s.ok) << failure.value_or("");
    if (failure) {
      EXPECT_NE(*failure, "");
      // An empty piece is found in any text, so for the file that is no sound only the check for a
      // non-empty message counts.
      EXPECT_NE(failure->find(s.in_failure), std::string::npos) << *failure;
    }
  }
}

// An open SDL device keeps a thread waking every buffer period; between bells none may be open.
TEST_F(SdlDevice, TheDeviceIsOpenOnlyWhileABellIsLoaded) {
  std::string error;
  auto device = make_platform_sound_device(error);
  ASSERT_TRUE(device) << error;
  // `Mix_QuerySpec` returns how many times the audio device has been opened, and 0 when it is
  // closed. SDL_mixer keeps this for the whole process, so it can be asked without going through
  // `device`.
  auto device_open = [] { return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0; };
  EXPECT_FALSE(device_open()) << "after start";

  const std::string wav = path_to_utf8(root / "bell.wav");
  const std::string junk = path_to_utf8(root / "junk.wav");
  testing::write_bytes(utf8_to_path(wav), testing::tiny_wav(200));
  testing::write_bytes(utf8_to_path(junk), "not sound");
  ASSERT_EQ(device->open(wav, SoundKind::wave_audio), std::nullopt);
  EXPECT_TRUE(device_open()) << "with a bell loaded";
  ASSERT_EQ(device->play(1000), std::nullopt);
  device->close();
  EXPECT_FALSE(device_open()) << "after the bell";
  // The device may have to be opened before the file turns out to be unusable, so a failed open
  // must also close it again.
  EXPECT_NE(device->open(junk, SoundKind::wave_audio), std::nullopt);
  EXPECT_FALSE(device_open()) << "after a file that is no sound";
}

TEST_F(SdlDevice, AnUnavailableDriverLeavesNoDeviceWithSdlsText) {
  // Replaces the dummy driver chosen in `SetUp`; `TearDown` still restores the value from before
  // the test.
  set_env_var("SDL_AUDIODRIVER", "no-such-driver");
  std::string error;
  auto device = make_platform_sound_device(error);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(error.rfind("לא ניתן להפעיל שמע: ", 0), 0u) << error;
  EXPECT_NE(error.find("no-such-driver"), std::string::npos) << error;

  AudioPlayer player(nullptr, error);
  // The file exists and holds a proper sound, so the error from the play can only be the one
  // handed to the player along with the null device.
  testing::write_bytes(root / "bell.wav", testing::tiny_wav(50));
  EXPECT_EQ(player.play(path_to_utf8(root / "bell.wav"), 12, 0.85), error);
}

TEST_F(SdlDevice, APlayerBellOnTheRealDeviceEndsAtItsDuration) {
  std::string error;
  auto real = make_platform_sound_device(error);
  ASSERT_TRUE(real) << error;
  auto log = std::make_shared<DeviceLog>();
  auto timer = std::make_shared<FakeWorkerTimer>();
  // The recorder passes each call on to the real device and logs its answer, while the fake timer
  // lets the test decide when the bell's time is up.
  auto player = std::make_unique<AudioPlayer>(
      std::make_unique<RecordingDevice>(log, std::move(real)), "", timer);

  // 0.2 s of sound for a 1 s bell: the flag stays up until the duration, not the file, ends.
  testing::write_bytes(root / "short.wav", testing::tiny_wav(200));
  ASSERT_EQ(player->play(path_to_utf8(root / "short.wav"), 0, 0.85), std::nullopt);
  // A requested duration of 0 is played as 1 second. Waiting for the worker's first timed wait
  // also ensures that the calls that start the bell are in the log before it is read.
  EXPECT_EQ(timer->wait_for_waits(1), seconds(1));
  // The open as mpegvideo, the volume and the play all went through on the first try.
  const auto sent = log->entries();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& e : sent) {
    SCOPED_TRACE(e.call);
    EXPECT_EQ(e.failure, "");
  }
  EXPECT_EQ(sent[2].call.rfind("open ", 0), 0u);
  EXPECT_EQ(sent[4].call, "play 1000");
  // At 999 ms the worker wakes, finds 1 ms left and waits again. The flag is checked only once
  // that second wait has begun, so the worker has already had its chance to end the bell too
  // early.
  timer->advance(milliseconds(999));
  timer->wait_for_waits(2);
  EXPECT_TRUE(player->is_playing());
  timer->advance(milliseconds(1));
  log->wait_for(6);
  testing::wait_until_idle(*player);
}

// Ahead of second 0 the real device opens the bell and stays open; its play then comes alone, and
// a prepared bell that does not come leaves no device open.
TEST_F(SdlDevice, APreparedBellOnTheRealDevice) {
  std::string error;
  auto real = make_platform_sound_device(error);
  ASSERT_TRUE(real) << error;
  auto device_open = [] { return Mix_QuerySpec(nullptr, nullptr, nullptr) != 0; };
  auto log = std::make_shared<DeviceLog>();
  auto timer = std::make_shared<FakeWorkerTimer>();
  auto player = std::make_unique<AudioPlayer>(
      std::make_unique<RecordingDevice>(log, std::move(real)), "", timer);
  const std::string wav = path_to_utf8(root / "bell.wav");
  testing::write_bytes(root / "bell.wav", testing::tiny_wav(200));

  player->prepare(wav, 0.85);
  // Preparing makes the four calls that came before the play in the test above, so the play below
  // adds just a fifth.
  log->wait_for(4);
  EXPECT_TRUE(device_open()) << "prepared";
  // Returns once the start is settled, so the log can be read straight away without waiting for a
  // count.
  const AudioPlayer::Started started = player->play_and_wait(wav, 1, 0.85);
  EXPECT_EQ(started.error, std::nullopt);
  EXPECT_TRUE(started.ago.has_value());
  auto sent = log->entries();
  ASSERT_EQ(sent.size(), 5u);
  for (const auto& e : sent) {
    SCOPED_TRACE(e.call);
    EXPECT_EQ(e.failure, "");
  }
  EXPECT_EQ(sent[4].call, "play 1000");
  EXPECT_EQ(timer->wait_for_waits(1), seconds(1));
  timer->advance(seconds(1));
  log->wait_for(6);
  testing::wait_until_idle(*player);
  EXPECT_FALSE(device_open()) << "after the bell";

  player->prepare(wav, 0.85);
  // Six calls were logged for the first bell, and preparing again adds four, which makes ten.
  log->wait_for(10);
  EXPECT_TRUE(device_open()) << "prepared again";
  player->close_prepared();
  // The recorder logs a call after the real device has carried it out, so once the eleventh entry
  // is there the device can be asked whether it is closed.
  log->wait_for(11);
  EXPECT_EQ(log->calls().back(), "close");
  EXPECT_FALSE(device_open()) << "after the prepared bell was closed";
}

}  // namespace
}  // namespace veltano
