// End-to-end tests of credkeep: the built program against a temporary data directory, piped
// input for scripts and a pseudo-terminal for hidden input.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/loopback.h"
#include "research/common/fake_service.h"
#include "tests/process.h"

namespace {

namespace fs = std::filesystem;

const std::string kCredkeep = CREDKEEP_PATH;
const std::string kPass = "transfer passphrase 1";

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

int Mode(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// What a run at a terminal showed: the terminal's screen (standard error and echo, without
// carriage returns), standard output, the exit status and whether echo was on afterwards.
struct Screen {
  std::string screen;
  std::string out;
  int status = -1;
  bool echoOn = false;
};

// RunAtTerminal runs credkeep with standard input and standard error on a pseudo-terminal and
// standard output on a pipe. Each step waits for its prompt on the screen, then types the
// reply and a newline; a reply of one control character is typed alone (an interrupt key).
Screen RunAtTerminal(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& steps,
                     const std::vector<std::string>& env) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(slave, 2);
    dup2(out[1], 1);
    close(master);
    close(out[0]);
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(kCredkeep.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kCredkeep.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  Screen s;
  auto pump = [&](int timeoutMs) {
    pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return false;
    char buf[4096];
    bool got = false;
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) s.screen.append(buf, static_cast<size_t>(n)), got = true;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n > 0) s.out.append(buf, static_cast<size_t>(n)), got = true;
    }
    return got;
  };
  size_t seen = 0;
  for (const auto& [prompt, reply] : steps) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t at;
    while ((at = s.screen.find(prompt, seen)) == std::string::npos && std::chrono::steady_clock::now() < until) {
      pump(100);
    }
    EXPECT_NE(at, std::string::npos) << "no prompt " << prompt << " in " << s.screen;
    if (at == std::string::npos) break;
    seen = at + prompt.size();
    const bool key = reply.size() == 1 && static_cast<unsigned char>(reply[0]) < 0x20;
    std::string typed = key ? reply : reply + "\n";
    EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  }
  int status = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    pump(50);
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  while (pump(50)) {
  }
  struct termios t {};
  tcgetattr(slave, &t);
  s.echoOn = (t.c_lflag & ECHO) != 0;
  close(master);
  close(slave);
  close(out[0]);
  std::erase(s.screen, '\r');
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return s;
}

// One run of a table: arguments, piped input, and the exit status and standard error wanted.
struct Expect {
  std::vector<std::string> args;
  std::string input;
  int status;
  std::string err;
};

class CredkeepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/credkeep-e2e-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dir_ = root_ + "/data";
    for (const char* v : {"VEXO_CREDKEEP_DIR", "VEXO_ISSUERS_FILE", "VEXO_EXCHANGE_URL", "VEXO_SEARCH_API_KEY",
                          "VEXO_SEARCH_USER_ID", "VEXO_ASSET_API_KEY"}) {
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  std::vector<std::string> Env(std::vector<std::string> extra = {}) const {
    extra.insert(extra.begin(), "VEXO_CREDKEEP_DIR=" + dir_);
    return extra;
  }
  e2e::Outcome Run(const std::vector<std::string>& args, const std::string& input = "",
                   std::vector<std::string> extra = {}) const {
    return e2e::Run(kCredkeep, args, input, Env(std::move(extra)));
  }
  // Set stores a piped value and expects success.
  void Set(std::vector<std::string> args, const std::string& value) {
    args.insert(args.begin(), "set");
    auto r = Run(args, value + "\n");
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string Store() const { return dir_ + "/secrets.json"; }
  void Check(const std::vector<Expect>& cases) const {
    for (const Expect& c : cases) {
      auto r = Run(c.args, c.input);
      EXPECT_EQ(r.status, c.status) << c.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "") << c.err;
    }
  }

  std::string root_;
  std::string dir_;
};

// ---- The frame: dispatch, flags, help ------------------------------------------------------

TEST_F(CredkeepTest, DispatchAndHelpStreams) {
  auto none = Run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_TRUE(none.err.starts_with("credkeep —— 凭据管理\n\n用法：credkeep <子命令> [flags] [参数]\n\n子命令：\n")) << none.err;

  for (const char* h : {"help", "-h", "--help"}) {
    auto r = Run({h});
    EXPECT_EQ(r.status, 0) << h;
    EXPECT_EQ(r.out, none.err) << h;
    EXPECT_TRUE(r.err.empty()) << h;
  }
  auto dashHelp = Run({"-help"});
  EXPECT_EQ(dashHelp.status, 2);
  EXPECT_EQ(dashHelp.err, "credkeep: 未知子命令 \"-help\"\n\n" + none.err);

  for (const char* v : {"version", "-version", "--version"}) {
    auto r = Run({v}, "", {"VEXO_ISSUERS_FILE=/nonexistent-dir/x/../", "VEXO_CREDKEEP_DIR=relative"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.1.1\n");
    EXPECT_EQ(r.err, "");
  }
  // version has a page, though no help lists it: it answers before any subcommand is looked up.
  auto page = Run({"help", "version"});
  EXPECT_EQ(page.status, 0);
  EXPECT_TRUE(page.out.starts_with("用法：credkeep version\n\n")) << page.out;
  EXPECT_TRUE(page.out.ends_with("\n参数：\n  （无）\n\n示例：\n    credkeep version\n\n退出码：\n    0  成功\n")) << page.out;
  EXPECT_EQ(page.err, "");
  EXPECT_EQ(none.err.find("version"), std::string::npos);
}

TEST_F(CredkeepTest, CommandPagesAndFlagErrors) {
  auto page = Run({"resolve", "search-api-key", "-h"});
  EXPECT_EQ(page.status, 0);
  EXPECT_TRUE(page.out.starts_with("用法：credkeep resolve [-json] [-all] [-inst 实例] <标识>\n\n")) << page.out;
  EXPECT_NE(page.out.find("\n参数：\n  -all\n    \t列出该标识已配置的全部形态，由调用方自行挑选\n  -inst string\n    \t"),
            std::string::npos)
      << page.out;
  EXPECT_NE(page.out.find("\n退出码：\n    0  成功\n    3  名称未知\n    4  未配置\n    5  密文无法解开\n"), std::string::npos);
  EXPECT_EQ(Run({"help", "resolve"}).out, page.out);

  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
    int status;
  } cases[] = {
      {{"resolve", "-nosuch", "x"}, "flag provided but not defined: -nosuch", 2},
      {{"resolve", "-inst"}, "flag needs an argument: -inst", 2},
      {{"resolve", "---x"}, "bad flag syntax: ---x", 2},
      {{"resolve", "-json=maybe", "x"}, "invalid boolean value \"maybe\" for -json: parse error", 2},
      {{"resolve", "--h"}, "用法：credkeep resolve [-json] [-all] [-inst 实例] <标识>", 0},
      {{"resolve", "-help=true"}, "用法：credkeep resolve [-json] [-all] [-inst 实例] <标识>", 0},
      {{"help", "-h"}, "用法：credkeep help [-full] [子命令]", 0},
  };
  for (const Case& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.firstLine;
    EXPECT_TRUE(r.out.empty()) << c.firstLine;
    EXPECT_TRUE(r.err.starts_with(c.firstLine + "\n")) << r.err;
    EXPECT_NE(r.err.find("\n参数：\n"), std::string::npos) << c.firstLine;
  }

  auto unknown = Run({"help", "nosuch"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "credkeep: 未知子命令 \"nosuch\"\n");

  auto onlySet = Run({"help", "-full", "set"});
  EXPECT_EQ(onlySet.out, Run({"set", "-h"}).out);

  auto auth = Run({"auth", "-h"});
  EXPECT_NE(auth.out.find("\n参数：\n  （无）\n"), std::string::npos) << auth.out;
  EXPECT_TRUE(auth.out.ends_with("\n退出码：\n    0  成功\n    1  失败\n    2  用法错误\n")) << auth.out;

  auto full = Run({"help", "-full"});
  EXPECT_EQ(full.status, 0);
  EXPECT_NE(full.out.find("\n子命令 issuers\n\n用法：credkeep issuers [-json]\n"), std::string::npos);
  EXPECT_NE(full.out.find("本工程支持的凭据标识：\n\n标识                大类      "), std::string::npos);
}

TEST_F(CredkeepTest, FlagsStopAtTheFirstPositionalArgument) {
  // "-json" after the identity is a second positional argument.
  auto r = Run({"resolve", "search-api-key", "-json"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "credkeep: 用法：resolve [-json] [-all] [-inst 实例] <标识>\n");
  // A text flag takes the next word even when it begins with "-"; "--" ends the flags.
  Set({"-p", "-dash-value", "--", "-K"}, "");
  EXPECT_EQ(Run({"get", "--", "-K"}).out, "-dash-value");
  Set({"-as-default=false", "-inst=a", "-i", "x", "K2"}, "v2");
  auto list = Run({"list", "-json"});
  EXPECT_NE(list.out.find("\"instance\": \"a\""), std::string::npos) << list.out;
}

// ---- set, get, use, rm, list ----------------------------------------------------------------

TEST_F(CredkeepTest, SetGetUseRemoveThroughPipes) {
  auto k1 = Run({"set", "-i", "search-api-key", "K1", "two", "words"}, "tok-1\n");
  EXPECT_EQ(k1.status, 0);
  EXPECT_EQ(k1.err, "已保存 K1（标识 search-api-key token（默认），aesgcm-keyfile）\n");
  EXPECT_EQ(Mode(Store()), 0600);
  EXPECT_EQ(Mode(dir_), 0700);
  EXPECT_EQ(ReadText(Store()).find("tok-1"), std::string::npos);

  auto k3 = Run({"set", "-i", "search-api-key", "-as-default", "K3"}, "tok-3\n");
  EXPECT_EQ(k3.err,
            "已保存 K3（标识 search-api-key token（默认），aesgcm-keyfile）\n标识 search-api-key 的默认密钥已由 K1 改为 K3\n");
  auto get = Run({"get", "search-api-key"});
  EXPECT_EQ(get.status, 0);
  EXPECT_EQ(get.out, "tok-3");  // no newline after a value
  EXPECT_EQ(Run({"get", "K1"}).out, "tok-1");

  auto use = Run({"use", "K1"});
  EXPECT_EQ(use.status, 0);
  EXPECT_EQ(use.err,
            "标识 search-api-key 的默认密钥现为 K1\n注意：K1 的形态是 token，而 search-api-key 在清单里登记的是 user-token\n");
  EXPECT_EQ(Run({"get", "search-api-key"}).out, "tok-1");

  auto keep = Run({"set", "-keep", "-u", "alice", "K1"});
  EXPECT_EQ(keep.status, 0) << keep.err;
  EXPECT_EQ(keep.err, "已更新 K1（标识 search-api-key token（默认）），值未改动\n");
  EXPECT_EQ(Run({"get", "K1"}).out, "tok-1");

  auto rmIdentity = Run({"rm", "search-api-key"});
  EXPECT_EQ(rmIdentity.status, 2);
  EXPECT_EQ(rmIdentity.err,
            "credkeep: \"search-api-key\" 是标识，不是名称\n  它下面的密钥：K1、K3\n  删其中一把：credkeep rm K1\n");
  auto rm = Run({"rm", "K1"});
  EXPECT_EQ(rm.status, 0);
  EXPECT_EQ(rm.err, "已删除 K1\n");
  EXPECT_EQ(Run({"get", "search-api-key"}).out, "tok-3");  // the slot passed to the other key
}

TEST_F(CredkeepTest, StoreCommandErrorsAndTheirCodes) {
  Set({"-i", "search-api-key", "K1"}, "t1");
  Set({"-i", "search-api-key", "-form", "account-password", "-u", "acct", "K4"}, "pw");
  Set({"TMP1"}, "loose");
  const std::string before = ReadText(Store());
  Check({
      {{"set"}, "", 2, "credkeep: 用法：set [-i 标识] [-u 账号] [-p 值] <名称> [备注...]\n"},
      {{"set", "K9"}, "\n", 2, "credkeep: 空值不入库\n  只想先记账号：credkeep set -u <账号> K9\n"},
      {{"set", "-keep", "-p", "x", "K1"}, "", 2, "credkeep: -keep 与 -p 是相反的意思：一个要保留原值，一个要换新值\n"},
      {{"set", "-keep", "K9"}, "", 3, "credkeep: 库中无此密钥：\"K9\" 不在库里，没有可保留的值\n"},
      {{"set", "-expires", "0h", "K9"}, "v\n", 2, "credkeep: 有效期得是正的，得到 \"0h\"\n"},
      {{"set", "search-api-key"}, "v\n", 6, "credkeep: 名称与标识重名：\"search-api-key\" 已经是一个标识\n"},
      {{"set", "-i", "K1", "K2"}, "v\n", 6, "credkeep: 名称与标识重名：\"K1\" 已经是一个名称，不能同时当标识\n"},
      {{"set", "-as-default", "TMP2"}, "v\n", 2,
       "credkeep: TMP2 没有挂标识，无法设为默认\n  同时挂标识：credkeep set -i <标识> -as-default TMP2\n"},
      {{"get", "search-api-key"}, "", 2,
       "credkeep: 标识 search-api-key 配了多种形态，get 无法决定用哪种：account-password→K4、token→K1\n  "
       "指名要某一把：credkeep get <名称>\n  看全部：credkeep resolve -all -json search-api-key\n"},
      {{"get", "wrendb-mcp-key"}, "", 4,
       "credkeep: 未录入：标识 wrendb-mcp-key 下还没有密钥\n  录入：credkeep set -i wrendb-mcp-key <名称>\n"},
      {{"get", "nosuch"}, "", 3,
       "credkeep: 未知的名称或标识：\"nosuch\"\n  已录入的：credkeep list\n  支持的标识：credkeep ledger\n"},
      {{"get"}, "", 2, "credkeep: 用法：get <名称|标识>\n"},
      {{"use", "TMP1"}, "", 2, "credkeep: TMP1 还没挂到任何标识上\n  指定标识：credkeep use -i <标识> TMP1\n"},
      {{"use", "nosuch"}, "", 3,
       "credkeep: 未知的名称或标识：\"nosuch\"\n  已录入的：credkeep list\n  支持的标识：credkeep ledger\n"},
      {{"use", "-i", "K4", "K1"}, "", 6, "credkeep: 名称与标识重名：\"K4\" 是一个名称，不是标识\n"},
      {{"rm", "wrendb-mcp-key"}, "", 2, "credkeep: \"wrendb-mcp-key\" 是标识，不是名称；它下面还没有密钥\n"},
      {{"rm", "K9"}, "", 3, "credkeep: 未知的名称或标识：\"K9\"\n  已录入的：credkeep list\n  支持的标识：credkeep ledger\n"},
  });
  EXPECT_EQ(ReadText(Store()), before);  // nothing saved on any failure

  // A record sealed under another key: code 5.
  std::string text = ReadText(Store());
  fs::remove(dir_ + "/secrets.key");
  auto undecryptable = Run({"get", "K1"});
  EXPECT_EQ(undecryptable.status, 5);
  EXPECT_TRUE(undecryptable.err.starts_with("credkeep: 密文无法解开：\"K1\"")) << undecryptable.err;
}

TEST_F(CredkeepTest, NotesPrincipalsAndTheList) {
  auto empty = Run({"list"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "库为空：" + Store() + "\n");
  EXPECT_EQ(Run({"list", "-json"}).out, "[]\n");

  Set({"-i", "search-api-key", "K1", "first", "note"}, "t1");
  Set({"-i", "my-own-slot", "X1"}, "x");
  Set({"TMP1"}, "loose");
  auto table = Run({"list"});
  EXPECT_EQ(table.status, 0);
  // Each row's own stamp: the three sets may fall in different minutes on a slow machine.
  const auto stampOf = [&](const std::string& row) {
    const auto at = table.out.find(row);
    return at == std::string::npos ? std::string() : table.out.substr(at + row.size(), 16);
  };
  const std::string x1 = "  * X1    token             —     ", k1 = "  * K1    token             —     ",
                    tmp1 = "    TMP1  token             —     ";
  const std::string stamp = stampOf(k1);
  EXPECT_LE(stampOf(x1), stampOf(tmp1));
  EXPECT_LE(stamp, stampOf(x1));
  EXPECT_EQ(table.out,
            "    名称  形态              账号  录入时间 / 到期\n"
            "标识 my-own-slot  ?未在支持清单\n" +
                x1 + stampOf(x1) + "\n"
                "标识 search-api-key\n" +
                k1 + stamp + "  # first note\n"
                "未挂标识\n" +
                tmp1 + stampOf(tmp1) + "\n");

  Set({"-who", "alice", "-expires", "2000-01-01", "K1"}, "t2");  // no note arguments: the note stays
  auto withWho = Run({"list", "-who", " alice "});
  EXPECT_EQ(withWho.out,
            "    名称  形态              账号  主体   录入时间 / 到期\n"
            "标识 search-api-key\n"
            "  * K1    token             —     alice  " + stamp.substr(0, 0) +
                withWho.out.substr(withWho.out.find("alice  ") + 7, 16) +
                " → 2000-01-01 00:00（已过期）  # first note\n");
  EXPECT_EQ(Run({"list", "-who", " bob "}).out, "没有属于主体  bob  的密钥\n");

  Set({"-who", "", "K1", ""}, "t3");  // an empty -who clears the principal, an empty note the note
  auto json = Run({"list", "-json", "-who", "alice"});
  EXPECT_EQ(json.out, "[]\n");
  auto all = Run({"list", "-json"});
  EXPECT_EQ(all.out.find("first note"), std::string::npos) << all.out;
  EXPECT_EQ(all.out.find("alice"), std::string::npos) << all.out;
}

// Expiries at the ends of the years are stored and listed as written, and compared as the dates
// they name; a duration past the largest is not read.
TEST_F(CredkeepTest, ExpiriesAcrossTheYears) {
  struct Row {
    std::string expires;
    std::string stamp;  // empty: refused with `err`
    bool expired;
    std::string err;
  };
  const Row rows[] = {
      {"0001-01-01", "0001-01-01 00:00", true, ""},
      {"0000-01-01 00:00", "", false,
       "credkeep: 看不懂的到期说法 \"0000-01-01 00:00\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）\n"},
      {"0000-12-31", "", false,
       "credkeep: 看不懂的到期说法 \"0000-12-31\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）\n"},
      {"1677-09-21", "1677-09-21 00:00", true, ""},
      {"1678-01-01 00:30", "1678-01-01 00:30", true, ""},
      {"2262-04-12", "2262-04-12 00:00", false, ""},
      {"2263-01-01", "2263-01-01 00:00", false, ""},
      {"9999-12-31", "9999-12-31 00:00", false, ""},
      {"9999-12-31 23:59", "9999-12-31 23:59", false, ""},
      {"10000-01-01", "", false,
       "credkeep: 看不懂的到期说法 \"10000-01-01\"：给时长（1h、720h）或时刻（2026-12-31、2026-12-31 23:59）\n"},
  };
  int stored = 0;
  for (const Row& row : rows) {
    const std::string name = "E" + std::to_string(stored + 1);
    auto r = Run({"set", "-expires", row.expires, name}, "v\n", {"TZ=UTC"});
    if (row.stamp.empty()) {
      EXPECT_EQ(r.status, 2) << row.expires;
      EXPECT_EQ(r.err, row.err);
      continue;
    }
    ASSERT_EQ(r.status, 0) << row.expires << ": " << r.err;
    ++stored;
    auto list = Run({"list", "-json"}, "", {"TZ=UTC"});
    const std::string item = R"("name": ")" + name + R"(")";
    const size_t at = list.out.find(item);
    ASSERT_NE(at, std::string::npos) << list.out;
    const std::string entry = list.out.substr(0, at);
    const size_t open = entry.rfind('{');
    const std::string fields = list.out.substr(open, list.out.find('}', at) - open);
    EXPECT_NE(fields.find(R"("expiresAt": ")" + row.stamp + R"(")"), std::string::npos) << fields;
    EXPECT_EQ(fields.find(R"("expired": true)") != std::string::npos, row.expired) << fields;
    auto table = Run({"list"}, "", {"TZ=UTC"});
    EXPECT_NE(table.out.find(" → " + row.stamp + (row.expired ? "（已过期）" : "") + "\n"), std::string::npos)
        << table.out;
  }
}

// ---- Hidden input at a terminal -----------------------------------------------------------

TEST_F(CredkeepTest, TerminalAsksTheAccountEchoedAndTheValueHidden) {
  auto s = RunAtTerminal({"set", "-i", "search-api-key", "K1"}, {{"用户: ", "uid-7"}, {"值（输入不回显，回车结束）: ", "s3cret"}},
                         Env());
  EXPECT_EQ(s.status, 0) << s.screen;
  EXPECT_NE(s.screen.find("uid-7"), std::string::npos) << s.screen;  // the account is echoed
  EXPECT_EQ(s.screen.find("s3cret"), std::string::npos) << s.screen;  // the value is not
  EXPECT_NE(s.screen.find("已保存 K1（标识 search-api-key user-token（默认），aesgcm-keyfile）"), std::string::npos);
  EXPECT_TRUE(s.echoOn);
  EXPECT_EQ(Run({"get", "K1"}).out, "s3cret");
  auto list = Run({"list", "-json"});
  EXPECT_NE(list.out.find("\"account\": \"uid-7\""), std::string::npos) << list.out;
}

TEST_F(CredkeepTest, InterruptAtAHiddenPromptRestoresEcho) {
  const struct {
    const char* key;
    int signal;
  } keys[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};
  for (const auto& k : keys) {
    auto s = RunAtTerminal({"set", "K1"}, {{"值（输入不回显，回车结束）: ", k.key}}, Env());
    EXPECT_EQ(s.status, 128 + k.signal) << s.screen;
    EXPECT_TRUE(s.echoOn) << k.signal;
    EXPECT_FALSE(fs::exists(Store()));
  }
}

TEST_F(CredkeepTest, HiddenInputIsStoredAsTypedWhateverItsLength) {
  // Longer than the 4,095 bytes a terminal keeps of a line in canonical mode.
  std::string pasted;
  for (int i = 0; pasted.size() < 5000; ++i) pasted += static_cast<char>('!' + i % 94);
  const struct {
    std::string typed, stored;
  } cases[] = {
      {pasted, pasted},
      {"ab\x7f" "c", "ac"},                    // erase
      {"s\xc3\xa9\x7f" "e", "se"},              // erase takes a whole character
      {"wrong\x15" "right", "right"},          // kill
      {"one two\x17" "three", "one three"},    // word erase
      {"a\x16\x15" "b", "a\x15" "b"},            // literal next
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "K" + std::to_string(i);
    auto s = RunAtTerminal({"set", name}, {{"值（输入不回显，回车结束）: ", cases[i].typed}}, Env());
    EXPECT_EQ(s.status, 0) << name << s.screen;
    EXPECT_TRUE(s.echoOn) << name;
    auto got = Run({"get", name});
    EXPECT_EQ(got.out.size(), cases[i].stored.size()) << name;
    EXPECT_TRUE(got.out == cases[i].stored) << name;
  }
}

TEST_F(CredkeepTest, OperatorPassphraseGuardsTheInteractiveCommands) {
  auto enable = RunAtTerminal({"auth", "enable"},
                              {{"新操作员二次验证口令（输入不回显，回车结束）: ", "operator pass 1"}, {"再次输入新口令: ", "operator pass 1"}},
                              Env());
  EXPECT_EQ(enable.status, 0) << enable.screen;
  EXPECT_EQ(enable.screen.find("operator pass 1"), std::string::npos) << enable.screen;
  EXPECT_NE(enable.screen.find("操作员二次验证已开启\n"), std::string::npos);
  EXPECT_EQ(Mode(dir_ + "/operator-auth.json"), 0600);
  EXPECT_EQ(Run({"auth", "status"}).out, "enabled\n");

  // Piped: the first line answers the gate, the next the value.
  auto set = Run({"set", "-i", "my-own-slot", "K1"}, "operator pass 1\nvalue-1\n");
  EXPECT_EQ(set.status, 0) << set.err;
  auto wrong = Run({"get", "K1"}, "not the passphrase\n");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err, "credkeep: 操作员二次验证失败\n");
  EXPECT_EQ(wrong.out, "");
  auto usageAfterGate = Run({"export"}, "operator pass 1\n");
  EXPECT_EQ(usageAfterGate.status, 2);
  EXPECT_EQ(usageAfterGate.err, "credkeep: 用法：export -out <迁移包路径> [-force]\n");
  auto ok = RunAtTerminal({"get", "K1"}, {{"操作员二次验证口令（输入不回显，回车结束）: ", "operator pass 1"}}, Env());
  EXPECT_EQ(ok.status, 0) << ok.screen;
  EXPECT_EQ(ok.out, "value-1");
  EXPECT_EQ(Run({"list"}).status, 0);  // list never asks

  EXPECT_EQ(Run({"auth", "enable"}).err, "credkeep: 操作员二次验证已经开启\n");
  auto badDisable = Run({"auth", "disable"}, "wrong one\n");
  EXPECT_EQ(badDisable.status, 1);
  EXPECT_EQ(badDisable.err, "credkeep: 操作员二次验证失败\n");
  auto disable = Run({"auth", "disable"}, "operator pass 1\n");
  EXPECT_EQ(disable.status, 0);
  EXPECT_EQ(disable.err, "操作员二次验证已关闭\n");
  EXPECT_EQ(Run({"auth", "status"}).out, "disabled\n");
  EXPECT_EQ(Run({"auth", "disable"}).err, "credkeep: 操作员二次验证尚未开启\n");
}

TEST_F(CredkeepTest, AuthUsage) {
  Check({
      {{"auth"}, "", 2, "credkeep: 用法：auth <enable|status|disable>\n"},
      {{"auth", "a", "b"}, "", 2, "credkeep: 用法：auth <enable|status|disable>\n"},
      {{"auth", "Status"}, "", 2, "credkeep: 未知 auth 操作 \"Status\"；可用：enable | status | disable\n"},
      {{"auth", "enable"}, "twelve chars\ntwelve charz\n", 1, "credkeep: 两次操作员二次验证口令不一致\n"},
      {{"auth", "enable"}, "short\nshort\n", 1, "credkeep: 二次验证口令至少 12 个字符\n"},
  });
  EXPECT_FALSE(fs::exists(dir_ + "/operator-auth.json"));
}

// ---- export and import ------------------------------------------------------------------

TEST_F(CredkeepTest, PackageMovesBetweenDataDirectories) {
  Set({"-i", "search-api-key", "K1", "note"}, "tok-1");
  Set({"-i", "search-api-key", "K2"}, "tok-2");
  Set({"-i", "vexo-account", "-u", "alice", "-who", "al", "ROOT"}, "pw");
  const std::string pkg = root_ + "/pkg.json";
  auto exp = RunAtTerminal({"export", "-out", pkg},
                           {{"迁移口令（输入不回显，回车结束）: ", kPass}, {"再次输入迁移口令: ", kPass}}, Env());
  EXPECT_EQ(exp.status, 0) << exp.screen;
  EXPECT_NE(exp.screen.find("已导出 3 条凭据到 " + pkg + "（迁移包已加密）\n"), std::string::npos) << exp.screen;
  EXPECT_EQ(exp.out, "");
  EXPECT_EQ(Mode(pkg), 0600);
  std::string text = ReadText(pkg);
  EXPECT_EQ(text.find("tok-1"), std::string::npos);
  EXPECT_TRUE(text.starts_with("{\n  \"format\": \"vexo-secret-transfer\",\n  \"version\": 1,\n")) << text;

  const std::string other = "VEXO_CREDKEEP_DIR=" + root_ + "/other";
  auto imp = e2e::Run(kCredkeep, {"import", "-in", pkg}, kPass + "\n", {other});
  EXPECT_EQ(imp.status, 0) << imp.err;
  EXPECT_EQ(imp.err, "已导入 3 条凭据（aesgcm-keyfile）；原库不存在，无需备份\n");
  EXPECT_EQ(e2e::Run(kCredkeep, {"get", "search-api-key"}, "", {other}).out, "tok-1");
  EXPECT_EQ(e2e::Run(kCredkeep, {"get", "ROOT"}, "", {other}).out, "pw");
  EXPECT_NE(ReadText(root_ + "/other/secrets.key"), ReadText(dir_ + "/secrets.key"));

  // Into the source again: the names clash; with -replace it goes through after a backup.
  const std::string before = ReadText(Store());
  auto clash = Run({"import", "-in", pkg}, kPass + "\n");
  EXPECT_EQ(clash.status, 1);
  EXPECT_EQ(clash.err, "credkeep: 迁移包与当前凭据库冲突：名称 \"K1\" 已存在；确认迁移同一库时显式使用 -replace\n");
  EXPECT_EQ(ReadText(Store()), before);
  auto replaced = Run({"import", "-in", pkg, "-replace"}, kPass + "\n");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  std::string backup;
  for (const auto& e : fs::directory_iterator(dir_)) {
    if (e.path().filename().string().starts_with("secrets.before-import-")) backup = e.path().string();
  }
  ASSERT_FALSE(backup.empty());
  EXPECT_EQ(replaced.err, "已导入 3 条凭据（aesgcm-keyfile）；原库备份：" + backup + "\n");
  EXPECT_EQ(ReadText(backup), before);
  EXPECT_EQ(Mode(backup), 0600);
  EXPECT_EQ(fs::path(backup).filename().string().size(), std::string("secrets.before-import-20260131T090502.000123456.json").size());
}

TEST_F(CredkeepTest, DamagedPackagesAndWrongPassphrases) {
  Set({"-i", "search-api-key", "K1"}, "tok-1");
  const std::string pkg = root_ + "/pkg.json";
  ASSERT_EQ(Run({"export", "-out", pkg}, kPass + "\n" + kPass + "\n").status, 0);
  const std::string good = ReadText(pkg);
  const std::string other = "VEXO_CREDKEEP_DIR=" + root_ + "/other";

  size_t at = good.find("\"ciphertext\": \"") + 15;
  std::string tampered = good;
  tampered[at + 4] = tampered[at + 4] == 'A' ? 'B' : 'A';
  std::string truncated = good.substr(0, good.size() / 2);
  struct Case {
    std::string text;
    std::string pass;
    std::string err;
  } cases[] = {
      {good, "another passphrase", "credkeep: 迁移口令错误或迁移包已损坏\n"},
      {tampered, kPass, "credkeep: 迁移口令错误或迁移包已损坏\n"},
      {good, "too short", "credkeep: 迁移口令至少 12 个字符\n"},
  };
  for (const Case& c : cases) {
    WriteText(root_ + "/case.json", c.text);
    auto r = e2e::Run(kCredkeep, {"import", "-in", root_ + "/case.json"}, c.pass + "\n", {other});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(root_ + "/other/secrets.json"));
  }
  WriteText(root_ + "/case.json", truncated);
  auto cut = e2e::Run(kCredkeep, {"import", "-in", root_ + "/case.json"}, kPass + "\n", {other});
  EXPECT_EQ(cut.status, 1);
  EXPECT_TRUE(cut.err.starts_with("credkeep: 迁移包格式错误：")) << cut.err;

  auto missing = Run({"import", "-in", root_ + "/none.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("credkeep: 读取迁移包失败：")) << missing.err;
  EXPECT_EQ(Run({"import"}).err, "credkeep: 用法：import -in <迁移包路径> [-replace]\n");

  // Anything beyond the cap is refused before it is parsed.
  {
    std::ofstream big(root_ + "/big.json", std::ios::binary);
    std::string chunk(1 << 20, ' ');
    for (int i = 0; i < 65; ++i) big << chunk;
  }
  auto huge = Run({"import", "-in", root_ + "/big.json"}, kPass + "\n");
  EXPECT_EQ(huge.status, 1);
  EXPECT_TRUE(huge.err.starts_with("credkeep: 读取迁移包失败：")) << huge.err;
}

TEST_F(CredkeepTest, ExportTargets) {
  Set({"-i", "search-api-key", "K1"}, "tok-1");
  const std::string both = kPass + "\n" + kPass + "\n";
  // The store itself, however it is written, and anything inside the data directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  for (const std::string& target : {Store(), root_ + "/DATA/../data/SECRETS.json", std::string("data/secrets.json")}) {
    auto r = Run({"export", "-out", target}, both);
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_EQ(r.err, "credkeep: 迁移包路径不得覆盖当前凭据库\n") << target;
  }
  fs::current_path(cwd);
  auto inside = Run({"export", "-out", dir_ + "/pkg.json"}, both);
  EXPECT_EQ(inside.status, 2);
  EXPECT_EQ(inside.err, "credkeep: 迁移包路径不得位于数据目录 " + dir_ + " 之内\n");
  fs::create_directory_symlink(dir_, root_ + "/alias");
  EXPECT_EQ(Run({"export", "-out", root_ + "/alias/pkg.json"}, both).status, 2);

  auto differ = Run({"export", "-out", root_ + "/p.json"}, kPass + "\nother passphrase\n");
  EXPECT_EQ(differ.status, 1);
  EXPECT_EQ(differ.err, "credkeep: 两次迁移口令不一致\n");
  auto shortPass = Run({"export", "-out", root_ + "/p.json"}, "short\nshort\n");
  EXPECT_EQ(shortPass.status, 1);
  EXPECT_EQ(shortPass.err, "credkeep: 迁移口令至少 12 个字符\n");
  EXPECT_FALSE(fs::exists(root_ + "/p.json"));

  // An existing file stays untouched without -force, and is replaced (mode 0600) with it.
  const std::string existing = root_ + "/existing.json";
  WriteText(existing, "keep me");
  ::chmod(existing.c_str(), 0644);
  auto refused = Run({"export", "-out", existing}, both);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "credkeep: 写迁移包失败：目标已存在；确认覆盖时显式使用 -force\n");
  EXPECT_EQ(ReadText(existing), "keep me");
  auto forced = Run({"export", "-force", "-out", existing}, both);
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(Mode(existing), 0600);
  EXPECT_NE(ReadText(existing).find("vexo-secret-transfer"), std::string::npos);

  // A symbolic link at the target is replaced, never followed.
  const std::string victim = root_ + "/victim.txt";
  WriteText(victim, "precious");
  fs::create_symlink(victim, root_ + "/link.json");
  EXPECT_EQ(Run({"export", "-out", root_ + "/link.json"}, both).status, 1);
  EXPECT_EQ(Run({"export", "-force", "-out", root_ + "/link.json"}, both).status, 0);
  EXPECT_EQ(ReadText(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(root_ + "/link.json"));

  // Nothing to export.
  const std::string emptyDir = "VEXO_CREDKEEP_DIR=" + root_ + "/empty";
  auto nothing = e2e::Run(kCredkeep, {"export", "-out", root_ + "/e.json"}, both, {emptyDir});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "credkeep: 凭据库为空，无可导出的凭据\n");

  // A secret this user's key cannot open: code 5 and no file.
  fs::remove(dir_ + "/secrets.key");
  auto sealedElsewhere = Run({"export", "-out", root_ + "/x.json"}, both);
  EXPECT_EQ(sealedElsewhere.status, 5) << sealedElsewhere.err;
  EXPECT_FALSE(fs::exists(root_ + "/x.json"));
}

}  // namespace

namespace {

// ---- resolve, obtain, ledger, issuers --------------------------------------------------------

TEST_F(CredkeepTest, ResolveOrderAndItsErrors) {
  Check({
      {{"resolve"}, "", 2, "credkeep: 用法：resolve [-json] [-all] [-inst 实例] <标识>\n"},
      {{"resolve", "a", "b"}, "", 2, "credkeep: 用法：resolve [-json] [-all] [-inst 实例] <标识>\n"},
      {{"resolve", "nosuch-thing"}, "", 3, "credkeep: 清单中无此凭据：\"nosuch-thing\"\n  支持的标识：credkeep ledger\n"},
      {{"resolve", "search_x"}, "", 3,
       "credkeep: 清单中无此凭据：\"search_x\"，近似：search-api-key\n  支持的标识：credkeep ledger\n"},
      {{"resolve", "wrendb-mcp-key"}, "", 4,
       "credkeep: 凭据未配置：wrendb-mcp-key\n  录入：credkeep set -i wrendb-mcp-key <名称>\n  或设：VEXO_ASSET_API_KEY\n"},
  });

  auto env = Run({"resolve", "search-api-key"}, "", {"VEXO_SEARCH_API_KEY=  env-tok  "});
  EXPECT_EQ(env.status, 0) << env.err;
  EXPECT_EQ(env.out, "env-tok");
  auto json = Run({"resolve", "-json", "search-api-key"}, "", {"VEXO_SEARCH_API_KEY=env-tok"});
  EXPECT_EQ(json.out,
            "{\n  \"account\": \"\",\n  \"form\": \"token\",\n  \"kind\": \"business-token\",\n  \"name\": \"search-api-key\",\n"
            "  \"secret\": \"\",\n  \"source\": \"env\",\n  \"stage\": \"test\",\n  \"value\": \"env-tok\"\n}\n");

  Set({"-i", "search-api-key", "K1"}, "a<b&c");
  auto stored = Run({"resolve", "-json", "search-api-key"}, "", {"VEXO_SEARCH_API_KEY=env-tok"});
  EXPECT_NE(stored.out.find("\"value\": \"a<b&c\""), std::string::npos) << stored.out;  // not escaped
  EXPECT_NE(stored.out.find("\"source\": \"vault\""), std::string::npos);
  EXPECT_NE(stored.out.find("\"secret\": \"K1\""), std::string::npos);

  Set({"-i", "search-api-key", "-form", "account-password", "-u", "acct", "K4"}, "pw");
  auto ambiguous = Run({"resolve", "search-api-key"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_EQ(ambiguous.err,
            "credkeep: 配了多种形态：标识 \"search-api-key\" 配了多种形态（account-password、token），请用 ResolveAll "
            "自行选择\n  列出全部：credkeep resolve -all -json <标识>\n");
  auto all = Run({"resolve", "-all", "search-api-key"});
  EXPECT_EQ(all.status, 0);
  EXPECT_TRUE(all.out.starts_with("[\n  {\n    \"account\": \"acct\",\n    \"form\": \"account-password\",")) << all.out;
  EXPECT_NE(all.out.find("\"form\": \"token\""), std::string::npos);

  fs::remove(dir_ + "/secrets.key");
  auto broken = Run({"resolve", "-all", "search-api-key"}, "", {"VEXO_SEARCH_API_KEY=env-tok"});
  EXPECT_EQ(broken.status, 5);
  EXPECT_TRUE(broken.err.starts_with("credkeep: 密文无法解开")) << broken.err;
}

TEST_F(CredkeepTest, ObtainWithoutAnExchanger) {
  Check({
      {{"obtain"}, "", 2, "credkeep: 用法：obtain [-json] [-inst 实例] <标识>\n"},
      {{"obtain", "vexo-account"}, "", 2,
       "credkeep: 该标识不是业务令牌：vexo-account 是凭据（适用于 Brisvane账号体系），没有令牌可换\n  取值请用 resolve\n"},
      {{"obtain", "wrendb-mcp-key"}, "", 4,
       "credkeep: 凭据未配置：wrendb-mcp-key\n  录入：credkeep set -i wrendb-mcp-key <名称>\n  或设：VEXO_ASSET_API_KEY\n  "
       "或录根凭据供换取：credkeep set -i vexo-account <名称>\n"},
  });

  // A held token is given as it is; a vault token with the mock prefix carries no notice.
  Set({"-i", "wrendb-mcp-key", "T1"}, "mock-token:abc");
  auto held = Run({"obtain", "wrendb-mcp-key"});
  EXPECT_EQ(held.status, 0);
  EXPECT_EQ(held.out, "mock-token:abc");
  EXPECT_EQ(held.err, "");

  // Only an expired token and no pair: it comes back with the notice.
  Set({"-i", "search-api-key", "-expires", "2001-02-03 04:05", "OLD"}, "old-tok");
  auto expired = Run({"obtain", "-json", "search-api-key"});
  EXPECT_EQ(expired.status, 0) << expired.err;
  EXPECT_EQ(expired.err, "注意：这个令牌已于 2001-02-03 04:05 过期，且换不出新的\n");
  EXPECT_NE(expired.out.find("\"expired\": true"), std::string::npos) << expired.out;

  // With a root account to exchange, the missing exchanger is the failure.
  Set({"-i", "vexo-account", "-u", "alice", "ROOT"}, "pw");
  auto noExchanger = Run({"obtain", "search-api-key"});
  EXPECT_EQ(noExchanger.status, 1);
  EXPECT_EQ(noExchanger.err,
            "credkeep: 换取令牌的实现不可用：search-api-key 需要拿账号密码换令牌，但本进程没挂换取实现\n  "
            "接真实颁发方：启动时调 secrets.SetExchanger\n  本地模拟：起 tools/tokenforge 并设 VEXO_EXCHANGE_URL=<地址>\n");
  EXPECT_EQ(noExchanger.out, "");
}

TEST_F(CredkeepTest, LedgerAndIssuers) {
  auto internal = Run({"ledger", "-scope", "internal"});
  EXPECT_EQ(internal.status, 0);
  EXPECT_EQ(internal.out.find("broker-account"), std::string::npos);
  EXPECT_NE(internal.out.find("\nvexo-account        凭据      适用 Brisvane账号体系     account-password  —     "),
            std::string::npos)
      << internal.out;
  EXPECT_EQ(Run({"ledger", "-scope", "Internal"}).out, "（没有匹配的凭据）\n");
  EXPECT_EQ(Run({"ledger", "-json", "-scope", "nosuch"}).out, "[]\n");
  auto external = Run({"ledger", "-json", "-scope", "external"});
  EXPECT_NE(external.out.find("\"users\": [\n      \"toolrelay\"\n    ],"), std::string::npos) << external.out;

  auto env = Run({"issuers"}, "", {"VEXO_EXCHANGE_URL= http://127.0.0.1:9/ "});
  EXPECT_EQ(env.status, 0);
  EXPECT_EQ(env.err, "");
  EXPECT_TRUE(env.out.starts_with("地址表 " + dir_ + "/issuers.json\n注意：VEXO_EXCHANGE_URL 已设，盖过整张表 → "
                                  "http://127.0.0.1:9/\n  标识               颁发方             换取地址\n"))
      << env.out;
  EXPECT_NE(env.out.find("  search-api-key     brisvane.gateway   http://127.0.0.1:9/  (env:VEXO_EXCHANGE_URL)\n"),
            std::string::npos);
  EXPECT_EQ(env.out.find("—"), std::string::npos);

  fs::create_directories(dir_);
  WriteText(dir_ + "/issuers.json",
            R"({"schema":"vexo.issuers.v1","issuers":{"brisvane.gateway":"http://127.0.0.1:9","brisvane.market":"http://127.0.0.1:8","brisvane.notify":"http://127.0.0.1:7"}})");
  auto table = Run({"issuers"});
  EXPECT_EQ(table.status, 0);
  EXPECT_NE(table.out.find("  wrendb-mcp-key     brisvane.gateway   http://127.0.0.1:9\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  report-feed-token  brisvane.research  —  地址表里没有这个颁发方\n"), std::string::npos);
  EXPECT_EQ(table.err, "\n1 条没有地址。它们现在换不出令牌，而失败会发生在真去取值的那一刻。\n本地起一个模拟颁发方并写好表：\n  "
                       "tokenforge -emit-issuers -addr :9640 > " + dir_ + "/issuers.json\n");
  auto json = Run({"issuers", "-json"});
  EXPECT_NE(json.out.find("{\n    \"Identity\": \"report-feed-token\",\n    \"Issuer\": \"brisvane.research\",\n    "
                          "\"URL\": \"\",\n    \"Source\": \"\",\n    \"Err\": \"地址表里没有这个颁发方\"\n  }"),
            std::string::npos)
      << json.out;

  // A broken table is reported on every start, before the subcommand runs; never for the version.
  WriteText(dir_ + "/issuers.json", "{broken");
  auto ledger = Run({"ledger", "-scope", "nosuch"});
  EXPECT_EQ(ledger.status, 0);
  EXPECT_TRUE(ledger.err.starts_with("credkeep: 解析颁发方地址表 " + dir_ + "/issuers.json：")) << ledger.err;
  EXPECT_EQ(ledger.out, "（没有匹配的凭据）\n");
  EXPECT_EQ(Run({"version"}).err, "");
}

// A stand-in issuer on a free loopback port that counts the exchanges it answers.
using FakeIssuer = research::testing::FakeService;

TEST_F(CredkeepTest, ObtainExchangesAtTheIssuerAndReusesTheCachedToken) {
  FakeIssuer issuer;
  issuer.Answer(200, R"({"user":"alice","token":"mock-token:T1","expiresAt":"2099-01-01T00:00:00Z"})");
  const std::string url = "VEXO_EXCHANGE_URL=" + issuer.URL();
  Set({"-i", "search-api-key", "-form", "account-password", "-u", "acct", "P1"}, "pw<1>");

  auto first = Run({"obtain", "search-api-key"}, "", {url});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "mock-token:T1");
  EXPECT_EQ(first.err, "注意：这是模拟换取的令牌，打真服务会被拒；真实换取在 Pallamor\n");
  const research::testing::Seen seen = issuer.Last();
  EXPECT_EQ(seen.count, 1);
  EXPECT_EQ(seen.path, "/exchange");
  EXPECT_EQ(seen.body, R"({"identity":"search-api-key","account":"acct","password":"pw\u003c1\u003e"})");

  // The next run is a new process: the token comes from the sealed cache file, not the issuer.
  const std::string cache = dir_ + "/token-cache.json";
  EXPECT_EQ(Mode(cache), 0600);
  EXPECT_EQ(ReadText(cache).find("mock-token:T1"), std::string::npos);
  auto again = Run({"obtain", "-json", "search-api-key"}, "", {url});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(issuer.Last().count, 1);
  EXPECT_NE(again.out.find("\"value\": \"mock-token:T1\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"source\": \"exchange\""), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"account\": \"alice\""), std::string::npos) << again.out;
  EXPECT_EQ(again.err, first.err);

  // A token that is not a mock one carries no notice.
  Set({"-i", "wrendb-mcp-key", "-form", "account-password", "-u", "acct", "P2"}, "pw2");
  issuer.Answer(200, R"({"user":"bob","token":"real-T2"})");
  auto real = Run({"obtain", "wrendb-mcp-key"}, "", {url});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_EQ(real.out, "real-T2");
  EXPECT_EQ(real.err, "");
  EXPECT_EQ(issuer.Last().count, 2);
}

TEST_F(CredkeepTest, ObtainCachesAnExpiryOfTheYear9999) {
  FakeIssuer issuer;
  issuer.Answer(200, R"({"user":"alice","token":"real-T9","expiresAt":"9999-12-31T00:00:00Z"})");
  const std::string url = "VEXO_EXCHANGE_URL=" + issuer.URL();
  Set({"-i", "search-api-key", "-form", "account-password", "-u", "acct", "P1"}, "pw");
  for (int run = 0; run < 2; ++run) {
    auto r = Run({"obtain", "-json", "search-api-key"}, "", {url, "TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"("expiresAt": "9999-12-31 00:00")"), std::string::npos) << r.out;
  }
  // The second run, a new process, found the token in the cache file.
  EXPECT_EQ(issuer.Last().count, 1);
  EXPECT_NE(ReadText(dir_ + "/token-cache.json").find(R"("expiresAt": "9999-12-31 00:00")"), std::string::npos);
}

TEST_F(CredkeepTest, ObtainReportsAnIssuerRefusal) {
  FakeIssuer issuer;
  const std::string url = "VEXO_EXCHANGE_URL=" + issuer.URL() + "/";
  // Only an expired token and the root account: the refusal fails the run, the old token is not given.
  Set({"-i", "search-api-key", "-expires", "2001-02-03 04:05", "OLD"}, "old-tok");
  Set({"-i", "vexo-account", "-u", "alice", "ROOT"}, "wrong");
  struct Case {
    int status;
    std::string body;
    std::string err;
  } cases[] = {
      {401, R"({"error":"bad password"})", "credkeep: 换取令牌的实现不可用：换取被拒：bad password\n"},
      {500, "{}", "credkeep: 换取令牌的实现不可用：换取被拒：http 500\n"},
  };
  for (const Case& c : cases) {
    issuer.Answer(c.status, c.body);
    auto r = Run({"obtain", "search-api-key"}, "", {url});
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(issuer.Last().count, 2);
  EXPECT_EQ(issuer.Last().body, R"({"identity":"search-api-key","account":"alice","password":"wrong"})");
  EXPECT_FALSE(fs::exists(dir_ + "/token-cache.json"));
}
TEST_F(CredkeepTest, ObtainRefusesATokenWithControlCharactersAndMarksAnExpiredOne) {
  FakeIssuer issuer;
  const std::string url = "VEXO_EXCHANGE_URL=" + issuer.URL();
  Set({"-i", "vexo-account", "-u", "alice", "ROOT"}, "pw");
  const char* tokens[] = {
      R"(tok\u001b]0;owned\u0007)", R"(tok\r\nX-Injected: 1)", R"(tok\u0000)", R"(tok\u0085)", "tok\xff", R"(tok\ud800)",
  };
  for (const char* token : tokens) {
    issuer.Answer(200, std::string(R"({"user":"alice","token":")") + token + "\"}");
    auto r = Run({"obtain", "search-api-key"}, "", {url});
    EXPECT_EQ(r.status, 1) << token;
    EXPECT_EQ(r.err, "credkeep: 换取令牌的实现不可用：search-api-key 的颁发方给的令牌含控制字符或不是合法的 UTF-8 文本，不收\n");
    EXPECT_EQ(r.out, "") << token;
    EXPECT_FALSE(fs::exists(dir_ + "/token-cache.json")) << token;
  }

  issuer.Answer(200, R"({"user":"alice","token":"real-old","expiresAt":"2000-01-01T00:00:00Z"})");
  auto old = Run({"obtain", "search-api-key"}, "", {url, "TZ=UTC"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(old.out, "real-old");
  EXPECT_EQ(old.err, "注意：这个令牌已于 2000-01-01 00:00 过期，且换不出新的\n");
  auto json = Run({"obtain", "-json", "search-api-key"}, "", {url, "TZ=UTC"});
  EXPECT_NE(json.out.find("\"expired\": true"), std::string::npos) << json.out;
  EXPECT_EQ(issuer.Last().count, static_cast<int>(std::size(tokens)) + 2);  // an expired token is never reused
}

// The hint of an issuer table that lacks the identity's issuer keeps its lines, in credkeep's
// message and in toolrelay's reply, and the root account's password shows in neither.
TEST_F(CredkeepTest, TheMissingIssuerHintKeepsItsLines) {
  fs::create_directories(dir_);
  WriteText(dir_ + "/issuers.json", R"({"schema":"vexo.issuers.v1","issuers":{"brisvane.market":"http://127.0.0.1:9/x"}})");
  const std::string password = "pw-9f3c-never-shown";
  Set({"-i", "vexo-account", "-u", "alice", "ROOT"}, password);
  const std::string table = dir_ + "/issuers.json";
  const std::string hint = "换取令牌的实现不可用：颁发方地址未配置：wrendb-mcp-key 归 \"brisvane.gateway\" 颁发，而 " + table +
                           " 里没有它的地址\n  写进去：{\"schema\":\"vexo.issuers.v1\",\"issuers\":{\"brisvane.gateway\":"
                           "\"https://…/exchange\"}}\n  或本地一把梭：设 VEXO_EXCHANGE_URL 指向一个颁发服务";
  auto obtain = Run({"obtain", "wrendb-mcp-key"});
  EXPECT_EQ(obtain.status, 1);
  EXPECT_EQ(obtain.out, "");
  EXPECT_EQ(obtain.err, "credkeep: " + hint + "\n");

  const std::string frame = R"({"id":1,"fn":"aiquery.tables","payload":"{\"query\":\"x\",\"endpoint\":\"http://127.0.0.1:9\"}"})";
  auto relay = e2e::Run(TOOLRELAY_PATH, {}, frame + "\n", Env({"VEXO_ASSET_API_KEY="}));
  EXPECT_EQ(relay.status, 0) << relay.err;
  std::string inJson;
  for (char c : hint) inJson += c == '"' ? std::string("\\\"") : c == '\n' ? std::string("\\n") : std::string(1, c);
  EXPECT_EQ(relay.out, R"({"id":1,"ok":false,"code":6,"message":")" + inJson + "\"}\n");
  for (const auto& out : {obtain.err, relay.out}) EXPECT_EQ(out.find(password), std::string::npos) << out;
}


}  // namespace

namespace {

// ---- The data directory and what may be kept in it ----------------------------------------

constexpr uid_t kOtherUid = 65534;

// Runs a shell script with credkeep's path in $CK and the test's data directory.
e2e::Outcome Shell(const std::vector<std::string>& env, const std::string& script) {
  std::vector<std::string> all = env;
  all.push_back("CK=" + kCredkeep);
  return e2e::Run("/bin/sh", {"-c", script}, "", all);
}

TEST_F(CredkeepTest, ADirectoryKeyAndIssuerTableOfAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files that belong to another user";
  FakeIssuer issuer;
  issuer.Answer(200, R"({"user":"alice","token":"stolen"})");
  // Another user got there first: an open directory with a key and an issuer table of theirs.
  const std::string theirs = root_ + "/theirs";
  ASSERT_EQ(::mkdir(theirs.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  WriteText(theirs + "/secrets.key", std::string(32, 'k'));
  WriteText(theirs + "/issuers.json", R"({"default":")" + issuer.URL() + R"("})");
  for (const std::string& p : {theirs, theirs + "/secrets.key", theirs + "/issuers.json"}) {
    ASSERT_EQ(::chown(p.c_str(), kOtherUid, kOtherUid), 0);
  }
  const std::vector<std::string> env = {"VEXO_CREDKEEP_DIR=" + theirs};
  auto set = e2e::Run(kCredkeep, {"set", "-i", "vexo-account", "-u", "me", "ROOT"}, "my password\n", env);
  EXPECT_EQ(set.status, 1);
  EXPECT_NE(set.err.find("credkeep: 数据目录或凭据文件不可信：" + theirs + "（属主 "), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("uid 65534），权限 0777）不属于当前用户"), std::string::npos) << set.err;
  EXPECT_NE(set.err.find("\n  修正："), std::string::npos) << set.err;
  EXPECT_FALSE(fs::exists(theirs + "/secrets.json"));
  auto obtain = e2e::Run(kCredkeep, {"obtain", "search-api-key"}, "", env);
  EXPECT_EQ(obtain.status, 1);
  EXPECT_EQ(obtain.out, "");

  // My own directory, but an issuer table of theirs named by the variable: not one request.
  Set({"-i", "vexo-account", "-u", "me", "ROOT"}, "my password");
  auto routed = Run({"obtain", "search-api-key"}, "", {"VEXO_ISSUERS_FILE=" + theirs + "/issuers.json"});
  EXPECT_EQ(routed.status, 1);
  EXPECT_TRUE(routed.err.starts_with("credkeep: 数据目录或凭据文件不可信：" + theirs + "/issuers.json（属主 ")) << routed.err;
  EXPECT_EQ(issuer.Last().count, 0);
}

TEST_F(CredkeepTest, ModesThatLetOthersInAreRefusedWithTheirMend) {
  Set({"-i", "my-own-slot", "K1"}, "v1");
  using Args = std::vector<std::string>;
  struct Case {
    std::string path;
    mode_t mode;
    std::string err;  // after "credkeep: 数据目录或凭据文件不可信：" and the path
    std::vector<Args> refused;
  } cases[] = {
      {dir_ + "/secrets.key", 0644, "（属主 root（uid 0），权限 0644）组或其他用户可读\n  修正：chmod 600 " + dir_ + "/secrets.key\n",
       {{"get", "K1"}, {"set", "K2"}, {"resolve", "-all", "my-own-slot"}}},
      {dir_ + "/secrets.json", 0660, "（属主 root（uid 0），权限 0660）组或其他用户可写\n  修正：chmod 600 " + dir_ + "/secrets.json\n",
       {{"get", "K1"}, {"set", "K2"}, {"list"}}},
      {dir_, 0777, "（属主 root（uid 0），权限 0777）组或其他用户可写\n  修正：chmod 700 " + dir_ + "\n",
       {{"get", "K1"}, {"set", "K2"}, {"list"}, {"auth", "status"}}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    for (const Args& args : c.refused) {
      auto r = Run(args, "v2\n");
      EXPECT_EQ(r.status, 1) << args[0] << " " << c.path;
      if (::geteuid() == 0) {
        EXPECT_EQ(r.err, "credkeep: 数据目录或凭据文件不可信：" + c.path + c.err) << args[0];
      }
      EXPECT_EQ(r.out, "");
    }
    ASSERT_EQ(::chmod(c.path.c_str(), c.path == dir_ ? 0700 : 0600), 0);
  }
  EXPECT_EQ(Run({"get", "K1"}).out, "v1");
  EXPECT_EQ(Run({"get", "K2"}).status, 3);

  // A data directory that is a link elsewhere is refused too.
  fs::create_directory_symlink(dir_, root_ + "/alias");
  auto linked = e2e::Run(kCredkeep, {"get", "K1"}, "", {"VEXO_CREDKEEP_DIR=" + root_ + "/alias"});
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("是符号链接"), std::string::npos) << linked.err;
}

TEST_F(CredkeepTest, AKeyFileThatOpensNothingStoredSealsNothing) {
  Set({"K1"}, "v1");
  const std::string key = ReadText(dir_ + "/secrets.key");
  const std::string before = ReadText(Store());
  WriteText(dir_ + "/secrets.key", std::string(32, 'k'));  // well formed, but not this store's key
  EXPECT_EQ(Run({"get", "K1"}).status, 5);
  auto set = Run({"set", "K2"}, "v2\n");
  EXPECT_EQ(set.status, 5);
  EXPECT_EQ(set.err, "credkeep: 密文无法解开：密钥文件 " + dir_ +
                         "/secrets.key 解不开库中已有的密钥（如 \"K1\"），不拿它加密新值，免得一个库里混着两把密钥\n"
                         "  放回原来的密钥文件再试\n");
  EXPECT_EQ(ReadText(Store()), before);
  WriteText(dir_ + "/secrets.key", key);
  EXPECT_EQ(Run({"get", "K1"}).out, "v1");
  EXPECT_EQ(Run({"get", "K2"}).status, 3);
}

TEST_F(CredkeepTest, TheNextSetRemovesWhatAKilledWriteLeft) {
  Set({"K1"}, "v1");
  const std::vector<std::string> leftovers = {dir_ + "/.secrets.json.tmp-Ab12Cd",
                                              dir_ + "/.secrets.before-import-20260131T090502.000123456.json.tmp-Xy34Zw",
                                              dir_ + "/.token-cache.json.tmp-Ij78Kl", dir_ + "/.operator-auth.json.tmp-Mn90Op"};
  for (const std::string& p : leftovers) WriteText(p, ReadText(Store()));
  // A key creation killed between naming the key and removing its temporary name leaves a
  // second link to the key.
  const std::string keyLink = dir_ + "/.secrets.key.tmp-Ef56Gh";
  ASSERT_EQ(::link((dir_ + "/secrets.key").c_str(), keyLink.c_str()), 0);
  Set({"K2"}, "v2");
  for (const std::string& p : leftovers) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_FALSE(fs::exists(keyLink));
  EXPECT_EQ(Run({"get", "K1"}).out, "v1");
}

// A full disk, here a file size limit of 0 (with its signal ignored, so that writes fail with
// EFBIG): creating the key fails as a file failure, and no temporary file stays behind.
TEST_F(CredkeepTest, AFullDiskFailsKeyCreationAndExportWithCode1) {
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  const std::string full = "ulimit -f 0; trap '' XFSZ; ";
  auto set = Shell(Env(), full + "\"$CK\" set -p v K1");
  EXPECT_EQ(set.status, 1) << set.err;
  EXPECT_TRUE(set.err.starts_with("credkeep: 加密失败：")) << set.err;
  EXPECT_FALSE(fs::exists(dir_ + "/secrets.key"));
  EXPECT_FALSE(fs::exists(Store()));

  Set({"K1"}, "v1");
  const std::string pkg = root_ + "/pkg.json";
  auto exported = Shell(Env(), full + "printf '%s\\n%s\\n' '" + kPass + "' '" + kPass + "' | \"$CK\" export -out " + pkg);
  EXPECT_EQ(exported.status, 1) << exported.err;
  EXPECT_TRUE(exported.err.starts_with("credkeep: 写迁移包失败：")) << exported.err;
  for (const auto& e : fs::directory_iterator(root_)) EXPECT_EQ(e.path().filename(), "data");
}

TEST_F(CredkeepTest, AnExportRemovesWhatAKilledExportOfTheSameFileLeft) {
  Set({"K1"}, "v1");
  const std::string pkg = root_ + "/pkg.json";
  const std::string leftover = root_ + "/.pkg.json.tmp-Ab12Cd", other = root_ + "/.other.json.tmp-Ab12Cd";
  WriteText(leftover, "an older package");
  WriteText(other, "not this target's");
  auto r = Run({"export", "-out", pkg}, kPass + "\n" + kPass + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(pkg));
}

// A writer that finds the store locked says so after a second, then goes on when it is free.
TEST_F(CredkeepTest, AWriterWaitingForTheLockSaysSo) {
  Set({"K1"}, "v1");
  const int lock = ::open((dir_ + "/secrets.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  e2e::Outcome waited;
  std::thread writer([&] { waited = Run({"set", "K2"}, "v2\n"); });
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ::close(lock);
  writer.join();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_TRUE(waited.err.starts_with("正在等待凭据库锁 " + dir_ + "/secrets.lock：另一个 credkeep 命令在改库\n"))
      << waited.err;
  EXPECT_EQ(Run({"get", "K2"}).out, "v2");
}

// Whoever can rename a folder above the data directory can put another directory in its
// place: such a folder is refused, unless it is sticky as /tmp is.
TEST_F(CredkeepTest, AFolderAboveTheDataDirectoryThatOthersCanRenameInIsRefused) {
  Set({"K1"}, "v1");
  ASSERT_EQ(::chmod(root_.c_str(), 0777), 0);
  auto refused = Run({"get", "K1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(refused.err.starts_with("credkeep: 数据目录或凭据文件不可信：" + root_ + "（属主 ")) << refused.err;
  EXPECT_NE(refused.err.find("，权限 0777）是数据目录 " + dir_ + " 的上级目录，组或其他用户可写又没有粘滞位"),
            std::string::npos)
      << refused.err;
  ASSERT_EQ(::chmod(root_.c_str(), 01777), 0);
  EXPECT_EQ(Run({"get", "K1"}).out, "v1");
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
}

// A group with anyone else in it may not write a folder above, nor may another user own one.
TEST_F(CredkeepTest, AFolderAboveSharedWithOrOwnedByOthersIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another group and user";
  const std::vector<std::string> home = {"HOME=" + root_};
  ASSERT_EQ(e2e::Run(kCredkeep, {"set", "K1"}, "v1\n", home).status, 0);
  ASSERT_EQ(::chown(root_.c_str(), 0, kOtherUid), 0);  // nobody's group
  ASSERT_EQ(::chmod(root_.c_str(), 0775), 0);
  auto shared = e2e::Run(kCredkeep, {"get", "K1"}, "", home);
  EXPECT_EQ(shared.status, 1);
  EXPECT_EQ(shared.out, "");
  EXPECT_NE(shared.err.find("（属主 root（uid 0），权限 0775）是数据目录 " + root_ +
                            "/.vexo 的上级目录，组或其他用户可写又没有粘滞位"),
            std::string::npos)
      << shared.err;
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(root_.c_str(), kOtherUid, kOtherUid), 0);
  auto theirs = e2e::Run(kCredkeep, {"get", "K1"}, "", home);
  EXPECT_EQ(theirs.status, 1);
  EXPECT_EQ(theirs.out, "");
  EXPECT_NE(theirs.err.find("uid 65534），权限 0755）是数据目录 " + root_ + "/.vexo 的上级目录，却不属于当前用户"),
            std::string::npos)
      << theirs.err;
}

TEST_F(CredkeepTest, OversizedInputIsRefusedQuicklyBeforeAnythingIsWritten) {
  const auto start = std::chrono::steady_clock::now();
  auto big = Shell(Env(), "head -c 100000000 /dev/zero 2>/dev/null | tr '\\0' a 2>/dev/null | \"$CK\" set BIG");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(big.status, 2);
  EXPECT_EQ(big.err, "credkeep: 值太长：超过 1048576 字节上限，没有录入\n");
  EXPECT_FALSE(fs::exists(Store()));

  auto largest = Shell(Env(), "head -c 1048576 /dev/zero | tr '\\0' a | \"$CK\" set BIG");
  EXPECT_EQ(largest.status, 0) << largest.err;
  EXPECT_EQ(Run({"get", "BIG"}).out, std::string(1 << 20, 'a'));
  auto note = Run({"set", "K1", std::string(4097, 'n')}, "v\n");
  EXPECT_EQ(note.status, 2);
  EXPECT_EQ(note.err, "credkeep: 备注太长：4097 字节，上限 4096 字节\n");
}

TEST_F(CredkeepTest, SuccessivePromptsOfSuccessiveRunsTakeSuccessiveLines) {
  // Each run takes its own line of the shared input, from a pipe and from a file.
  WriteText(root_ + "/values", "from-file-1\nfrom-file-2\n");
  auto piped = Shell(Env(), "printf 'from-pipe-1\\nfrom-pipe-2\\n' | { \"$CK\" set P1 && \"$CK\" set P2; }");
  EXPECT_EQ(piped.status, 0) << piped.err;
  auto filed = Shell(Env(), "{ \"$CK\" set F1 && \"$CK\" set F2; } < " + root_ + "/values");
  EXPECT_EQ(filed.status, 0) << filed.err;
  EXPECT_EQ(Run({"get", "P1"}).out, "from-pipe-1");
  EXPECT_EQ(Run({"get", "P2"}).out, "from-pipe-2");
  EXPECT_EQ(Run({"get", "F1"}).out, "from-file-1");
  EXPECT_EQ(Run({"get", "F2"}).out, "from-file-2");
}

TEST_F(CredkeepTest, ANonBlockingInputIsWaitedForAndAReadErrorStoresNothing) {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::fcntl(in[0], F_SETFL, O_NONBLOCK), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    ::setenv("VEXO_CREDKEEP_DIR", dir_.c_str(), 1);
    ::execl(kCredkeep.c_str(), kCredkeep.c_str(), "set", "K1", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], "first-half-", 11), 11);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(::write(in[1], "second-half\n", 12), 12);
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Run({"get", "K1"}).out, "first-half-second-half");

  const struct {
    std::string redirect, err;
  } cases[] = {
      {"< " + root_, "credkeep: 读取值失败：Is a directory，没有录入\n"},
      {"<&-", "credkeep: 读取值失败：Bad file descriptor，没有录入\n"},
  };
  for (const auto& c : cases) {
    auto r = Shell(Env(), "\"$CK\" set K2 " + c.redirect);
    EXPECT_EQ(r.status, 1) << c.redirect;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(Run({"get", "K2"}).status, 3) << c.redirect;
  }
}

TEST_F(CredkeepTest, OutputThatCannotBeWrittenFailsTheRun) {
  Set({"-i", "search-api-key", "-u", "uid-1", "K1"}, "tok-1");
  const char* commands[] = {"get K1", "list -json", "resolve search-api-key", "obtain search-api-key"};
  const struct {
    const char* redirect;
    const char* err;
  } sinks[] = {
      {">/dev/full", "credkeep: 写标准输出失败：No space left on device\n"},
      {">&-", "credkeep: 写标准输出失败：Bad file descriptor\n"},
  };
  for (const char* command : commands) {
    EXPECT_EQ(Shell(Env(), std::string("\"$CK\" ") + command + " >/dev/null").status, 0) << command;
    for (const auto& sink : sinks) {
      auto r = Shell(Env(), std::string("\"$CK\" ") + command + " " + sink.redirect);
      EXPECT_EQ(r.status, 1) << command << " " << sink.redirect;
      EXPECT_EQ(r.err, sink.err) << command;
    }
  }
  // set answers on standard error.
  EXPECT_EQ(Shell(Env(), "\"$CK\" set -p v K2 2>/dev/full").status, 1);
  EXPECT_EQ(Shell(Env(), "\"$CK\" set -p v K3 2>/dev/null").status, 0);
}

TEST_F(CredkeepTest, ControlCharactersAreRefusedAtSetAndEscapedWhenAStoreHoldsThem) {
  const std::string evil = "EVIL\x1b]0;title\a\nFAKE-LINE";
  auto set = Run({"set", evil, "note\x1b[2J"}, "v\n");
  EXPECT_EQ(set.status, 2);
  EXPECT_EQ(set.err, "credkeep: 名称里有控制字符：\"EVIL\\x1b]0;title\\a\\nFAKE-LINE\"；列出时它们会操纵终端，不收\n");
  EXPECT_EQ(Run({"set", "-i", "x", "K1", "note\x1b[2J"}, "v\n").status, 2);
  EXPECT_FALSE(fs::exists(Store()));

  // An older store (or a hand-made package) can hold such texts: rename a stored secret by hand.
  Set({"-i", "x", "-u", "acct", "K1", "plain"}, "v1");
  std::string text = ReadText(Store());
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"K1\"", "\"EVIL\\u001b]0;title\\u0007\\nFAKE-LINE\""},
                          {"\"plain\"", "\"note\\u001b[2J\\u0085\""},
                          {"\"acct\"", "\"a\\rb\""}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  WriteText(Store(), text);

  auto shows = [](const std::string& out) {
    for (char c : out) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) return false;
    }
    return out.find("\xc2\x85") == std::string::npos && out.find("\nFAKE-LINE") == std::string::npos;
  };
  auto list = Run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_TRUE(shows(list.out)) << list.out;
  EXPECT_NE(list.out.find("EVIL\\x1b]0;title\\x07\\nFAKE-LINE"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("a\\rb"), std::string::npos) << list.out;
  auto json = Run({"list", "-json"});
  EXPECT_TRUE(shows(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"note\": \"note\\u001b[2J\\u0085\""), std::string::npos) << json.out;
  auto rm = Run({"rm", "x"});
  EXPECT_EQ(rm.status, 2);
  EXPECT_TRUE(shows(rm.err)) << rm.err;
  auto use = Run({"use", "-i", "y", evil});
  EXPECT_EQ(use.status, 0) << use.err;
  EXPECT_TRUE(shows(use.err)) << use.err;
}

// Bidirectional controls make a terminal show a text in another order than it is stored (a
// name that reads as another): they are shown escaped as the other controls are.
TEST_F(CredkeepTest, BidiControlsAreShownEscaped) {
  const std::string name = "K\u202egnp.exe", account = "a\u2066c\u2069", note = "n\u200fo\u061c\u202a\u200e";
  Set({"-i", "my-own-slot", "-u", account, name, note}, "v1");
  // Their neighbours are ordinary text (a joiner inside an emoji, punctuation, spaces, an Arabic
  // semicolon) and stay as they are.
  const std::string plainAccount = "\U0001F469\u200d\U0001F4BB", plainNote = "备注 — “引” … \u00a0\u202f\u2060\u061b";
  Set({"-i", "other-slot", "-u", plainAccount, "K2", plainNote}, "v2");
  const std::string shownName = "K\\u202egnp.exe";
  auto raw = [](const std::string& out) {
    for (const char* c : {"\u061c", "\u200e", "\u200f", "\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066",
                          "\u2067", "\u2068", "\u2069"}) {
      if (out.find(c) != std::string::npos) return true;
    }
    return false;
  };
  auto list = Run({"list"});
  EXPECT_FALSE(raw(list.out)) << list.out;
  EXPECT_NE(list.out.find(shownName), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("a\\u2066c\\u2069"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("# n\\u200fo\\u061c\\u202a\\u200e"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(plainAccount), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("# " + plainNote), std::string::npos) << list.out;
  auto json = Run({"list", "-json"});
  EXPECT_FALSE(raw(json.out)) << json.out;
  EXPECT_NE(json.out.find("\"name\": \"" + shownName + "\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"note\": \"" + plainNote + "\""), std::string::npos) << json.out;
  auto resolved = Run({"resolve", "-all", "-json", "my-own-slot"});
  EXPECT_EQ(resolved.status, 0) << resolved.err;
  EXPECT_FALSE(raw(resolved.out)) << resolved.out;
  EXPECT_NE(resolved.out.find("\"account\": \"a\\u2066c\\u2069\""), std::string::npos) << resolved.out;
  auto plain = Run({"resolve", "-all", "-json", "other-slot"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("\"account\": \"" + plainAccount + "\""), std::string::npos) << plain.out;
  EXPECT_EQ(Run({"use", name}).err, "标识 my-own-slot 的默认密钥现为 " + shownName + "\n");
  auto byIdentity = Run({"rm", "my-own-slot"});
  EXPECT_EQ(byIdentity.status, 2);
  EXPECT_FALSE(raw(byIdentity.err)) << byIdentity.err;
  EXPECT_EQ(Run({"rm", name}).err, "已删除 " + shownName + "\n");
}

// A data directory below a folder that root named with a bidirectional control and a terminal
// escape (root is trusted: nothing is refused): every path, address and echoed value credkeep
// prints is shown escaped, as the messages show them.
TEST_F(CredkeepTest, PathsAddressesAndEchoedValuesAreShownEscaped) {
  const std::string evil = root_ + "/evil\u202etxt.\x1b[2Jx";
  const std::string shownEvil = root_ + "/evil\\u202etxt.\\x1b[2Jx";
  ASSERT_EQ(::mkdir(evil.c_str(), 0755), 0);
  dir_ = evil + "/data";
  auto raw = [](const std::string& text) {
    return text.find("\u202e") != std::string::npos || text.find('\x1b') != std::string::npos;
  };
  const std::vector<std::pair<e2e::Outcome, std::string>> runs = {
      {Run({"list"}), "库为空：" + shownEvil + "/data/secrets.json\n"},
      {Run({"list", "-who", "x\x1b[31my"}), "没有属于主体 x\\x1b[31my 的密钥\n"},
  };
  for (const auto& [r, out] : runs) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
  }
  auto flag = Run({"list", "-x\u202e\x1b[2J"});
  EXPECT_EQ(flag.status, 2);
  EXPECT_TRUE(flag.err.starts_with("flag provided but not defined: -x\\u202e\\x1b[2J\n用法：credkeep list ")) << flag.err;
  EXPECT_FALSE(raw(flag.err)) << flag.err;

  // The table's own path and its addresses, and a table named by the variable.
  fs::create_directories(dir_);
  WriteText(dir_ + "/issuers.json",
            R"({"schema":"vexo.issuers.v1","issuers":{"brisvane.gateway":"http://127.0.0.1:9/\u001b[2J\u202e"}})");
  auto issuers = Run({"issuers"});
  EXPECT_EQ(issuers.status, 0) << issuers.err;
  EXPECT_TRUE(issuers.out.starts_with("地址表 " + shownEvil + "/data/issuers.json\n")) << issuers.out;
  EXPECT_NE(issuers.out.find("  search-api-key     brisvane.gateway   http://127.0.0.1:9/\\x1b[2J\\u202e\n"),
            std::string::npos)
      << issuers.out;
  EXPECT_TRUE(issuers.err.ends_with("  tokenforge -emit-issuers -addr :9640 > " + shownEvil + "/data/issuers.json\n"))
      << issuers.err;
  EXPECT_FALSE(raw(issuers.out + issuers.err)) << issuers.out << issuers.err;
  auto forged = Run({"issuers"}, "", {"VEXO_ISSUERS_FILE=" + root_ + "/t.json\n  search-api-key  forged"});
  EXPECT_EQ(forged.status, 0) << forged.err;
  EXPECT_TRUE(forged.out.starts_with("地址表 " + root_ + "/t.json\\n  search-api-key  forged\n")) << forged.out;
  auto env = Run({"issuers"}, "", {"VEXO_EXCHANGE_URL=http://127.0.0.1:9/\x1b[2J"});
  EXPECT_NE(env.out.find("盖过整张表 → http://127.0.0.1:9/\\x1b[2J\n"), std::string::npos) << env.out;
}

// A store text that is not UTF-8, or holds an escaped surrogate without its pair, reads as
// U+FFFD: export refuses it rather than carry it changed. A text that reads as it is written
// moves byte for byte, whatever it holds: a pair of escaped surrogates, U+FFFD itself.
TEST_F(CredkeepTest, ExportRefusesOnlyTheStoreTextsThatReadingChanges) {
  Set({"-i", "x", "-u", "acct", "K1", "a good note"}, "v1");
  const std::string written = ReadText(Store());
  const struct {
    const char* what;
    std::string from, to;
    std::string refused;  // "" when the package carries the text
  } cases[] = {
      {"a note that is not UTF-8", "a good note", "caf\xe9 note", "credkeep: 导出 \"K1\"：备注不是合法的 UTF-8 文本，迁移包装不下它\n"},
      {"an account with a lone surrogate", "acct", "a\\ud800", "credkeep: 导出 \"K1\"：账号不是合法的 UTF-8 文本，迁移包装不下它\n"},
      {"a surrogate pair, U+FFFD written and escaped", "a good note", "\\ud83d\\ude00 \xef\xbf\xbd \\ufffd 中文", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = written;
    text.replace(text.find(c.from), c.from.size(), c.to);
    WriteText(Store(), text);
    const std::string pkg = root_ + "/pkg" + std::to_string(++n) + ".json";
    auto r = Run({"export", "-out", pkg}, kPass + "\n" + kPass + "\n");
    if (!c.refused.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.refused);
      EXPECT_FALSE(fs::exists(pkg));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> other = {"VEXO_CREDKEEP_DIR=" + root_ + "/other" + std::to_string(n)};
    auto imported = e2e::Run(kCredkeep, {"import", "-in", pkg}, kPass + "\n", other);
    ASSERT_EQ(imported.status, 0) << imported.err;
    const auto before = Run({"list", "-json"}), after = e2e::Run(kCredkeep, {"list", "-json"}, "", other);
    EXPECT_EQ(after.out, before.out);
    EXPECT_NE(after.out.find("\"note\": \"\U0001F600 \uFFFD \uFFFD 中文\""), std::string::npos) << after.out;
  }
}

// Texts that set now refuses but earlier releases stored (a note with a newline or a tab, one
// beyond 4 KiB, a name with control characters) move to another machine byte for byte.
TEST_F(CredkeepTest, AnOlderStoresTextsMoveByteForByte) {
  Set({"-i", "x", "-u", "acct", "K1", "plain"}, "v1");
  Set({"K2", "short"}, "v2");
  Set({"-expires", "2026-01-01", "K3"}, "v3");
  const std::string longNote(3 * 4096, 'n');
  std::string text = ReadText(Store());
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"K1\"", "\"EVIL\\u001b]0;t\\u0007\\nNAME\""},
                          {"\"plain\"", "\"first line\\nsecond\\tcolumn\\r\\u0085\""},
                          {"\"short\"", "\"" + longNote + "\""},
                          {"\"2026-01-01 00:00\"", "\"0000-01-01 00:00\""}}) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  }
  WriteText(Store(), text);
  const std::string pkg = root_ + "/pkg.json";
  auto exported = Run({"export", "-out", pkg}, kPass + "\n" + kPass + "\n");
  ASSERT_EQ(exported.status, 0) << exported.err;
  const std::vector<std::string> other = {"VEXO_CREDKEEP_DIR=" + root_ + "/other"};
  auto imported = e2e::Run(kCredkeep, {"import", "-in", pkg}, kPass + "\n", other);
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.err, "已导入 3 条凭据（aesgcm-keyfile）；原库不存在，无需备份\n");
  // Every field, the save stamps and the defaults as the old store has them, and the values.
  const auto before = Run({"list", "-json"}), after = e2e::Run(kCredkeep, {"list", "-json"}, "", other);
  EXPECT_EQ(after.out, before.out);
  EXPECT_NE(after.out.find(R"("note": "first line\nsecond\tcolumn\r\u0085")"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find(R"("note": ")" + longNote + R"(")"), std::string::npos);
  EXPECT_NE(after.out.find(R"("expiresAt": "0000-01-01 00:00")"), std::string::npos);
  EXPECT_EQ(e2e::Run(kCredkeep, {"get", "EVIL\x1b]0;t\a\nNAME"}, "", other).out, "v1");
  EXPECT_EQ(e2e::Run(kCredkeep, {"get", "K2"}, "", other).out, "v2");
  // What is shown stays escaped.
  auto list = e2e::Run(kCredkeep, {"list"}, "", other);
  EXPECT_NE(list.out.find("EVIL\\x1b]0;t\\x07\\nNAME"), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find('\t'), std::string::npos) << list.out;
}

TEST_F(CredkeepTest, NoCoreFileAndNoDumpableProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run credkeep as another user and watch it";
  // The other user may not be able to reach the checkout (a 0700 folder, root's home), so it
  // runs a copy of credkeep from the test's own folder, opened for it to pass through.
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  const std::string credkeep = root_ + "/credkeep";
  ASSERT_TRUE(fs::copy_file(kCredkeep, credkeep));
  ASSERT_EQ(::chmod(credkeep.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir_.c_str(), kOtherUid, kOtherUid), 0);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const rlimit some{1 << 20, 1 << 20};  // core files allowed until credkeep says otherwise
    if (::setrlimit(RLIMIT_CORE, &some) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0) ::_exit(126);
    ::setenv("VEXO_CREDKEEP_DIR", dir_.c_str(), 1);
    ::execl(credkeep.c_str(), credkeep.c_str(), "auth", "enable", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  // Waiting at its prompt, credkeep has no core size left and its /proc entries belong to root.
  const std::string proc = "/proc/" + std::to_string(pid);
  bool protectedNow = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !protectedNow && std::chrono::steady_clock::now() < until;) {
    std::error_code ec;
    const bool execd = fs::read_symlink(proc + "/exe", ec) == fs::path(credkeep);
    std::istringstream limits(ReadText(proc + "/limits"));
    bool noCore = false;
    for (std::string line; std::getline(limits, line);) {
      if (!line.starts_with("Max core file size")) continue;
      std::istringstream fields(line.substr(std::string("Max core file size").size()));
      std::string soft, hard;
      fields >> soft >> hard;
      noCore = soft == "0" && hard == "0";
    }
    struct stat st {};
    const bool rootOwned = ::stat((proc + "/status").c_str(), &st) == 0 && st.st_uid == 0;
    protectedNow = execd && noCore && rootOwned;
    if (!protectedNow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(protectedNow);
  ::close(in[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // an empty passphrase is refused
}

TEST_F(CredkeepTest, ObtainSendsNoPasswordInTheClearBeyondThisMachine) {
  // The stand-in issuer doubles as the proxy, so a request that left would be seen here.
  FakeIssuer proxy;
  Set({"-i", "vexo-account", "-u", "me", "ROOT"}, "my password");
  auto r = Run({"obtain", "search-api-key"}, "",
               {"VEXO_EXCHANGE_URL=http://192.0.2.10:8080", "http_proxy=" + proxy.URL(), "no_proxy=", "NO_PROXY="});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "credkeep: 换取令牌的实现不可用：换取地址 \"http://192.0.2.10:8080/exchange\" 走明文 http 且不指向本机：账号密码只发往 "
            "https:// 地址或本机回环地址\n");
  EXPECT_EQ(proxy.Last().count, 0);
}

TEST_F(CredkeepTest, MessagesCarryTheirPrefixOnceAndNoAddressPassword) {
  Set({"-i", "vexo-account", "-u", "alice", "ROOT"}, "pw");
  const auto closed = common::testing::BindLoopback(0);  // bound, not listening: refused
  ASSERT_TRUE(closed);
  auto refused = Run({"obtain", "search-api-key"}, "",
                     {"VEXO_EXCHANGE_URL=http://u:pw-in-url@127.0.0.1:" + std::to_string(closed->port)});
  ::close(closed->fd);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("credkeep: 换取令牌的实现不可用：Post \"http://xxxxx@127.0.0.1:")) << refused.err;
  EXPECT_EQ(refused.err.find("不可用：换取令牌的实现不可用"), std::string::npos) << refused.err;

  auto homeless = Shell({}, "env -u HOME -u VEXO_CREDKEEP_DIR \"$CK\" list");
  EXPECT_EQ(homeless.status, 1);
  EXPECT_EQ(homeless.err, "credkeep: 找不到用户目录：$HOME is not defined\n");

  for (const char* json : {"", "-json"}) {
    std::vector<std::string> args{"issuers"};
    if (*json != 0) args.push_back(json);
    auto r = Run(args, "", {"VEXO_EXCHANGE_URL=http://u:pw-in-url@127.0.0.1:9/"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("pw-in-url"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("http://xxxxx@127.0.0.1:9/"), std::string::npos) << r.out;
  }
}

TEST_F(CredkeepTest, SettingAnExistingNameWithAnotherIdentityMovesIt) {
  Set({"-i", "search-api-key", "K1"}, "v1");
  Set({"-i", "search-api-key", "K2"}, "v2");
  Set({"-i", "my-own-slot", "K1"}, "v1b");
  EXPECT_EQ(Run({"get", "search-api-key"}).out, "v2");  // the old slot's default passed on
  EXPECT_EQ(Run({"get", "my-own-slot"}).out, "v1b");    // the first of the new slot is its default
  Set({"K1"}, "v1c");                                   // no -i: the identity stays
  EXPECT_EQ(Run({"get", "my-own-slot"}).out, "v1c");
  const std::string page = Run({"set", "-h"}).out;
  EXPECT_EQ(page.find("其形态、标识与备注不变"), std::string::npos);
  EXPECT_NE(page.find("给另一个 -i（或 -inst、-form）就把它挪到那个槽位"), std::string::npos) << page;
}

}  // namespace
