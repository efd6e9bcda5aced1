// The bell player's command flow, generations and playing flag against a recording device and a
// test-driven timer; and which sound file a bell plays.
#include "app/bells/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/base/unicode.h"
#include "player_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::DeviceLog;
using testing::FakeWorkerTimer;
using testing::RecordingDevice;
using Cmds = std::vector<std::string>;

const Cmds kClose = {"stop veltano", "close veltano"};

Cmds operator+(Cmds a, const Cmds& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string open_cmd(const std::string& path, const std::string& type = "") {
  return "open \"" + path + "\"" + (type.empty() ? "" : " type " + type) + " alias veltano";
}

// The start of a bell that opens with `type` at the first try, with the given volume level and
// end position.
Cmds started(const std::string& path, int level, long long end_ms,
             const std::string& type = "mpegvideo") {
  return kClose + kClose +
         Cmds{open_cmd(path, type), "set veltano time format milliseconds",
              "setaudio veltano volume to " + std::to_string(level),
              "play veltano from 0 to " + std::to_string(end_ms)};
}

class AudioPlayerTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    mp3 = root / "bell.mp3";
    testing::write_bytes(mp3, "ID3");
    mp3_text = path_to_utf8(std::filesystem::canonical(mp3));
  }
  void TearDown() override {
    player.reset();
    Sandbox::TearDown();
  }

  void make_player(bool gate_open = true) {
    log->gate_open = gate_open;
    player = std::make_unique<AudioPlayer>(std::make_unique<RecordingDevice>(log), "", timer);
    // The raw pointer stays valid while reset() joins the worker; the unique_ptr is null by then.
    AudioPlayer* raw = player.get();
    player->on_state_changed = [this, raw] {
      {
        std::lock_guard<std::mutex> g(hook_m);
        hook_saw.push_back(raw->is_playing());
      }
      hook_cv.notify_all();
    };
  }

  std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
  std::shared_ptr<FakeWorkerTimer> timer = std::make_shared<FakeWorkerTimer>();
  std::unique_ptr<AudioPlayer> player;
  // When the worker ends a bell while the caller's play is still calling the hook, the two
  // calls run at once on two threads, in either order: then only their count is certain.
  size_t wait_for_hooks(size_t n) {
    std::unique_lock<std::mutex> lk(hook_m);
    hook_cv.wait_for(lk, std::chrono::seconds(10), [&] { return hook_saw.size() >= n; });
    return hook_saw.size();
  }

  std::mutex hook_m;
  std::condition_variable hook_cv;
  std::vector<bool> hook_saw;  // the flag as each hook call found it
  std::filesystem::path mp3;
  std::string mp3_text;
};

TEST_F(AudioPlayerTest, WorkedExampleRunsItsFullDurationThenCloses) {
  make_player();
  EXPECT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  EXPECT_TRUE(player->is_playing());
  const Cmds start = started(mp3_text, 850, 12000);
  EXPECT_EQ(log->wait_for(8), start);
  for (const auto& e : log->entries()) {
    SCOPED_TRACE(e.command);
    // stop and close go without a reply buffer, everything else with one.
    EXPECT_EQ(e.with_reply, e.command.rfind("stop ", 0) != 0 && e.command.rfind("close ", 0) != 0);
  }

  EXPECT_EQ(timer->wait_for_waits(1), seconds(12));
  timer->advance(seconds(12) - milliseconds(1));
  timer->wait_for_waits(2);  // it looked at the clock and waits on
  EXPECT_EQ(log->commands(), start);
  EXPECT_TRUE(player->is_playing());

  timer->advance(milliseconds(1));
  EXPECT_EQ(log->wait_for(10), start + kClose);
  player.reset();  // joins the worker, so the flag and the hook are final
  EXPECT_EQ(hook_saw, (std::vector<bool>{true, false}));
}

TEST_F(AudioPlayerTest, DeviceTypesAreTriedInOrder) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> failing;  // opens that fail, by the type named in them ("" = none)
    Cmds opens;                        // every open tried, with the closes before it
    bool starts;
  };
  const Case cases[] = {
      {"wav falls back to waveaudio",
       "BELL.WAV",
       {"mpegvideo"},
       kClose + Cmds{open_cmd("@", "mpegvideo")} + kClose + Cmds{open_cmd("@", "waveaudio")},
       true},
      {"wav with no typed open",
       "BELL.WAV",
       {"mpegvideo", "waveaudio"},
       kClose + Cmds{open_cmd("@", "mpegvideo")} + kClose + Cmds{open_cmd("@", "waveaudio")} +
           kClose + Cmds{open_cmd("@")},
       true},
      {"wma like wav",
       "chime.Wma",
       {"mpegvideo", "waveaudio", ""},
       kClose + Cmds{open_cmd("@", "mpegvideo")} + kClose + Cmds{open_cmd("@", "waveaudio")} +
           kClose + Cmds{open_cmd("@")},
       false},
      {"mp3 has mpegvideo only",
       "bell.mp3",
       {"mpegvideo", ""},
       kClose + Cmds{open_cmd("@", "mpegvideo")} + kClose + Cmds{open_cmd("@")},
       false},
      {"mp3 untyped open succeeds",
       "bell.mp3",
       {"mpegvideo"},
       kClose + Cmds{open_cmd("@", "mpegvideo")} + kClose + Cmds{open_cmd("@")},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<DeviceLog>();
    timer = std::make_shared<FakeWorkerTimer>();
    hook_saw.clear();
    auto file = root / c.file;
    testing::write_bytes(file, "data");
    const std::string full = path_to_utf8(std::filesystem::canonical(file));
    log->answer = [&c](const std::string& cmd) -> unsigned {
      if (cmd.rfind("open ", 0) != 0) return 0;
      auto pos = cmd.find(" type ");
      std::string type =
          pos == std::string::npos ? "" : cmd.substr(pos + 6, cmd.find(' ', pos + 6) - pos - 6);
      return std::find(c.failing.begin(), c.failing.end(), type) != c.failing.end() ? 277 : 0;
    };
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(file), 5, 0.5), std::nullopt);

    Cmds expected = kClose;
    for (auto cmd : c.opens) {
      if (auto at = cmd.find('@'); at != std::string::npos) cmd.replace(at, 1, full);
      expected.push_back(cmd);
    }
    if (c.starts) {
      expected = expected + Cmds{"set veltano time format milliseconds",
                                 "setaudio veltano volume to 500", "play veltano from 0 to 5000"};
      EXPECT_EQ(log->wait_for(expected.size()), expected);
      EXPECT_EQ(timer->wait_for_waits(1), seconds(5));
      EXPECT_TRUE(player->is_playing());
    } else {
      // The failed start ends the bell at once: the flag goes back, one hook call per change.
      EXPECT_EQ(log->wait_for(expected.size()), expected);
      EXPECT_EQ(wait_for_hooks(2), 2u);
      EXPECT_FALSE(player->is_playing());
      player.reset();
      EXPECT_EQ(hook_saw.size(), 2u);
      EXPECT_EQ(timer->waits(), 0);
    }
    player.reset();
  }
}

TEST_F(AudioPlayerTest, VolumeLevelsAndDurations) {
  struct Case {
    double volume;
    long long duration;
    int level;
    long long end_ms;
  };
  const Case cases[] = {
      {1.7, 12, 1000, 12000},
      {-0.2, 12, 0, 12000},
      {0.85, 12, 850, 12000},
      {0.0, 12, 0, 12000},
      {1.0, 12, 1000, 12000},
      {0.4999, 12, 499, 12000},  // cut toward zero
      {std::numeric_limits<double>::quiet_NaN(), 12, 0, 12000},
      {0.5, 0, 500, 1000},  // at least a second
      {0.5, -30, 500, 1000},
      {0.5, 1'000'000'000'000'000, 500, MAX_BELL_SECONDS * 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.volume) + " / " + std::to_string(c.duration));
    log = std::make_shared<DeviceLog>();
    timer = std::make_shared<FakeWorkerTimer>();
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(mp3), c.duration, c.volume), std::nullopt);
    EXPECT_EQ(log->wait_for(8), started(mp3_text, c.level, c.end_ms));
    EXPECT_EQ(timer->wait_for_waits(1), milliseconds(c.end_ms));
    player.reset();
  }
}

TEST_F(AudioPlayerTest, RefusedPlaysQueueNothing) {
  make_player();
  std::filesystem::create_directories(root / "folder.wav");
  for (const auto& path :
       {std::string(), path_to_utf8(root / "folder.wav"), path_to_utf8(root / "missing.mp3")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(player->play(path, 12, 0.85), "לא נמצא קובץ שיר");
    EXPECT_FALSE(player->is_playing());
  }
  // The next command the worker sees is this stop: nothing was queued before it.
  player->stop();
  EXPECT_EQ(log->wait_for(2), kClose);
  player.reset();
  EXPECT_TRUE(hook_saw.empty());
}

TEST_F(AudioPlayerTest, WithoutABackendPlayReportsWhy) {
  struct Case {
    std::string load_error;
    std::string expected;
  };
  const Case cases[] = {
      {"", "לא ניתן להפעיל שמע"},
      {"לא ניתן להפעיל שמע: winmm.dll: not found", "לא ניתן להפעיל שמע: winmm.dll: not found"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load_error);
    AudioPlayer none(nullptr, c.load_error, timer);
    int calls = 0;
    none.on_state_changed = [&] { ++calls; };
    EXPECT_EQ(none.error(), c.load_error);
    EXPECT_EQ(none.play(path_to_utf8(mp3), 12, 0.85), c.expected);
    EXPECT_EQ(none.play("", 12, 0.85), "לא נמצא קובץ שיר") << "a missing file is named first";
    none.stop();
    EXPECT_FALSE(none.is_playing());
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(AudioPlayerTest, TwoPlaysBeforeTheWorkerTakesTheFirst) {
  auto second = root / "second.mp3";
  testing::write_bytes(second, "ID3");
  const std::string second_text = path_to_utf8(std::filesystem::canonical(second));
  make_player(/*gate_open=*/false);
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  ASSERT_EQ(player->play(path_to_utf8(second), 20, 0.5), std::nullopt);
  log->open_gate();

  // The first is started and closed at once, without waiting out any of its time.
  const Cmds expected = started(mp3_text, 850, 12000) + kClose + started(second_text, 500, 20000);
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  EXPECT_EQ(timer->wait_for_waits(1), seconds(20)) << "only the second one waits, in full";
  EXPECT_TRUE(player->is_playing());

  timer->advance(seconds(20));
  EXPECT_EQ(log->wait_for(expected.size() + 2), expected + kClose);
  player.reset();
  EXPECT_EQ(hook_saw, (std::vector<bool>{true, false})) << "one change each way";
}

TEST_F(AudioPlayerTest, ANewerPlayCutsASoundingBellShort) {
  auto second = root / "second.mp3";
  testing::write_bytes(second, "ID3");
  const std::string second_text = path_to_utf8(std::filesystem::canonical(second));
  make_player();
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  timer->wait_for_waits(1);
  timer->advance(seconds(3));
  timer->wait_for_waits(2);

  ASSERT_EQ(player->play(path_to_utf8(second), 12, 0.85), std::nullopt);
  const Cmds expected = started(mp3_text, 850, 12000) + kClose + started(second_text, 850, 12000);
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  EXPECT_EQ(timer->wait_for_waits(3), seconds(12)) << "the newer bell gets its full time";
  EXPECT_TRUE(player->is_playing());
  EXPECT_EQ(hook_saw, std::vector<bool>{true}) << "the flag stayed true: no second hook call";
}

TEST_F(AudioPlayerTest, StopWhilePlayingAndWhileIdle) {
  make_player();
  player->stop();  // idle: the device is closed, the flag and the hook stay as they were
  EXPECT_EQ(log->wait_for(2), kClose);
  EXPECT_TRUE(hook_saw.empty());

  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  timer->wait_for_waits(1);
  player->stop();
  EXPECT_FALSE(player->is_playing());
  // The wait ends with the stop command: the bell's device is closed, then the stop's close.
  const Cmds expected = kClose + started(mp3_text, 850, 12000) + kClose + kClose;
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  player.reset();
  EXPECT_EQ(hook_saw, (std::vector<bool>{true, false}));
}

TEST_F(AudioPlayerTest, PlainPlayIsTheFallbackForTheRangedOne) {
  struct Case {
    const char* name;
    bool plain_fails;
  };
  for (const Case& c : {Case{"plain play works", false}, Case{"plain play fails too", true}}) {
    SCOPED_TRACE(c.name);
    log = std::make_shared<DeviceLog>();
    timer = std::make_shared<FakeWorkerTimer>();
    hook_saw.clear();
    log->answer = [&c](const std::string& cmd) -> unsigned {
      if (cmd.rfind("play veltano from", 0) == 0) return 282;
      if (cmd == "play veltano") return c.plain_fails ? 262 : 0;
      if (cmd.rfind("set", 0) == 0) return 259;  // ignored failures
      return 0;
    };
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
    const Cmds expected = started(mp3_text, 850, 12000) + Cmds{"play veltano"};
    EXPECT_EQ(log->wait_for(expected.size()), expected);
    if (c.plain_fails) {
      EXPECT_EQ(wait_for_hooks(2), 2u);
      EXPECT_FALSE(player->is_playing());
      player.reset();
      EXPECT_EQ(hook_saw.size(), 2u);
    } else {
      EXPECT_EQ(timer->wait_for_waits(1), seconds(12));
      EXPECT_TRUE(player->is_playing());
    }
    player.reset();
  }
}

TEST_F(AudioPlayerTest, TheDeviceGetsTheCanonicalPathAndTheNameAsPassedPicksTheTypes) {
  auto dir = root / utf8_to_path("צלצול בית ספר");
  auto target = dir / "sound.mp3";
  testing::write_bytes(target, "ID3");
  auto link = dir / "ring.wav";
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  log->answer = [](const std::string& cmd) -> unsigned {
    return cmd.find("type mpegvideo") != std::string::npos ? 277 : 0;
  };
  make_player();
  // A path with a ".." part that reaches the file through the link.
  auto passed = dir / ".." / utf8_to_path("צלצול בית ספר") / "ring.wav";
  ASSERT_EQ(player->play(path_to_utf8(passed), 12, 0.85), std::nullopt);
  const std::string full = path_to_utf8(std::filesystem::canonical(target));
  EXPECT_EQ(full.find(".."), std::string::npos);
  const Cmds expected = kClose + kClose + Cmds{open_cmd(full, "mpegvideo")} + kClose +
                        Cmds{open_cmd(full, "waveaudio")};
  Cmds sent = log->wait_for(expected.size());
  sent.resize(expected.size());
  EXPECT_EQ(sent, expected);
}

TEST_F(AudioPlayerTest, TheHookRunsOutsideThePlayersLock) {
  make_player();
  // A hook that turns round and calls the player would deadlock under the lock.
  std::atomic<int> calls{0};
  AudioPlayer* raw = player.get();
  raw->on_state_changed = [&calls, raw] {
    if (++calls == 1) raw->stop();
  };
  ASSERT_EQ(raw->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(raw->is_playing());
  player.reset();
  EXPECT_EQ(calls.load(), 2) << "the worker found nothing current to end";
}

class ResolveAudioFile : public testing::Sandbox {};

TEST_F(ResolveAudioFile, Fallbacks) {
  auto song = root / utf8_to_path("שיר פתיחה.mp3");
  testing::write_bytes(song, "ID3");
  std::filesystem::create_directories(root / "folder");
  const std::string song_text = path_to_utf8(song);
  const std::string builtin = path_to_utf8(resources / "assets" / "default_bell.wav");
  struct Case {
    const char* name;
    std::optional<std::string> configured;
    bool builtin_present;
    std::string expected;
  };
  const Case cases[] = {
      {"existing file with blanks around", "  " + song_text + "\t", true, song_text},
      {"existing file, no built-in", song_text, false, song_text},
      {"folder falls back to the built-in", path_to_utf8(root / "folder"), true, builtin},
      {"deleted file falls back to the built-in", path_to_utf8(root / "gone.mp3"), true, builtin},
      {"no file and no built-in keeps the trimmed text", " " + path_to_utf8(root / "gone.mp3"),
       false, path_to_utf8(root / "gone.mp3")},
      {"nothing set, built-in present", std::nullopt, true, builtin},
      {"nothing set, no built-in", std::nullopt, false, ""},
      {"blanks only, no built-in", "   ", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(resources / "assets" / "default_bell.wav");
    if (c.builtin_present) testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
    EXPECT_EQ(resolve_audio_file(c.configured), c.expected);
  }
}

}  // namespace
}  // namespace veltano
