// The sound device behind the bell player: one bell at a time, opened from a file, given a
// volume, played for a time and closed. Windows has MCI of winmm, Linux SDL_mixer; tests fakes.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace veltano {

// How the device is asked to read the file: as one of MCI's device types, or however the device
// itself sees fit. A device that finds the format on its own may treat all three alike.
enum class SoundKind { any, mpeg_video, wave_audio };

// Thread rules: only the player's worker calls a device; init_thread first and end_thread last,
// everything else between them on that same thread.
// A failure comes back as the device's own text. The player keeps those texts to itself: a bell
// that cannot start only ends, its caller has long had its answer.
class SoundDevice {
 public:
  virtual ~SoundDevice() = default;
  virtual void init_thread() {}
  virtual void end_thread() {}
  // Loads the file at `path` (absolute, UTF-8) read as `kind`. At most one bell is open at a
  // time: the player closes before every open.
  virtual std::optional<std::string> open(const std::string& path, SoundKind kind) = 0;
  // The open bell's level, 0 (silent) to 1000 (full). A device that cannot set it plays at its
  // own level; that is no failure.
  virtual void set_volume(int permille) = 0;
  // Starts the open bell from its beginning, to sound for `end_ms` at most. A shorter file ends
  // early and the device stays open, silent; the player closes it when the time is over.
  virtual std::optional<std::string> play(long long end_ms) = 0;
  // Stops and unloads the bell; harmless when nothing is open.
  virtual void close() = 0;
};

// The platform's device, or null with the failure's text, after "לא ניתן להפעיל שמע: ", in
// `error` when it cannot be loaded or started.
std::unique_ptr<SoundDevice> make_platform_sound_device(std::string& error);

}  // namespace veltano
