// The desktop side's client of the control server on this computer: one HTTP request to
// 127.0.0.1 at a port, answered within a time limit and a size limit, so a stalled or hostile
// listener on that port never holds the tray. Used by the tray beside the computer's service.
//
// Threads: any; each call has its own connection and its own I/O context.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veltano {

// The state document of a school with a long log and holiday list is some hundred kilobytes.
inline constexpr std::size_t MAX_LOCAL_REPLY_BYTES = 8u << 20;

struct LocalReply {
  unsigned status = 0;
  std::string body;
};

// GET `target` (body empty) or POST `body` as JSON to it. None when nothing listens, the
// answer is not HTTP, is larger than `max_body`, or has not come whole within `timeout`
// (connecting, sending and reading together).
std::optional<LocalReply> local_request(int port, bool post, std::string_view target,
                                        std::string_view body, std::chrono::milliseconds timeout,
                                        std::size_t max_body = MAX_LOCAL_REPLY_BYTES);

}  // namespace veltano
