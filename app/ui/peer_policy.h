// What a peer of the control server may do, decided from who it is (peer_identity.h). The
// server asks the policy once per connection; the routes then refuse what the rights leave out.
//
// A per-user copy's rule is OwnUserPolicy; the computer's service gives the server
// ServicePolicy, which admits administrators and the school's operators.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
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
  // Called on the server's I/O threads, several at once: answers at once.
  virtual PeerRights rights_of(const PeerIdentity& peer) const = 0;
};

// A per-user copy: its own user changes the bells; every other local user, and a peer whose
// owner could not be established, only reads.
class OwnUserPolicy final : public PeerPolicy {
 public:
  PeerRights rights_of(const PeerIdentity& peer) const override;
};

// The computer's service: administrators change the bells, and so do the members of the
// `operators` group, or, while no group is set, every user signed in at this computer. The
// service's own account (its tools; under Wine every process) changes too. Everyone reads.
// A group the system does not know admits nobody beside the administrators.
class ServicePolicy final : public PeerPolicy {
 public:
  // `operators` gives the setting's current text (any thread); `resolve` names a group in the
  // identity's words (group_account by default). The last answer of `resolve` is kept for its
  // name, so a connection costs no directory lookup while the setting stays.
  using Resolve = std::function<std::optional<std::string>(const std::string& name)>;
  explicit ServicePolicy(std::function<std::string()> operators, Resolve resolve = group_account);
  PeerRights rights_of(const PeerIdentity& peer) const override;

 private:
  std::optional<std::string> resolved(const std::string& name) const;

  std::function<std::string()> operators_;
  Resolve resolve_;
  mutable std::mutex m_;  // guards the two below
  mutable std::string last_name_;
  mutable std::optional<std::string> last_group_;
};

}  // namespace veltano
