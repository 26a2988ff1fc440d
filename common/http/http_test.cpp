#include "common/http/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "common/http/testing/counting_server.h"
#include "common/testing/loopback.h"

namespace common::http {
namespace {

using namespace std::chrono_literals;
using testing::CountingServer;

// A cpp-httplib server on a free loopback port, serving until the fixture ends.
class LocalServer {
 public:
  LocalServer() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("X-Seen", req.get_header_value("X-Probe"));
      res.set_content("get:" + req.get_header_value("X-Probe"), "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
    });
    s.Get("/status/500", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_header("X-Err", "broken");
      res.set_content("{\"error\":\"down\"}", "application/json");
    });
    s.Get("/status/400-long", [](const httplib::Request&, httplib::Response& res) {
      res.status = 400;
      res.set_header("X-Err", std::string(200 << 10, 'e'));
    });
    s.Post("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target", 307); });
    s.Post("/target", [this](const httplib::Request&, httplib::Response& res) {
      ++target_hits_;
      res.set_content("reached", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(64 << 10, 'x'), "text/plain");
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 300 && !stopping_; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "text/plain");
    });
  }

  void TearDown() override { stopping_ = true; }

  std::atomic<bool> stopping_{false};
  LocalServer server_;
  std::atomic<int> target_hits_{0};
};

TEST_F(HttpClientTest, GetSendsHeadersAndReadsReply) {
  Client client;
  auto resp = client.Get(Context::Background(), server_.url("/echo"), {{"X-Probe", "p1"}});
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "get:p1");
  EXPECT_EQ(resp->Header("x-seen").value_or(""), "p1");
  EXPECT_FALSE(resp->Header("X-Absent").has_value());
  EXPECT_FALSE(resp->truncated);
  EXPECT_TRUE(CheckStatus(*resp).has_value());
}

TEST_F(HttpClientTest, PostJsonBodyAndContentType) {
  Client client;
  const std::string body = R"({"a":1,"b":")" + std::string(5000, 'y') + R"("})";
  auto resp = client.PostJSON(Context::Background(), server_.url("/echo"), body);
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->body, "application/json|" + body);

  auto custom = client.PostJSON(Context::Background(), server_.url("/echo"), "x=1", {{"content-type", "text/plain"}});
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->body, "text/plain|x=1");
}

TEST_F(HttpClientTest, StatusIsAReplyAndCheckStatusMakesItAnError) {
  Client client;
  auto resp = client.Get(Context::Background(), server_.url("/status/500"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->status, 500);
  EXPECT_EQ(resp->Header("X-Err").value_or(""), "broken");

  auto checked = CheckStatus(*resp);
  ASSERT_FALSE(checked.has_value());
  EXPECT_TRUE(Is(checked.error(), ErrStatus));
  EXPECT_FALSE(Is(checked.error(), ErrTransport));
  EXPECT_EQ(checked.error().Message(), "http 500");
  const auto* detail = As<StatusError>(checked.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->status, 500);
  EXPECT_EQ(detail->body, R"({"error":"down"})");
}

// A header line past what libcurl takes is named as such, not as the client running out of
// memory; the client goes on serving.
TEST_F(HttpClientTest, OverLongHeaderIsNamed) {
  Client client;
  auto resp = client.Get(Context::Background(), server_.url("/status/400-long"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(Is(resp.error(), ErrTransport));
  EXPECT_EQ(resp.error().Message(), "Get \"" + server_.url("/status/400-long") +
                                        "\": a reply header is longer than 102400 bytes, the most this client takes");
  auto next = client.Get(Context::Background(), server_.url("/status/500"));
  ASSERT_TRUE(next.has_value()) << next.error().Message();
  EXPECT_EQ(next->Header("X-Err").value_or(""), "broken");
}

TEST_F(HttpClientTest, RedirectIsNeverFollowed) {
  Client client;
  auto resp = client.PostJSON(Context::Background(), server_.url("/redirect"), R"({"password":"p"})");
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->status, 307);
  EXPECT_EQ(target_hits_.load(), 0);
  EXPECT_FALSE(CheckStatus(*resp).has_value());
}

TEST_F(HttpClientTest, BodyReadStopsAtTheCap) {
  Client client(Options{.max_body = 1000});
  auto resp = client.Get(Context::Background(), server_.url("/big"));
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body.size(), 1000u);
  EXPECT_TRUE(resp->truncated);

  // A short remainder is read and dropped; the reply is the same.
  Client draining(Options{.max_body = 1000, .drain = 1 << 20});
  auto drained = draining.Get(Context::Background(), server_.url("/big"));
  ASSERT_TRUE(drained.has_value()) << drained.error().Message();
  EXPECT_EQ(drained->body, std::string(1000, 'x'));
  EXPECT_TRUE(drained->truncated);

  Client exact(Options{.max_body = 64 << 10});
  auto whole = exact.Get(Context::Background(), server_.url("/big"));
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->body.size(), size_t{64 << 10});
  EXPECT_FALSE(whole->truncated);
}

TEST_F(HttpClientTest, ClientLimitIsATransportTimeout) {
  Client client(Options{.timeout = 200ms});
  auto resp = client.Get(Context::Background(), server_.url("/slow"));
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(Is(resp.error(), ErrTransport));
  EXPECT_FALSE(Is(resp.error(), ErrDeadlineExceeded));
  const auto* detail = As<TransportError>(resp.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(detail->timed_out);
}

TEST_F(HttpClientTest, CallersDeadlineAndCancelAreTheirOwnErrors) {
  Client client(Options{.timeout = 10s});
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
    auto resp = client.Get(ctx, server_.url("/slow"));
    cancel();
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(Is(resp.error(), ErrDeadlineExceeded)) << resp.error().Message();
    EXPECT_FALSE(Is(resp.error(), ErrTransport));
  }
  {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread canceller([cancel = cancel] {
      std::this_thread::sleep_for(100ms);
      cancel();
    });
    auto resp = client.Get(ctx, server_.url("/slow"));
    canceller.join();
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(Is(resp.error(), ErrCanceled)) << resp.error().Message();
  }
  {
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    cancel();
    auto resp = client.Get(ctx, server_.url("/echo"));
    ASSERT_FALSE(resp.has_value());
    EXPECT_TRUE(Is(resp.error(), ErrCanceled));
  }
}

Result<Response> send(const Client& client, std::string_view method, const std::string& url, const std::string& body) {
  return client.Do(Context::Background(), Request{.method = std::string(method), .url = url, .body = body});
}

TEST(HttpClientConnections, ReadRepliesKeepTheirConnection) {
  const struct {
    const char* name;
    size_t reply, max_body, drain;
    int connections;  // after three requests
  } cases[] = {
      {"whole reply", 100, 1000, 0, 1},
      {"rest past the cap drained", 5000, 1000, 1 << 20, 1},
      {"rest past the drain", 5000, 1000, 1000, 3},
  };
  for (const auto& c : cases) {
    CountingServer server([&](int) { return CountingServer::Answer{.body = std::string(c.reply, 'x')}; });
    Client client(Options{.timeout = 10s, .max_body = c.max_body, .drain = c.drain});
    for (int i = 0; i < 3; ++i) {
      auto resp = send(client, "POST", server.URL("/x"), "{}");
      ASSERT_TRUE(resp.has_value()) << c.name << ": " << resp.error().Message();
      EXPECT_EQ(resp->body.size(), std::min(c.reply, c.max_body)) << c.name;
    }
    EXPECT_EQ(server.Requests(), 3) << c.name;
    EXPECT_EQ(server.Connections(), c.connections) << c.name;
  }
}

// A kept-alive connection that dies after taking a request may have delivered it: the client
// reports the failure instead of sending the request again, and opens a new connection for the
// next one.
TEST(HttpClientConnections, RequestOnADyingConnectionIsNotSentAgain) {
  const struct {
    const char* method;
    std::string body;
  } cases[] = {
      {"POST", R"({"q":1})"},
      {"POST", std::string(512 << 10, 'b')},
      {"POST", ""},
      {"GET", ""},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.method) + " of " + std::to_string(c.body.size()) + " bytes";
    CountingServer server([](int n) -> std::optional<CountingServer::Answer> {
      if (n == 2) return std::nullopt;
      return CountingServer::Answer{.body = "{\"n\":" + std::to_string(n) + "}"};
    });
    Client client(Options{.timeout = 10s});
    const std::string url = server.URL("/tool");
    auto first = send(client, c.method, url, c.body);
    ASSERT_TRUE(first.has_value()) << name << ": " << first.error().Message();

    auto second = send(client, c.method, url, c.body);
    EXPECT_FALSE(second.has_value()) << name << " sent again and answered " << second->body;
    if (!second) {
      EXPECT_TRUE(Is(second.error(), ErrTransport)) << name;
      const std::string where = std::string(c.method[0] == 'P' ? "Post" : "Get") + " \"" + url + "\": ";
      EXPECT_TRUE(second.error().Message().starts_with(where)) << second.error().Message();
    }
    EXPECT_EQ(server.Requests(), 2) << name;
    EXPECT_EQ(server.Connections(), 1) << name;

    auto third = send(client, c.method, url, c.body);
    ASSERT_TRUE(third.has_value()) << name << ": " << third.error().Message();
    EXPECT_EQ(third->body, R"({"n":3})") << name;
    EXPECT_EQ(server.Requests(), 3) << name;
    EXPECT_EQ(server.Connections(), 2) << name;
  }
}

// An idle connection the server has closed carries nothing yet: the next request goes out on a
// new one, as usual.
TEST(HttpClientConnections, IdleConnectionClosedByTheServerIsReplaced) {
  for (const char* method : {"POST", "GET"}) {
    CountingServer server([](int n) { return CountingServer::Answer{.body = "{}", .close = n == 1}; });
    Client client(Options{.timeout = 10s});
    ASSERT_TRUE(send(client, method, server.URL("/x"), "{}").has_value()) << method;
    ASSERT_TRUE(server.WaitClosed(1));
    auto resp = send(client, method, server.URL("/x"), "{}");
    ASSERT_TRUE(resp.has_value()) << method << ": " << resp.error().Message();
    EXPECT_EQ(server.Requests(), 2) << method;
    EXPECT_EQ(server.Connections(), 2) << method;
  }
}

TEST(HttpClient, RefusedConnectionKeepsPasswordOutOfTheMessage) {
  // Bind and close a port so that nobody listens there.
  int port = 0;
  {
    const auto sock = common::testing::BindLoopback(0);
    ASSERT_TRUE(sock.has_value());
    port = sock->port;
    ::close(sock->fd);
  }
  Client client(Options{.timeout = 5s});
  const std::string url = "http://alice:s3cret-pw@127.0.0.1:" + std::to_string(port) + "/x";
  auto resp = client.Get(Context::Background(), url);
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(Is(resp.error(), ErrTransport));
  const auto* detail = As<TransportError>(resp.error());
  ASSERT_NE(detail, nullptr);
  EXPECT_FALSE(detail->timed_out);
  EXPECT_EQ(resp.error().Message().find("s3cret-pw"), std::string::npos) << resp.error().Message();
  EXPECT_NE(resp.error().Message().find("Get \"http://xxxxx@127.0.0.1:"), std::string::npos)
      << resp.error().Message();
}

TEST(HttpClient, OnlyHttpAndHttpsAreSpoken) {
  Client client;
  auto resp = client.Get(Context::Background(), "file:///etc/passwd");
  ASSERT_FALSE(resp.has_value());
  EXPECT_TRUE(Is(resp.error(), ErrTransport));
}

TEST(HttpClient, RedactURL) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"http://u:p@h:1/a", "http://xxxxx@h:1/a"},
      {"https://u@h/a@b", "https://xxxxx@h/a@b"},
      {"http://h/path?q=a@b", "http://h/path?q=a@b"},
      {"http://a:b@c@h", "http://xxxxx@h"},
      {"no scheme u:p@h", "no scheme u:p@h"},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactURL(c.in), c.out) << c.in;
}

TEST(HttpClient, ProxyComesFromTheEnvironment) {
  LocalServer proxy;
  std::atomic<int> seen{0};
  proxy.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++seen;
    res.set_content("via proxy", "text/plain");
  });
  const char* before = ::getenv("http_proxy");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  Client client(Options{.timeout = 5s});
  auto resp = client.Get(Context::Background(), "http://upstream.invalid/thing");
  if (before != nullptr) {
    ::setenv("http_proxy", saved.c_str(), 1);
  } else {
    ::unsetenv("http_proxy");
  }
  ASSERT_TRUE(resp.has_value()) << resp.error().Message();
  EXPECT_EQ(resp->body, "via proxy");
  EXPECT_EQ(seen.load(), 1);
}

}  // namespace
}  // namespace common::http
