// The per-user copy's rule of who changes the bells.
#include "app/ui/peer_policy.h"

namespace veltano {

PeerRights OwnUserPolicy::rights_of(const PeerIdentity& peer) const {
  // Only an owner established as this program's own user changes: an unknown one is refused.
  return PeerRights{true, peer.same_user && !peer.account.empty(), "users.only_owner_changes"};
}

}  // namespace veltano
