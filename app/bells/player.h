// The bell player: one worker thread ("audio-worker") drives the sound device with MCI command
// strings; callers only queue and return. Also which sound file a bell plays.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace veltano {

// The configured path trimmed when it names a regular file; else the built-in bell when present;
// else the trimmed text (maybe empty). Never fails.
std::string resolve_audio_file(const std::optional<std::string>& configured);

// The narrow device interface: an MCI command string in, a return code out (0 = success).
// Only the worker thread calls it: init_thread first, end_thread last (when the worker ends).
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void init_thread() {}
  virtual void end_thread() {}
  virtual unsigned send(const std::string& command, bool with_reply) = 0;
};

// The platform's backend (MCI of winmm on Windows, SDL_mixer on Linux), or null with the
// failure's text, after a Hebrew prefix, in `error` when it cannot be loaded or started.
std::unique_ptr<AudioBackend> make_platform_audio_backend(std::string& error);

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

inline constexpr const char* ALIAS = "veltano";

// Longest bell the player accepts, in seconds; keeps the end position in milliseconds and the
// deadline far from overflow whatever a caller passes.
inline constexpr long long MAX_BELL_SECONDS = 24 * 60 * 60;

// Thread rules: play, stop, is_playing and error may be called from any thread. The hook
// `on_state_changed` is set before the first play; it runs on the thread that changed the flag
// (the caller's for play/stop, "audio-worker" when a bell ends), never under the player's lock.
// The destructor stops the worker and joins it (the program itself never destroys the player).
class AudioPlayer {
 public:
  AudioPlayer();
  // Test seam: a given backend (null means none) with its load error, and the worker's timer
  // (null means steady_clock).
  AudioPlayer(std::unique_ptr<AudioBackend> backend, std::string error,
              std::shared_ptr<WorkerTimer> timer = nullptr);
  ~AudioPlayer();
  AudioPlayer(const AudioPlayer&) = delete;
  AudioPlayer& operator=(const AudioPlayer&) = delete;

  // Absent when the bell was queued; else "לא נמצא קובץ שיר", the load error, or
  // "לא ניתן להפעיל שמע". Whether the device can play the file is never reported here.
  std::optional<std::string> play(const std::string& path, long long duration_seconds,
                                  double volume);
  void stop();
  bool is_playing() const { return _playing.load(); }
  std::string error() const { return _error; }

  std::function<void()> on_state_changed;

 private:
  struct Command {
    enum class Kind { play, stop, quit } kind = Kind::stop;
    std::uint64_t generation = 0;
    std::string path;
    long long duration = 1;
    double volume = 0.0;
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

  void _worker();
  std::optional<std::string> _start_mci(const std::string& path, long long duration, double volume);
  void _mci_close();
  std::optional<std::string> _mci_send(const std::string& command);
  bool _mci_try(const std::string& command);
  std::optional<Command> _wait_for_end_or_command(std::uint64_t generation, long long duration);
  void _finish_if_current(std::uint64_t generation);
  void _state_changed();

  std::mutex _lock;  // guards _generation and the writes of _playing
  std::uint64_t _generation = 0;
  std::atomic<bool> _playing{false};
  std::string _error;
  CommandQueue _queue;
  std::unique_ptr<AudioBackend> _backend;
  std::shared_ptr<WorkerTimer> _timer;
  std::thread _thread;
};

}  // namespace veltano
