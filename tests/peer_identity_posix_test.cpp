// The Linux half of finding a connection's owner, on real sockets: both ways of asking the
// kernel agree on this process's connection and tell nothing of one that has closed, and (run
// as root) a client of another uid is named as that uid and is not the program's user.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <csignal>
#include <cstdlib>

#include "app/ui/peer_identity_posix.h"
#include "app/ui/peer_policy.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Outcome = SocketOwner::Outcome;

constexpr std::uint32_t NOBODY = 65534;

struct Connection {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  tcp::socket client{ioc};
  tcp::socket accepted{ioc};
  TcpEndpoint ours, theirs;

  Connection() {
    client.connect(acceptor.local_endpoint());
    accepted = acceptor.accept();
    ours = tcp_endpoint(accepted.local_endpoint());
    theirs = tcp_endpoint(accepted.remote_endpoint());
  }
};

TEST(PeerIdentityPosix, BothWaysOfAskingNameThisProcessesUser) {
  Connection c;
  const SocketOwner client_end = sock_diag_owner(c.theirs, c.ours);
  EXPECT_EQ(client_end.outcome, Outcome::found);
  EXPECT_EQ(client_end.uid, ::geteuid());
  EXPECT_EQ(sock_diag_owner(c.ours, c.theirs).outcome, Outcome::found);  // the server's end
  const SocketOwner listener = sock_diag_owner(c.ours, tcp_endpoint_v4({0, 0, 0, 0}, 0));
  EXPECT_EQ(listener.outcome, Outcome::found);
  EXPECT_EQ(listener.uid, ::geteuid());
  const SocketOwner from_proc = proc_tables_owner(c.ours, c.theirs);
  EXPECT_EQ(from_proc.outcome, Outcome::found);
  EXPECT_EQ(from_proc.uid, ::geteuid());
  const PeerIdentity who = identify_peer(c.accepted.local_endpoint(), c.accepted.remote_endpoint());
  EXPECT_EQ(who.account, uid_account(::geteuid()));
  EXPECT_TRUE(who.same_user);

  // A connection that never was.
  TcpEndpoint nowhere = c.theirs;
  nowhere.port = static_cast<std::uint16_t>(nowhere.port ^ 1);
  EXPECT_EQ(sock_diag_owner(nowhere, c.ours).outcome, Outcome::absent);
  EXPECT_EQ(proc_tables_owner(c.ours, nowhere).outcome, Outcome::absent);
}

class PeerIdentityTables : public testing::Sandbox {};

TEST_F(PeerIdentityTables, ThoseThatCannotBeReadAreUnavailableAndTcp6IsRead) {
  const TcpEndpoint server = tcp_endpoint_v4({127, 0, 0, 1}, 47352);
  const TcpEndpoint client = tcp_endpoint_v4({127, 0, 0, 1}, 40000);
  EXPECT_EQ(proc_tables_owner(server, client, root / "none").outcome, Outcome::unavailable);
  // Only tcp6 there, holding a dual-stack client.
  testing::write_bytes(root / "net" / "tcp6",
                       "  sl  local_address remote_address st ...\n"
                       "   0: 0000000000000000FFFF00000100007F:9C40 "
                       "0000000000000000FFFF00000100007F:B8F8 01 00000000:00000000 00:00000000 "
                       "00000000  4242        0 1 1 0 20 4 30 10 -1\n");
  const SocketOwner owner = proc_tables_owner(server, client, root / "net");
  EXPECT_EQ(owner.outcome, Outcome::found);
  EXPECT_EQ(owner.uid, 4242u);
}

// The child connects as nobody and holds its socket until the parent has looked.
TEST(PeerIdentityPosix, AClientOfAnotherUidIsThatUidAndNotTheProgramsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a client as another uid";
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = acceptor.local_endpoint().port();
  int done[2];
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(done[1]);
    if (::setresgid(NOBODY, NOBODY, NOBODY) != 0 || ::setresuid(NOBODY, NOBODY, NOBODY) != 0)
      ::_exit(2);
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ::_exit(3);
    char byte;
    while (::read(done[0], &byte, 1) < 0) {
    }
    ::_exit(0);
  }
  ::close(done[0]);
  tcp::socket accepted = acceptor.accept();
  const PeerIdentity who = identify_peer(accepted.local_endpoint(), accepted.remote_endpoint());
  const SocketOwner from_proc = proc_tables_owner(tcp_endpoint(accepted.local_endpoint()),
                                                  tcp_endpoint(accepted.remote_endpoint()));
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(who.account, uid_account(NOBODY));
  EXPECT_FALSE(who.same_user);
  EXPECT_FALSE(OwnUserPolicy().rights_of(who).change);
  EXPECT_EQ(from_proc.outcome, Outcome::found);
  EXPECT_EQ(from_proc.uid, NOBODY);
  // The service would let nobody change only as a member of its operators' group.
  EXPECT_FALSE(who.administrator);
  EXPECT_TRUE(ServicePolicy([] { return std::string(); }).rights_of(who).change);
  EXPECT_FALSE(ServicePolicy([] { return std::string("root"); }).rights_of(who).change);
}

// Groups by name and number in the identity's words, from the system's own group database.
TEST(PeerIdentityPosix, GroupsAreNamedAsTheIdentityNamesThem) {
  EXPECT_EQ(group_account("root"), "gid 0");
  EXPECT_EQ(group_account("4242"), "gid 4242");
  EXPECT_EQ(group_account("no-such-group-of-bells"), std::nullopt);
  EXPECT_EQ(group_account(""), std::nullopt);
}

}  // namespace
}  // namespace veltano
