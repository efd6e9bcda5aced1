// The two online feeds: the school vacations and the Israeli holidays, fetched as JSON.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/base/http_get.h"
#include "app/base/json.h"
#include "app/holidays/ranges.h"

namespace veltano {

extern const std::string VACATION_URL;
extern const std::string HEBCAL_URL;
extern const std::string USER_AGENT;
inline constexpr int HTTP_TIMEOUT = 20;

// HTTPS GET of `url`, the body read as UTF-8 and parsed as JSON. Throws FetchError: the client's
// failures as they come, a body that is not UTF-8 (io), a byte-order mark or a JSON syntax error
// (json, with its position). `timeout_s` applies to connecting and to each wait for data.
// `on_date`, when given, is called with the answer's Date header read as a time and the moment,
// on this computer's clock, halfway through the exchange.
using ServerDate = std::function<void(std::chrono::sys_seconds server,
                                      std::chrono::system_clock::time_point local)>;
Json http_json(const std::string& url, int timeout_s = HTTP_TIMEOUT,
               const ServerDate& on_date = {});
// A feed's answer as JSON, within the limits of every outside text; throws FetchError (io for
// text that is not UTF-8, json for a syntax error or a document beyond the limits).
Json feed_json(std::string_view body);

// Given an address, the parsed answer; throws FetchError (the seam the tests fill).
using FetchJson = std::function<Json(const std::string& url)>;

// The two feeds. A document of the wrong shape (a vacation feed that is no array, a Hebcal
// answer without an items array) throws FetchError (json), as a broken answer, and so does a
// vacation list of which no element reads; bad items are skipped one by one; the fetch's
// FetchError passes through.
std::vector<HolidayRange> fetch_vacations(const FetchJson& fetch);
std::vector<HolidayRange> fetch_hebcal(const FetchJson& fetch);
// Whether a Hebcal item is Yom HaAtzma'ut, known by its name only (it is no yom tov).
bool is_independence_day(const Json& item);

}  // namespace veltano
