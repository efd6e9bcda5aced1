// Who is at the other end of a connection: the reading of Linux's connection tables (which end
// is the client's, IPv4-mapped entries, the writer's byte order, TIME_WAIT, broken lines), the
// per-user rule, and the real lookup of this process's own connection on this platform.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/peer_identity.h"
#include "app/ui/peer_policy.h"

namespace veltano {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The tables below start with this line, except the empty one, so the expected owners also show
// that a heading is not taken for an entry.
const std::string HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// One line of /proc/net/tcp: the fields before the uid as the kernel writes them.
std::string row(const std::string& local, const std::string& remote, const std::string& state,
                const std::string& uid) {
  // Counting the slot number "0:" as the first field, the uid is the eighth. The two fields before
  // the retransmit count are pairs joined by a colon, and each pair counts as one field.
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000 " + uid +
         "        0 51234 1 0000000000000000 "
         "100 0 0 10 0\n";
}

// The server listens at 127.0.0.1:47352 (B8F8); the client's port is 40000 (9C40).
const TcpEndpoint SERVER = tcp_endpoint_v4({127, 0, 0, 1}, 47352);
// An entry writes a port as a plain hex number in either byte order: 0x9C40 is 40000 and 0xB8F8 is
// 47352.
const TcpEndpoint CLIENT = tcp_endpoint_v4({127, 0, 0, 1}, 40000);
// As a little-endian machine writes them.
const std::string SERVER_LE = "0100007F:B8F8";
// The address is a 32-bit word printed in hex. The bytes 7F 00 00 01 in memory are the word
// 0x0100007F on a little-endian machine and 0x7F000001 on a big-endian one.
const std::string CLIENT_LE = "0100007F:9C40";
// A listening socket (state 0A) has no remote end, so its row shares the server's address but must
// not match the connection.
const std::string LISTENING = row(SERVER_LE, "00000000:0000", "0A", "1000");
// The same connection seen from the server: local and remote are exchanged. Its uid 1000 differs
// from the 65534 of the client's row in the first case, so picking the wrong row would show.
const std::string SERVER_END = row(SERVER_LE, CLIENT_LE, "01", "1000");

TEST(PeerIdentity, TheClientsEndOfTheConnectionNamesTheOwner) {
  struct Case {
    const char* what;
    std::string table;
    // The byte order of the machine that wrote the table, passed in so that both orders are tested
    // whatever machine runs this.
    std::endian order;
    std::optional<std::uint32_t> owner;
    // Cases that leave out the endpoints get the IPv4 pair; the ::1 client's case gives its own.
    TcpEndpoint server = SERVER;
    TcpEndpoint client = CLIENT;
  };
  const TcpEndpoint v6_server{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 47352};
  const TcpEndpoint v6_client{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 40000};
  // An IPv6 address is four such words, each swapped by itself: ::1 ends in 01000000, and the FFFF
  // of a mapped address reads FFFF0000 in the third word. The broken lines fail in turn by a
  // non-hex digit, a five-digit port, a seven-digit address, a uid that is no number, a missing
  // uid, a uid past 32 bits and a missing slot number. Where they hold a readable uid it is 5, so
  // an answer of 5 instead of 42 would mean that a bad line was accepted.
  const std::vector<Case> cases = {
      {"the client's end, not the server's own with the same two endpoints",
       HEADING + LISTENING + SERVER_END + row(CLIENT_LE, SERVER_LE, "01", "65534"),
       std::endian::little, 65534},
      {"only the server's end: the client's socket is gone", HEADING + LISTENING + SERVER_END,
       std::endian::little, std::nullopt},
      {"a client in TIME_WAIT, which the kernel writes as uid 0",
       HEADING + SERVER_END + row(CLIENT_LE, SERVER_LE, "06", "0"), std::endian::little,
       std::nullopt},
      {"a client closing, still its owner's (FIN_WAIT2)",
       HEADING + row(CLIENT_LE, SERVER_LE, "05", "1000"), std::endian::little, 1000},
      {"another connection of the same client address",
       HEADING + row("0100007F:9C41", SERVER_LE, "01", "1000"), std::endian::little, std::nullopt},
      {"the same ports on another address", HEADING + row("0200007F:9C40", SERVER_LE, "01", "1000"),
       std::endian::little, std::nullopt},
      {"a dual-stack client in tcp6, by its IPv4-mapped address",
       HEADING + row("0000000000000000FFFF00000100007F:9C40",
                     "0000000000000000FFFF00000100007F:B8F8", "01", "1001"),
       std::endian::little, 1001},
      {"an IPv6 client of ::1",
       HEADING + row("00000000000000000000000001000000:9C40",
                     "00000000000000000000000001000000:B8F8", "01", "1002"),
       std::endian::little, 1002, v6_server, v6_client},
      {"::1 is not 127.0.0.1",
       HEADING + row("00000000000000000000000001000000:9C40",
                     "00000000000000000000000001000000:B8F8", "01", "1002"),
       std::endian::little, std::nullopt},
      {"written by a big-endian machine",
       HEADING + row("7F000001:9C40", "7F000001:B8F8", "01", "1003"), std::endian::big, 1003},
      {"a little-endian text read as big-endian names other addresses",
       HEADING + row(CLIENT_LE, SERVER_LE, "01", "1003"), std::endian::big, std::nullopt},
      {"lower-case hex", HEADING + row("0100007f:9c40", "0100007f:b8f8", "01", "7"),
       std::endian::little, 7},
      {"two entries that disagree name nobody",
       HEADING + row(CLIENT_LE, SERVER_LE, "01", "1000") + row(CLIENT_LE, SERVER_LE, "01", "0"),
       std::endian::little, std::nullopt},
      {"broken lines are passed over, the good one after them is read",
       HEADING + "   1: 0100007G:9C40 " + SERVER_LE + " 01 0:0 0:0 0 5\n" +
           "   2: 0100007F:19C40 " + SERVER_LE + " 01 0:0 0:0 0 5\n" + "   3: 100007F:9C40 " +
           SERVER_LE + " 01 0:0 0:0 0 5\n" + "   4: " + CLIENT_LE + " " + SERVER_LE +
           " 01 0:0 0:0 0 uid\n" + "   5: " + CLIENT_LE + " " + SERVER_LE + " 01\n" +
           "   6: " + CLIENT_LE + " " + SERVER_LE + " 01 0:0 0:0 0 99999999999\n" + CLIENT_LE +
           " " + SERVER_LE + " 01 0:0 0:0 0 5\n" + "\n\n" + row(CLIENT_LE, SERVER_LE, "01", "42"),
       std::endian::little, 42},
      {"a last line without its end",
       HEADING + "   0: " + CLIENT_LE + " " + SERVER_LE +
           " 01 00000000:00000000 00:00000000 00000000 77",
       std::endian::little, 77},
      {"nothing", "", std::endian::little, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(proc_net_tcp_owner(c.table, c.server, c.client, c.order), c.owner);
  }
}

TEST(PeerIdentity, EndpointsOfBothFamiliesCompareInOneForm) {
  const auto v4 = tcp_endpoint(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 40000));
  const auto mapped =
      tcp_endpoint(tcp::endpoint(asio::ip::make_address("::ffff:127.0.0.1"), 40000));
  const auto v6 = tcp_endpoint(tcp::endpoint(asio::ip::make_address("::1"), 40000));
  EXPECT_EQ(v4, CLIENT);
  EXPECT_EQ(mapped, CLIENT);
  EXPECT_TRUE(is_v4_mapped(v4));
  EXPECT_FALSE(is_v4_mapped(v6));
  EXPECT_NE(v4, v6);
  // The first two arguments are an entry's local and remote ends, the last two the connection's
  // server and client. The entry is the client's when its local end is the client.
  EXPECT_TRUE(is_client_end(CLIENT, SERVER, SERVER, CLIENT));
  EXPECT_FALSE(is_client_end(SERVER, CLIENT, SERVER, CLIENT));  // the server's own end
}

// The effective uid is the second number of the "Uid:" line. The first case gives 1001 in that
// place alone, so reading a neighbouring field would fail.
TEST(PeerIdentity, TheEffectiveUidOfAProcessStatus) {
  struct Case {
    const char* what;
    const char* status;
    std::optional<std::uint32_t> uid;
  };
  // 4294967296 is 2^32, one more than a 32-bit uid can hold. Cut to 32 bits it would become 0,
  // which is root, so it must give no uid at all.
  for (const Case& c : {
           Case{"real, effective, saved, filesystem",
                "Name:\tVeltano\nUmask:\t0022\nUid:\t1000\t1001\t1000\t1000\nGid:\t5\t5\t5\t5\n",
                1001},
           Case{"spaces for tabs", "Uid: 0 0 0 0\n", 0},
           Case{"no effective uid", "Uid:\t1000\n", std::nullopt},
           Case{"past 32 bits", "Uid:\t1\t4294967296\t1\t1\n", std::nullopt},
           Case{"a Uid that is no line's start", "Name:\tUid:\t1\t2\n", std::nullopt},
           Case{"no Uid line", "Name:\tx\nGid:\t1\t2\t3\t4\n", std::nullopt},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(effective_uid_in_status(c.status), c.uid);
  }
}

// Change needs both the same-user mark and a known account; reading is allowed in all four cases.
TEST(PeerIdentity, APerUserCopyLetsOnlyItsOwnUserChange) {
  struct Case {
    const char* what;
    PeerIdentity peer;
    bool change;
  };
  const OwnUserPolicy policy;
  for (const Case& c : {
           Case{"its own user", {"uid 1000", true}, true},
           Case{"another user", {"uid 65534", false}, false},
           Case{"an owner that could not be established", {}, false},
           Case{"a same-user mark without an owner", {"", true}, false},
       }) {
    SCOPED_TRACE(c.what);
    const PeerRights rights = policy.rights_of(c.peer);
    EXPECT_TRUE(rights.read);
    EXPECT_EQ(rights.change, c.change);
    // The refusal key is filled in even where change is allowed, so it tells nothing about the
    // outcome; callers must look at change.
    EXPECT_EQ(rights.refusal_key, "users.only_owner_changes");
  }
}

// The service's rule, with and without a group of operators; the group is named through a fake
// directory that also counts its lookups.
TEST(PeerPolicy, TheServiceAdmitsAdministratorsOperatorsAndWithoutAGroupTheSignedIn) {
  auto who = [](std::string account, bool admin, bool interactive,
                std::vector<std::string> groups) {
    PeerIdentity p;
    p.account = std::move(account);
    p.administrator = admin;
    p.interactive = interactive;
    p.groups = std::move(groups);
    return p;
  };
  const PeerIdentity admin = who("S-1-5-21-9-500", true, true, {"S-1-5-32-544"});
  // This member carries S-1-5-21-9-1104, the SID that the fake directory below gives for "Bell
  // staff".
  const PeerIdentity operator_member = who("S-1-5-21-9-1001", false, true, {"S-1-5-21-9-1104"});
  const PeerIdentity signed_in = who("S-1-5-21-9-1002", false, true, {"S-1-5-32-545"});
  // In the operators' group but not interactive: refused while no group is set, admitted once the
  // group is.
  const PeerIdentity stranger = who("S-1-5-21-9-1003", false, false, {"S-1-5-21-9-1104"});
  // Neither administrator, interactive nor in a group, so the same-user mark is all that can admit
  // it.
  PeerIdentity own = who("S-1-5-20", false, false, {});
  own.same_user = true;
  // Everything that could admit a peer except an account, to show that an unestablished owner is
  // refused first.
  const PeerIdentity unknown = who("", true, true, {"S-1-5-21-9-1104"});

  struct Case {
    const char* what;
    const char* operators;
    // A reference, so the peers above must outlive the table.
    const PeerIdentity& peer;
    bool change;
  };
  const Case cases[] = {
      {"no group: an administrator", "", admin, true},
      {"no group: a user signed in here", "", signed_in, true},
      {"no group: a network logon, say", "", stranger, false},
      {"no group: the service's own account", "", own, true},
      {"no group: an owner not established", "", unknown, false},
      {"a group: an administrator outside it", "Bell staff", admin, true},
      {"a group: a member", "Bell staff", operator_member, true},
      {"a group: a member not signed in here", "Bell staff", stranger, true},
      {"a group: a signed-in user outside it", "Bell staff", signed_in, false},
      {"a group given by its SID", "S-1-5-21-9-1104", operator_member, true},
      {"a group the directory does not know", "Nobody's group", operator_member, false},
      {"a group: an owner not established", "Bell staff", unknown, false},
  };
  int lookups = 0;
  std::string operators;
  // Both lambdas capture by reference, and the policy asks for the setting when it judges a peer.
  // One policy can thus serve all cases while the loop changes operators.
  const ServicePolicy policy([&] { return operators; },
                             [&](const std::string& name) -> std::optional<std::string> {
                               ++lookups;
                               if (name == "Bell staff" || name == "S-1-5-21-9-1104")
                                 return "S-1-5-21-9-1104";
                               // An unknown name is not the same as no group: the operator_member
                               // case is interactive, yet it is refused here.
                               return std::nullopt;
                             });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    operators = c.operators;
    const PeerRights rights = policy.rights_of(c.peer);
    EXPECT_TRUE(rights.read);
    EXPECT_EQ(rights.change, c.change);
    // The key follows the setting and not the outcome: an empty setting gives the signed-in
    // wording, a named group the operators' wording, even if the directory does not know it.
    EXPECT_EQ(rights.refusal_key,
              operators.empty() ? "users.only_signed_in_change" : "users.only_operators_change");
  }
  // A known group is looked up once while the setting names it; an unknown one each time.
  lookups = 0;
  // The expected count of 1 also means that the case loop, which ended on this name with an
  // unestablished owner, left no remembered lookup of it.
  operators = "Bell staff";
  for (int i = 0; i < 3; ++i) policy.rights_of(signed_in);
  EXPECT_EQ(lookups, 1);
  operators = "Nobody's group";
  // The count goes from 1 to 4 because a failed lookup is not kept, so a group created later is
  // found without a change of setting.
  for (int i = 0; i < 3; ++i) policy.rights_of(signed_in);
  EXPECT_EQ(lookups, 4);
}

// The lookup this platform does for real: this process's own connection is its own user's,
// and once both ends have closed, nobody is left to name.
TEST(PeerIdentity, ThisProcessesOwnConnectionIsItsOwnUser) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ioc);
  // Connecting before accepting does not block forever in this single thread, since the kernel
  // completes the handshake for a listening socket.
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  // Both endpoints are copied while the sockets are open, because the second lookup needs them
  // after the close.
  const tcp::endpoint ours = accepted.local_endpoint();
  const tcp::endpoint theirs = accepted.remote_endpoint();

  const PeerIdentity who = identify_peer(ours, theirs);
  EXPECT_TRUE(who.same_user);
  EXPECT_FALSE(who.account.empty());
  EXPECT_TRUE(OwnUserPolicy().rights_of(who).change);

  // The client closes first, so its end waits in TIME_WAIT, which names no owner.
  client.close();
  char byte;
  boost::system::error_code ec;
  // This blocks until the client's close has arrived, which reads as end of file. Closing the
  // accepted socket before that could leave TIME_WAIT on the server's end instead.
  accepted.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  accepted.close();
  const PeerIdentity gone = identify_peer(ours, theirs);
  EXPECT_FALSE(gone.same_user);
  EXPECT_EQ(gone.account, "");
}

}  // namespace
}  // namespace veltano
