// Windows half of finding a connection's owner: the TCP connection tables name each
// connection's process, and the process's token names its user. Wine fills no owner in those
// tables; there the Linux tables below it are read instead, through Wine's own path mapping.
#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2
#include <iphlpapi.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/base/unicode.h"
#include "app/ui/peer_identity_win.h"

namespace veltano {

namespace {

// A table that keeps growing while it is copied is asked for again, a few times at most.
constexpr int TABLE_ATTEMPTS = 4;

// Owns `h` and closes it at the end of the scope, so each early return after an open stays without
// a leak. Null is what a failed OpenProcess gives and INVALID_HANDLE_VALUE what a failed
// CreateFileW gives; neither is closed. It must not be copied, as both copies would close the same
// handle.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The first call passes no buffer and only learns the size; later ones fill a buffer with spare
// room. A needed size of 4000 makes one of 4000 + 1000 + 1024 = 6024 bytes, so the result is
// longer than the table in it: readers must go by dwNumEntries, not by the vector's size.
std::optional<std::vector<unsigned char>> connection_table(ULONG family) {
  DWORD size = 0;
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < TABLE_ATTEMPTS; ++attempt) {
    DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE,
                                       family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    if (result == NO_ERROR && !buffer.empty()) return buffer;
    if (result != NO_ERROR && result != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // Room for the connections made meanwhile.
    buffer.assign(size + size / 4 + 1024, 0);
    // The call overwrote `size` with what it needed; it must name the buffer's real capacity
    // before the next attempt.
    size = static_cast<DWORD>(buffer.size());
  }
  return std::nullopt;
}

// The port stands in the low 16 bits in network order, and the cast drops the upper bits, which
// may hold anything. Port 8080 is 0x1F90, read here as 0x901F and swapped back by ntohs.
std::uint16_t table_port(DWORD port) { return ntohs(static_cast<u_short>(port)); }

TcpEndpoint v4_row_endpoint(DWORD address, DWORD port) {
  std::array<std::uint8_t, 4> bytes{};
  std::memcpy(bytes.data(), &address, 4);  // network order, as in_addr holds it
  return tcp_endpoint_v4(bytes, table_port(port));
}

// The row's scope id is not carried over: only the address and the port go into the endpoint.
TcpEndpoint v6_row_endpoint(const UCHAR (&address)[16], DWORD port) {
  TcpEndpoint e;
  std::memcpy(e.address.data(), address, 16);
  e.port = table_port(port);
  return e;
}

// Records one matching row's process; false once two rows disagree.
bool take(std::optional<DWORD>& owner, DWORD pid) {
  // The same process may come up again: pids 410 and 410 leave 410, but a 512 after them returns
  // false and ends the search.
  if (owner && *owner != pid) return false;
  owner = pid;
  return true;
}

// The user SID of a token, copied out.
std::optional<std::vector<unsigned char>> token_user(HANDLE token) {
  DWORD size = 0;
  // Meant to fail: it only fills in `size`, and a size still 0 tells that the token could not be
  // asked.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 64 * 1024) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  // The TOKEN_USER at the front holds a pointer to a SID further on in this same buffer. Moving
  // the vector keeps its memory in place and the pointer good; a copy's pointer would still lead
  // into the original.
  return buffer;
}

std::optional<std::vector<unsigned char>> process_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  Handle closing{token};
  return token_user(token);
}

// The SID lies inside the buffer, so the result is good only while that buffer lives unchanged.
PSID sid_of(std::vector<unsigned char>& token_user_buffer) {
  return reinterpret_cast<TOKEN_USER*>(token_user_buffer.data())->User.Sid;
}

std::string sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::string out = narrow(text);
  LocalFree(text);
  return out;
}

using WineDosName = WCHAR*(CDECL*)(LPCSTR);

// Wine's own export that turns a Linux path into its Windows form; absent on Windows.
WineDosName wine_dos_name() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<WineDosName>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
}

// Up to `limit` bytes of a Linux file under Wine, read to its end (a /proc file tells no size).
std::optional<std::string> read_linux_file(WineDosName dos_name, const char* unix_path,
                                           std::size_t limit) {
  WCHAR* path = dos_name(unix_path);
  if (!path) return std::nullopt;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Wine takes the path from the process heap and leaves it to the caller; freed before the check
  // below, it is released whether or not the file opened.
  HeapFree(GetProcessHeap(), 0, path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  Handle closing{file};
  std::string text;
  char chunk[65536];
  // The limit is tested before each read and does not cut the text, which may pass it by up to one
  // chunk less a byte.
  while (text.size() < limit) {
    DWORD n = 0;
    if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    text.append(chunk, n);
  }
  return text;
}

}  // namespace

// Both tables feed one `owner`, so a disagreement between them counts like one within a table. A
// table that cannot be read is passed over and the other decides alone.
std::optional<DWORD> owning_process(const TcpEndpoint& server_side, const TcpEndpoint& peer) {
  std::optional<DWORD> owner;
  if (auto table = connection_table(AF_INET)) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      // A closed connection lingers in this state under process 0, and would clash with a live row
      // of the same addresses and ports.
      if (row.dwState == MIB_TCP_STATE_TIME_WAIT) continue;
      if (!is_client_end(v4_row_endpoint(row.dwLocalAddr, row.dwLocalPort),
                         v4_row_endpoint(row.dwRemoteAddr, row.dwRemotePort), server_side, peer))
        continue;
      if (!take(owner, row.dwOwningPid)) return std::nullopt;
    }
  }
  if (auto table = connection_table(AF_INET6)) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
      if (row.dwState == MIB_TCP_STATE_TIME_WAIT) continue;
      if (!is_client_end(v6_row_endpoint(row.ucLocalAddr, row.dwLocalPort),
                         v6_row_endpoint(row.ucRemoteAddr, row.dwRemotePort), server_side, peer))
        continue;
      if (!take(owner, row.dwOwningPid)) return std::nullopt;
    }
  }
  if (owner == DWORD{0}) return std::nullopt;
  return owner;
}

// The SIDs of the groups enabled in a process's token: a deny-only group (an administrator's
// token before elevation) grants nothing, as CheckTokenMembership would say.
std::vector<std::string> enabled_groups(HANDLE process) {
  std::vector<std::string> out;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return out;
  Handle closing{token};
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  if (size == 0 || size > 1024 * 1024) return out;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &size)) return out;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& g = groups->Groups[i];
    // Both flags are tested, so a group counts only when it is enabled and not kept for denying
    // alone.
    if (!(g.Attributes & SE_GROUP_ENABLED) || (g.Attributes & SE_GROUP_USE_FOR_DENY_ONLY)) continue;
    if (std::string text = sid_text(g.Sid); !text.empty()) out.push_back(std::move(text));
  }
  return out;
}

bool has_group(const std::vector<std::string>& groups, const char* sid) {
  for (const std::string& g : groups)
    if (g == sid) return true;
  return false;
}

// Every failure before the account is read gives a default PeerIdentity, whose empty account the
// policies take as unknown. Failing to read the groups only leaves the list empty, and with it
// both group flags false.
PeerIdentity identify_process(DWORD pid) {
  auto ours = process_user(GetCurrentProcess());
  if (!ours || pid == 0) return {};
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return {};
  Handle closing{process};
  auto theirs = process_user(process);
  if (!theirs) return {};
  PeerIdentity out;
  out.account = sid_text(sid_of(*theirs));
  out.same_user = !out.account.empty() && EqualSid(sid_of(*theirs), sid_of(*ours));
  out.groups = enabled_groups(process);
  // The well-known SID of the built-in Administrators group. An administrator's process that is
  // not elevated carries it as deny-only, which enabled_groups drops, so this is false for it.
  out.administrator = has_group(out.groups, "S-1-5-32-544");
  // The well-known INTERACTIVE SID, which Windows puts in the token of a user logged on
  // interactively.
  out.interactive = has_group(out.groups, "S-1-5-4");
  return out;
}

std::optional<PeerIdentity> identify_through_wine(const TcpEndpoint& server_side,
                                                  const TcpEndpoint& peer) {
  WineDosName dos_name = wine_dos_name();
  if (!dos_name) return std::nullopt;
  auto status = read_linux_file(dos_name, "/proc/self/status", 64 * 1024);
  auto own_uid = status ? effective_uid_in_status(*status) : std::nullopt;
  if (!own_uid) return std::nullopt;
  std::optional<std::uint32_t> owner;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = read_linux_file(dos_name, table, MAX_PROC_TABLE_BYTES);
    if (!text) continue;
    auto uid = proc_net_tcp_owner(*text, server_side, peer);
    if (!uid) continue;
    // As with the Windows tables, two different owners make the answer unknown rather than the
    // first one found.
    if (owner && *owner != *uid) return std::nullopt;
    owner = uid;
  }
  if (!owner) return std::nullopt;
  // Wine's processes are all of one Linux user; the tables tell nothing of groups.
  PeerIdentity out{uid_account(*owner), *owner == *own_uid};
  // With no groups to look at, this lets ServicePolicy admit the owner while no operators group is
  // set; once one is set, the empty group list matches nothing.
  out.interactive = true;
  return out;
}

// A process found in the Windows tables settles the answer, even when its user cannot be read;
// Wine's way is tried only when no process was found. An exception from either ends in the unknown
// identity instead of reaching the caller.
PeerIdentity identify_peer(const boost::asio::ip::tcp::endpoint& server_side,
                           const boost::asio::ip::tcp::endpoint& peer) {
  try {
    const TcpEndpoint ours = tcp_endpoint(server_side);
    const TcpEndpoint theirs = tcp_endpoint(peer);
    if (auto pid = owning_process(ours, theirs)) return identify_process(*pid);
    if (auto through_wine = identify_through_wine(ours, theirs)) return *through_wine;
  } catch (...) {
  }
  return {};
}

// Takes a SID's text or an account name and gives the SID's text, the same form as PeerIdentity's
// groups, so that ServicePolicy can compare plain strings.
std::optional<std::string> group_account(const std::string& name) {
  if (name.empty()) return std::nullopt;
  const std::wstring wide = widen(name);
  PSID sid = nullptr;
  // SID text is tried before names. This call also knows the two-letter SDDL short forms: "BA"
  // gives S-1-5-32-544 and is never looked up as a name.
  if (ConvertStringSidToSidW(wide.c_str(), &sid)) {
    std::string text = sid_text(sid);
    LocalFree(sid);
    if (!text.empty()) return text;
  }
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use{};
  // Asks only for the two sizes; a name not found leaves `sid_size` at 0. The domain is not used
  // afterwards, but the second call needs room for it.
  LookupAccountNameW(nullptr, wide.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0 || sid_size > 1024 || domain_size > 1024) return std::nullopt;
  std::vector<unsigned char> sid_buffer(sid_size);
  std::wstring domain(domain_size + 1, L'\0');
  if (!LookupAccountNameW(nullptr, wide.c_str(), sid_buffer.data(), &sid_size, domain.data(),
                          &domain_size, &use))
    return std::nullopt;
  std::string text = sid_text(sid_buffer.data());
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace veltano
