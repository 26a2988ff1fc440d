// Writers killed at random moments and many writers at once never damage or lose the store.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "vault/vault/seal.h"
#include "vault/vault/store.h"
#include "vault/vault/test_env.h"

namespace vault {
namespace {

class StoreWritersTest : public testing::VaultDirTest {
 protected:
  // A killed process leaves its written pages to the kernel, so these tests need no real disk;
  // memory keeps the many flushes of fifty writers quick.
  std::string Base() const override {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  }

  // Every secret of the store on disk opens with the key on disk.
  void ExpectReadable(const Store& s) {
    for (const auto& [name, secret] : s.Secrets) {
      auto v = s.Reveal(name);
      ASSERT_TRUE(v) << name << ": " << v.error().Message();
      EXPECT_EQ(*v, "value of " + name);
    }
  }
};

// One writer: adds 40 secrets with long notes in one locked update, so a save takes a moment.
pid_t StartWriter(const std::string& name) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = Update([&](Store& s) -> common::Result<void> {
      for (int k = 0; k < 40; ++k) {
        const std::string n = name + "-" + std::to_string(k);
        TR_TRY(s.Put({.Name = n, .Note = std::string(200, 'n'), .Value = "value of " + n}));
      }
      return {};
    });
    ::_exit(r ? 0 : 1);
  }
  return pid;
}

TEST_F(StoreWritersTest, KilledWriterLeavesOldOrNewStore) {
  // Kill points are spread over the span one whole writer takes, measured here first.
  const auto start = std::chrono::steady_clock::now();
  pid_t first = StartWriter("S");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  std::mt19937 rng(12345);
  std::uniform_int_distribution<int64_t> delay(0, span.count() * 5 / 4);
  std::string before = ReadFile(Path("secrets.json")).value().value_or("");
  for (int i = 0; i < 20; ++i) {
    const std::string name = "S" + std::to_string(i);
    pid_t pid = StartWriter(name);
    ASSERT_GE(pid, 0);
    ::usleep(static_cast<useconds_t>(delay(rng)));
    ::kill(pid, SIGKILL);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    const std::string after = ReadFile(Path("secrets.json")).value().value_or("");
    auto store = Load();
    ASSERT_TRUE(store) << "round " << i << ": " << store.error().Message();
    if (after != before) {
      ASSERT_TRUE(store->Secrets.contains(name + "-39")) << "round " << i;
    }
    ASSERT_EQ(ReadFile(Path("secrets.key")).value().value_or("").size(), 32u);
    ExpectReadable(*store);
    before = after;
  }
}

TEST_F(StoreWritersTest, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 50;
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kWriters; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      (void)!::read(gate[0], &c, 1);  // all writers start together
      const std::string name = "P" + std::to_string(i);
      auto r = Update([&](Store& s) { return s.Put({.Name = name, .Value = "value of " + name}); });
      ::_exit(r ? 0 : 1);
    }
    pids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = Load();
  ASSERT_TRUE(store) << store.error().Message();
  EXPECT_EQ(store->Secrets.size(), static_cast<size_t>(kWriters));
  ExpectReadable(*store);
}

}  // namespace
}  // namespace vault
