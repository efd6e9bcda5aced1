// A bell the computer's service cannot sound itself (a session without a reachable sound device)
// handed to a signed-in user's tray. The protocol is a pull: every tray reads the state once a
// second anyway, so the service shows the bell on offer there (`service.playFor`: an id, the
// sound, its seconds and volume); the first tray that takes it with the op `bell_taken` plays
// it with its own player, and the service logs who did. A bell nobody takes within the wait is
// failed, with the player's own reason, as it would be without any tray.
//
// Threads: hand_over runs on the scheduler's thread and blocks it for at most the wait; offered
// and take come from request threads. Every call is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/base/clock.h"
#include "app/bells/scheduler.h"

namespace veltano {

class AudioPlayer;

// How long the scheduler waits for a tray to take a bell: two of its polls and a play's start.
inline constexpr std::chrono::milliseconds HAND_OVER_WAIT{4000};

struct OfferedBell {
  std::uint64_t id = 0;  // never 0; each offer its own
  std::string path;
  long long seconds = 0;
  double volume = 0.0;
};

class BellDelegation {
 public:
  explicit BellDelegation(std::chrono::milliseconds wait = HAND_OVER_WAIT);

  // Offers the bell and waits until a tray takes it or the wait is over; the taker's name
  // (as its tray gives it) or none. The offer is withdrawn either way.
  std::optional<std::string> hand_over(const std::string& path, long long seconds, double volume);
  // The bell on offer now, if any.
  std::optional<OfferedBell> offered() const;
  // A tray takes bell `id` to play it: true for the first taker of the bell on offer, false
  // for a bell no longer (or never) offered, so two trays never both play it.
  bool take(std::uint64_t id, const std::string& who);
  // Grows with every offer, take and withdrawal, for the state's cache.
  std::uint64_t changes() const;

 private:
  const std::chrono::milliseconds wait_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::optional<OfferedBell> offered_;
  std::optional<std::string> taker_;
  std::uint64_t next_id_ = 1;
  std::uint64_t changes_ = 0;
};

// The scheduler's sink for the service: `audio` plays the bell, and when its sound device
// cannot (none opened, or the device refused to start it) the bell goes to a tray through
// `delegation`. A bell a tray took counts as rung, at the take, with a note that says so; one
// nobody took keeps the player's failure. `clock` stamps the take.
Scheduler::PlayBell play_or_hand_over(AudioPlayer& audio, BellDelegation& delegation, Clock clock);

// Whether the player's answer means its device, not the file, kept the bell silent.
bool device_failed(const std::optional<std::string>& error, const std::string& device_error);

}  // namespace veltano
