#include "vault/exchange/exchange.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "common/http/testing/counting_server.h"
#include "vault/vault/errors.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"

namespace exchange {
namespace {

using common::Is;
using namespace std::chrono_literals;

// A stand-in issuer on a free loopback port: each test sets how it answers.
class FakeIssuer {
 public:
  FakeIssuer() {
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      {
        std::lock_guard lock(mu_);
        lastPath = req.path;
        lastBody = req.body;
        lastContentType = req.get_header_value("Content-Type");
      }
      for (int i = 0; i < 100 && delayMs > i * 10 && !stopping; ++i) std::this_thread::sleep_for(10ms);
      if (req.path == "/moved") {
        ++movedHits;
        res.set_content(R"({"token":"from-redirect"})", "application/json");
        return;
      }
      res.status = status;
      if (!location.empty()) res.set_header("Location", location);
      res.set_content(body, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeIssuer() {
    stopping = true;
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::string LastBody() {
    std::lock_guard lock(mu_);
    return lastBody;
  }

  std::atomic<int> hits{0};
  std::atomic<int> movedHits{0};
  std::atomic<int> delayMs{0};
  std::atomic<bool> stopping{false};
  int status = 200;
  std::string body = R"({"user":"alice","token":"T0k3n","expiresAt":"2099-01-01T00:00:00Z"})";
  std::string location;
  std::mutex mu_;
  std::string lastPath, lastBody, lastContentType;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ExchangeTest : public vault::testing::VaultDirTest {
 protected:
  void SetUp() override {
    VaultDirTest::SetUp();
    vault::forgetMemoryCache();
  }
  void TearDown() override {
    vault::SetExchanger(nullptr);
    vault::forgetMemoryCache();
    ::unsetenv("VEXO_EXCHANGE_URL");
    VaultDirTest::TearDown();
  }
  Exchanger Direct(std::chrono::milliseconds timeout = 5s) {
    return Exchanger(issuer_.url(), std::make_shared<const common::http::Client>(
                                        common::http::Options{.timeout = timeout, .max_body = kMaxReply}));
  }
  void StorePair() {
    auto r = vault::Update([](vault::Store& s) {
      return s.Put({.Name = "P", .Identity = "search-api-key", .Account = "acct", .Form = "account-password",
                    .Value = "pa<ss>&w0rd"});
    });
    ASSERT_TRUE(r) << r.error().Message();
  }

  FakeIssuer issuer_;
};

TEST_F(ExchangeTest, Endpoint) {
  const struct {
    std::string base, want;
  } cases[] = {
      {"http://h:1", "http://h:1/exchange"},
      {"http://h:1/", "http://h:1/exchange"},
      {"http://h:1/api/tokens", "http://h:1/api/tokens"},
      {"http://h:1/api/", "http://h:1/api/"},
  };
  auto client = std::make_shared<const common::http::Client>();
  for (const auto& c : cases) {
    auto got = Exchanger(c.base, client).endpoint("search-api-key");
    ASSERT_TRUE(got) << c.base << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.base;
  }
  auto bad = Exchanger("http://u:secret@h:99999999/", client).endpoint("search-api-key");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("换取地址 \"http://xxxxx@h:99999999/\" 不可解：")) << bad.error().Message();

  // Without a fixed address the issuer table decides, and its refusal comes back unchanged.
  auto none = Exchanger("", client).endpoint("search-api-key");
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), vault::ErrNoIssuerAddress));
}

TEST_F(ExchangeTest, RequestAndSuccessfulReply) {
  auto got = Direct().Exchange("search-api-key", "acct", "pa<ss>&w0rd");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(issuer_.lastPath, "/exchange");
  EXPECT_EQ(issuer_.lastContentType, "application/json");
  EXPECT_EQ(issuer_.LastBody(),
            R"({"identity":"search-api-key","account":"acct","password":"pa\u003css\u003e\u0026w0rd"})");
  EXPECT_EQ(got->User, "alice");
  EXPECT_EQ(got->Token, "T0k3n");
  ASSERT_TRUE(got->ExpiresAt.has_value());
  EXPECT_EQ(*got->ExpiresAt, common::Instant::Unix(4070908800));

  issuer_.body = R"({"TOKEN":"only","extra":[1,2]})";
  auto bare = Direct().Exchange("search-api-key", "acct", "pw");
  ASSERT_TRUE(bare) << bare.error().Message();
  EXPECT_EQ(bare->User, "");
  EXPECT_EQ(bare->Token, "only");
  EXPECT_FALSE(bare->ExpiresAt.has_value());
}

TEST_F(ExchangeTest, RefusalsAndBrokenReplies) {
  const struct {
    int status;
    std::string body;
    std::string want;  // the message begins with this
  } cases[] = {
      {401, R"({"error":"bad password"})", "换取被拒：bad password"},
      {403, R"({"error":"account locked"})", "换取被拒：account locked"},
      {500, "{}", "换取被拒：http 500"},
      {201, R"({"token":"t"})", "换取被拒：http 201"},
      {502, "<html>bad gateway</html>", "颁发服务响应不可解："},
      {200, "", "颁发服务响应不可解："},
      {200, R"({"user":"u"})", "换取被拒：颁发服务没给令牌"},
      {200, R"({"token":""})", "换取被拒：颁发服务没给令牌"},
      {200, R"({"token":"t","expiresAt":"2030-01-01 00:00:00Z"})", "颁发服务给的到期时刻不可解："},
      {200, R"({"token":"t","expiresAt":"2030-01-01T00:00:00"})", "颁发服务给的到期时刻不可解："},
      // The issuer's text is shown without the password and with its control characters escaped.
      {401, R"({"error":"wrong pw hunter2\u001b[31m\n"})", "换取被拒：wrong pw ***\\x1b[31m\\n"},
  };
  for (const auto& c : cases) {
    issuer_.status = c.status;
    issuer_.body = c.body;
    auto got = Direct().Exchange("search-api-key", "acct", "hunter2");
    ASSERT_FALSE(got) << c.status << " " << c.body;
    EXPECT_TRUE(got.error().Message().starts_with(c.want)) << got.error().Message();
    EXPECT_EQ(got.error().Message().find("hunter2"), std::string::npos);
    EXPECT_FALSE(Is(got.error(), vault::ErrExchangeUnavailable)) << "only transport failures are";
  }
}

TEST_F(ExchangeTest, TokenNeverShowsInAnExpiryComplaint) {
  issuer_.body = R"({"token":"Sekr1t","expiresAt":"Sekr1t"})";
  auto got = Direct().Exchange("search-api-key", "acct", "pw");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().find("Sekr1t"), std::string::npos) << got.error().Message();
}

TEST_F(ExchangeTest, RedirectIsNotFollowed) {
  issuer_.status = 307;
  issuer_.location = issuer_.url("/moved");
  issuer_.body = "";
  auto got = Direct().Exchange("search-api-key", "acct", "pw");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "换取被拒：http 307");
  EXPECT_EQ(issuer_.movedHits.load(), 0);
  EXPECT_EQ(issuer_.hits.load(), 1);
}

TEST_F(ExchangeTest, TransportFailuresAreExchangeUnavailable) {
  issuer_.delayMs = 1000;
  auto slow = Direct(100ms).Exchange("search-api-key", "acct", "pw");
  ASSERT_FALSE(slow);
  EXPECT_TRUE(Is(slow.error(), vault::ErrExchangeUnavailable)) << slow.error().Message();

  auto client = std::make_shared<const common::http::Client>(common::http::Options{.timeout = 5s});
  auto refused = Exchanger("http://u:pw-in-url@127.0.0.1:1/", client).Exchange("search-api-key", "acct", "pw");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), vault::ErrExchangeUnavailable));
  EXPECT_EQ(refused.error().Message().find("pw-in-url"), std::string::npos) << refused.error().Message();
}

TEST_F(ExchangeTest, PlainHTTPBeyondThisMachineIsRefusedBeforeSending) {
  // The stand-in issuer doubles as the proxy: whatever the client would send goes to it, so a
  // request that left would be seen without any packet leaving this machine.
  const char* names[] = {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
  ::setenv("http_proxy", issuer_.url().c_str(), 1);
  auto client = std::make_shared<const common::http::Client>(common::http::Options{.timeout = 5s});
  for (const char* base : {"http://192.0.2.10:8080", "HTTP://192.0.2.10:8080/x"}) {
    auto got = Exchanger(base, client).Exchange("search-api-key", "acct", "pw");
    ASSERT_FALSE(got) << base;
    EXPECT_TRUE(got.error().Message().ends_with("走明文 http 且不指向本机：账号密码只发往 https:// 地址或本机回环地址"))
        << got.error().Message();
  }
  ::unsetenv("http_proxy");
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
  }
  EXPECT_EQ(issuer_.hits, 0);
  EXPECT_TRUE(Direct().Exchange("search-api-key", "acct", "pw"));  // loopback in the clear is fine
  EXPECT_EQ(issuer_.hits, 1);
}

// A proxy that would be elsewhere: a listener on a local address outside 127.0.0.0/8 (one of
// this machine's own addresses, or, as root, one added to lo for the test and removed after).
// It never answers; a connection waiting in its queue shows that a request was sent to it.
class OffLoopbackListener {
 public:
  OffLoopbackListener() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
      for (ifaddrs* a = list; a != nullptr && fd_ < 0; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || (a->ifa_flags & IFF_UP) == 0) continue;
        const auto ip = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
        if ((ntohl(ip.s_addr) >> 24) != 127) listenOn(ip);
      }
      ::freeifaddrs(list);
    }
    if (fd_ < 0 && ::geteuid() == 0 && std::system("ip addr add 198.51.100.77/32 dev lo 2>/dev/null") == 0) {
      added_ = true;
      in_addr ip{};
      ::inet_pton(AF_INET, "198.51.100.77", &ip);
      listenOn(ip);
    }
  }
  ~OffLoopbackListener() {
    if (fd_ >= 0) ::close(fd_);
    if (added_) (void)std::system("ip addr del 198.51.100.77/32 dev lo 2>/dev/null");
  }
  bool ok() const { return fd_ >= 0; }
  std::string url() const { return "http://" + address_; }
  // Contacted: a connection reached the listener.
  bool Contacted() {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  void listenOn(in_addr ip) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = ip;
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    char text[INET_ADDRSTRLEN] = {0};
    ::inet_ntop(AF_INET, &ip, text, sizeof text);
    fd_ = fd;
    address_ = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
  }

  int fd_ = -1;
  bool added_ = false;
  std::string address_;
};

// Plain HTTP to this machine never goes through a proxy from the environment: the proxy would
// get the account password in the clear.
TEST_F(ExchangeTest, PlainHTTPToLoopbackBypassesProxies) {
  OffLoopbackListener proxy;
  if (!proxy.ok()) GTEST_SKIP() << "no local address outside 127.0.0.0/8 to listen on, and none can be added to lo";
  const char* names[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy", "no_proxy", "NO_PROXY"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
  for (const char* variable : {"http_proxy", "ALL_PROXY"}) {
    ::setenv(variable, proxy.url().c_str(), 1);
    const int before = issuer_.hits;
    auto got = Direct(2s).Exchange("search-api-key", "acct", "pw");
    ::unsetenv(variable);
    EXPECT_TRUE(got) << variable << ": " << got.error().Message();
    EXPECT_EQ(issuer_.hits, before + 1) << variable;
    EXPECT_FALSE(proxy.Contacted()) << variable << " took a request to " << issuer_.url();
  }
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
  }
}

// An issuer that reads a second exchange on the kept-alive connection and closes it unanswered
// may have handed out a token for it: the exchange fails as unavailable and is not sent again.
TEST_F(ExchangeTest, ExchangeOnAConnectionClosedUnansweredIsNotSentAgain) {
  using common::http::testing::CountingServer;
  CountingServer issuer([](int n) -> std::optional<CountingServer::Answer> {
    if (n == 2) return std::nullopt;
    return CountingServer::Answer{.body = R"({"user":"alice","token":"T0k3n"})"};
  });
  Exchanger ex(issuer.URL(), std::make_shared<const common::http::Client>(
                                  common::http::Options{.timeout = 5s, .max_body = kMaxReply}));
  auto first = ex.Exchange("search-api-key", "acct", "pw");
  ASSERT_TRUE(first) << first.error().Message();
  auto got = ex.Exchange("search-api-key", "acct", "pw");
  ASSERT_FALSE(got) << "answered by a second sending";
  EXPECT_TRUE(Is(got.error(), vault::ErrExchangeUnavailable));
  EXPECT_TRUE(got.error().Message().starts_with(std::string(vault::ErrExchangeUnavailable.Message()) + "：Post \"" +
                                                issuer.URL("/exchange") + "\": "))
      << got.error().Message();
  EXPECT_EQ(issuer.Requests(), 2);
  EXPECT_EQ(issuer.Connections(), 1);  // the first reply, read whole, left its connection to the second
}

TEST_F(ExchangeTest, ExpiryInAnotherZoneIsShownAsTheLocalMinute) {
  const char* old = ::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("VEXO_EXCHANGE_URL", issuer_.url().c_str(), 1);
  ASSERT_TRUE(Install());
  StorePair();
  issuer_.body = R"({"user":"alice","token":"T","expiresAt":"2099-01-01T00:00:30.5+08:00"})";
  auto c = vault::Obtain("search-api-key", "");
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->ExpiresAt, "2098-12-31 16:00");
}

// Issuer expiries across the years: each is cached under the minute it names, so a later
// lookup finds the token (or, in the past, exchanges again); one that no local minute stamp
// can carry fails the call instead of being cached under another date.
TEST_F(ExchangeTest, ExpiriesAtTheEndsOfTheYears) {
  const char* old = ::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("VEXO_EXCHANGE_URL", issuer_.url().c_str(), 1);
  ASSERT_TRUE(Install());
  StorePair();
  struct Row {
    const char* tz;
    std::string expiresAt;
    std::string stamp;  // empty: refused with `error`
    int exchanges;      // for two calls, the second in a new process
    std::string error;
  };
  const Row rows[] = {
      {"UTC", "0001-01-01T00:00:00Z", "0001-01-01 00:00", 2, ""},
      {"UTC", "1677-09-21T00:12:43Z", "1677-09-21 00:12", 2, ""},
      {"UTC", "2262-04-11T23:47:16.854775808Z", "2262-04-11 23:47", 1, ""},
      {"UTC", "2263-01-01T00:00:00Z", "2263-01-01 00:00", 1, ""},
      {"UTC", "9999-12-31T00:00:00Z", "9999-12-31 00:00", 1, ""},
      {"UTC", "9999-12-31T23:59:59.999999999Z", "9999-12-31 23:59", 1, ""},
      {"Asia/Shanghai", "9999-12-31T15:59:00Z", "9999-12-31 23:59", 1, ""},
      {"UTC", "9999-12-31T23:59:59-01:00", "", 1,
       "换取令牌的实现不可用：颁发服务给的到期时刻不可解：时刻 \"9999-12-31T23:59:59-01:00\" 超出 "
       "0001 到 9999 年"},
      {"UTC", "10000-01-01T00:00:00Z", "", 1,
       "换取令牌的实现不可用：颁发服务给的到期时刻不可解：时刻 \"10000-01-01T00:00:00Z\" 不是 RFC 3339 形式（如 "
       "2026-12-31T23:59:00+08:00）"},
      {"Asia/Shanghai", "9999-12-31T16:00:00Z", "", 1,
       "换取令牌的实现不可用：search-api-key 的颁发方给的到期时刻记不下：时刻落在本地 10000 年，分钟时间戳只写得下 "
       "0000 到 9999 年"},
  };
  for (const Row& row : rows) {
    ::setenv("TZ", row.tz, 1);
    ::tzset();
    std::remove(vault::cachePath().value().c_str());
    vault::forgetMemoryCache();
    issuer_.body = R"({"user":"alice","token":"tok-x","expiresAt":")" + row.expiresAt + R"("})";
    const int before = issuer_.hits;
    auto first = vault::Obtain("search-api-key", "");
    if (row.stamp.empty()) {
      ASSERT_FALSE(first) << row.expiresAt;
      EXPECT_EQ(first.error().Message(), row.error);
      EXPECT_TRUE(Is(first.error(), vault::ErrExchangeUnavailable));
      EXPECT_EQ(issuer_.hits - before, 1);
      continue;
    }
    ASSERT_TRUE(first) << row.expiresAt << ": " << first.error().Message();
    EXPECT_EQ(first->ExpiresAt, row.stamp);
    vault::forgetMemoryCache();
    auto second = vault::Obtain("search-api-key", "");
    ASSERT_TRUE(second) << row.expiresAt << ": " << second.error().Message();
    EXPECT_EQ(second->ExpiresAt, row.stamp);
    EXPECT_EQ(issuer_.hits - before, row.exchanges) << row.expiresAt;
  }
  old ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  ::tzset();
}

// The whole road: installation from the environment, an exchange at the fake issuer, the
// cache on the next calls (memory, then file), and one exchange for concurrent callers.
TEST_F(ExchangeTest, ObtainThroughTheInstalledExchanger) {
  ::setenv("VEXO_EXCHANGE_URL", issuer_.url().c_str(), 1);
  ASSERT_TRUE(Install());
  StorePair();
  issuer_.delayMs = 200;
  std::vector<std::thread> threads;
  std::vector<common::Result<vault::Credential>> results(3, common::Fail("unset"));
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = vault::Obtain("search-api-key", ""); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Value, "T0k3n");
    EXPECT_EQ(r->Account, "alice");
    EXPECT_EQ(r->Source, "exchange");
  }
  EXPECT_EQ(issuer_.hits.load(), 1);

  issuer_.delayMs = 0;
  ASSERT_TRUE(vault::Obtain("search-api-key", ""));
  vault::forgetMemoryCache();
  ASSERT_TRUE(vault::Obtain("search-api-key", ""));
  EXPECT_EQ(issuer_.hits.load(), 1);

  // A refusal reaches the caller as ErrExchangeUnavailable and leaves the cache alone.
  vault::forgetMemoryCache();
  ASSERT_TRUE(vault::WriteFileAtomic(vault::cachePath().value(), "{}"));
  issuer_.status = 401;
  issuer_.body = R"({"error":"nope"})";
  auto refused = vault::Obtain("search-api-key", "");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(Is(refused.error(), vault::ErrExchangeUnavailable));
  EXPECT_NE(refused.error().Message().find("换取被拒：nope"), std::string::npos) << refused.error().Message();
}

TEST_F(ExchangeTest, Install) {
  const std::string table = Path("issuers.json");
  ASSERT_TRUE(vault::MakeDirs(dir_));

  // No table: nothing installed, nothing said.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Install());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A broken table is reported once per start and leaves the exchange off...
  { std::ofstream(table) << "{broken"; }
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Install());
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(said.starts_with("credkeep: ")) << said;
  EXPECT_TRUE(said.ends_with("\n"));

  // ...unless the variable names the issuer, which never reads the table.
  ::setenv("VEXO_EXCHANGE_URL", "  ", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(Install());
  EXPECT_FALSE(::testing::internal::GetCapturedStderr().empty());
  ::setenv("VEXO_EXCHANGE_URL", issuer_.url().c_str(), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Install());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ::unsetenv("VEXO_EXCHANGE_URL");

  { std::ofstream(table, std::ios::trunc) << R"({"schema":"vexo.issuers.v1","issuers":{}})"; }
  EXPECT_FALSE(Install());
  { std::ofstream(table, std::ios::trunc) << R"({"schema":"vexo.issuers.v1","issuers":{},"default":"http://h/"})"; }
  EXPECT_TRUE(Install());
}

}  // namespace
}  // namespace exchange
