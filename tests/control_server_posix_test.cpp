// The Linux half of the control server: the threads that serve connections.
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>

#include "app/ui/control_server.h"
#include "support/http_client.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

// glibc's default stack (8 MB) made every connection map and trim one; the connection threads
// run with a small stack of their own instead, and still serve the whole state document.
TEST(ConnectionThreads, RunOnTheirOwnSmallStackAndServeTheState) {
  std::atomic<size_t> stack_size{0};
  char thread_name[16] = {};
  Handler h;
  h.build_state = [&] {
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    pthread_getname_np(pthread_self(), thread_name, sizeof thread_name);
    stack_size = size;
    return Json::object({{"ok", true}});
  };
  h.handle_action = [](const Json&) { return Json::object(); };
  ControlServer server("127.0.0.1", 0, h);
  server.start();
  auto reply = testing::http_exchange(server.port(),
                                      testing::http_request("GET", "/api/state", "127.0.0.1"));
  server.stop();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"ok\":true}");
  EXPECT_GE(stack_size.load(), CONNECTION_STACK_BYTES);
  EXPECT_LT(stack_size.load(), 2 * CONNECTION_STACK_BYTES);
  EXPECT_STREQ(thread_name, "ui-request");
}

}  // namespace
}  // namespace veltano
