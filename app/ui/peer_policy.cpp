// The rules of who changes the bells: the per-user copy's and the computer's service's.
#include "app/ui/peer_policy.h"

#include <algorithm>

namespace veltano {

PeerRights OwnUserPolicy::rights_of(const PeerIdentity& peer) const {
  // Only an owner established as this program's own user changes: an unknown one is refused.
  return PeerRights{true, peer.same_user && !peer.account.empty(), "users.only_owner_changes"};
}

ServicePolicy::ServicePolicy(std::function<std::string()> operators, Resolve resolve)
    : operators_(std::move(operators)), resolve_(std::move(resolve)) {}

std::optional<std::string> ServicePolicy::resolved(const std::string& name) const {
  {
    std::lock_guard<std::mutex> g(m_);
    if (name == last_name_ && last_group_) return last_group_;
  }
  // Outside the lock: a directory lookup may take its time. A name not found is asked again
  // next time, so a group made after the setting counts without a restart.
  std::optional<std::string> group = resolve_ ? resolve_(name) : std::nullopt;
  std::lock_guard<std::mutex> g(m_);
  last_name_ = name;
  last_group_ = group;
  return group;
}

PeerRights ServicePolicy::rights_of(const PeerIdentity& peer) const {
  const std::string operators = operators_ ? operators_() : std::string();
  PeerRights rights{
      true, false,
      operators.empty() ? "users.only_signed_in_change" : "users.only_operators_change"};
  if (peer.account.empty()) return rights;
  if (peer.administrator || peer.same_user) {
    rights.change = true;
  } else if (operators.empty()) {
    rights.change = peer.interactive;
  } else if (const auto group = resolved(operators)) {
    rights.change = std::find(peer.groups.begin(), peer.groups.end(), *group) != peer.groups.end();
  }
  return rights;
}

}  // namespace veltano
