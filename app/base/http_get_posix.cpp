// HTTP(S) GET on libcurl: one fresh easy handle per call, so nothing is shared or reused. The
// handle runs under a multi handle of its own so that a stall is timed to the millisecond, which
// curl's own low-speed limit (whole seconds, checked once a second) cannot do.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "app/base/http_get.h"

namespace veltano {

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Transfer {
  SteadyClock::time_point last_data;  // when the last byte of a head or a body arrived
  std::string body;
  std::string status_line;  // of the last response, so a redirect's own status does not count
  std::string date;         // the last response's Date header
  std::size_t max_bytes = 0;
  bool too_big = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->max_bytes) {
    t->too_big = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  t->last_data = SteadyClock::now();
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->last_data = SteadyClock::now();
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    t->status_line = line;
    t->date.clear();
  } else if (line.size() > 5 && (line[0] == 'D' || line[0] == 'd') &&
             (line.compare(0, 5, "Date:") == 0 || line.compare(0, 5, "date:") == 0)) {
    size_t from = line.find_first_not_of(" \t", 5);
    t->date = from == std::string::npos ? std::string() : line.substr(from);
  }
  return n;
}

FetchErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return FetchErrorKind::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP_RETURNED_ERROR:
      return FetchErrorKind::network;
    default:
      return FetchErrorKind::io;
  }
}

// libcurl's global set-up is not safe to race with the first transfers on other threads.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <typename T>
void set(CURL* h, CURLoption opt, T value) {
  CURLcode rc = curl_easy_setopt(h, opt, value);
  if (rc != CURLE_OK) throw FetchError(FetchErrorKind::io, curl_easy_strerror(rc));
}

void check(CURLMcode rc) {
  if (rc != CURLM_OK) throw FetchError(FetchErrorKind::io, curl_multi_strerror(rc));
}

// Runs the transfer to its end. Connecting (TLS included) is curl's own connect time-out; once
// the request can go out, any stretch of `timeout` without a byte of an answer ends it.
CURLcode perform(CURL* h, Transfer& t, std::chrono::milliseconds timeout) {
  CURLM* m = curl_multi_init();
  if (!m) throw FetchError(FetchErrorKind::io, "curl_multi_init failed");
  struct Cleanup {
    CURLM* m;
    CURL* h;
    bool added = false;
    ~Cleanup() {
      if (added) curl_multi_remove_handle(m, h);
      curl_multi_cleanup(m);
    }
  } cleanup{m, h};
  check(curl_multi_add_handle(m, h));
  cleanup.added = true;
  bool connected = false;
  for (int running = 1;;) {
    check(curl_multi_perform(m, &running));
    if (!running) break;
    const auto now = SteadyClock::now();
    if (!connected) {
      // The stall clock starts with the first connection; a redirect's next connection then
      // has to come within the time-out of the last byte, like any other wait.
      curl_off_t ready = 0;
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready);
      if (ready > 0) {
        connected = true;
        t.last_data = now;
      }
    }
    auto wait = timeout;
    if (connected) {
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_data);
      if (quiet >= timeout) return CURLE_OPERATION_TIMEDOUT;
      wait = timeout - quiet;
    }
    // Returns at once on activity, and by curl's own timers (the connect time-out) at the latest.
    check(curl_multi_poll(m, nullptr, 0,
                          static_cast<int>(std::clamp<long long>(wait.count(), 1, 1000)), nullptr));
  }
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) return msg->data.result;
  }
  return CURLE_GOT_NOTHING;
}

}  // namespace

std::string http_get(const std::string& url, const std::string& user_agent,
                     std::chrono::milliseconds timeout, std::size_t max_bytes,
                     std::string* date_header) {
  init_curl_once();
  CURL* h = curl_easy_init();
  if (!h) throw FetchError(FetchErrorKind::io, "curl_easy_init failed");
  struct Cleanup {
    CURL* h;
    ~Cleanup() { curl_easy_cleanup(h); }
  } cleanup{h};

  Transfer t;
  t.max_bytes = max_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};
  // A redirect may go from http to https, never from https down to http.
  const bool secure = url.rfind("https://", 0) == 0;

  set(h, CURLOPT_ERRORBUFFER, errbuf);
  set(h, CURLOPT_URL, url.c_str());
  set(h, CURLOPT_HTTPGET, 1L);
  set(h, CURLOPT_USERAGENT, user_agent.c_str());
  set(h, CURLOPT_PROTOCOLS_STR, "http,https");
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  set(h, CURLOPT_FOLLOWLOCATION, 1L);
  set(h, CURLOPT_MAXREDIRS, 10L);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Time-outs are per phase, not for the whole exchange: connecting (TLS included), then any
  // stretch of `timeout` in which not a single byte arrives (perform).
  set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(timeout.count(), 1)));
  // Worker threads: no SIGALRM for name look-ups.
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_FORBID_REUSE, 1L);
  set(h, CURLOPT_WRITEFUNCTION, &on_body);
  set(h, CURLOPT_WRITEDATA, &t);
  set(h, CURLOPT_HEADERFUNCTION, &on_header);
  set(h, CURLOPT_HEADERDATA, &t);

  CURLcode rc = perform(h, t, timeout);
  if (rc == CURLE_OPERATION_TIMEDOUT && !errbuf[0])
    throw FetchError(FetchErrorKind::timeout,
                     "no answer for " + std::to_string(timeout.count()) + " ms");
  if (t.too_big)
    throw FetchError(FetchErrorKind::io,
                     "answer larger than " + std::to_string(max_bytes) + " bytes");
  if (rc != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    throw FetchError(kind_of(rc), text);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    std::string text =
        t.status_line.empty() ? "HTTP status " + std::to_string(status) : t.status_line;
    throw FetchError(FetchErrorKind::network, text);
  }
  if (date_header) *date_header = t.date;
  return std::move(t.body);
}

}  // namespace veltano
