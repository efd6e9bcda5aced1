// The bell player's command flow, generations and playing flag against a recording sound device
// and a test-driven timer; the MCI strings of the Windows device; which sound file a bell plays.
#include "app/bells/player.h"
#include "app/base/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "app/base/unicode.h"
#include "app/bells/mci_commands.h"
#include "player_fakes.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono;
using testing::DeviceLog;
using testing::FakeWorkerTimer;
using testing::RecordingDevice;
using testing::RecordingSender;
using testing::wait_until_idle;
using Calls = std::vector<std::string>;

// The text the recording device logs for a close. Device closes show up at several points of a
// bell's life, so the expected lists below count them one by one.
const std::string kClose = "close";

// Joins expected call lists so that a test can spell a whole session as a sum of its phases. The
// left list is taken by value and extended, so named lists such as `start` stay unchanged and can
// be reused in later sums.
Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the log text of one open attempt. The fail hooks below compare it with the logged call,
// so it has to match the recording device's wording exactly, and the path has to be the canonical
// one.
std::string open_call(const std::string& path, SoundKind kind) {
  return "open " + path + " as " + testing::kind_name(kind);
}

// The start of a bell that opens as `kind` at the first try, with the given volume level and
// end position.
Calls started(const std::string& path, int level, long long end_ms,
              SoundKind kind = SoundKind::mpeg_video) {
  // The first close belongs to the start itself, the second to the open attempt, as each attempt
  // is preceded by one. A bell at volume 0.85 for 12 seconds gives close, close, open, "volume
  // 850", "play 12000": five entries, hence the many wait_for(5) calls below.
  return {kClose, kClose, open_call(path, kind), "volume " + std::to_string(level),
          "play " + std::to_string(end_ms)};
}

// The player does its device work on a worker thread, so these tests never sleep. They wait until
// the shared log holds enough calls or the shared timer has seen enough waits, and time passes
// only when a test advances the timer.
class AudioPlayerTest : public testing::Sandbox {
 protected:
  // The expected path is made canonical because that is the form the player hands to the device.
  // The sandbox root may itself lead through a link, and then the plain path would not match the
  // log.
  void SetUp() override {
    Sandbox::SetUp();
    mp3 = root / "bell.mp3";
    testing::write_bytes(mp3, "ID3");
    mp3_text = path_to_utf8(std::filesystem::canonical(mp3));
  }
  // The player goes first: destroying it ends its worker, which still closes the device on the way
  // out. After that nothing works on the sandbox's files any more.
  void TearDown() override {
    player.reset();
    Sandbox::TearDown();
  }

  // Passing false holds the worker back until open_gate(), so that a test can queue several
  // commands before the first is handled. The gate is set before the player exists, because its
  // worker may run from then on.
  void make_player(bool gate_open = true) {
    log->gate_open = gate_open;
    player = std::make_unique<AudioPlayer>(std::make_unique<RecordingDevice>(log), "", timer);
  }
  // A fresh device log and timer, for the next row of a table.
  void renew() {
    // The old player has to go before its log is replaced, so that its last close lands in the old
    // log. The fail and throw hooks live in the log and vanish with it, so a table row sets them
    // after renew() and before make_player().
    player.reset();
    log = std::make_shared<DeviceLog>();
    timer = std::make_shared<FakeWorkerTimer>();
  }

  // Held jointly by the test and the device inside the player, so it can still be read after
  // player.reset() to see the worker's last close.
  std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
  std::shared_ptr<FakeWorkerTimer> timer = std::make_shared<FakeWorkerTimer>();
  // Null until make_player() or a test creates it; tests that need hooks in the log set them
  // before that.
  std::unique_ptr<AudioPlayer> player;
  std::filesystem::path mp3;
  // The canonical path of mp3 in UTF-8, as it appears in the device's calls. Tests pass the plain
  // path to the player and expect this one in the log.
  std::string mp3_text;
};

TEST_F(AudioPlayerTest, WorkedExampleRunsItsFullDurationThenCloses) {
  make_player();
  // An empty optional means the bell was accepted, not that it sounds yet. The playing flag is up
  // as soon as play() returns, which the next line checks without waiting for the worker.
  EXPECT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  EXPECT_TRUE(player->is_playing());
  const Calls start = started(mp3_text, 850, 12000);
  EXPECT_EQ(log->wait_for(5), start);

  // The wait is for the bell's full 12 seconds. At 11.999 seconds the worker wakes, finds a
  // millisecond left and waits again; seeing that second wait proves it has handled the advance,
  // so the unchanged log below really means that it did not close early.
  EXPECT_EQ(timer->wait_for_waits(1), seconds(12));
  timer->advance(seconds(12) - milliseconds(1));
  timer->wait_for_waits(2);  // it looked at the clock and waits on
  EXPECT_EQ(log->calls(), start);
  EXPECT_TRUE(player->is_playing());

  timer->advance(milliseconds(1));
  // The last millisecond brings the sixth call, the close at the bell's end.
  EXPECT_EQ(log->wait_for(6), start + Calls{kClose});
  // The flag is lowered on the worker's thread, so seeing the close in the log does not yet prove
  // that the flag is down.
  wait_until_idle(*player);
  player.reset();
  EXPECT_EQ(log->calls(), (start + Calls{kClose, kClose})) << "the worker closes once more at quit";
}

// The same bell through the Windows device: the strings mciSendStringW gets, in their order.
TEST_F(AudioPlayerTest, WorkedExampleAsMciStrings) {
  // The real MCI device sits on a recording sender here, so the same log now holds command strings
  // instead of device steps.
  player = std::make_unique<AudioPlayer>(
      std::make_unique<MciSoundDevice>(std::make_unique<RecordingSender>(log)), "", timer);
  EXPECT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  // One device close is two MCI strings. The two closes of a start therefore give four entries,
  // and with open, time format, volume and play the start has eight; the close at the end brings
  // it to ten.
  const Calls close = {"stop veltano", "close veltano"};
  const Calls start = close + close +
                      Calls{"open \"" + mp3_text + "\" type mpegvideo alias veltano",
                            "set veltano time format milliseconds",
                            "setaudio veltano volume to 850", "play veltano from 0 to 12000"};
  EXPECT_EQ(log->wait_for(8), start);
  EXPECT_TRUE(log->started) << "the sender was readied on the worker";
  for (const auto& e : log->entries()) {
    SCOPED_TRACE(e.call);
    // stop and close go without a reply buffer, everything else with one.
    EXPECT_EQ(e.with_reply, e.call.rfind("stop ", 0) != 0 && e.call.rfind("close ", 0) != 0);
  }
  EXPECT_EQ(timer->wait_for_waits(1), seconds(12));
  timer->advance(seconds(12));
  EXPECT_EQ(log->wait_for(10), start + close);
  wait_until_idle(*player);
}

// The file name's extension, in upper or lower case, decides which kinds are tried: wav and wma
// get mpegvideo, waveaudio and then untyped, mp3 gets mpegvideo and then untyped. The first open
// that succeeds ends the search, and when none does the bell ends.
TEST_F(AudioPlayerTest, DeviceKindsAreTriedInOrder) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<SoundKind> failing;  // the kinds whose open fails
    std::vector<SoundKind> opens;    // every open tried, each after a close
    bool starts;
  };
  using K = SoundKind;
  const Case cases[] = {
      {"wav falls back to waveaudio",
       "BELL.WAV",
       {K::mpeg_video},
       {K::mpeg_video, K::wave_audio},
       true},
      {"wav with no typed open",
       "BELL.WAV",
       {K::mpeg_video, K::wave_audio},
       {K::mpeg_video, K::wave_audio, K::any},
       true},
      {"wma like wav",
       "chime.Wma",
       {K::mpeg_video, K::wave_audio, K::any},
       {K::mpeg_video, K::wave_audio, K::any},
       false},
      {"mp3 has mpegvideo only",
       "bell.mp3",
       {K::mpeg_video, K::any},
       {K::mpeg_video, K::any},
       false},
      {"mp3 untyped open succeeds", "bell.mp3", {K::mpeg_video}, {K::mpeg_video, K::any}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    auto file = root / c.file;
    testing::write_bytes(file, "data");
    const std::string full = path_to_utf8(std::filesystem::canonical(file));
    // By value: the worker still calls it while the player of this row closes.
    log->fail = [failing = c.failing, full](const std::string& call) -> std::string {
      // Matches path and kind together, so just the listed kinds are refused. An empty answer lets
      // the call succeed.
      for (SoundKind k : failing)
        if (call == open_call(full, k)) return "cannot";
      return "";
    };
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(file), 5, 0.5), std::nullopt);

    // One close for the start, then a close before each open tried. The first row gives close,
    // close, open as mpegvideo, close, open as waveaudio, "volume 500", "play 5000": seven calls.
    Calls expected = {kClose};
    for (SoundKind k : c.opens) expected = expected + Calls{kClose, open_call(full, k)};
    if (c.starts) {
      expected = expected + Calls{"volume 500", "play 5000"};
      EXPECT_EQ(log->wait_for(expected.size()), expected);
      EXPECT_EQ(timer->wait_for_waits(1), seconds(5));
      EXPECT_TRUE(player->is_playing());
    } else {
      // The failed start ends the bell at once, without waiting out its time.
      EXPECT_EQ(log->wait_for(expected.size()), expected);
      wait_until_idle(*player);
      // Destroying the player makes the log complete. The single extra close is the worker's own
      // at quit, which shows that a failed start adds no close after its last open.
      player.reset();
      EXPECT_EQ(log->calls(), expected + Calls{kClose});
      EXPECT_EQ(timer->waits(), 0);
    }
  }
}

// Volume is held to 0 through 1 and becomes a level in thousandths, with not-a-number counting as
// silence. For instance 1.7 gives 1000, -0.2 gives 0, and 0.4999 gives 499 rather than 500. The
// duration is held between one second and MAX_BELL_SECONDS.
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
    renew();
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(mp3), c.duration, c.volume), std::nullopt);
    EXPECT_EQ(log->wait_for(5), started(mp3_text, c.level, c.end_ms));
    // The worker's wait has to come from the same limited duration as the device's end position.
    // With -30 seconds both are 1000 ms.
    EXPECT_EQ(timer->wait_for_waits(1), milliseconds(c.end_ms));
  }
}

// A play is refused at the call, before it reaches the worker, for an empty path, a folder or a
// missing file. This holds only while the sandbox has no built-in bell; with one present, a play
// of a missing file rings that instead.
TEST_F(AudioPlayerTest, RefusedPlaysQueueNothing) {
  make_player();
  // A folder with a sound file's extension: existing under a fitting name is not enough, it has to
  // be a file.
  std::filesystem::create_directories(root / "folder.wav");
  for (const auto& path :
       {std::string(), path_to_utf8(root / "folder.wav"), path_to_utf8(root / "missing.mp3")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(player->play(path, 12, 0.85), say(Language::he, "state.ring.no_file"));
    EXPECT_FALSE(player->is_playing());
  }
  // The next command the worker sees is this stop: nothing was queued before it.
  player->stop();
  EXPECT_EQ(log->wait_for(1), Calls{kClose});
  player.reset();
  // Two closes in all, the stop's and the worker's at quit. A play queued by mistake would have
  // left more.
  EXPECT_EQ(log->calls(), (Calls{kClose, kClose}));
}

// A player without a device still has to take every call here. play() answers with the load error
// as given, or with the general no-audio message when that text is empty. The file is checked
// before the device, so a missing file is reported even where nothing could sound.
TEST_F(AudioPlayerTest, WithoutADevicePlayReportsWhy) {
  struct Case {
    std::string load_error;
    std::string expected;
  };
  const Case cases[] = {
      {"", say(Language::he, "state.ring.no_audio")},
      {"לא ניתן להפעיל שמע: winmm.dll: not found", "לא ניתן להפעיל שמע: winmm.dll: not found"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.load_error);
    AudioPlayer none(nullptr, c.load_error, timer);
    EXPECT_EQ(none.error(), c.load_error);
    EXPECT_EQ(none.play(path_to_utf8(mp3), 12, 0.85), c.expected);
    EXPECT_FALSE(none.is_playing());
    EXPECT_EQ(none.play("", 12, 0.85), say(Language::he, "state.ring.no_file"))
        << "a missing file is named first";
    // A stop has no device to close here and must simply do nothing.
    none.stop();
    EXPECT_FALSE(none.is_playing());
  }
}

// Both plays are queued before the worker handles either. The first is already outdated when its
// turn comes: it is started and closed without a wait, and then the second gets its own full time.
TEST_F(AudioPlayerTest, TwoPlaysBeforeTheWorkerTakesTheFirst) {
  auto second = root / "second.mp3";
  testing::write_bytes(second, "ID3");
  const std::string second_text = path_to_utf8(std::filesystem::canonical(second));
  // Without the closed gate the worker might start the first bell and wait on it before the second
  // play arrives, and the number of waits checked below would depend on thread timing.
  make_player(/*gate_open=*/false);
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  ASSERT_EQ(player->play(path_to_utf8(second), 20, 0.5), std::nullopt);
  log->open_gate();

  // The first is started and closed at once, without waiting out any of its time.
  const Calls expected =
      started(mp3_text, 850, 12000) + Calls{kClose} + started(second_text, 500, 20000);
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  EXPECT_EQ(timer->wait_for_waits(1), seconds(20)) << "only the second one waits, in full";
  EXPECT_TRUE(player->is_playing()) << "the first one's end is no end of the second";

  timer->advance(seconds(20));
  EXPECT_EQ(log->wait_for(expected.size() + 1), expected + Calls{kClose});
  wait_until_idle(*player);
}

// On the timer's clock the first bell runs from 0 to 12. The second is played at 3 and so ends at
// 15. The test moves to 12, where the first would have ended and nothing may happen, and then to
// 15, where the second closes.
TEST_F(AudioPlayerTest, ANewerPlayCutsASoundingBellShort) {
  auto second = root / "second.mp3";
  testing::write_bytes(second, "ID3");
  const std::string second_text = path_to_utf8(std::filesystem::canonical(second));
  make_player();
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  timer->wait_for_waits(1);
  timer->advance(seconds(3));
  // The worker is waiting again, for the 9 seconds left, before the second play comes in. That
  // makes the next wait the third one, which must be the newer bell's.
  timer->wait_for_waits(2);

  ASSERT_EQ(player->play(path_to_utf8(second), 12, 0.85), std::nullopt);
  const Calls expected =
      started(mp3_text, 850, 12000) + Calls{kClose} + started(second_text, 850, 12000);
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  EXPECT_EQ(timer->wait_for_waits(3), seconds(12)) << "the newer bell gets its full time";
  EXPECT_TRUE(player->is_playing());
  // Past the first bell's own end: only the second one's end lowers the flag.
  timer->advance(seconds(9));
  // At second 12 the worker wakes with 3 seconds of the newer bell left and waits a fourth time.
  // Once that wait is seen, the flag check below cannot run ahead of the worker.
  timer->wait_for_waits(4);
  EXPECT_TRUE(player->is_playing());
  timer->advance(seconds(3));
  EXPECT_EQ(log->wait_for(expected.size() + 1), expected + Calls{kClose});
  wait_until_idle(*player);
}

TEST_F(AudioPlayerTest, StopWhilePlayingAndWhileIdle) {
  make_player();
  player->stop();  // idle: the device is closed, the flag stays down
  EXPECT_EQ(log->wait_for(1), Calls{kClose});
  EXPECT_FALSE(player->is_playing());

  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  timer->wait_for_waits(1);
  player->stop();
  // There is no waiting before this check: stop() itself lowers the flag, before the worker has
  // closed the device.
  EXPECT_FALSE(player->is_playing());
  // The wait ends with the stop command: the bell's device is closed, then the stop's close.
  const Calls expected = Calls{kClose} + started(mp3_text, 850, 12000) + Calls{kClose, kClose};
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  // The bell's one wait was broken off by the stop and no other followed, although the clock never
  // moved.
  EXPECT_EQ(timer->waits(), 1);
}

// A device that answers with an error and one that throws must end the same way: the flag goes
// down, no time is waited out, and the worker survives to take the next bell. There is no built-in
// bell in this fixture to fall back on.
TEST_F(AudioPlayerTest, ABellThatCannotStartEndsAtOnce) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> fail, throw_on;
  };
  const Case cases[] = {
      {"the device refuses to play",
       [](const std::string& call) { return call == "play 12000" ? "refused" : ""; },
       {}},
      {"the device throws",
       {},
       [](const std::string& call) { return call == "play 12000" ? "device gone" : ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    log->fail = c.fail;
    log->throw_on = c.throw_on;
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
    EXPECT_EQ(log->wait_for(5), started(mp3_text, 850, 12000));
    wait_until_idle(*player);
    // The device stays as the failure left it; the next bell closes it first.
    ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
    // Ten calls, two starts of five with nothing between them: neither failure sends a close of
    // its own.
    EXPECT_EQ(log->wait_for(10), started(mp3_text, 850, 12000) + started(mp3_text, 850, 12000));
    EXPECT_EQ(timer->waits(), 0);
  }
}

// The failed start belongs to a bell that a newer play has already replaced. Its failure must not
// lower the playing flag, which by then stands for the newer bell.
TEST_F(AudioPlayerTest, AnOutdatedBellThatCannotStartLeavesTheNewerOnePlaying) {
  auto good = root / "good.mp3";
  testing::write_bytes(good, "ID3");
  const std::string good_text = path_to_utf8(std::filesystem::canonical(good));
  // The hook reads mp3_text through the fixture, which is fine because TearDown destroys the
  // player, and with it the worker that calls the hook, while the fixture still exists. Both kinds
  // an mp3 is tried with are refused.
  log->fail = [this](const std::string& call) {
    return call == open_call(mp3_text, SoundKind::mpeg_video) ||
                   call == open_call(mp3_text, SoundKind::any)
               ? "cannot"
               : "";
  };
  make_player(/*gate_open=*/false);
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  ASSERT_EQ(player->play(path_to_utf8(good), 12, 0.85), std::nullopt);
  log->open_gate();
  // Five calls for the failed attempt, then the five of the good bell's start. No close stands
  // between them, because the failed bell never sounded.
  const Calls expected = Calls{kClose, kClose, open_call(mp3_text, SoundKind::mpeg_video), kClose,
                               open_call(mp3_text, SoundKind::any)} +
                         started(good_text, 850, 12000);
  EXPECT_EQ(log->wait_for(expected.size()), expected);
  EXPECT_EQ(timer->wait_for_waits(1), seconds(12));
  EXPECT_TRUE(player->is_playing());
}

// Two different names are in play. The link ring.wav leads to sound.mp3: the device is given the
// resolved target, while the kinds to try follow the .wav of the name that was passed.
TEST_F(AudioPlayerTest, TheDeviceGetsTheCanonicalPathAndTheNameAsPassedPicksTheKinds) {
  auto dir = root / utf8_to_path("צלצול בית ספר");
  auto target = dir / "sound.mp3";
  testing::write_bytes(target, "ID3");
  auto link = dir / "ring.wav";
  std::error_code ec;
  // The error code overload is used because creating a link can be refused by the system or the
  // account; the test is then skipped instead of failing.
  std::filesystem::create_symlink(target, link, ec);
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  // Refusing every mpegvideo open forces a second attempt, and that attempt tells the lists apart:
  // waveaudio follows from the .wav name, while the target's .mp3 would have led to the untyped
  // open.
  log->fail = [](const std::string& call) {
    return call.find(" as mpeg_video") != std::string::npos ? "cannot" : "";
  };
  make_player();
  // A path with a ".." part that reaches the file through the link.
  auto passed = dir / ".." / utf8_to_path("צלצול בית ספר") / "ring.wav";
  ASSERT_EQ(player->play(path_to_utf8(passed), 12, 0.85), std::nullopt);
  const std::string full = path_to_utf8(std::filesystem::canonical(target));
  EXPECT_EQ(full.find(".."), std::string::npos);
  const Calls expected = Calls{kClose, kClose, open_call(full, SoundKind::mpeg_video), kClose,
                               open_call(full, SoundKind::wave_audio)};
  Calls sent = log->wait_for(expected.size());
  // The waveaudio open succeeds, so the worker goes on to volume and play and the log may already
  // hold more than was waited for. The surplus is cut off before comparing.
  sent.resize(expected.size());
  EXPECT_EQ(sent, expected);
}

// --- bells prepared ahead ---

// What a prepare of a bell that opens as `kind` at the first try sends: no play.
Calls prepared(const std::string& path, int level, SoundKind kind = SoundKind::mpeg_video) {
  // A start without its last call. The file is left open with its volume set, so that the later
  // play has nothing to send but the play itself.
  return {kClose, kClose, open_call(path, kind), "volume " + std::to_string(level)};
}

// Adds a second file, to tell a play of the prepared bell from a play of another one.
class PreparedBellTest : public AudioPlayerTest {
 protected:
  void SetUp() override {
    AudioPlayerTest::SetUp();
    second = root / "second.mp3";
    testing::write_bytes(second, "ID3");
    second_text = path_to_utf8(std::filesystem::canonical(second));
  }
  std::filesystem::path second;
  std::string second_text;
};

// The player keeps track of the file and volume it has prepared. The same file at the same volume
// needs only the play, a changed volume is sent first, and another file goes through a full start.
TEST_F(PreparedBellTest, APreparedBellStartsWithItsPlayAlone) {
  struct Case {
    const char* name;
    bool play_second;  // the play names the other file
    double play_volume;
    Calls at_play;  // what the play sends after the prepare's calls
  };
  const Case cases[] = {
      {"the prepared file", false, 0.85, {"play 12000"}},
      {"the prepared file at another volume", false, 0.5, {"volume 500", "play 12000"}},
      {"another file", true, 0.85, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    make_player();
    player->prepare(path_to_utf8(mp3), 0.85);
    const Calls ahead = prepared(mp3_text, 850);
    EXPECT_EQ(log->wait_for(ahead.size()), ahead);
    EXPECT_FALSE(player->is_playing()) << "a prepared bell is no playing bell";

    const auto& path = c.play_second ? second : mp3;
    const AudioPlayer::Started r = player->play_and_wait(path_to_utf8(path), 12, c.play_volume);
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_TRUE(r.ago.has_value()) << "the worker reported the device's start";
    // The full start's own leading closes get rid of the prepared file, so no further close
    // appears. Cutting short a sounding bell does cost one more.
    const Calls at_play = c.play_second ? started(second_text, 850, 12000) : c.at_play;
    // The log is read without waiting, since play_and_wait returns only after the worker has
    // reported the start.
    EXPECT_EQ(log->calls(), ahead + at_play) << "the report comes after the device's play";
    EXPECT_EQ(timer->wait_for_waits(1), seconds(12));
    EXPECT_TRUE(player->is_playing());
  }
}

// The same through the Windows device: at second 0 MCI gets its play string and nothing else.
TEST_F(PreparedBellTest, APreparedBellAsMciStrings) {
  player = std::make_unique<AudioPlayer>(
      std::make_unique<MciSoundDevice>(std::make_unique<RecordingSender>(log)), "", timer);
  player->prepare(path_to_utf8(mp3), 0.85);
  const Calls close = {"stop veltano", "close veltano"};
  const Calls ahead =
      close + close +
      Calls{"open \"" + mp3_text + "\" type mpegvideo alias veltano",
            "set veltano time format milliseconds", "setaudio veltano volume to 850"};
  EXPECT_EQ(log->wait_for(ahead.size()), ahead);
  EXPECT_EQ(player->play_and_wait(path_to_utf8(mp3), 12, 0.85).error, std::nullopt);
  EXPECT_EQ(log->calls(), ahead + Calls{"play veltano from 0 to 12000"});
}

TEST_F(PreparedBellTest, APrepareThatCannotOpenLeavesTheOpenToThePlay) {
  // The first open fails (the device busy elsewhere at second 57), the later ones work.
  auto opens = std::make_shared<int>(0);
  // The count is shared through a pointer because the hook is copied into the log, and the test
  // must still be able to reset it. The prefix test comes first, so only opens are counted and
  // other calls pass.
  log->fail = [opens](const std::string& call) -> std::string {
    return call.rfind("open ", 0) == 0 && ++*opens == 1 ? "busy" : "";
  };
  make_player();
  player->prepare(path_to_utf8(mp3), 0.85);
  const Calls ahead = {kClose,
                       kClose,
                       open_call(mp3_text, SoundKind::mpeg_video),
                       kClose,
                       open_call(mp3_text, SoundKind::any),
                       "volume 850"};
  EXPECT_EQ(log->wait_for(ahead.size()), ahead) << "the prepare's own fallback opened it";

  // A prepare that finds nothing to open sends nothing and leaves the full start to the play.
  renew();
  *opens = 0;
  // Two refusals use up both kinds an mp3 is tried with, so the prepare ends with nothing open.
  // The play's own first open is the third and succeeds.
  log->fail = [opens](const std::string& call) -> std::string {
    return call.rfind("open ", 0) == 0 && ++*opens <= 2 ? "busy" : "";
  };
  make_player();
  player->prepare(path_to_utf8(mp3), 0.85);
  const Calls failed = {kClose, kClose, open_call(mp3_text, SoundKind::mpeg_video), kClose,
                        open_call(mp3_text, SoundKind::any)};
  EXPECT_EQ(log->wait_for(failed.size()), failed);
  EXPECT_EQ(player->play_and_wait(path_to_utf8(mp3), 12, 0.85).error, std::nullopt);
  // With nothing prepared, the play sends all five calls of a start, including the closes.
  EXPECT_EQ(log->calls(), failed + started(mp3_text, 850, 12000));
}

// A prepared file stays usable only until the next stop or other bell closes the device. The
// player must then forget it; a bare play would otherwise go to a closed device or to the wrong
// file.
TEST_F(PreparedBellTest, AStopOrANewerBellInBetweenWinsAndClosesThePreparedFile) {
  struct Case {
    const char* name;
    std::function<void(AudioPlayer&)> between;
    Calls sent_between;  // after the prepare's calls
    Calls cut_short;     // what the later play ends first
  };
  const Case cases[] = {
      {"stop", [](AudioPlayer& p) { p.stop(); }, {kClose}, {}},
      // Its start closes the device first: the prepared file is gone with it.
      {"ring now with another file",
       [this](AudioPlayer& p) { ASSERT_EQ(p.play(path_to_utf8(second), 12, 0.85), std::nullopt); },
       started(second_text, 850, 12000),
       {kClose}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    make_player();
    player->prepare(path_to_utf8(mp3), 0.85);
    const Calls ahead = prepared(mp3_text, 850);
    log->wait_for(ahead.size());
    c.between(*player);
    EXPECT_EQ(log->wait_for(ahead.size() + c.sent_between.size()), ahead + c.sent_between);

    // The prepared bell's play then starts it afresh.
    EXPECT_EQ(player->play_and_wait(path_to_utf8(mp3), 12, 0.85).error, std::nullopt);
    // In the stop row nothing is sounding, so the play goes straight to its five calls. In the
    // other row the second bell still sounds and is closed first, which is the cut_short entry.
    EXPECT_EQ(log->calls(), ahead + c.sent_between + c.cut_short + started(mp3_text, 850, 12000));
  }
}

// Withdrawing a prepared bell must be harmless in the other states: with nothing prepared it sends
// no call, and a sounding bell is not touched.
TEST_F(PreparedBellTest, ClosePreparedClosesOnlyAPreparedBell) {
  make_player();
  player->prepare(path_to_utf8(mp3), 0.85);
  player->close_prepared();
  const Calls closed = prepared(mp3_text, 850) + Calls{kClose};
  EXPECT_EQ(log->wait_for(closed.size()), closed);

  // Nothing prepared: nothing to close. The stop's close is the next call.
  player->close_prepared();
  player->stop();
  EXPECT_EQ(log->wait_for(closed.size() + 1), closed + Calls{kClose});

  // A sounding bell plays on to its end.
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  timer->wait_for_waits(1);
  player->close_prepared();
  // The command wakes the worker, which finds nothing to close and waits again. As the clock has
  // not moved, the second wait is once more the full 12 seconds.
  EXPECT_EQ(timer->wait_for_waits(2), seconds(12)) << "the same wait goes on";
  EXPECT_TRUE(player->is_playing());
  EXPECT_EQ(log->calls(), closed + Calls{kClose} + started(mp3_text, 850, 12000));
}

// There is one device, so a prepare that arrives while a bell sounds is kept until that bell has
// ended. It can still be withdrawn during that time, and then nothing is opened at all.
TEST_F(PreparedBellTest, APrepareWhileABellSoundsWaitsForItsEnd) {
  struct Case {
    const char* name;
    std::function<void(AudioPlayer&)> then;  // after the prepare, while the bell sounds
    Calls after_end;                         // after the bell's own close
  };
  const Case cases[] = {
      {"nothing else", [](AudioPlayer&) {}, prepared(second_text, 500)},
      {"then withdrawn", [](AudioPlayer& p) { p.close_prepared(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    make_player();
    ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
    timer->wait_for_waits(1);
    timer->advance(seconds(4));
    timer->wait_for_waits(2);
    player->prepare(path_to_utf8(second), 0.5);
    c.then(*player);
    // Four of the twelve seconds have passed, so each wait resumed after a command is for the
    // remaining 8. Starting the time afresh would show 12 here.
    EXPECT_EQ(timer->wait_for_waits(3), seconds(8)) << "the bell keeps its end";
    EXPECT_TRUE(player->is_playing());
    const Calls start = started(mp3_text, 850, 12000);
    EXPECT_EQ(log->calls(), start);

    timer->advance(seconds(8));
    const Calls expected = start + Calls{kClose} + c.after_end;
    EXPECT_EQ(log->wait_for(expected.size()), expected);
    wait_until_idle(*player);
    // Only the row that was not withdrawn has a bell open by now. Its play is a single call, which
    // proves that the late prepare was completed.
    if (!c.after_end.empty()) {
      EXPECT_EQ(player->play_and_wait(path_to_utf8(second), 12, 0.5).error, std::nullopt);
      EXPECT_EQ(log->calls(), expected + Calls{"play 12000"});
    }
  }
}

// The result has two parts: error says why no bell sounds, and ago is set only when the device's
// start was reported. A refusal by the device comes back as the general no-audio message, not as
// the device's own text.
TEST_F(PreparedBellTest, PlayAndWaitTellsHowTheBellStarted) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> fail;
    std::string path;  // empty: the mp3
    std::optional<std::string> error;
    bool started;
  };
  const Case cases[] = {
      {"started", {}, "", std::nullopt, true},
      {"the device refuses to play",
       [](const std::string& call) { return call == "play 12000" ? "refused" : ""; }, "",
       say(Language::he, "state.ring.no_audio"), false},
      {"no such file", {}, "missing.mp3", say(Language::he, "state.ring.no_file"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    log->fail = c.fail;
    make_player();
    const std::string path = c.path.empty() ? path_to_utf8(mp3) : path_to_utf8(root / c.path);
    const AudioPlayer::Started r = player->play_and_wait(path, 12, 0.85);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.ago.has_value(), c.started);
    if (!c.started) wait_until_idle(*player);
  }

  // A worker that does not get to the bell within the bound: the bell is queued all the same,
  // its start unknown to the caller.
  renew();
  make_player(/*gate_open=*/false);
  // With the gate closed the worker cannot report, so a bound of 0 ms runs out every time. No
  // error together with no ago means that the bell is queued but its start is not known.
  const AudioPlayer::Started r = player->play_and_wait(path_to_utf8(mp3), 12, 0.85, 0ms);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.ago, std::nullopt);
  EXPECT_TRUE(player->is_playing());
  log->open_gate();
  EXPECT_EQ(log->wait_for(5), started(mp3_text, 850, 12000));
}

// --- files the device cannot play ---

class FallbackTest : public AudioPlayerTest {
 protected:
  void SetUp() override {
    AudioPlayerTest::SetUp();
    builtin = resources / "assets" / "default_bell.wav";
    testing::write_bytes(builtin, "RIFF");
    builtin_text = path_to_utf8(std::filesystem::canonical(builtin));
  }
  std::filesystem::path builtin;
  std::string builtin_text;
};

TEST_F(FallbackTest, AFileThatCannotPlayRingsTheBuiltInBell) {
  using K = SoundKind;
  // The chosen mp3's attempts when every open of it fails: mpegvideo, then untyped.
  const Calls chosen_refused = {kClose, kClose, open_call(mp3_text, K::mpeg_video), kClose,
                                open_call(mp3_text, K::any)};
  const Calls builtin_started = started(builtin_text, 850, 12000);
  // Fails every open of `full`, or of everything when empty.
  auto opens_of = [](const std::string& full) {
    // Compares only the start of the call, so every kind is refused for that path. With an empty
    // path the prefix is just "open ", which every open has.
    return [full](const std::string& call) -> std::string {
      return call.rfind("open " + full, 0) == 0 ? "cannot decode" : "";
    };
  };
  // Refuses the play of whichever file was opened last when that was the mp3.
  auto last_open = std::make_shared<std::string>();
  // A play call carries no path, so the hook remembers the last open and refuses only when that
  // was an .mp3. The built-in bell is a .wav, and its play passes.
  auto plays_refused = [last_open](const std::string& call) -> std::string {
    if (call.rfind("open ", 0) == 0) *last_open = call;
    return call == "play 12000" && last_open->find(".mp3") != std::string::npos ? "refused" : "";
  };
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> fail;
    bool remove_chosen;  // gone between the play's queueing and the worker's start
    Calls sent;
    std::optional<std::string> error;
    bool fell_back;
  };
  // In the last row the chosen mp3 takes five calls and the built-in wav seven, as a wav has three
  // kinds to try. In the removed-file row the device sees nothing of the chosen file, because the
  // worker finds it gone before any open.
  const Case cases[] = {
      {"a file that plays", {}, false, started(mp3_text, 850, 12000), std::nullopt, false},
      {"a damaged file", opens_of(mp3_text), false, chosen_refused + builtin_started, std::nullopt,
       true},
      {"a file the device opens but will not play", plays_refused, false,
       started(mp3_text, 850, 12000) + builtin_started, std::nullopt, true},
      {"a file removed since the play", {}, true, builtin_started, std::nullopt, true},
      {"the built-in bell fails too", opens_of(""), false,
       chosen_refused + Calls{kClose, kClose, open_call(builtin_text, K::mpeg_video), kClose,
                              open_call(builtin_text, K::wave_audio), kClose,
                              open_call(builtin_text, K::any)},
       say(Language::he, "state.ring.no_audio"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    renew();
    // The hook's memory is shared by all rows and would otherwise still name a file from an
    // earlier one.
    last_open->clear();
    log->fail = c.fail;
    // An earlier row may have removed the file, so each row writes it anew.
    testing::write_bytes(mp3, "ID3");
    const std::string path = path_to_utf8(mp3);
    if (c.remove_chosen) {
      // The closed gate gives the removal a fixed place: play() has accepted the file while it
      // existed, and the worker looks for it only after it is gone.
      make_player(/*gate_open=*/false);
      ASSERT_EQ(player->play(path, 12, 0.85), std::nullopt);
      std::filesystem::remove(mp3);
      log->open_gate();
    } else {
      make_player();
      const AudioPlayer::Started r = player->play_and_wait(path, 12, 0.85);
      EXPECT_EQ(r.error, c.error);
      // A bell that rang from the built-in file is no error to the caller; the note is what tells
      // it apart from the chosen one ringing.
      EXPECT_EQ(r.note,
                c.fell_back ? std::optional<std::string>(BUILTIN_RANG_INSTEAD) : std::nullopt);
      EXPECT_EQ(r.ago.has_value(), !c.error) << "the answer comes once the device has started";
    }
    EXPECT_EQ(log->wait_for(c.sent.size()), c.sent);
    if (c.error) {
      wait_until_idle(*player);
      EXPECT_EQ(timer->waits(), 0);
      EXPECT_TRUE(player->found_unusable(path_to_utf8(builtin)));
    } else {
      EXPECT_EQ(timer->wait_for_waits(1), seconds(12)) << "the bell that rang keeps its time";
      EXPECT_TRUE(player->is_playing());
      EXPECT_FALSE(player->found_unusable(path_to_utf8(builtin)));
    }
    // The chosen file is remembered as unusable whenever it did not ring itself, whether or not
    // the built-in bell stepped in. It is looked up by the path as passed, not by the canonical
    // one.
    EXPECT_EQ(player->found_unusable(path), c.fell_back || c.error.has_value());
  }
}

// A missing file is refused only when there is no built-in bell either. The built-in one is looked
// for at each play, so writing it between the two calls is enough to change the outcome.
TEST_F(FallbackTest, WithoutTheGivenFileOrTheBuiltInBellNothingIsQueued) {
  make_player();
  std::filesystem::remove(builtin);
  EXPECT_EQ(player->play(path_to_utf8(root / "gone.mp3"), 12, 0.85),
            say(Language::he, "state.ring.no_file"));
  EXPECT_FALSE(player->is_playing());
  // With the built-in bell there, the same play rings it.
  testing::write_bytes(builtin, "RIFF");
  const AudioPlayer::Started r = player->play_and_wait(path_to_utf8(root / "gone.mp3"), 12, 0.85);
  EXPECT_EQ(r.error, std::nullopt);
  EXPECT_EQ(r.note, BUILTIN_RANG_INSTEAD);
  EXPECT_EQ(log->calls(), started(builtin_text, 850, 12000));
}

// A check opens the file and closes it again without a play. It answers true or false, or nothing
// when the worker did not get to it within the bound, and its result is what found_unusable()
// reports afterwards.
TEST_F(FallbackTest, ACheckOpensAndClosesAndWaitsForASoundingBell) {
  auto bad = root / "bad.mp3";
  testing::write_bytes(bad, "garbage");
  const std::string bad_text = path_to_utf8(std::filesystem::canonical(bad));
  log->fail = [bad_text](const std::string& call) -> std::string {
    return call.rfind("open " + bad_text, 0) == 0 ? "cannot decode" : "";
  };
  make_player();
  EXPECT_EQ(player->check(path_to_utf8(mp3)), true);
  EXPECT_EQ(player->check(path_to_utf8(bad)), false);
  EXPECT_EQ(player->check(path_to_utf8(root / "gone.mp3")), false);
  EXPECT_FALSE(player->found_unusable(path_to_utf8(mp3)));
  EXPECT_TRUE(player->found_unusable(path_to_utf8(bad)));
  EXPECT_TRUE(player->found_unusable(path_to_utf8(root / "gone.mp3")));
  // Four calls for the good file and six for the bad one, which is tried with both kinds. The
  // closing close follows in either case, so a check leaves nothing open.
  const Calls looks = Calls{kClose, kClose, open_call(mp3_text, SoundKind::mpeg_video), kClose} +
                      Calls{kClose,
                            kClose,
                            open_call(bad_text, SoundKind::mpeg_video),
                            kClose,
                            open_call(bad_text, SoundKind::any),
                            kClose};
  EXPECT_EQ(log->calls(), looks) << "nothing plays, and a missing file never reaches the device";

  // While a bell sounds the look waits for its end; the bell is not cut.
  ASSERT_EQ(player->play(path_to_utf8(mp3), 12, 0.85), std::nullopt);
  timer->wait_for_waits(1);
  testing::write_bytes(bad, "ID3");  // mended meanwhile: the later look says so
  // The worker is in the bell's wait at this point and makes no device call while the hook is
  // being replaced.
  log->fail = {};
  // The bound runs out because the bell still sounds, but the check stays queued. It wakes the
  // worker, which resumes the same 12 seconds.
  EXPECT_EQ(player->check(path_to_utf8(bad), 0ms), std::nullopt);
  EXPECT_EQ(timer->wait_for_waits(2), seconds(12));
  EXPECT_TRUE(player->is_playing());
  const Calls bell = looks + started(mp3_text, 850, 12000);
  EXPECT_EQ(log->calls(), bell);
  timer->advance(seconds(12));
  // The first close is the bell's own end. The remaining four are the postponed check, which now
  // succeeds with its first kind and so clears the earlier verdict on the file.
  const Calls after =
      bell + Calls{kClose, kClose, kClose, open_call(bad_text, SoundKind::mpeg_video), kClose};
  EXPECT_EQ(log->wait_for(after.size()), after);
  EXPECT_FALSE(player->found_unusable(path_to_utf8(bad)));
}

// The check needs the device and thereby closes the prepared file. The worker has to open it again
// afterwards at its prepared volume, or the play would need a full start at the very moment it
// should sound.
TEST_F(FallbackTest, APreparedBellIsOpenAgainAfterACheck) {
  auto other = root / "other.mp3";
  testing::write_bytes(other, "ID3");
  const std::string other_text = path_to_utf8(std::filesystem::canonical(other));
  make_player();
  player->prepare(path_to_utf8(mp3), 0.5);
  const Calls ahead = prepared(mp3_text, 500);
  log->wait_for(ahead.size());
  EXPECT_EQ(player->check(path_to_utf8(other)), true);
  // Three groups of four calls: the prepare, the check of the other file, and the prepare
  // repeated.
  const Calls again =
      ahead + Calls{kClose, kClose, open_call(other_text, SoundKind::mpeg_video), kClose,
                    kClose, kClose, open_call(mp3_text, SoundKind::mpeg_video),   "volume 500"};
  EXPECT_EQ(log->wait_for(again.size()), again);
  // The play at the minute is the device's play alone.
  EXPECT_EQ(player->play_and_wait(path_to_utf8(mp3), 12, 0.5).error, std::nullopt);
  EXPECT_EQ(log->calls(), again + Calls{"play 12000"});
}

// The Windows device's steps as MCI strings, with what MCI answers.
TEST(MciSoundDevice, EachStepSendsItsStrings) {
  // The path holds spaces and Hebrew letters. The quotes around it in the open string keep it
  // together as one word for MCI.
  const std::string path = "D:\\Bells\\צלצול בית ספר.mp3";
  const std::string open_typed = "open \"" + path + "\" type mpegvideo alias veltano";
  const std::string time_format = "set veltano time format milliseconds";
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(SoundDevice&)> step;
    std::vector<std::pair<std::string, unsigned>> answers;  // MCI's code per string; else 0
    std::vector<std::pair<std::string, bool>> sent;         // each string, with a reply buffer?
    std::optional<std::string> result;
  };
  // The kind is captured by value, as the returned function outlives this call; the path is a
  // local of the test and can be held by reference.
  auto open = [&](SoundKind kind) {
    return [&path, kind](SoundDevice& d) { return d.open(path, kind); };
  };
  // set_volume returns nothing, so the step supplies an empty result to fit the table. A refused
  // volume has no way to be reported to the caller.
  auto volume = [](int permille) {
    return [permille](SoundDevice& d) {
      d.set_volume(permille);
      return std::optional<std::string>();
    };
  };
  auto play = [](SoundDevice& d) { return d.play(12000); };
  // The rows fix which refusals matter. A refused open fails at once, a refused time format does
  // not, and a refused ranged play is retried as a plain play whose own code is the one reported:
  // 282 followed by 262 gives "MCI error 262".
  const Case cases[] = {
      {"open as mpegvideo",
       open(SoundKind::mpeg_video),
       {},
       {{open_typed, true}, {time_format, true}},
       std::nullopt},
      {"open as waveaudio",
       open(SoundKind::wave_audio),
       {},
       {{"open \"" + path + "\" type waveaudio alias veltano", true}, {time_format, true}},
       std::nullopt},
      {"open as whatever MCI makes of it",
       open(SoundKind::any),
       {},
       {{"open \"" + path + "\" alias veltano", true}, {time_format, true}},
       std::nullopt},
      {"a refused open sends nothing more",
       open(SoundKind::mpeg_video),
       {{open_typed, 277}},
       {{open_typed, true}},
       "MCI error 277"},
      {"a refused time format is no failure",
       open(SoundKind::mpeg_video),
       {{time_format, 259}},
       {{open_typed, true}, {time_format, true}},
       std::nullopt},
      {"a path with a quote is never sent",
       [](SoundDevice& d) {
         // A quote inside the path would end the quoted part early, and the rest would be read as
         // further words of the command. The device answers with its own error and sends no string
         // at all.
         return d.open("C:\\a\" type waveaudio alias x \"b.wav", SoundKind::any);
       },
       {},
       {},
       "no MCI path can hold a double quote"},
      {"volume", volume(850), {}, {{"setaudio veltano volume to 850", true}}, std::nullopt},
      {"volume above full",
       volume(1001),
       {},
       {{"setaudio veltano volume to 1000", true}},
       std::nullopt},
      {"volume below silent",
       volume(-3),
       {},
       {{"setaudio veltano volume to 0", true}},
       std::nullopt},
      {"play to the end position",
       play,
       {},
       {{"play veltano from 0 to 12000", true}},
       std::nullopt},
      {"the plain play when the range is refused",
       play,
       {{"play veltano from 0 to 12000", 282}},
       {{"play veltano from 0 to 12000", true}, {"play veltano", true}},
       std::nullopt},
      {"both plays refused",
       play,
       {{"play veltano from 0 to 12000", 282}, {"play veltano", 262}},
       {{"play veltano from 0 to 12000", true}, {"play veltano", true}},
       "MCI error 262"},
      {"close, even of nothing open",
       [](SoundDevice& d) {
         // Both strings are answered with 263 in this row, yet both are sent: the close must
         // follow even when the stop is refused, since closing with nothing open is part of every
         // start.
         d.close();
         return std::optional<std::string>();
       },
       {{"stop veltano", 263}, {"close veltano", 263}},
       {{"stop veltano", false}, {"close veltano", false}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<DeviceLog>();
    // The sender takes the hook's text as the MCI code, so "277" becomes error 277 and an empty
    // text means success.
    log->fail = [&c](const std::string& command) {
      for (const auto& [text, rc] : c.answers)
        if (text == command) return std::to_string(rc);
      return std::string();
    };
    MciSoundDevice device(std::make_unique<RecordingSender>(log));
    EXPECT_EQ(c.step(device), c.result);
    std::vector<std::pair<std::string, bool>> sent;
    for (const auto& e : log->entries()) sent.emplace_back(e.call, e.with_reply);
    EXPECT_EQ(sent, c.sent);
  }
}

class ResolveAudioFile : public testing::Sandbox {};

// The configured text is trimmed and used if it names a file. Otherwise the built-in bell is taken
// if present, and failing that the trimmed text is returned as it is, so the caller can still name
// the missing file; it is empty when nothing was set.
TEST_F(ResolveAudioFile, Fallbacks) {
  auto song = root / utf8_to_path("שיר פתיחה.mp3");
  testing::write_bytes(song, "ID3");
  std::filesystem::create_directories(root / "folder");
  const std::string song_text = path_to_utf8(song);
  const std::string gone = path_to_utf8(root / "gone.mp3");
  // Not made canonical, unlike the paths in the player tests: the resolver returns the path as
  // composed.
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
      {"deleted file falls back to the built-in", gone, true, builtin},
      {"no file and no built-in keeps the trimmed text", " " + gone, false, gone},
      {"nothing set, built-in present", std::nullopt, true, builtin},
      {"nothing set, no built-in", std::nullopt, false, ""},
      {"blanks only, no built-in", "   ", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts without the built-in bell, whatever the one before it left behind. Removing
    // a file that is not there is no error.
    std::filesystem::remove(resources / "assets" / "default_bell.wav");
    if (c.builtin_present) testing::write_bytes(resources / "assets" / "default_bell.wav", "RIFF");
    EXPECT_EQ(resolve_audio_file(c.configured), c.expected);
  }
}

}  // namespace
}  // namespace veltano
