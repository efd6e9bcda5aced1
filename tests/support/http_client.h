// A raw HTTP client for tests: sends exact bytes to 127.0.0.1 and reads the answer to the end.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace veltano::testing {

struct HttpReply {
  std::string raw;  // every byte the server sent; empty when it closed without answering
  std::string status_line;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;

  bool answered() const { return !raw.empty(); }
  std::optional<std::string> header(const std::string& name) const;  // first, any case
  std::vector<std::string> header_names() const;
};

// Connects, writes `request` (then half-closes when asked) and reads until the server closes.
HttpReply http_exchange(int port, const std::string& request, bool half_close = false);

// A request with CRLF line ends; the Host header is added first unless `host` is absent.
std::string http_request(const std::string& method, const std::string& target,
                         const std::optional<std::string>& host,
                         const std::vector<std::pair<std::string, std::string>>& headers = {},
                         const std::optional<std::string>& body = std::nullopt);

}  // namespace veltano::testing
