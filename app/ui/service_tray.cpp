// The user's tray beside the computer's service: the service's state in, the user's actions out.
#include "app/ui/service_tray.h"

#include <algorithm>

#include "app/app.h"
#include "app/bells/player.h"

namespace veltano {

namespace {

// Bounds one request made through the default seam, action posts included, not a whole poll: ports
// tried in turn can each use it up.
constexpr std::chrono::milliseconds STATE_TIMEOUT{2000};

}  // namespace

bool playable_offer_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // rfind with position 0 tests the prefix only, so a doubled slash further along the path does
  // not refuse it.
  if (path.rfind("\\\\", 0) == 0 || path.rfind("//", 0) == 0) return false;
  if (path.find("://") != std::string::npos) return false;
  // A drive's path ("C:\..."), or an absolute Linux one.
  const bool drive = path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  // "C:\a.mp3" passes, while "C:a.mp3" and "a.mp3" are refused because they depend on a current
  // folder. Reading path[0] relies on the empty check above.
  return drive || path[0] == '/';
}

// Only the clock and the request get defaults; the other callbacks may stay empty and are tested
// before each call. Until the first poll the state is "service down" with no start offered, and
// the tooltip is empty.
ServiceTray::ServiceTray(ServiceTraySeams seams) : seams_(std::move(seams)) {
  if (!seams_.clock) seams_.clock = [] { return local_now(); };
  if (!seams_.request)
    seams_.request = [](int port, bool post, const std::string& target, const std::string& body) {
      return local_request(port, post, target, body, STATE_TIMEOUT);
    };
  state_ = service_down_state(seams_.own_language, false, seams_.clock());
}

// Tries the port that answered last, then the others in their given order: with ports 8001, 8002
// and port_ 8002, it asks 8002, then 8001.
std::optional<Json> ServiceTray::read_state() {
  std::vector<int> order;
  if (port_) order.push_back(port_);
  for (int p : seams_.ports)
    if (p != port_) order.push_back(p);
  for (int port : order) {
    const auto reply = seams_.request(port, false, "/api/state", "");
    if (!reply || reply->status != 200) continue;
    Json doc = parse_json(reply->body);
    // Another program on the port answers something else; the service's document has these.
    if (!doc.is_object() || !doc.contains("service") || !doc.contains("paused")) continue;
    port_ = port;
    return doc;
  }
  // With the port forgotten, act reports the service as down without sending a request, and
  // open_page does nothing.
  port_ = 0;
  return std::nullopt;
}

bool ServiceTray::poll() {
  const LocalTime now = seams_.clock();
  const std::optional<Json> doc = read_state();
  TrayState fresh;
  if (doc) {
    fresh = tray_state_from_service(*doc, now);
    // Taking a bell is a POST, which the service refuses to a peer without the right to change.
    // Skipping the offer here also leaves it out of seen_offers_, so it can still be taken if the
    // right comes later.
    if (fresh.can_change)
      if (auto service = doc->find("service"); service != doc->end() && service->is_object())
        if (auto offer = service->find("playFor"); offer != service->end() && offer->is_object())
          take_offer(*offer);
  } else {
    fresh = service_down_state(seams_.own_language,
                               seams_.can_start_service && seams_.can_start_service(), now);
  }
  const std::string tip = tray_tooltip(fresh);
  // Locked only after the requests and the player call, so state() and describe() on other threads
  // never wait for the network. port_ and seen_offers_ need no lock, as only the main thread's
  // methods use them.
  std::lock_guard<std::mutex> g(m_);
  const bool changed = tip != tooltip_ || fresh.paused != state_.paused ||
                       fresh.service_down != state_.service_down ||
                       fresh.can_start_service != state_.can_start_service ||
                       fresh.can_change != state_.can_change || fresh.playing != state_.playing;
  state_ = fresh;
  tooltip_ = tip;
  return changed;
}

// The order matters: the number is marked as seen, the offer checked, the bell claimed from the
// service, and only then played. An offer this tray cannot play is thus never claimed, which
// leaves it to another user's tray.
void ServiceTray::take_offer(const Json& offer) {
  const auto id = offer.find("id");
  if (id == offer.end() || !id->is_number_unsigned()) return;
  const std::uint64_t n = id->get<std::uint64_t>();
  // Each offer is looked at once, taken or not: a bell is never played twice from here.
  if (!seen_offers_.insert(n).second) return;
  // The set is ordered by number, so a 65th entry pushes out the smallest number held, not
  // necessarily the first inserted.
  if (seen_offers_.size() > 64) seen_offers_.erase(seen_offers_.begin());
  const std::string path = offer.value("path", Json("")).is_string()
                               ? offer.value("path", std::string())
                               : std::string();
  if (!playable_offer_path(path) || !seams_.play) return;
  // A missing length reads as 0 and is raised to 1 second below; a missing volume reads as 0.0. A
  // value of the wrong type drops the offer before it is claimed.
  const Json& seconds = offer.value("seconds", Json(0));
  const Json& volume = offer.value("volume", Json(0.0));
  if (!seconds.is_number_integer() || !volume.is_number()) return;
  const auto reply = seams_.request(
      port_, true, "/api/action",
      dump_json_compact(Json::object({{"op", "bell_taken"}, {"id", n}, {"user", seams_.user}})));
  if (!reply || reply->status != 200) return;
  const Json answer = parse_json(reply->body);
  if (!answer.is_object() || answer.value("ok", false) != true) return;
  seams_.play(path, std::clamp<long long>(seconds.get<long long>(), 1, MAX_BELL_SECONDS),
              std::clamp(volume.get<double>(), 0.0, 1.0));
}

TrayState ServiceTray::state() const {
  std::lock_guard<std::mutex> g(m_);
  return state_;
}

std::string ServiceTray::describe() const {
  // One lock covers both state_ and tooltip_, so the line describes a single poll.
  std::lock_guard<std::mutex> g(m_);
  std::string what;
  if (state_.service_down)
    what = std::string("the service is not running") +
           (state_.can_start_service ? "; this user may start it" : "");
  else if (state_.paused)
    what = "the service's bells are paused";
  else if (state_.next_bell)
    what = "the service rings, next bell " + moment_text(*state_.next_bell);
  else
    what = "the service rings, no bell due";
  return what + "; tooltip \"" + tooltip_ + "\"";
}

void ServiceTray::act(const Json& op) {
  const TrayState now = state();
  // The status is not tested: a 403 also carries a JSON body with "ok" and "error", and its words
  // are shown to the user below.
  const auto reply =
      port_ ? seams_.request(port_, true, "/api/action", dump_json_compact(op)) : std::nullopt;
  if (!reply) {
    if (seams_.tell)
      seams_.tell(
          say(now.language, "desktop.service_down_tooltip", {{"name", std::string(APP_NAME)}}));
    return;
  }
  const Json answer = parse_json(reply->body);
  if (answer.is_object() && answer.value("ok", false) == true) return;
  // The service's own words: who may change the bells, or why the action was refused.
  if (seams_.tell && answer.is_object())
    if (auto error = answer.find("error"); error != answer.end() && error->is_string())
      seams_.tell(error->get<std::string>());
}

void ServiceTray::open_page() {
  if (!port_ || !seams_.open_page) return;
  seams_.open_page("http://127.0.0.1:" + std::to_string(port_) + "/", state().language);
}

void ServiceTray::toggle_pause() {
  act(Json::object({{"op", "set_paused"}, {"value", !state().paused}}));
  // Polling at once stores the new paused value, so a second click sends the opposite one instead
  // of repeating the first.
  poll();
}

void ServiceTray::ring() { act(Json::object({{"op", "ring"}})); }

// The local player is stopped first, so its sound ends even when the service is slow or does not
// answer.
void ServiceTray::stop_ring() {
  // A bell this tray plays for the service stops here; the service's own through its op.
  if (seams_.stop_playing) seams_.stop_playing();
  act(Json::object({{"op", "stop"}}));
}

void ServiceTray::start_service() {
  if (!seams_.start_service) return;
  const std::optional<std::string> failure = seams_.start_service();
  if (failure && seams_.tell) seams_.tell(*failure);
  // Polls after a failed start too; a service that is not answering yet still shows as down until
  // a later poll.
  poll();
}

}  // namespace veltano
