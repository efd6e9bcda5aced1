// One HTTP(S) GET with the platform's own client underneath: libcurl on Linux
// (http_get_posix.cpp), WinHTTP on Windows (http_get_win.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veltano {

// What went wrong while a feed was fetched; the synchronisation reports every kind the same
// way, the kind is there for the tests and for anyone who wants to tell them apart.
enum class FetchErrorKind {
  network,  // name look-up, connection, certificate or TLS failure, reset, status outside 2xx
  timeout,  // no connection or no data within the time-out
  json,     // the body is not a JSON document (a byte-order mark included)
  io,       // any other failure of the exchange or of the body (broken off, not UTF-8, too big)
};

// Thrown by the HTTP client and by the JSON reading of its answer; `what()` is the platform's
// own text (a status line, the client's error text, the position of a JSON syntax error).
struct FetchError : std::runtime_error {
  using std::runtime_error::runtime_error;
  FetchError(FetchErrorKind k, const std::string& text) : std::runtime_error(text), kind(k) {}
  FetchErrorKind kind = FetchErrorKind::io;
};

// A feed answer larger than this is refused rather than held in memory.
inline constexpr std::size_t MAX_BODY_BYTES = 32u << 20;

// GETs `url` with `User-Agent: <user_agent>` and nothing asked for beyond what the protocol
// needs (no compression). Redirects are followed (never from https down to http), certificates
// are verified against the system's trusted roots, `timeout` applies to connecting and to each
// wait for data. Returns the whole body of a 2xx answer as raw bytes; throws FetchError for
// everything else. Nothing is kept between calls. Callable from any thread.
// `date_header`, when given, receives the final answer's Date header ("" when it has none), so
// that the caller can check the computer's clock against the server's.
std::string http_get(const std::string& url, const std::string& user_agent,
                     std::chrono::milliseconds timeout, std::size_t max_bytes = MAX_BODY_BYTES,
                     std::string* date_header = nullptr);

// An HTTP date in its preferred form ("Sun, 06 Nov 1994 08:49:37 GMT"); none for anything else.
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace veltano
