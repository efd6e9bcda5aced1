// The portable pieces of finding a connection's owner: endpoints in one form, which end of a
// connection is the client's, and the reading of the Linux tables' text.
#include "app/ui/peer_identity.h"

#include <algorithm>

namespace veltano {

namespace {

constexpr int TIME_WAIT = 0x06;

// Callers ask for at most eight digits, which is exactly 32 bits, so the shifting loses nothing.
// Empty or overlong text gives none rather than zero.
std::optional<std::uint32_t> hex_number(std::string_view text, std::size_t max_digits) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  std::uint32_t n = 0;
  for (char ch : text) {
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    // Each digit moves the earlier ones up four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    n = n << 4 | static_cast<std::uint32_t>(d);
  }
  return n;
}

std::optional<std::uint32_t> decimal_number(std::string_view text) {
  // Ten digits are enough for the largest uid, 4294967295, and cannot overflow the 64-bit sum;
  // 4294967296 also has ten digits and is refused by the range check after the loop.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// "0100007F:C350" (IPv4) or 32 hex digits and a port (IPv6): each group of eight digits is one
// 32-bit word of the address as the writing machine held it in memory.
std::optional<TcpEndpoint> table_endpoint(std::string_view text, std::endian order) {
  std::size_t colon = text.find(':');
  // Eight digits before the colon make one word, 32 make four. A missing colon gives npos, which
  // fails here too.
  if (colon != 8 && colon != 32) return std::nullopt;
  // The port is printed as a number, not as memory, so it needs no byte swapping: "C350" is 50000
  // under either order.
  auto port = hex_number(text.substr(colon + 1), 4);
  if (!port) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  const std::size_t words = colon / 8;
  for (std::size_t w = 0; w < words; ++w) {
    auto word = hex_number(text.substr(w * 8, 8), 8);
    if (!word) return std::nullopt;
    for (int b = 0; b < 4; ++b) {
      // On a little-endian machine the lowest byte of the word is the first of the address:
      // 0100007F yields 7F, 00, 00, 01, which is 127.0.0.1. A big-endian one prints the same
      // address as 7F000001, so its highest byte is taken first.
      int shift = order == std::endian::little ? 8 * b : 8 * (3 - b);
      bytes[w * 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(*word >> shift);
    }
  }
  if (words == 1) return tcp_endpoint_v4({bytes[0], bytes[1], bytes[2], bytes[3]}, *port);
  return TcpEndpoint{bytes, static_cast<std::uint16_t>(*port)};
}

// The next field of `line` from `pos`, separated by blanks; empty at the end.
std::string_view next_field(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  std::size_t start = pos;
  while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
  // At the end of the line this is an empty view, which both number readers and table_endpoint
  // refuse, so a line cut short is passed over instead of being misread.
  return line.substr(start, pos - start);
}

}  // namespace

TcpEndpoint tcp_endpoint_v4(const std::array<std::uint8_t, 4>& bytes, std::uint16_t port) {
  TcpEndpoint e;
  e.address[10] = 0xff;
  e.address[11] = 0xff;
  std::copy(bytes.begin(), bytes.end(), e.address.begin() + 12);
  e.port = port;
  return e;
}

TcpEndpoint tcp_endpoint(const boost::asio::ip::tcp::endpoint& e) {
  const auto address = e.address();
  if (address.is_v4()) return tcp_endpoint_v4(address.to_v4().to_bytes(), e.port());
  TcpEndpoint out;
  // The bytes are copied unchanged, so an IPv4-mapped address from a dual-stack socket equals what
  // tcp_endpoint_v4 builds for the plain one. An IPv6 scope id is not kept.
  const auto bytes = address.to_v6().to_bytes();
  std::copy(bytes.begin(), bytes.end(), out.address.begin());
  out.port = e.port();
  return out;
}

bool is_v4_mapped(const TcpEndpoint& e) {
  return std::all_of(e.address.begin(), e.address.begin() + 10, [](auto b) { return b == 0; }) &&
         e.address[10] == 0xff && e.address[11] == 0xff;
}

bool is_client_end(const TcpEndpoint& local, const TcpEndpoint& remote,
                   const TcpEndpoint& server_side, const TcpEndpoint& peer) {
  // With the server on port 47352 and the client on 50000, the client's entry has local 50000 and
  // remote 47352; the server's own entry has them swapped and fails both comparisons.
  return local == peer && remote == server_side;
}

std::optional<std::uint32_t> proc_net_tcp_owner(std::string_view table,
                                                const TcpEndpoint& server_side,
                                                const TcpEndpoint& peer, std::endian order) {
  std::optional<std::uint32_t> owner;
  std::size_t pos = 0;
  while (pos < table.size()) {
    std::size_t eol = table.find('\n', pos);
    // A last line without a newline is still read; pos then lands one past the end and the loop
    // stops.
    if (eol == std::string_view::npos) eol = table.size();
    std::string_view line = table.substr(pos, eol - pos);
    pos = eol + 1;
    // sl, local_address, rem_address, st, tx_queue:rx_queue, tr:tm->when, retrnsmt, uid
    std::size_t at = 0;
    std::string_view sl = next_field(line, at);
    if (sl.empty() || sl.back() != ':') continue;  // the heading, or no entry
    auto local = table_endpoint(next_field(line, at), order);
    auto remote = table_endpoint(next_field(line, at), order);
    auto state = hex_number(next_field(line, at), 2);
    // The three skipped columns are the queues, the timer and the retransmissions. The pairs
    // joined by a colon count as one field each, which leaves the uid next.
    for (int skip = 0; skip < 3; ++skip) next_field(line, at);
    auto uid = decimal_number(next_field(line, at));
    if (!local || !remote || !state || !uid) continue;
    if (*state == TIME_WAIT || !is_client_end(*local, *remote, server_side, peer)) continue;
    // Several matching entries are fine while they name the same uid. Once two differ, no owner is
    // given rather than the first or last one seen.
    if (owner && *owner != *uid) return std::nullopt;
    owner = uid;
  }
  return owner;
}

std::optional<std::uint32_t> effective_uid_in_status(std::string_view status) {
  std::size_t pos = 0;
  while (pos < status.size()) {
    std::size_t eol = status.find('\n', pos);
    if (eol == std::string_view::npos) eol = status.size();
    std::string_view line = status.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.starts_with("Uid:")) continue;
    // Reading starts just behind "Uid:". For "Uid: 1000 0" the first field, 1000, is dropped and 0
    // is returned; a line without a second field gives none.
    std::size_t at = 4;
    next_field(line, at);  // the real uid
    return decimal_number(next_field(line, at));
  }
  return std::nullopt;
}

std::string uid_account(std::uint32_t uid) { return "uid " + std::to_string(uid); }

}  // namespace veltano
