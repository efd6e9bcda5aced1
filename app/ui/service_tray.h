// A signed-in user's tray beside the computer's service (`--tray`): it reads the service's
// state through the local API once a second, shows it in the tray's tooltip, picture and menu,
// opens the control page in this user's browser, pauses and rings through the API, and plays a
// bell the service cannot sound itself (bell_delegation.h). It never rings on its own: while
// the service does not answer it says so and offers its start to a user who may.
//
// Threads: poll, and the actions, on the tray's main thread (the menu's callbacks post them
// there); state() and log from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/base/clock.h"
#include "app/base/json.h"
#include "app/base/messages.h"
#include "app/desktop/local_api.h"
#include "app/desktop/tray.h"

namespace veltano {

struct ServiceTraySeams {
  // One request to the service at a port: (port, post, target, body).
  std::function<std::optional<LocalReply>(int port, bool post, const std::string& target,
                                          const std::string& body)>
      request;
  // The ports the service's control page may be on, in the order it takes them.
  std::vector<int> ports;
  Clock clock;
  // Whether this user may start the service, and its start (none, or the reason it failed).
  std::function<bool()> can_start_service;
  std::function<std::optional<std::string>()> start_service;
  // The control page at this address in the user's browser.
  std::function<void(const std::string& url, Language lang)> open_page;
  // Plays a bell with this user's own player; true when it started.
  std::function<bool(const std::string& path, long long seconds, double volume)> play;
  std::function<void()> stop_playing;
  // A balloon from the icon: the service's refusal of a pause, say.
  std::function<void(const std::string& text)> tell;
  // The name the tray gives the service for its log when it takes a bell.
  std::string user;
  // The words while the service does not answer: the user's own language.
  Language own_language = Language::he;
};

class ServiceTray {
 public:
  explicit ServiceTray(ServiceTraySeams seams);

  // One look at the service; true when what the tray shows changed (the caller updates the
  // icon). Takes and plays a bell on offer that this tray has not seen before.
  bool poll();
  TrayState state() const;

  void open_page();
  void toggle_pause();
  void ring();
  void stop_ring();
  void start_service();

  // For the log: one English line of what the tray shows now.
  std::string describe() const;

 private:
  std::optional<Json> read_state();
  // Posts an op; tells the user the service's refusal, or that it does not answer.
  void act(const Json& op);
  void take_offer(const Json& offer);

  ServiceTraySeams seams_;
  int port_ = 0;  // where the service answered last; 0 before
  std::set<std::uint64_t> seen_offers_;
  mutable std::mutex m_;
  TrayState state_;
  std::string tooltip_;
};

// Whether the tray plays a file the service names: a local path only, never a share or an
// address (a listener posing as the service must not make the tray reach out to a server).
bool playable_offer_path(const std::string& path);

}  // namespace veltano
