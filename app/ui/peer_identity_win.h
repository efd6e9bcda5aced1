// Windows half of finding a connection's owner, for its tests: the owning process from the
// connection tables, that process's user, and the way through Linux's tables under Wine.
#pragma once

#include <windows.h>

#include <optional>

#include "app/ui/peer_identity.h"

namespace veltano {

// The process that owns the client's end of the connection seen from `server_side` to `peer`,
// from the IPv4 and the IPv6 connection tables. None when no row names it, the rows disagree,
// or the row names process 0 (a connection in TIME_WAIT; Wine names no owner at all).
std::optional<DWORD> owning_process(const TcpEndpoint& server_side, const TcpEndpoint& peer);

// Process `pid`'s user, from its token, against this process's token's user. Unknown when the
// process cannot be opened or its token read (another user's process, for one that is no
// administrator).
PeerIdentity identify_process(DWORD pid);

// Under Wine, whose sockets are the Linux system's: the owner's uid in Linux's /proc/net tables
// against this process's own. None on Windows itself, which has no such tables.
std::optional<PeerIdentity> identify_through_wine(const TcpEndpoint& server_side,
                                                  const TcpEndpoint& peer);

}  // namespace veltano
