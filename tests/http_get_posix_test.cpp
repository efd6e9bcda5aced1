// The libcurl client refuses an HTTPS server whose certificate no trusted root vouches for.
// The server is `openssl s_server` with a certificate made for this run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/base/http_get.h"
#include "app/holidays/feeds.h"
#include "support/sandbox.h"

namespace veltano {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

class Https : public testing::Sandbox {};

TEST_F(Https, SelfSignedCertificateIsRefused) {
  const auto key = root / "key.pem";
  const auto cert = root / "cert.pem";
  const std::string make_cert =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -days 2 -keyout " +
      quoted(key) + " -out " + quoted(cert) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_cert.c_str()), 0) << "openssl is needed for this test";

  // Port 0: the server picks a free port and names it on its first line. `timeout` bounds
  // its life should the client never arrive; -naccept 1 ends it after our one connection.
  const std::string serve = "exec timeout 20 openssl s_server -accept 127.0.0.1:0 -cert " +
                            quoted(cert) + " -key " + quoted(key) +
                            " -naccept 1 -www </dev/null 2>/dev/null";
  FILE* server = popen(serve.c_str(), "r");
  ASSERT_NE(server, nullptr);
  int port = 0;
  char line[256];
  while (port == 0 && std::fgets(line, sizeof line, server))
    std::sscanf(line, "ACCEPT 127.0.0.1:%d", &port);
  ASSERT_GT(port, 0) << "s_server did not start";

  FetchErrorKind kind = FetchErrorKind::io;
  std::string text;
  try {
    http_json("https://127.0.0.1:" + std::to_string(port) + "/", 5s);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const FetchError& e) {
    kind = e.kind;
    text = e.what();
  }
  pclose(server);
  EXPECT_EQ(kind, FetchErrorKind::network);
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
}

}  // namespace
}  // namespace veltano
