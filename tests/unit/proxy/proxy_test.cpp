// The HTTP proxy against real HTTP and HTTPS servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "http/transfers.hpp"
#include "local_server.hpp"
#include "proxy/proxy.hpp"

namespace {

using bt::json;
using bt::proxy::perform;
using bt::proxy::ProxyLimits;
using bt::proxy::ProxyRequest;
using bt::proxy::ProxyResponse;
using Headers = std::map<std::string, std::string>;
using namespace std::string_literals;

// The whole suite shares one plain server, one HTTPS server and one directory holding their
// certificate, all made once in SetUpTestSuite.
class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The proxy variables are removed before any request, so a value set in the test's environment
    // cannot change what these tests see.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    char tmpl[] = "/tmp/bt-proxy-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in tmpl with a fresh directory name and returns tmpl.
    dir_ = mkdtemp(tmpl);
    // The certificate must exist before the HTTPS server, whose constructor loads it.
    tls_files_ = bt::test::make_test_certificate(dir_);
    plain_ = new bt::test::LocalServer();
    tls_ = new bt::test::LocalServer(tls_files_);
  }
  static void TearDownTestSuite() {
    // The servers go first, then the directory holding their certificate.
    delete plain_;
    delete tls_;
    std::filesystem::remove_all(dir_);
  }

  static ProxyLimits limits() {
    ProxyLimits l;
    // Pointing ca_file at the test certificate is what lets HTTPS calls to tls_ pass verification;
    // ProxyLimits{} lacks it, as HttpsVerifiesTheServer shows.
    l.ca_file = tls_files_.cert;
    return l;
  }

  // A failure is recorded, but a default response is still returned so the test can go on
  // checking.
  static ProxyResponse ok(const ProxyRequest& req, const ProxyLimits& l = limits()) {
    auto r = perform(req, l);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(ProxyResponse{});
  }

  // The echo route's view of the request.
  static json echo(ProxyRequest req) {
    auto r = ok(req);
    EXPECT_EQ(r.status, 200);
    // Parsing without exceptions: a body that is not JSON gives a discarded value instead of
    // throwing.
    return json::parse(r.body, nullptr, false);
  }

  // Every value the server received under `name` (compared without regard to case).
  static std::vector<std::string> received(const json& e, const std::string& name) {
    std::vector<std::string> out;
    for (const auto& h : e["headers"]) {
      std::string n = h[0];
      // Names match when lengths are equal and strncasecmp finds no difference; values are kept in
      // the order the server received them.
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.c_str(), n.size()) == 0) out.push_back(h[1]);
    }
    return out;
  }

  static std::string url(const std::string& path) { return plain_->base() + path; }

  static inline std::string dir_;
  static inline bt::test::TlsFiles tls_files_;
  static inline bt::test::LocalServer* plain_ = nullptr;
  static inline bt::test::LocalServer* tls_ = nullptr;
};

TEST_F(ProxyTest, MethodNamesPickOneOfFiveMethods) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"post", "POST"},
      {"Patch", "PATCH"},
      {"put", "PUT"},
      {"delete", "DELETE"},
      {"HEAD", "GET"},
      {"OPTIONS", "GET"},
      {"", "GET"},
      {std::nullopt, "GET"},
      {"po\u017Ft", "POST"},  // Unicode upper-casing:
                              // the long s is an S
      {"TRACE", "GET"}};
  // Method names are upper-cased with Unicode rules and only five are sent; an absent, empty or
  // unknown name, HEAD included, goes out as GET.
  for (const auto& [method, sent] : cases) {
    // The fields are the URL, the method, the headers and the body.
    ProxyRequest req{url("/echo"), method, std::nullopt, std::nullopt};
    EXPECT_EQ(echo(req)["method"], sent) << method.value_or("(absent)");
  }
}

TEST_F(ProxyTest, BodyAndContentType) {
  struct Case {
    const char* what;
    std::optional<std::string> method, body;
    Headers headers;
    std::vector<std::string> content_type, content_length;
  };
  // Without a page Content-Type, any body gets application/json, even an empty one or one on GET.
  // POST with no body still sends Content-Length 0, while GET with no body sends neither header.
  const std::vector<Case> cases = {
      {"empty text body", "POST", "", {}, {"application/json"}, {"0"}},
      {"no body on GET", std::nullopt, std::nullopt, {}, {}, {}},
      {"no body on POST", "POST", std::nullopt, {}, {}, {"0"}},
      {"page content type wins",
       "PUT",
       "a=1",
       {{"Content-Type", "application/x-www-form-urlencoded"}},
       {"application/x-www-form-urlencoded"},
       {"3"}},
      {"page content type in lower case", "POST", "{}", {{"content-type", "text/plain"}}, {"text/plain"}, {"2"}},
      {"body on GET", "GET", "{\"q\":1}", {}, {"application/json"}, {"7"}},
      {"body on DELETE", "DELETE", "x", {}, {"application/json"}, {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json e = echo({url("/echo"), c.method, c.headers, c.body});
    EXPECT_EQ(received(e, "content-type"), c.content_type);
    EXPECT_EQ(received(e, "content-length"), c.content_length);
    // An absent body arrives as an empty one.
    EXPECT_EQ(e["body"], c.body.value_or(""));
  }
}

TEST_F(ProxyTest, RequestHeadersArriveAsGiven) {
  json e = echo({url("/echo"), "POST",
                 Headers{{"Authorization", "Bearer tok.en"},
                         {"X-Tenant-Code", "acme"},
                         {"X-Empty", ""},
                         {"X-Tab", "a\tb"},
                         {"X-Utf8", "\xED\x95\x9C"}},
                 "{}"});
  EXPECT_EQ(received(e, "authorization"), std::vector<std::string>{"Bearer tok.en"});
  EXPECT_EQ(received(e, "x-tenant-code"), std::vector<std::string>{"acme"});
  EXPECT_EQ(received(e, "x-empty"), std::vector<std::string>{""});  // sent, not dropped
  EXPECT_EQ(received(e, "x-tab"), std::vector<std::string>{"a\tb"});
  EXPECT_EQ(received(e, "x-utf8"), std::vector<std::string>{"\xED\x95\x9C"});
  EXPECT_EQ(received(e, "accept"), std::vector<std::string>{"*/*"});
  // No User-Agent, Accept-Encoding or Expect is added to what the page gave.
  EXPECT_TRUE(received(e, "user-agent").empty());
  EXPECT_TRUE(received(e, "accept-encoding").empty());
  EXPECT_TRUE(received(e, "expect").empty());

  json own_accept = echo({url("/echo"), std::nullopt, Headers{{"accept", "application/json"}}, std::nullopt});
  EXPECT_EQ(received(own_accept, "accept"), std::vector<std::string>{"application/json"});
}

TEST_F(ProxyTest, ResponseHeadersKeepLastVisibleValue) {
  auto r = ok({url("/cookies"), std::nullopt, std::nullopt, std::nullopt});
  // Header names are lower-cased, and of two Set-Cookie lines only the last one's value is kept.
  EXPECT_EQ(r.headers["set-cookie"], "b=2");
  EXPECT_EQ(r.headers["x-plain"], "ok");
  EXPECT_EQ(r.headers.count("x-latin"), 0u);  // a byte above 0x7E leaves the header out
  EXPECT_EQ(r.headers["content-type"], "text/plain");
  for (const auto& [name, value] : r.headers)
    EXPECT_EQ(name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << name;
}

TEST_F(ProxyTest, ErrorStatusesAreData) {
  for (int code : {401, 404, 500}) {
    // Error statuses still give a value, with the server's status and body intact.
    auto r = perform({url("/status/" + std::to_string(code)), "GET", std::nullopt, std::nullopt}, limits());
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, code);
    EXPECT_EQ(r->body, "status " + std::to_string(code) + " body");
  }
}

TEST_F(ProxyTest, TimeLimitCoversHeadAndBody) {
  ProxyLimits l = limits();
  // 300 ms covers the whole call: /stall-head waits 5 s before its head and fails as a sending
  // error that says "timed out", while /stall-body sends its head at once and fails later, as a
  // body error.
  l.total = std::chrono::milliseconds(300);
  auto head = perform({url("/stall-head?ms=5000"), std::nullopt, std::nullopt, std::nullopt}, l);
  ASSERT_FALSE(head.has_value());
  EXPECT_TRUE(head.error().starts_with("error sending request for url (" + url("/stall-head?ms=5000") + "): "))
      << head.error();
  EXPECT_NE(head.error().find("timed out"), std::string::npos) << head.error();

  auto body = perform({url("/stall-body"), std::nullopt, std::nullopt, std::nullopt}, l);
  ASSERT_FALSE(body.has_value());
  EXPECT_TRUE(body.error().starts_with("request or response body error for url (")) << body.error();
}

TEST_F(ProxyTest, OnlyHttpAndHttpsAreSpoken) {
  // The scheme is checked without regard to case and before any connection, with these exact
  // texts.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"file:///etc/passwd", "builder error for url (file:///etc/passwd): URL scheme is not allowed"},
      {"FILE:///etc/passwd", "builder error for url (FILE:///etc/passwd): URL scheme is not allowed"},
      {"ftp://127.0.0.1/x", "builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed"},
      {"gopher://127.0.0.1/x", "builder error for url (gopher://127.0.0.1/x): URL scheme is not allowed"},
  };
  for (const auto& [target, text] : refused) {
    auto r = perform({target, std::nullopt, std::nullopt, std::nullopt}, limits());
    ASSERT_FALSE(r.has_value()) << target;
    EXPECT_EQ(r.error(), text);
  }
  // A relative URL fails as a builder error too.
  auto relative = perform({"/brim/refresh", "POST", std::nullopt, "{}"}, limits());
  ASSERT_FALSE(relative.has_value());
  EXPECT_TRUE(relative.error().starts_with("builder error for url (/brim/refresh): ")) << relative.error();

  // A redirect to a scheme other than http or https is refused while following it, with its own
  // error prefix.
  for (const std::string to : {"file:///etc/passwd", "ftp://127.0.0.1/x", "dict://127.0.0.1:1/x"}) {
    auto r = perform({url("/redirect?to=" + to), std::nullopt, std::nullopt, std::nullopt}, limits());
    ASSERT_FALSE(r.has_value()) << to;
    EXPECT_TRUE(r.error().starts_with("error following redirect for url (")) << r.error();
  }
}

TEST_F(ProxyTest, FollowsAtMostTenRedirects) {
  // /chain/10 takes ten redirects to reach /chain/0, whose echo reports that target; /chain/11
  // would need eleven.
  auto ten = perform({url("/chain/10"), std::nullopt, std::nullopt, std::nullopt}, limits());
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(json::parse(ten->body)["target"], "/chain/0");

  auto eleven = perform({url("/chain/11"), std::nullopt, std::nullopt, std::nullopt}, limits());
  ASSERT_FALSE(eleven.has_value());
  EXPECT_TRUE(eleven.error().starts_with("error following redirect for url (")) << eleven.error();

  // Redirects between http and https are followed; POST continues as GET after a 302.
  auto cross = perform({url("/redirect?to=" + tls_->base() + "/echo"), "POST", std::nullopt, "{}"}, limits());
  ASSERT_TRUE(cross.has_value()) << cross.error();
  EXPECT_EQ(json::parse(cross->body)["method"], "GET");
}

TEST_F(ProxyTest, ControlBytesInHeadersAreRefusedBeforeSending) {
  // Values with CR, LF, NUL, BEL or DEL and names with CR/LF, a space, a colon or nothing at all
  // are all refused. The s suffix keeps the bytes after the NUL in the string.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"X-A", "v\r\nX-Injected: 1"},
      {"X-A", "v\nX-Injected: 1"},
      {"X-A", "v\rx"},
      {"X-A", "nul\0x"s},
      {"X-A", "bell\x07"},
      {"X-A", "del\x7F"},
      {"X-A\r\nX-B", "v"},
      {"X A", "v"},
      {"X-A:", "v"},
      {"", "v"},
  };
  // An unchanged count of requests read shows that no refused header reached the server.
  const size_t before = plain_->requests_read();
  for (const auto& [name, value] : bad) {
    auto r = perform({url("/echo"), std::nullopt, Headers{{name, value}}, std::nullopt}, limits());
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().starts_with("builder error for url (")) << r.error();
  }
  EXPECT_EQ(plain_->requests_read(), before);
}

TEST_F(ProxyTest, LargeBodiesBothWays) {
  // 8 MiB of 'x' with a letter every 4096 bytes, so a shifted or cut echo would differ.
  std::string big(8u << 20, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + (i / 4096) % 26);
  json e = echo({url("/echo"), "POST", std::nullopt, big});
  EXPECT_TRUE(e["body"] == big);

  // 20 MiB is 20971520 bytes; the last three are at positions 20971517 to 20971519, whose values
  // mod 10 give "789".
  auto down = ok({url("/large?bytes=" + std::to_string(20u << 20)), std::nullopt, std::nullopt, std::nullopt});
  ASSERT_EQ(down.body.size(), 20u << 20);
  EXPECT_EQ(down.body.substr(down.body.size() - 3), "789");
}

TEST_F(ProxyTest, HttpsVerifiesTheServer) {
  auto r = ok({tls_->base() + "/echo", "PATCH", Headers{{"X-Tenant-Code", "acme"}}, "{}"});
  json e = json::parse(r.body);
  EXPECT_EQ(e["method"], "PATCH");
  EXPECT_EQ(received(e, "x-tenant-code"), std::vector<std::string>{"acme"});

  // The system roots do not know the test certificate.
  auto untrusted = perform({tls_->base() + "/echo", std::nullopt, std::nullopt, std::nullopt}, ProxyLimits{});
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (")) << untrusted.error();
}

TEST_F(ProxyTest, BodyTextFollowsTheCharset) {
  // The body is decoded from the declared charset; a byte that is not valid UTF-8 becomes U+FFFD,
  // and a UTF-8 BOM wins over a declared iso-8859-1 and is dropped from the text.
  EXPECT_EQ(ok({url("/charset/euc-kr"), {}, {}, {}}).body, "\uC548\uB155");
  EXPECT_EQ(ok({url("/charset/bad-utf8"), {}, {}, {}}).body,
            "ab\uFFFD"
            "cd");
  EXPECT_EQ(ok({url("/charset/bom-over-latin1"), {}, {}, {}}).body, "caf\u00E9");
}

TEST_F(ProxyTest, CommandAnswersTheRecordInFieldOrder) {
  // The command answers through a callback that may run on another thread; the promise carries the
  // result back, and ordered_json keeps the field order status, body, headers.
  std::promise<bt::Result<bt::ordered_json>> answer;
  bt::proxy::http_proxy({url("/status/500"), std::nullopt, std::nullopt, std::nullopt},
                        [&](bt::Result<bt::ordered_json> r) { answer.set_value(std::move(r)); });
  auto r = answer.get_future().get();
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->dump().starts_with(R"({"status":500,"body":"status 500 body","headers":{)")) << r->dump();

  std::promise<bt::Result<bt::ordered_json>> refused;
  bt::proxy::http_proxy({"file:///etc/passwd", std::nullopt, std::nullopt, std::nullopt},
                        [&](bt::Result<bt::ordered_json> r) { refused.set_value(std::move(r)); });
  auto f = refused.get_future().get();
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error(), "builder error for url (file:///etc/passwd): URL scheme is not allowed");
}

// Calls started by the command, each answered through its promise.
struct Calls {
  // shared_ptr keeps each promise at a fixed place when the vector grows, and gives each callback
  // a reference of its own.
  std::vector<std::shared_ptr<std::promise<bt::Result<bt::ordered_json>>>> answers;
  void start(const std::string& target) {
    auto p = std::make_shared<std::promise<bt::Result<bt::ordered_json>>>();
    answers.push_back(p);
    bt::proxy::http_proxy({target, std::nullopt, std::nullopt, std::nullopt},
                          [p](bt::Result<bt::ordered_json> r) { p->set_value(std::move(r)); });
  }
  // The error texts, and the bodies of the calls that answered.
  std::pair<std::vector<std::string>, std::vector<std::string>> wait() {
    std::vector<std::string> errors, bodies;
    for (auto& p : answers) {
      auto f = p->get_future();
      // Sixty seconds at most per call, so a call that never answers shows up as "no answer"
      // instead of hanging the test.
      if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        errors.push_back("no answer");
        continue;
      }
      auto r = f.get();
      if (r) bodies.push_back((*r)["body"].get<std::string>());
      else errors.push_back(r.error());
    }
    return {errors, bodies};
  }
};

// The process's soft descriptor limit lowered for one test.
struct DescriptorLimit {
  // The old limit is kept so the destructor restores it; the soft value is capped at the hard one,
  // which setrlimit would not let it exceed.
  rlimit saved{};
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit low = saved;
    low.rlim_cur = std::min(soft, saved.rlim_max);
    setrlimit(RLIMIT_NOFILE, &low);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
};

TEST(ProxyTransfers, ManySlowCallsStayWithinTheDescriptorLimit) {
  // 1,200 calls to a server that takes its time, in a process of 1,024 descriptors that also
  // holds the server's side of every connection: every call answers, no more connections
  // are open at once than the cap allows, and a file opens while the calls wait.
  DescriptorLimit limit(1024);
  bt::test::LocalServer server;
  char tmpl[] = "/tmp/bt-proxy-fd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/note.txt";
  { std::ofstream(file) << "ok"; }

  constexpr int kCalls = 1200;
  Calls calls;
  // Every call is started before any answers, and the server holds each request for 300 ms before
  // answering.
  for (int i = 0; i < kCalls; ++i) calls.start(server.base() + "/stall-head?ms=300");
  // Right after starting, some calls must already be waiting instead of holding a connection.
  ASSERT_GT(bt::http::transfer_counts().waiting, 0u);
  std::string read_back;
  {
    // Opening this file while the calls wait shows the calls have not used up every descriptor.
    std::ifstream in(file);
    std::getline(in, read_back);
  }
  EXPECT_EQ(read_back, "ok") << "a file could not be opened while the calls waited";
  EXPECT_GT(bt::http::transfer_counts().waiting + bt::http::transfer_counts().running, 0u);

  auto [errors, bodies] = calls.wait();
  // The streamed message runs only when the check fails, so errors.front() is read only on a list
  // that is not empty.
  EXPECT_TRUE(errors.empty()) << errors.size() << " failed, the first: " << errors.front();
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kCalls));
  // most_open counts the server's connections, so this bounds the connections per host the calls
  // held at once.
  EXPECT_LE(server.most_open(), bt::http::kMaxTransfersPerHost);
  std::filesystem::remove_all(tmpl);
}

TEST(ProxyTransfers, WaitingCallsSpendTheirOwnTimeLimit) {
  // One host full: a call to it waits and ends at its limit unsent, while another host is
  // served at once. Every place taken: a call to a third host waits the same way. Once the
  // held calls end, all of them answer and the waiting hosts are served again.
  bt::test::LocalServer a, b, c;
  // 400 ms total; no ca_file is needed, as every server here is plain HTTP.
  ProxyLimits short_limit;
  short_limit.total = std::chrono::milliseconds(400);
  // Polls every 5 ms for up to 10 s and returns how many requests are held then.
  const auto wait_held = [](const bt::test::LocalServer& s, std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s.held() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return s.held();
  };
  // A call that waited in the queue must fail as a sending error after its full 400 ms but well
  // within 3 s, with the server having read no new request.
  const auto timed_out_unsent = [&](const bt::test::LocalServer& s) {
    const std::size_t before = s.requests_read();
    const auto t0 = std::chrono::steady_clock::now();
    auto r = perform({s.base() + "/small", std::nullopt, std::nullopt, std::nullopt}, short_limit);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(r.has_value());
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("error sending request for url (" + s.base() + "/small): ")) << r.error();
    }
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(s.requests_read(), before);
  };

  Calls held;
  // These calls take every place for host a until released.
  for (std::size_t i = 0; i < bt::http::kMaxTransfersPerHost; ++i) held.start(a.base() + "/hold");
  ASSERT_EQ(wait_held(a, bt::http::kMaxTransfersPerHost), bt::http::kMaxTransfersPerHost);
  timed_out_unsent(a);
  // Host b still has places and the global count is not reached, so its call is served at once.
  EXPECT_EQ(perform({b.base() + "/small", std::nullopt, std::nullopt, std::nullopt}, short_limit)
                .value_or(ProxyResponse{})
                .body,
            "ok");

  // Filling b as well takes every global place, so a call to c waits even though c has no
  // connection.
  static_assert(bt::http::kMaxTransfers == 2 * bt::http::kMaxTransfersPerHost);
  for (std::size_t i = 0; i < bt::http::kMaxTransfersPerHost; ++i) held.start(b.base() + "/hold");
  ASSERT_EQ(wait_held(b, bt::http::kMaxTransfersPerHost), bt::http::kMaxTransfersPerHost);
  timed_out_unsent(c);

  Calls queued;
  // Both wait for places while the held calls last; they are started before the releases.
  queued.start(a.base() + "/small");
  queued.start(c.base() + "/small");
  a.release_held();
  b.release_held();
  auto [errors, bodies] = held.wait();
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Every held call answers "held", in the order started.
  EXPECT_EQ(bodies, std::vector<std::string>(2 * bt::http::kMaxTransfersPerHost, "held"));
  auto [queued_errors, queued_bodies] = queued.wait();
  EXPECT_TRUE(queued_errors.empty()) << queued_errors.front();
  EXPECT_EQ(queued_bodies, (std::vector<std::string>{"ok", "ok"}));
}

}  // namespace
