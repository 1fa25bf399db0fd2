// Which server certificates the host's libcurl transfers accept (REST calls, uploads,
// downloads, the update feed and the object store all set the same options): names count
// only in the subject alternative names, never in the subject's common name.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "http/request.hpp"
#include "test_certs.hpp"
#include "tls_server.hpp"

namespace {

namespace fs = std::filesystem;

TEST(TlsNames, OnlySubjectAlternativeNamesNameTheHost) {
  char tmpl[] = "/tmp/bt-tls-names-XXXXXX";
  ASSERT_TRUE(::mkdtemp(tmpl));
  const std::string dir = tmpl;
  bt::testcerts::make_ca(dir, "brimtalk-test-ca");
  struct Case {
    const char* name;
    const char* cn;
    const char* san;
    const char* host;
    bool accepted;
  } cases[] = {
      {"names", "localhost", "DNS:localhost,IP:127.0.0.1", "localhost", true},
      {"names", "localhost", "DNS:localhost,IP:127.0.0.1", "127.0.0.1", true},
      {"cn_host", "localhost", "", "localhost", false},
      {"cn_ip", "127.0.0.1", "", "127.0.0.1", false},
      {"cn_and_mail", "localhost", "email:admin@localhost", "localhost", false},
      {"other", "localhost", "DNS:other.example", "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + c.host);
    if (!fs::exists(dir + "/" + c.name + ".pem")) bt::testcerts::make_leaf(dir, c.name, c.cn, c.san);
    bt::testcerts::TlsServer server(dir + "/" + c.name + ".pem", dir + "/" + c.name + ".key");
    bt::http::Request request;
    request.url = server.url(c.host);
    request.ca_file = dir + "/ca.pem";
    request.timeout = std::chrono::milliseconds(10000);
    request.no_proxy = true;
    auto answer = bt::http::perform(request, {});
    if (c.accepted) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->body, "ok");
    } else if (answer) {
      ADD_FAILURE() << "accepted with status " << answer->status;
    } else {
      EXPECT_NE(answer.error().find("SSL"), std::string::npos) << answer.error();
    }
  }
  fs::remove_all(dir);
}

}  // namespace
