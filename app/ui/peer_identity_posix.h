// Linux half of finding a connection's owner, for its tests: the two ways it asks the kernel.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/ui/peer_identity.h"

namespace veltano {

struct SocketOwner {
  // absent: no live socket has those endpoints; unavailable: the way of asking does not work
  // here (netlink or its TCP part refused, a table that cannot be read).
  enum class Outcome { found, absent, unavailable };
  Outcome outcome = Outcome::unavailable;
  std::uint32_t uid = 0;
};

// One exact sock_diag query (no dump) for the socket bound at `local` and connected to
// `remote` (for an IPv4 listener, `remote` is 0.0.0.0:0), in this process's network namespace.
// A kernel without the TCP part of sock_diag answers as for an absent socket; identify_peer
// tells the two apart by asking for the server's listener.
SocketOwner sock_diag_owner(const TcpEndpoint& local, const TcpEndpoint& remote);

// The client's end of the connection seen from `server_side` to `peer`, in `folder`'s tcp and
// tcp6 tables (each read up to MAX_PROC_TABLE_BYTES).
SocketOwner proc_tables_owner(const TcpEndpoint& server_side, const TcpEndpoint& peer,
                              const std::filesystem::path& folder = "/proc/net");

}  // namespace veltano
