// Handing a bell the service cannot sound to a signed-in user's tray.
#include "app/bells/bell_delegation.h"

#include "app/base/log.h"
#include "app/base/messages.h"
#include "app/bells/player.h"

namespace veltano {

BellDelegation::BellDelegation(std::chrono::milliseconds wait) : wait_(wait) {}

std::optional<std::string> BellDelegation::hand_over(const std::string& path, long long seconds,
                                                     double volume) {
  // Held from the offer to the return, except while wait_for sleeps; only then can offered() and
  // take() get in.
  std::unique_lock<std::mutex> lock(m_);
  offered_ = OfferedBell{next_id_++, path, seconds, volume};
  taker_.reset();
  ++changes_;
  const std::uint64_t id = offered_->id;
  // The result is ignored because taker_ decides: a take that slips in just as the wait runs out
  // still counts.
  cv_.wait_for(lock, wait_, [this] { return taker_.has_value(); });
  // True only when nobody took the bell. take() has already withdrawn a taken one and counted that
  // change, so it is not counted twice.
  if (offered_ && offered_->id == id) {
    offered_.reset();
    ++changes_;
  }
  return std::exchange(taker_, std::nullopt);
}

std::optional<OfferedBell> BellDelegation::offered() const {
  std::lock_guard<std::mutex> g(m_);
  return offered_;
}

bool BellDelegation::take(std::uint64_t id, const std::string& who) {
  {
    std::lock_guard<std::mutex> g(m_);
    // Check and withdrawal happen under one lock, so of two trays sending the same id the second
    // finds no offer and gets false.
    if (!offered_ || offered_->id != id) return false;
    taker_ = who;
    // Withdrawn at once, so the taker's own reply no longer offers it.
    offered_.reset();
    ++changes_;
  }
  cv_.notify_all();
  return true;
}

std::uint64_t BellDelegation::changes() const {
  std::lock_guard<std::mutex> g(m_);
  return changes_;
}

bool device_failed(const std::optional<std::string>& error, const std::string& device_error) {
  if (!error) return false;
  return *error == say(Language::he, "state.ring.no_audio") ||
         (!device_error.empty() && *error == device_error);
}

Scheduler::PlayBell play_or_hand_over(AudioPlayer& audio, BellDelegation& delegation, Clock clock) {
  // Holds `audio` and `delegation` by reference, so both must outlive the returned function.
  return [&audio, &delegation, clock = std::move(clock)](const std::string& path, long long seconds,
                                                         double volume) -> Scheduler::BellStart {
    const AudioPlayer::Started r = audio.play_and_wait(path, seconds, volume);
    Scheduler::BellStart out(r.error);
    out.note = r.note;
    if (!r.error) {
      // Dates the bell back to when its sound began: an `ago` of 300 ms read at 08:00:00.500 gives
      // 08:00:00.200.
      if (r.ago)
        out.started = clock() - std::chrono::duration_cast<std::chrono::microseconds>(*r.ago);
      return out;
    }
    // Any other failure goes back at once, without holding up the scheduler for a tray.
    if (!device_failed(r.error, audio.error())) return out;
    const std::optional<std::string> taker = delegation.hand_over(path, seconds, volume);
    if (!taker) {
      log_event("bell: the service's sound device failed (" + *r.error +
                ") and no signed-in user's tray took the bell");
      return out;
    }
    log_event("bell: played by the tray of " + *taker +
              ", since the service's sound device failed");
    // A fresh result rather than `out`, which still carries the player's error.
    Scheduler::BellStart taken(std::nullopt, clock());
    taken.note = say(Language::he, "state.ring.played_by_tray");
    return taken;
  };
}

}  // namespace veltano
