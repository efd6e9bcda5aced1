// HTTP(S) GET on libcurl: one fresh easy handle per call, so nothing is shared or reused.
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "app/base/http_get.h"

namespace veltano {

namespace {

struct Transfer {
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
  t->body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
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

}  // namespace

std::string http_get(const std::string& url, const std::string& user_agent, int timeout_s,
                     std::size_t max_bytes, std::string* date_header) {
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
  // stretch of `timeout_s` seconds in which not a single byte arrives.
  set(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
  set(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_s));
  // Worker threads: no SIGALRM for name look-ups.
  set(h, CURLOPT_NOSIGNAL, 1L);
  set(h, CURLOPT_FORBID_REUSE, 1L);
  set(h, CURLOPT_WRITEFUNCTION, &on_body);
  set(h, CURLOPT_WRITEDATA, &t);
  set(h, CURLOPT_HEADERFUNCTION, &on_header);
  set(h, CURLOPT_HEADERDATA, &t);

  CURLcode rc = curl_easy_perform(h);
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
