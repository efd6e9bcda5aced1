// HTTP(S) GET on WinHTTP: one session per call, so no connection or cookie outlives it.
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "app/base/http_get.h"
#include "app/base/unicode.h"
#include "app/base/win_util.h"

namespace veltano {

namespace {

// Words for the codes a feed fetch meets most, for systems whose message tables lack them
// (Wine has none for WinHTTP).
const char* known_error(DWORD code) {
  // The WSA entries sit beside the WinHTTP ones because a failed call may leave a plain Winsock
  // code as its last error. Words given here do not affect how an error is classed; kind_of keeps
  // its own list.
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred (certificate or TLS)";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
      return "The requested header could not be located";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "The redirection failed";
    default:
      // Null tells winhttp_error_text to use its generic words.
      return nullptr;
  }
}

// WinHTTP's own messages live in winhttp.dll, not in the system's table.
std::string winhttp_error_text(DWORD code) {
  // Three sources in order: the message table, then known_error, then a fixed phrase. The number
  // is appended in each case, so a time-out missing from the table reads "The operation timed out
  // (12002)".
  std::string text = win_error_text(code, GetModuleHandleW(L"winhttp.dll"));
  if (text.empty()) text = known_error(code) ? known_error(code) : "WinHTTP error";
  return text + " (" + std::to_string(code) + ")";
}

// Sorts a Windows error code into the kinds the caller can tell apart. A code not listed counts as
// io, so a new connection-type code has to be added here to be reported as network.
FetchErrorKind kind_of(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return FetchErrorKind::timeout;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
    case ERROR_WINHTTP_REDIRECT_FAILED:
    // A redirect without a Location header, as Wine's WinHTTP reports it.
    case ERROR_WINHTTP_HEADER_NOT_FOUND:
    case WSAECONNREFUSED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return FetchErrorKind::network;
    default:
      return FetchErrorKind::io;
  }
}

[[noreturn]] void fail(const char* what) {
  // Must come first: building the strings below may call into Windows and overwrite the thread's
  // last error. For the same reason, callers invoke fail directly after the call that failed.
  DWORD code = GetLastError();
  throw FetchError(kind_of(code), std::string(what) + ": " + winhttp_error_text(code));
}

// Closes its WinHTTP handle on each way out, exceptions included. http_get declares session,
// connection and request in that order, so they are destroyed in reverse and a child handle goes
// before its parent.
struct Handle {
  HINTERNET h = nullptr;
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Asks twice: first without a buffer to learn the size, then with one to get the text. A header
// the response lacks gives an empty string, not an error.
std::wstring query_text(HINTERNET request, DWORD info) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  // The sizing call is meant to fail with exactly this error; another one means there is nothing
  // to read.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  // WinHTTP counts bytes, the vector counts wide characters.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
  if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  // After success `size` no longer includes the terminator. "Not Found" needs 20 bytes in the
  // first call and reports 18 in the second, hence 9 characters.
  return std::wstring(buf.data(), size / sizeof(wchar_t));
}

// Returns 0 when the status cannot be read, a value http_get tests before it looks at the range.
DWORD status_code(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return 0;
  return status;
}

// "HTTP/1.1 404 Not Found", as the server sent it.
std::string status_line(HINTERNET request, DWORD status) {
  std::wstring line = query_text(request, WINHTTP_QUERY_VERSION);
  if (line.empty()) line = L"HTTP";
  line += L" " + std::to_wstring(status);
  // The reason phrase is optional (HTTP/2 has none); without it the line ends at the number, with
  // no trailing blank.
  std::wstring reason = query_text(request, WINHTTP_QUERY_STATUS_TEXT);
  if (!reason.empty()) line += L" " + reason;
  return narrow(line);
}

}  // namespace

std::string http_get(const std::string& url, const std::string& user_agent,
                     std::chrono::milliseconds timeout, std::size_t max_bytes,
                     std::string* date_header) {
  // Has to stay alive and unchanged while `parts` is in use, since the cracked pieces are pointers
  // into this string.
  std::wstring wurl = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // With a null pointer, a non-zero length asks WinHttpCrackUrl to point at that component;
  // components left at zero are not returned.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts))
    fail("WinHttpCrackUrl");
  // The pieces are not null-terminated, so they are copied by length. A path "/feed" with extra
  // info "?x=1" becomes the request object "/feed?x=1".
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
  object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (object.empty()) object = L"/";
  const bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  // The system's proxy settings where Windows offers them (8.1 and later), else WinHTTP's own.
  Handle session;
  std::wstring agent = widen(user_agent);
  // The final 0 opens a synchronous session: the calls below block until done and report by return
  // value, which the straight-line flow here depends on.
  session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h)
    session.h = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) fail("WinHttpOpen");
  // Connecting, sending and every single receive each get the whole time-out.
  const int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 1, INT_MAX));
  // Set before the connection and request are opened, as they take the session's values over.
  // WinHTTP reads 0 as no limit, so the clamp turns a time-out of 0 into 1 ms.
  if (!WinHttpSetTimeouts(session.h, ms, ms, ms, ms)) fail("WinHttpSetTimeouts");

  Handle connection;
  // Nothing goes over the network yet; an unknown host or a refused connection shows up when the
  // request is sent.
  connection.h = WinHttpConnect(session.h, host.c_str(), parts.nPort, 0);
  if (!connection.h) fail("WinHttpConnect");

  Handle request;
  // The secure flag is what turns TLS on; port 443 alone would not.
  request.h = WinHttpOpenRequest(connection.h, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  if (!request.h) fail("WinHttpOpenRequest");
  // The default already refuses https-to-http redirects; say so rather than rely on it.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(request.h, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  // Waiting for the response head has a limit of its own, which Wine leaves unbounded.
  DWORD head_ms = static_cast<DWORD>(ms);
  // A server that takes the request and then stays silent thus ends in ERROR_WINHTTP_TIMEOUT,
  // which kind_of reports as timeout.
  WinHttpSetOption(request.h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);

  if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0))
    fail("WinHttpSendRequest");
  // Redirects are followed by WinHTTP itself, so the status read next belongs to the last
  // response.
  if (!WinHttpReceiveResponse(request.h, nullptr)) fail("WinHttpReceiveResponse");

  DWORD status = status_code(request.h);
  // Tested before the range, or an unreadable status would be thrown as a server answer with
  // status 0.
  if (status == 0) fail("WinHttpQueryHeaders");
  if (status < 200 || status > 299)
    throw FetchError(FetchErrorKind::network, status_line(request.h, status));

  std::string body;
  for (;;) {
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.h, &available)) fail("WinHttpQueryDataAvailable");
    if (available == 0) break;
    // Checked before the buffer grows, so the body never exceeds the limit in memory. With a limit
    // of 1000 and 900 bytes held, 100 more are accepted and 101 throw.
    if (body.size() + available > max_bytes)
      throw FetchError(FetchErrorKind::io,
                       "answer larger than " + std::to_string(max_bytes) + " bytes");
    std::size_t old = body.size();
    body.resize(old + available);
    DWORD got = 0;
    if (!WinHttpReadData(request.h, body.data() + old, available, &got)) fail("WinHttpReadData");
    // A read may deliver less than was announced. If 100 bytes were added to 900 and 60 arrived,
    // this cuts the body to 960; otherwise zero bytes would remain in the text.
    body.resize(old + got);
    if (got == 0) break;
  }
  // WinHTTP hands over a body cut short by a closed connection as if it were whole.
  std::wstring length = query_text(request.h, WINHTTP_QUERY_CONTENT_LENGTH);
  // A chunked answer carries no Content-Length, so its completeness is not checked here.
  if (!length.empty()) {
    unsigned long long expected = 0;
    try {
      expected = std::stoull(length);
    } catch (const std::exception&) {
      // An unreadable length switches the comparison off instead of failing the fetch.
      expected = 0;
    }
    // Both numbers count the same bytes because no decompression is switched on for the request.
    // Only a shortfall is an error.
    if (expected > body.size())
      throw FetchError(FetchErrorKind::io, "connection closed after " +
                                               std::to_string(body.size()) + " of " +
                                               std::to_string(expected) + " bytes");
  }
  // Written last, so a fetch that throws leaves the caller's string as it was.
  if (date_header) *date_header = narrow(query_text(request.h, WINHTTP_QUERY_DATE));
  return body;
}

}  // namespace veltano
