// The single-instance guard on loopback: its one-read protocol, a silent client, the port as
// the lock between two guards. Each test takes a free port of its own, never the real one.
#include <gtest/gtest.h>

#include <array>
#include <boost/asio.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/instance.h"

namespace veltano {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

tcp::endpoint loopback(std::uint16_t port) {
  return {asio::ip::make_address_v4("127.0.0.1"), port};
}

// A port nobody holds right now: bound and released without ever listening.
std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io);
  a.open(tcp::v4());
  a.bind(loopback(0));
  return a.local_endpoint().port();
}

class ShowCounter {
 public:
  std::function<void()> callback() {
    return [this] {
      std::lock_guard<std::mutex> g(m_);
      ++n_;
    };
  }
  int value() {
    std::lock_guard<std::mutex> g(m_);
    return n_;
  }

 private:
  std::mutex m_;
  int n_ = 0;
};

// A client connection; every wait in here is bounded, so a stuck listener fails the test.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_) { socket_.connect(loopback(port)); }

  tcp::socket& socket() { return socket_; }

  // True once the listener has closed its end (end of stream or reset), within 5 s.
  bool wait_until_listener_closes() {
    bool closed = false;
    std::function<void(boost::system::error_code, std::size_t)> on_read =
        [&](boost::system::error_code ec, std::size_t) {
          if (ec)
            closed = true;
          else
            socket_.async_read_some(asio::buffer(buf_), on_read);
        };
    socket_.async_read_some(asio::buffer(buf_), on_read);
    io_.restart();
    io_.run_for(5s);
    return closed;
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  std::array<char, 64> buf_{};
};

// Sends the chunks, then ends sending and waits for the listener to close. Before each later
// chunk it waits for that close too, so only the listener's first read can see earlier ones.
void talk(std::uint16_t port, const std::vector<std::string>& chunks) {
  Client c(port);
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) {
      ASSERT_TRUE(c.wait_until_listener_closes()) << "before chunk " << i;
    }
    boost::system::error_code ignored;  // a later chunk may meet a closed connection
    asio::write(c.socket(), asio::buffer(chunks[i]), ignored);
  }
  boost::system::error_code ignored;
  c.socket().shutdown(tcp::socket::shutdown_send, ignored);
  ASSERT_TRUE(c.wait_until_listener_closes()) << "the listener kept the connection open";
}

// Connections are handled one at a time in order, so once an empty connection made after
// some others has been closed by the listener, their callbacks have all returned.
void barrier(std::uint16_t port) { talk(port, {}); }

TEST(SingleInstance, ActsOnlyWhenTheFirstReadBeginsWithShow) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    int shows;
  };
  const Case cases[] = {
      {"SHOW", {"SHOW"}, 1},
      {"SHOW followed by more than one read holds", {"SHOW" + std::string(60, '!')}, 1},
      {"SHOW and a line end", {"SHOW\r\n"}, 1},
      {"lower case", {"show"}, 0},
      {"other bytes", {"HELLO"}, 0},
      {"SHOW not at the start", {" SHOW"}, 0},
      {"nothing", {}, 0},
      {"SH, then OW after the read", {"SH", "OW"}, 0},
  };
  ShowCounter shows;
  std::uint16_t port = free_port();
  SingleInstance guard(port);
  ASSERT_TRUE(guard.primary);
  guard.set_show_callback(shows.callback());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int before = shows.value();
    talk(port, c.chunks);
    barrier(port);
    EXPECT_EQ(shows.value() - before, c.shows);
  }
}

TEST(SingleInstance, SilentClientDoesNotStallTheListener) {
  ShowCounter shows;
  std::uint16_t port = free_port();
  SingleInstance guard(port, 50ms);  // the program waits 2 s; the bound is what matters
  ASSERT_TRUE(guard.primary);
  guard.set_show_callback(shows.callback());

  Client silent(port);  // connects first and never sends
  talk(port, {"SHOW"});
  barrier(port);
  EXPECT_EQ(shows.value(), 1);
  EXPECT_TRUE(silent.wait_until_listener_closes());
}

TEST(SingleInstance, SecondGuardSignalsTheFirstAndTakesOverAfterClose) {
  ShowCounter shows;
  std::uint16_t port = free_port();
  auto first = std::make_unique<SingleInstance>(port);
  ASSERT_TRUE(first->primary);
  first->set_show_callback(shows.callback());

  {
    SingleInstance second(port);
    EXPECT_FALSE(second.primary);
    EXPECT_TRUE(SingleInstance::signal_existing_instance(port));
    second.close();  // harmless on a guard that never listened
  }
  barrier(port);
  EXPECT_EQ(shows.value(), 1);

  first->close();
  first->close();
  // The port is free as soon as close returns, while the guard object still exists.
  SingleInstance third(port);
  EXPECT_TRUE(third.primary);
  third.close();
  first.reset();
  EXPECT_FALSE(SingleInstance::signal_existing_instance(port)) << "nobody listens any more";
}

TEST(SingleInstance, APortHeldByAnotherProgramKeepsTheGuardOut) {
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "holder set SO_REUSEADDR" : "plain holder");
    std::uint16_t port = free_port();
    asio::io_context io;
    tcp::acceptor holder(io);
    holder.open(tcp::v4());
    holder.set_option(tcp::acceptor::reuse_address(reuse));
    holder.bind(loopback(port));
    holder.listen();
    SingleInstance guard(port);
    EXPECT_FALSE(guard.primary);
  }
}

TEST(SingleInstance, NoOtherSocketCanTakeThePortFromTheGuard) {
  std::uint16_t port = free_port();
  SingleInstance guard(port);
  ASSERT_TRUE(guard.primary);
  asio::io_context io;
  tcp::acceptor thief(io);
  thief.open(tcp::v4());
  thief.set_option(tcp::acceptor::reuse_address(true));
  boost::system::error_code ec;
  thief.bind(loopback(port), ec);
  EXPECT_TRUE(ec) << "a socket with SO_REUSEADDR bound the guard's port";
}

TEST(SingleInstance, ShowBeforeTheCallbackIsDroppedAndTheLatestCallbackRuns) {
  ShowCounter replaced, latest;
  std::uint16_t port = free_port();
  SingleInstance guard(port);
  ASSERT_TRUE(guard.primary);
  talk(port, {"SHOW"});  // still starting: nobody to tell
  barrier(port);
  guard.set_show_callback(replaced.callback());
  guard.set_show_callback(latest.callback());
  talk(port, {"SHOW"});
  barrier(port);
  EXPECT_EQ(replaced.value(), 0);
  EXPECT_EQ(latest.value(), 1);
}

TEST(SingleInstance, ShowsOnlyForItsOwnDataFolderAndNamesItsUserToOthers) {
  ShowCounter shows;
  std::uint16_t port = free_port();
  SingleInstance guard(port, 2s, InstanceOwner{"/home/dana/.config/Veltano", "dana"});
  ASSERT_TRUE(guard.primary);
  guard.set_show_callback(shows.callback());

  struct Case {
    const char* name;
    InstanceOwner asker;
    std::optional<std::string> other_user;
  };
  const std::string long_name(100, 'x');
  const Case cases[] = {
      {"the same user's second start", {"/home/dana/.config/Veltano", "dana"}, std::nullopt},
      {"the same folder under another name", {"/home/dana/.config/Veltano", "d"}, std::nullopt},
      {"another user's folder", {"/home/yossi/.config/Veltano", "yossi"}, "dana"},
      {"a folder that differs only in case", {"/home/Dana/.config/Veltano", "dana"}, "dana"},
      {"an asker with a long broken name", {"C:\\Users\\x", long_name + "\x01\xff"}, "dana"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = shows.value();
    SignalAnswer a = SingleInstance::signal_existing_instance(c.asker, port);
    barrier(port);
    EXPECT_TRUE(a.reached);
    EXPECT_EQ(a.other_user, c.other_user);
    EXPECT_EQ(shows.value() - before, c.other_user ? 0 : 1);
  }
  // A copy of an older version sends a bare "SHOW": taken as its own user's, as it always was.
  const int before = shows.value();
  EXPECT_TRUE(SingleInstance::signal_existing_instance(port));
  barrier(port);
  EXPECT_EQ(shows.value() - before, 1);
}

TEST(SingleInstance, AskingAnswersWithoutShowing) {
  ShowCounter shows;
  std::uint16_t port = free_port();
  SingleInstance guard(port, 2s, InstanceOwner{"/home/dana/x", "dana"});
  ASSERT_TRUE(guard.primary);
  guard.set_show_callback(shows.callback());
  SignalAnswer same =
      SingleInstance::signal_existing_instance({"/home/dana/x", "dana"}, port, false);
  SignalAnswer other =
      SingleInstance::signal_existing_instance({"/home/yossi/x", "y"}, port, false);
  barrier(port);
  EXPECT_TRUE(same.reached);
  EXPECT_EQ(same.other_user, std::nullopt);
  EXPECT_EQ(other.other_user, "dana");
  EXPECT_FALSE(same.service || other.service);  // a user's copy is no service
  EXPECT_EQ(shows.value(), 0);
}

// The computer's service shows nothing and tells every kind of asker that it is the service:
// a user's start, another folder's, one that only asks, an older copy's bare "SHOW".
TEST(SingleInstance, TheServiceTellsEveryAskerAndShowsNothing) {
  ShowCounter shows;
  std::uint16_t port = free_port();
  SingleInstance guard(port, 2s,
                       InstanceOwner{"C:\\ProgramData\\Veltano", "NETWORK SERVICE", true});
  ASSERT_TRUE(guard.primary);
  guard.set_show_callback(shows.callback());
  struct Case {
    const char* name;
    InstanceOwner asker;
    bool show;
  };
  const Case cases[] = {
      {"a user's start by hand", {"C:\\Users\\dana\\AppData\\Roaming\\Veltano", "dana"}, true},
      {"a user's start at log-on", {"C:\\Users\\dana\\AppData\\Roaming\\Veltano", "dana"}, false},
      {"a second service start", {"C:\\ProgramData\\Veltano", "NETWORK SERVICE", true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalAnswer a = SingleInstance::signal_existing_instance(c.asker, port, c.show);
    barrier(port);
    EXPECT_TRUE(a.reached);
    EXPECT_TRUE(a.service);
    EXPECT_EQ(a.other_user, std::nullopt);
  }
  EXPECT_TRUE(SingleInstance::signal_existing_instance(port));
  barrier(port);
  EXPECT_EQ(shows.value(), 0);
}

TEST(SingleInstance, AnotherUsersNameIsCutAndCleanedBeforeItIsShown) {
  struct Case {
    const char* name;
    std::string user;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "Office PC", "Office PC"},
      {"Hebrew", "מזכירות", "מזכירות"},
      {"control characters dropped", "a\r\nb\tc", "abc"},
      {"nothing", "", "?"},
      {"broken UTF-8", "ab\xff", "?"},
      // 64 bytes at most, never inside a letter: 32 two-byte letters fit.
      {"long", std::string(40, 'a') + std::string(40, 'b'),
       std::string(40, 'a') + std::string(24, 'b')},
      {"long Hebrew",
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "א";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 32; ++i) s += "א";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint16_t port = free_port();
    SingleInstance guard(port, 2s, InstanceOwner{"/a", c.user});
    ASSERT_TRUE(guard.primary);
    SignalAnswer a = SingleInstance::signal_existing_instance(InstanceOwner{"/b", "b"}, port);
    EXPECT_EQ(a.other_user, c.shown);
  }
}

TEST(SingleInstance, NobodyListeningIsNoAnswer) {
  std::uint16_t port = free_port();
  SignalAnswer a = SingleInstance::signal_existing_instance(InstanceOwner{"/b", "b"}, port);
  EXPECT_FALSE(a.reached);
  EXPECT_EQ(a.other_user, std::nullopt);
}

}  // namespace
}  // namespace veltano
