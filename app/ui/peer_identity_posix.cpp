// Linux half of finding a connection's owner. The kernel answers an exact sock_diag query by
// the connection's two endpoints at once; /proc/net/tcp lists every socket of the namespace
// (TIME_WAIT ones too: some ten thousand lines after a busy minute), so it is read only where
// netlink cannot answer.
#include "app/ui/peer_identity_posix.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace veltano {

namespace {

using Outcome = SocketOwner::Outcome;

// A user's groups from the group database ("gid N" each), its primary group first; none for a
// uid without a name.
std::vector<std::string> groups_of(uid_t uid) {
  std::vector<std::string> out;
  std::vector<char> buffer(16 * 1024);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return out;
  // At most a few thousand groups: getgrouplist says how many when the first guess is short.
  std::vector<gid_t> gids(64);
  int count = static_cast<int>(gids.size());
  if (::getgrouplist(pw.pw_name, pw.pw_gid, gids.data(), &count) < 0) {
    if (count <= 0 || count > 65536) return out;
    gids.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, gids.data(), &count) < 0) return out;
  }
  for (int i = 0; i < count; ++i)
    out.push_back("gid " + std::to_string(gids[static_cast<std::size_t>(i)]));
  return out;
}

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

void put_address(const TcpEndpoint& e, bool v4, __be32 (&out)[4]) {
  if (v4)
    std::memcpy(out, e.address.data() + 12, 4);
  else
    std::memcpy(out, e.address.data(), 16);
}

TcpEndpoint answered_endpoint(int family, const __be32 (&address)[4], __be16 port) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(address);
  if (family == AF_INET)
    return tcp_endpoint_v4({bytes[0], bytes[1], bytes[2], bytes[3]}, ntohs(port));
  TcpEndpoint e;
  std::memcpy(e.address.data(), bytes, 16);
  e.port = ntohs(port);
  return e;
}

// Up to `limit` bytes of a file that tells no size (a /proc table); none when it cannot be read.
std::optional<std::string> read_bounded(const std::filesystem::path& file, std::size_t limit) {
  Descriptor d{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (d.fd < 0) return std::nullopt;
  std::string text;
  char chunk[65536];
  while (text.size() < limit) {
    ssize_t n = ::read(d.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

SocketOwner sock_diag_owner(const TcpEndpoint& local, const TcpEndpoint& remote) {
  const bool v4 = is_v4_mapped(local) && is_v4_mapped(remote);
  Descriptor d{::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)};
  if (d.fd < 0) return {};
  // The kernel answers within the call; the bound only keeps a broken one from holding us.
  timeval wait{0, 500000};
  ::setsockopt(d.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = v4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0u;
  // The kernel's lookup takes "src" as the socket's own end and "dst" as the far one.
  request.body.id.idiag_sport = htons(local.port);
  request.body.id.idiag_dport = htons(remote.port);
  put_address(local, v4, request.body.id.idiag_src);
  put_address(remote, v4, request.body.id.idiag_dst);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(d.fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request))
    return {};

  alignas(nlmsghdr) char reply[8192];
  // One answer is expected; anything else the socket holds is passed over, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t n = ::recv(d.fd, reply, sizeof reply, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    int left = static_cast<int>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return {};
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        if (e->error == -ENOENT) return {Outcome::absent, 0};
        return {};
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return {};
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // The lookup falls back to a listener on the asked port; only the asked socket counts.
      // A TIME_WAIT one is answered with uid 0, whoever owned it.
      if (m->idiag_state == TCP_TIME_WAIT ||
          answered_endpoint(m->idiag_family, m->id.idiag_src, m->id.idiag_sport) != local ||
          answered_endpoint(m->idiag_family, m->id.idiag_dst, m->id.idiag_dport) != remote)
        return {Outcome::absent, 0};
      return {Outcome::found, m->idiag_uid};
    }
  }
  return {};
}

SocketOwner proc_tables_owner(const TcpEndpoint& server_side, const TcpEndpoint& peer,
                              const std::filesystem::path& folder) {
  SocketOwner out{Outcome::unavailable, 0};
  for (const char* name : {"tcp", "tcp6"}) {
    auto table = read_bounded(folder / name, MAX_PROC_TABLE_BYTES);
    if (!table) continue;
    if (out.outcome == Outcome::unavailable) out.outcome = Outcome::absent;
    auto uid = proc_net_tcp_owner(*table, server_side, peer);
    if (!uid) continue;
    if (out.outcome == Outcome::found && out.uid != *uid) return {Outcome::absent, 0};
    out = {Outcome::found, *uid};
  }
  return out;
}

PeerIdentity identify_peer(const boost::asio::ip::tcp::endpoint& server_side,
                           const boost::asio::ip::tcp::endpoint& peer) {
  try {
    const TcpEndpoint ours = tcp_endpoint(server_side);
    const TcpEndpoint theirs = tcp_endpoint(peer);
    SocketOwner owner = sock_diag_owner(theirs, ours);
    // "Absent" is also what a kernel without TCP sock_diag answers. The server's listener is
    // surely there (its accepted end may be gone already, reset by the client), so asking for
    // it tells the two apart without reading the whole table for every connection reset early.
    if (owner.outcome == Outcome::absent &&
        sock_diag_owner(ours, tcp_endpoint_v4({0, 0, 0, 0}, 0)).outcome != Outcome::found)
      owner.outcome = Outcome::unavailable;
    if (owner.outcome == Outcome::unavailable) owner = proc_tables_owner(ours, theirs);
    if (owner.outcome != Outcome::found) return {};
    PeerIdentity who{uid_account(owner.uid), owner.uid == ::geteuid()};
    who.administrator = owner.uid == 0;
    who.interactive = true;
    who.groups = groups_of(owner.uid);
    return who;
  } catch (...) {
    return {};
  }
}

std::optional<std::string> group_account(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<char> buffer(64 * 1024);
  group gr{};
  group* found = nullptr;
  if (::getgrnam_r(name.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 && found)
    return "gid " + std::to_string(gr.gr_gid);
  // A number names the group by its id, known to the database or not.
  if (name.find_first_not_of("0123456789") == std::string::npos && name.size() < 10)
    return "gid " + name;
  return std::nullopt;
}

}  // namespace veltano
