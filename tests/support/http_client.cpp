// The tests' raw HTTP client over Boost.Asio.
#include "support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

namespace veltano::testing {

namespace {

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
  // plain char can hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

std::vector<std::string> HttpReply::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

// Throws when connecting or writing fails; errors after that only end the reading. There is no
// timeout, so the call blocks until the server closes the connection.
HttpReply http_exchange(int port, const std::string& request, bool half_close) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(
      tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
  asio::write(socket, asio::buffer(request));
  boost::system::error_code ec;
  if (half_close) socket.shutdown(tcp::socket::shutdown_send, ec);
  HttpReply reply;
  char buf[65536];
  for (;;) {
    std::size_t n = socket.read_some(asio::buffer(buf), ec);
    // Append before testing ec, so bytes delivered before the end are kept. A normal close also
    // arrives as an error (eof), and a reset ends the loop the same way.
    reply.raw.append(buf, n);
    if (ec) break;
  }
  size_t head_end = reply.raw.find("\r\n\r\n");
  // Without a blank line there is no complete head: only raw is filled and status stays 0.
  if (head_end == std::string::npos) return reply;
  std::string head = reply.raw.substr(0, head_end);
  // The body is taken as it came: chunk framing is not decoded and Content-Length is not compared.
  reply.body = reply.raw.substr(head_end + 4);
  size_t eol = head.find("\r\n");
  reply.status_line = head.substr(0, eol);
  // In "HTTP/1.1 200 OK" the code sits at offsets 9 to 11, hence the minimum of 12 characters.
  // Non-digits there make std::stoi throw.
  if (reply.status_line.size() >= 12) reply.status = std::stoi(reply.status_line.substr(9, 3));
  // The head was cut before its final CRLF, so the last header line ends at npos, which also stops
  // the loop.
  while (eol != std::string::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string line =
        head.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  return reply;
}

std::string http_request(const std::string& method, const std::string& target,
                         const std::optional<std::string>& host,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::optional<std::string>& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  if (host) out += "Host: " + *host + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  // An empty body still sends "Content-Length: 0"; an absent one sends no such header.
  if (body) out += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  out += "\r\n";
  if (body) out += *body;
  return out;
}

}  // namespace veltano::testing
