// A user's tray beside the computer's service, against a fake service: what it shows from the
// state, what it says while the service does not answer, the actions it posts, and the bell
// it takes and plays once.
#include "app/ui/service_tray.h"

#include <gtest/gtest.h>

#include <map>

#include "app/app.h"
#include "app/base/messages.h"

namespace veltano {
namespace {

using namespace std::chrono;

const LocalTime MONDAY_7 = at_time(year_month_day{2024y / September / 2}, 7, 0);

// The service on one port: answers its state, records every post and answers it from `reply`.
struct FakeService {
  int port = 47353;  // not the first of the ports: the tray looks further
  bool up = true;
  Json state =
      Json::object({{"paused", false},
                    {"playing", false},
                    {"service", {{"nextBellAt", "2024-09-02T08:00:00"}, {"playFor", nullptr}}}});
  std::vector<Json> posts;
  std::function<Json(const Json&)> reply = [](const Json&) { return Json({{"ok", true}}); };
  int can_start_asks = 0;

  ServiceTraySeams seams() {
    ServiceTraySeams s;
    s.ports = {47352, 47353, 47354};
    s.clock = [] { return MONDAY_7; };
    s.request = [this](int p, bool post, const std::string& target,
                       const std::string& body) -> std::optional<LocalReply> {
      if (!up || p != port) return std::nullopt;
      if (!post)
        return target == "/api/state" ? LocalReply{200, dump_json_compact(state)}
                                      : LocalReply{404, ""};
      posts.push_back(parse_json(body));
      const Json answer = reply(posts.back());
      return LocalReply{answer.value("ok", false) ? 200u : 403u, dump_json_compact(answer)};
    };
    s.can_start_service = [this] {
      ++can_start_asks;
      return true;
    };
    s.play = [this](const std::string& path, long long seconds, double volume) {
      played.push_back({path, seconds, volume});
      return true;
    };
    s.tell = [this](const std::string& text) { told.push_back(text); };
    s.open_page = [this](const std::string& url, Language) { opened.push_back(url); };
    s.user = "alice";
    return s;
  }
  struct Played {
    std::string path;
    long long seconds;
    double volume;
  };
  std::vector<Played> played;
  std::vector<std::string> told;
  std::vector<std::string> opened;
};

TEST(ServiceTray, ShowsTheServicesStateAndSaysWhenItDoesNotAnswer) {
  FakeService service;
  ServiceTray tray(service.seams());
  EXPECT_TRUE(tray.poll());
  TrayState shown = tray.state();
  EXPECT_FALSE(shown.service_down);
  EXPECT_TRUE(shown.beside_service);
  EXPECT_EQ(tray_tooltip(shown),
            say(Language::he, "desktop.tooltip",
                {{"name", std::string(APP_NAME)},
                 {"state", say(Language::he, "desktop.next_today", {{"time", "08:00"}})}}));
  EXPECT_FALSE(tray.poll()) << "nothing changed";
  tray.open_page();
  EXPECT_EQ(service.opened, std::vector<std::string>{"http://127.0.0.1:47353/"});

  service.state["paused"] = true;
  service.state["language"] = "ar";
  EXPECT_TRUE(tray.poll());
  EXPECT_EQ(tray_tooltip(tray.state()),
            say(Language::ar, "pause.tray_tooltip", {{"app", std::string(APP_NAME)}}));

  service.up = false;
  EXPECT_TRUE(tray.poll());
  shown = tray.state();
  EXPECT_TRUE(shown.service_down);
  EXPECT_TRUE(shown.can_start_service);
  EXPECT_EQ(shown.language, Language::he) << "the user's own language, not the service's";
  EXPECT_EQ(tray_tooltip(shown),
            say(Language::he, "desktop.service_down_tooltip", {{"name", std::string(APP_NAME)}}));
  EXPECT_NE(tray.describe().find("the service is not running"), std::string::npos);
  // The menu says so, offers the start, and nothing that would ring.
  TrayIcon icon(TrayCallbacks{{}, {}, {}, {}, {}, [&] { return tray.state(); }, {}});
  std::vector<int> commands;
  for (const auto& item : icon.menu_items()) commands.push_back(item.command);
  EXPECT_EQ(commands,
            (std::vector<int>{TrayIcon::SERVICE_DOWN, TrayIcon::START_SERVICE, 0, TrayIcon::QUIT}));
  EXPECT_EQ(icon.menu_items().back().label, say(Language::he, "desktop.menu_close_tray"));
  tray.ring();
  EXPECT_TRUE(service.posts.empty()) << "no service, nothing posted";
}

TEST(ServiceTray, PostsTheUsersActionsAndTellsTheServicesRefusal) {
  FakeService service;
  ServiceTray tray(service.seams());
  tray.poll();
  tray.toggle_pause();
  tray.ring();
  ASSERT_EQ(service.posts.size(), 2u);
  EXPECT_EQ(service.posts[0], Json({{"op", "set_paused"}, {"value", true}}));
  EXPECT_EQ(service.posts[1], Json({{"op", "ring"}}));
  EXPECT_TRUE(service.told.empty());

  service.reply = [](const Json&) { return Json({{"ok", false}, {"error", "only staff"}}); };
  tray.ring();
  EXPECT_EQ(service.told, std::vector<std::string>{"only staff"});

  // A reader's menu has neither pause nor ring.
  service.state["canChange"] = false;
  tray.poll();
  TrayIcon icon(TrayCallbacks{{}, {}, {}, {}, {}, [&] { return tray.state(); }, {}});
  std::vector<int> commands;
  for (const auto& item : icon.menu_items()) commands.push_back(item.command);
  EXPECT_EQ(commands, (std::vector<int>{TrayIcon::OPEN, 0, TrayIcon::QUIT}));
}

TEST(ServiceTray, TakesABellOnOfferOncePlaysItWhenItIsItsAndNeverAShare) {
  FakeService service;
  ServiceTray tray(service.seams());
  auto offer = [&](std::uint64_t id, const std::string& path) {
    service.state["service"]["playFor"] =
        Json({{"id", id}, {"path", path}, {"seconds", 12}, {"volume", 0.8}});
  };
  offer(4, "C:\\Program Files\\Veltano\\assets\\default_bell.wav");
  tray.poll();
  tray.poll();  // the same offer seen again is not taken again
  ASSERT_EQ(service.posts.size(), 1u);
  EXPECT_EQ(service.posts[0], Json({{"op", "bell_taken"}, {"id", 4}, {"user", "alice"}}));
  ASSERT_EQ(service.played.size(), 1u);
  EXPECT_EQ(service.played[0].seconds, 12);
  EXPECT_DOUBLE_EQ(service.played[0].volume, 0.8);

  // Another tray took it first: this one plays nothing.
  service.reply = [](const Json&) { return Json({{"ok", false}, {"error", "taken"}}); };
  offer(5, "/usr/share/veltano/bell.wav");
  tray.poll();
  EXPECT_EQ(service.posts.size(), 2u);
  EXPECT_EQ(service.played.size(), 1u);
  EXPECT_TRUE(service.told.empty()) << "a bell another tray plays is no news to this user";

  // A share or an address is not reached out to, and not even taken.
  service.reply = [](const Json&) { return Json({{"ok", true}}); };
  for (std::uint64_t id = 6; const char* path : {"\\\\server\\bells\\b.wav", "//server/b.wav",
                                                 "http://x/b.wav", "b.wav", ""}) {
    offer(id++, path);
    tray.poll();
  }
  EXPECT_EQ(service.posts.size(), 2u);
  EXPECT_EQ(service.played.size(), 1u);

  // A reader may not take bells (its take would be refused): it does not try.
  service.state["canChange"] = false;
  offer(20, "C:\\bell.wav");
  tray.poll();
  EXPECT_EQ(service.posts.size(), 2u);
}

}  // namespace
}  // namespace veltano
