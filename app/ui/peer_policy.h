// What a peer of the control server may do, decided from who it is (peer_identity.h). The
// server asks the policy once per connection; the routes then refuse what the rights leave out.
//
// A per-user copy's rule is OwnUserPolicy. A copy that runs for the whole computer (a service)
// gives the server another policy, one that admits administrators and a group of operators from
// what the identity then tells of the owner; nothing else in the server changes.
#pragma once

#include <string_view>

#include "app/ui/peer_identity.h"

namespace veltano {

struct PeerRights {
  // The page, its words, the state document.
  bool read = false;
  // Every action, the restore, and the settings file's download.
  bool change = false;
  // The catalogue message that says who may change the bells, for the refusal of a change: a
  // literal (the rights travel with a connection to the workers).
  std::string_view refusal_key;
};

// The rights of a caller inside the program itself (tests, fuzzing), which has no peer.
inline constexpr PeerRights FULL_RIGHTS{true, true, {}};

class PeerPolicy {
 public:
  virtual ~PeerPolicy() = default;
  // Called on the server's I/O threads, several at once: answers at once and keeps no state.
  virtual PeerRights rights_of(const PeerIdentity& peer) const = 0;
};

// A per-user copy: its own user changes the bells; every other local user, and a peer whose
// owner could not be established, only reads.
class OwnUserPolicy final : public PeerPolicy {
 public:
  PeerRights rights_of(const PeerIdentity& peer) const override;
};

}  // namespace veltano
