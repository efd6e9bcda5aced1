// The Windows half of finding a connection's owner, with the system's own calls: a process's
// user from its token (this one, a child, none), and this process's own connection found to be
// its own user's, through the connection tables on Windows and through Linux's under Wine.
#include <winsock2.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/ui/peer_identity_win.h"

namespace veltano {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool under_wine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(PeerIdentityWin, AProcessIsItsTokensUser) {
  const PeerIdentity self = identify_process(GetCurrentProcessId());
  EXPECT_TRUE(self.same_user);
  EXPECT_EQ(self.account.rfind("S-1-", 0), 0u) << self.account;

  // A second process of this user: this test program again, held before it runs.
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_list_tests";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &si, &pi));
  const PeerIdentity child = identify_process(pi.dwProcessId);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(child.same_user);
  EXPECT_EQ(child.account, self.account);

  // No process, and one far past any this system hands out.
  for (DWORD pid : {DWORD{0}, DWORD{0xFFFFFFF0}}) {
    SCOPED_TRACE(pid);
    const PeerIdentity nobody = identify_process(pid);
    EXPECT_FALSE(nobody.same_user);
    EXPECT_EQ(nobody.account, "");
  }
}

TEST(PeerIdentityWin, ThisProcessesOwnConnectionIsItsOwnUser) {
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(ioc);
  client.connect(acceptor.local_endpoint());
  tcp::socket accepted = acceptor.accept();
  const TcpEndpoint ours = tcp_endpoint(accepted.local_endpoint());
  const TcpEndpoint theirs = tcp_endpoint(accepted.remote_endpoint());

  const std::optional<DWORD> owner = owning_process(ours, theirs);
  const std::optional<PeerIdentity> through_wine = identify_through_wine(ours, theirs);
  if (under_wine()) {
    // Wine's tables name no process; Linux's own name this process's uid.
    EXPECT_EQ(owner, std::nullopt);
    ASSERT_TRUE(through_wine.has_value());
    EXPECT_TRUE(through_wine->same_user);
    EXPECT_EQ(through_wine->account.rfind("uid ", 0), 0u) << through_wine->account;
  } else {
    EXPECT_EQ(owner, GetCurrentProcessId());
    EXPECT_EQ(through_wine, std::nullopt);
  }
  const PeerIdentity who = identify_peer(accepted.local_endpoint(), accepted.remote_endpoint());
  EXPECT_TRUE(who.same_user);
  EXPECT_FALSE(who.account.empty());

  // A port nobody holds.
  const PeerIdentity nobody = identify_peer(
      accepted.local_endpoint(), tcp::endpoint(accepted.remote_endpoint().address(),
                                               static_cast<unsigned short>(theirs.port ^ 1)));
  EXPECT_FALSE(nobody.same_user);
  EXPECT_EQ(nobody.account, "");
}

}  // namespace
}  // namespace veltano
