// The bell player: one worker thread ("audio-worker") drives the sound device with MCI command
// strings; callers only queue and return. Also which sound file a bell plays.
#pragma once

#include <atomic>
#include <condition_variable>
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
// Only the worker thread calls it.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void init_thread() {}
  virtual unsigned send(const std::string& command, bool with_reply) = 0;
};

// The platform's backend (MCI on Windows, SDL_mixer on Linux), or null with the failure's text
// in `error` when it cannot be loaded.
std::unique_ptr<AudioBackend> make_platform_audio_backend(std::string& error);

inline constexpr const char* ALIAS = "veltano";

class AudioPlayer {
 public:
  AudioPlayer();
  // Test seam: a given backend (null means none) and load error.
  AudioPlayer(std::unique_ptr<AudioBackend> backend, std::string error);
  ~AudioPlayer();

  std::optional<std::string> play(const std::string& path, long long duration_seconds,
                                  double volume);
  void stop();
  bool is_playing() const { return _playing.load(); }
  std::string error() const { return _error; }

  std::function<void()> on_state_changed;

 private:
  struct Command;
  void _worker();
  // ... implementation members
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> _playing{false};
  std::string _error;
};

}  // namespace veltano
