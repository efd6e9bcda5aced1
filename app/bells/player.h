// The bell player: one worker thread ("audio-worker") drives the sound device; callers only queue
// and return. Also which sound file a bell plays.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/base/messages.h"
#include "app/bells/sound_device.h"

namespace veltano {

// The configured path trimmed when it names a regular file; else the built-in bell when present;
// else the trimmed text (maybe empty). Never fails.
std::string resolve_audio_file(const std::optional<std::string>& configured);

// The last component of a path ('/' and '\\' both separate, trailing ones ignored), as the log
// and the page name a sound. Text only: the file is not looked at.
std::string sound_name(const std::string& path);

// The worker's monotonic time. The real one is steady_clock; tests drive their own so that no
// test waits out a bell's real length.
class WorkerTimer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~WorkerTimer() = default;
  virtual TimePoint now() = 0;
  // Blocks on `cv` (`lock` held on entry and on return) until notified or until `deadline` of
  // this timer has come; may return early, the caller looks again.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                          TimePoint deadline) = 0;
};
std::shared_ptr<WorkerTimer> steady_worker_timer();

// Longest bell the player accepts, in seconds; keeps the end position in milliseconds and the
// deadline far from overflow whatever a caller passes.
inline constexpr long long MAX_BELL_SECONDS = 24 * 60 * 60;

// How long play_and_wait waits at most for the device to start a bell.
inline constexpr std::chrono::milliseconds START_WAIT{2000};

// What the ring log and the page say of a bell whose own file could not be played, so that the
// built-in bell rang in its place.
// In Hebrew whatever the page's language, as the log keeps it.
inline const std::string BUILTIN_RANG_INSTEAD = say(Language::he, "state.ring.builtin_instead");

// A bell whose file is missing, unreadable or refused by the device rings the built-in bell
// (assets/default_bell.wav) instead; only when that fails too does the bell fail. The player
// remembers which files it found unusable, for the page.
// A bell plays until its duration has passed, a newer play or a stop comes, or the device fails
// to start it; the device is never asked whether the file is over, so a shorter file keeps the
// flag up, silent, until the duration ends.
// A bell can be prepared ahead: its file is opened and its volume set while nothing sounds, so
// that a later play of the same file sends only the device's play. Any play, a stop or
// close_prepared ends a prepared bell that was not played.
// Thread rules: every public function may be called from any thread; only the worker touches
// the device. The destructor stops the worker and joins it (the program itself never destroys
// the player).
class AudioPlayer {
 public:
  AudioPlayer();
  // Test seam: a given device (null means none) with its load error, and the worker's timer
  // (null means steady_clock).
  AudioPlayer(std::unique_ptr<SoundDevice> device, std::string error,
              std::shared_ptr<WorkerTimer> timer = nullptr);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Absent when the bell was queued; else "לא נמצא קובץ צליל" (no such file and no built-in
  // bell), the load error, or "לא ניתן להפעיל שמע". Whether the device can play the file is
  // never reported here: play_and_wait tells.
  std::optional<std::string> play(const std::string& path, long long duration_seconds,
                                  double volume);
  void stop();

  // How a bell given to play_and_wait started.
  struct Started {
    // play's answer; "לא ניתן להפעיל שמע" when the device could not start the bell.
    std::optional<std::string> error;
    // How long before the answer the device's play command returned, on the worker's timer;
    // none with an error, or when the worker did not get that far within the bound.
    std::optional<std::chrono::nanoseconds> ago;
    // BUILTIN_RANG_INSTEAD when the given file could not be played and the built-in bell
    // started in its place; none otherwise.
    std::optional<std::string> note;
  };
  // play, then a wait of at most `bound` (real time) for the worker to start the bell.
  Started play_and_wait(const std::string& path, long long duration_seconds, double volume,
                        std::chrono::milliseconds bound = START_WAIT);

  // Queues the opening of the file ahead of its play; returns at once and never fails (a file
  // that cannot be opened now is tried again by the play). While a bell sounds the device stays
  // with it: the file is opened once that bell has ended, unless a command comes first.
  void prepare(const std::string& path, double volume);
  // Closes a prepared bell that is not going to be played; a sounding bell plays on.
  void close_prepared();
  bool is_playing() const { return playing_.load(); }
  std::string error() const { return error_; }

  // Has the device open `path` and close it again, to learn whether it can play it, and waits
  // at most `bound` for the answer: true or false, none when the worker did not answer in time
  // (a sounding bell is never cut for it: the look waits for the bell's end). The answer is
  // remembered for found_unusable either way. A prepared bell is opened again afterwards.
  std::optional<bool> check(const std::string& path, std::chrono::milliseconds bound = START_WAIT);
  // Whether the last look at `path` (a bell's start, a prepare or a check) found that the
  // device could not play it. Any thread; `path` as it was given.
  bool found_unusable(const std::string& path) const;
  // Grows with every change of is_playing() and of found_unusable's answers, after the change:
  // a reader that cached what it read knows when to read again. Any thread.
  std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  // Where the worker tells a waiting play_and_wait that the device's play has returned.
  struct StartReport {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool started = false;
    bool fell_back = false;
    WorkerTimer::TimePoint at{};
  };

  struct Command {
    enum class Kind { play, stop, quit, prepare, close_prepared, check } kind = Kind::stop;
    std::uint64_t generation = 0;
    std::string path;
    long long duration = 1;
    double volume = 0.0;
    std::shared_ptr<StartReport> report;  // plays of play_and_wait, and checks
  };

  // The bell the device holds opened and not yet played (worker only).
  struct Held {
    std::string path;  // as play and prepare were given it
    int level = -1;    // the volume set, -1 when none is
  };

  // Unbounded FIFO between the callers and the worker; a push never blocks.
  class CommandQueue {
   public:
    void push(Command c);
    Command pop();
    // The next command, or none once `deadline` of `timer` has come.
    std::optional<Command> pop_until(WorkerTimer& timer, WorkerTimer::TimePoint deadline);

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Command> items_;
  };

  std::optional<std::string> queue_play(const std::string& path, long long duration_seconds,
                                        double volume, std::shared_ptr<StartReport> report);
  void run_worker();
  // Closes the device and opens the file, trying the device kinds in turn; the last failure.
  std::optional<std::string> open_bell(const std::string& path);
  // Starts the bell: the held one by its play alone, else after open_bell and its volume; the
  // failure of the open or of the play when the bell cannot start.
  std::optional<std::string> start_bell(const Command& c);
  // start_bell of the given file, else of the built-in bell; `fell_back` tells which started.
  std::optional<std::string> start_or_fall_back(const Command& c, bool& fell_back);
  // The worker's part of check: open, close, remember, report.
  void look_at(const Command& c);
  void remember(const std::string& path, bool usable);
  // Opens the prepared bell and sets its volume, unless the device holds it already.
  void hold(const Command& c);
  // The next play, stop or quit before the bell's end; prepares meanwhile wait in wanted_.
  std::optional<Command> wait_for_end_or_command(std::uint64_t generation, long long duration);
  void finish_if_current(std::uint64_t generation);

  std::mutex lock_;  // guards generation_ and the writes of playing_
  std::uint64_t generation_ = 0;
  std::atomic<bool> playing_{false};
  std::string error_;
  CommandQueue queue_;
  std::unique_ptr<SoundDevice> device_;
  std::shared_ptr<WorkerTimer> timer_;
  std::optional<Held> held_;       // worker only
  std::optional<Command> wanted_;  // worker only: a prepare that came while a bell sounded
  std::deque<Command> looks_;      // worker only: checks that came while a bell sounded
  mutable std::mutex sounds_m_;    // guards unusable_
  std::set<std::string> unusable_;
  std::atomic<std::uint64_t> changes_{0};
  std::thread thread_;
};

}  // namespace veltano
