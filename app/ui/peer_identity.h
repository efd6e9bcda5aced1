// Who is at the other end of a connection to the control server: the account that owns the
// client's socket, found once per connection in the system's own table of TCP connections
// (platform halves: peer_identity_posix.cpp, peer_identity_win.cpp); and the pieces of that
// lookup that are plain text and numbers, tested on every platform.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace veltano {

// Who owns the client's socket. A peer whose owner could not be established has an empty
// account and is never the same user.
//
// What the service's policy (peer_policy.h) needs of the owner beside its account is filled by
// the same platform lookup.
struct PeerIdentity {
  // The owner in the system's words: "uid 1000" on Linux (and under Wine, whose sockets are
  // Linux ones), the user's SID ("S-1-5-21-...") on Windows.
  std::string account;
  // The owner is the account this program runs as.
  bool same_user = false;
  // The owner administers this computer: Windows, the Administrators group enabled in its
  // token (an elevated process); Linux, root.
  bool administrator = false;
  // The owner signed in at this computer: Windows, INTERACTIVE in its token; Linux, any user
  // whose uid was established.
  bool interactive = false;
  // The owner's groups in the account's words ("S-1-5-32-545", "gid 27"): on Windows those
  // enabled in its token, on Linux the user's groups from the group database.
  std::vector<std::string> groups;
};

// A group named in the settings in the words of PeerIdentity::groups: a SID as it is, or the
// SID of a Windows group's name (LookupAccountNameW); on Linux "gid N" of a group's name or
// number. None for a name the system does not know. May ask a domain controller: cache it.
std::optional<std::string> group_account(const std::string& name);

// The owner of the client's end of the connection that the server sees from `server_side`
// (the accepted socket's own address and port) to `peer`. Never throws: a failing system call,
// a socket already gone, or a table that names no owner give the unknown identity.
// Linux: one exact sock_diag query (what `ss` asks), or where netlink cannot answer, the whole
// of /proc/net/tcp and tcp6. Windows: the connection tables with their owning processes, and
// that process's token.
PeerIdentity identify_peer(const boost::asio::ip::tcp::endpoint& server_side,
                           const boost::asio::ip::tcp::endpoint& peer);

// An address and port as the connection tables hold them: an IPv4 address as its IPv4-mapped
// IPv6 form, so that a dual-stack socket's entry and a plain IPv4 one compare alike.
struct TcpEndpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  friend bool operator==(const TcpEndpoint&, const TcpEndpoint&) = default;
};
TcpEndpoint tcp_endpoint(const boost::asio::ip::tcp::endpoint& e);
// `bytes` in network order, as in 127.0.0.1.
TcpEndpoint tcp_endpoint_v4(const std::array<std::uint8_t, 4>& bytes, std::uint16_t port);
bool is_v4_mapped(const TcpEndpoint& e);

// Whether a table's socket bound at `local` and connected to `remote` is the client's end of
// the connection the server sees from `server_side` to `peer` (and not the server's own end,
// which has the same two endpoints the other way round).
bool is_client_end(const TcpEndpoint& local, const TcpEndpoint& remote,
                   const TcpEndpoint& server_side, const TcpEndpoint& peer);

// The uid that owns the client's end in the text of /proc/net/tcp or /proc/net/tcp6, written by
// a machine of byte order `order` (each 32-bit word of an address in hex as that machine holds
// it; ports in hex as numbers). None when no entry matches or the matching ones disagree. A
// TIME_WAIT entry is never taken: the kernel writes uid 0 for it, whoever owned the socket.
// Lines that do not read as entries are passed over; the scan is one pass over the text.
std::optional<std::uint32_t> proc_net_tcp_owner(std::string_view table,
                                                const TcpEndpoint& server_side,
                                                const TcpEndpoint& peer,
                                                std::endian order = std::endian::native);

// The effective uid in the text of /proc/<pid>/status ("Uid:\t<real>\t<effective>\t...").
std::optional<std::uint32_t> effective_uid_in_status(std::string_view status);

// The account words of a Linux uid: "uid 1000".
std::string uid_account(std::uint32_t uid);

// At most this much of one /proc table is read: some hundred thousand connections.
inline constexpr std::size_t MAX_PROC_TABLE_BYTES = 32u << 20;

}  // namespace veltano
