// The two online feeds: the school vacations and the Israeli holidays, fetched as JSON.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/base/http_get.h"
#include "app/base/json.h"
#include "app/holidays/ranges.h"

namespace veltano {

extern const std::string VACATION_URL;
extern const std::string HEBCAL_URL;
extern const std::string USER_AGENT;
inline constexpr std::chrono::milliseconds HTTP_TIMEOUT = std::chrono::seconds(20);

// HTTPS GET of `url`, the body read as UTF-8 and parsed as JSON. Throws FetchError: the client's
// failures as they come, a body that is not UTF-8 (io), a byte-order mark or a JSON syntax error
// (json, with its position). `timeout` applies to connecting and to each wait for data.
// `on_date`, when given, is called with the answer's Date header read as a time and the moment,
// on this computer's clock, halfway through the exchange.
using ServerDate = std::function<void(std::chrono::sys_seconds server,
                                      std::chrono::system_clock::time_point local)>;
Json http_json(const std::string& url, std::chrono::milliseconds timeout = HTTP_TIMEOUT,
               const ServerDate& on_date = {});
// A feed's answer as JSON, within the limits of every outside text; throws FetchError (io for
// text that is not UTF-8, json for a syntax error or a document beyond the limits).
Json feed_json(std::string_view body);

// A vacation file read from disk is refused beyond this size (a year's vacations take a few
// kilobytes).
inline constexpr std::size_t MAX_FEED_FILE_BYTES = 4u << 20;
// The path a file: URL or a plain path names (file:///C:/a%20b.json -> C:/a b.json,
// file://server/share/f.json -> //server/share/f.json); none for an https address or a URL that
// does not decode.
std::optional<std::filesystem::path> feed_file_path(const std::string& address);
// The document at `address`: an https address through http_json, a file: URL or a path read
// from disk (up to MAX_FEED_FILE_BYTES) and parsed by feed_json. Throws FetchError: a file that
// cannot be read (network: a share out of reach looks the same), one too big or no regular file
// (io), or what http_json and feed_json throw.
Json read_feed(const std::string& address, std::chrono::milliseconds timeout = HTTP_TIMEOUT,
               const ServerDate& on_date = {});

// Given an address, the parsed answer; throws FetchError (the seam the tests fill).
using FetchJson = std::function<Json(const std::string& url)>;

// The two feeds. A document of the wrong shape (a vacation feed that is no array, a Hebcal
// answer without an items array) throws FetchError (json), as a broken answer, and so does a
// vacation list of which no element reads; bad items are skipped one by one; the fetch's
// FetchError passes through.
std::vector<HolidayRange> fetch_vacations(const FetchJson& fetch,
                                          const std::string& address = VACATION_URL);
std::vector<HolidayRange> fetch_hebcal(const FetchJson& fetch);
// Whether a Hebcal item is Yom HaAtzma'ut, known by its name only (it is no yom tov).
bool is_independence_day(const Json& item);

}  // namespace veltano
