// Writers killed at random moments and many writers at once never damage or lose the store.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <set>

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

constexpr int kSecretsPerWriter = 40;

// One writer: adds 40 secrets with long notes in one locked update, so a save takes a moment.
// With a file-size limit it dies at once when its writing reaches that size, as if killed part
// way through writing the new store.
pid_t StartWriter(const std::string& name, std::optional<rlim_t> sizeLimit = std::nullopt) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (sizeLimit) {
      const rlimit limit{*sizeLimit, *sizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
    }
    auto r = Update([&](Store& s) -> common::Result<void> {
      for (int k = 0; k < kSecretsPerWriter; ++k) {
        const std::string n = name + "-" + std::to_string(k);
        TR_TRY(s.Put({.Name = n, .Note = std::string(200, 'n'), .Value = "value of " + n}));
      }
      return {};
    });
    ::_exit(r ? 0 : 1);
  }
  return pid;
}

std::set<std::string> NamesOf(const Store& s) {
  std::set<std::string> names;
  for (const auto& [name, secret] : s.Secrets) names.insert(name);
  return names;
}

TEST_F(StoreWritersTest, KilledWriterLeavesOldOrNewStore) {
  // Kill points are spread over the span one whole writer takes, measured here first.
  const auto start = std::chrono::steady_clock::now();
  pid_t first = StartWriter("S");
  int status = 0;
  ASSERT_EQ(::waitpid(first, &status, 0), first);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

  // A writer spends nearly all its time before its save, so kills at random moments seldom land
  // in one: every second round cuts its writer off at a random byte of the new store instead, and
  // the round after such a cut lets its writer finish over what the cut left behind. What each
  // round left is counted, and the count must show both a save cut short and a store replaced.
  // A cut save shows as a temporary file of a name not seen before (the next writer removes it).
  enum Outcome { Untouched, CutShort, Replaced };
  int outcomes[3] = {};
  const auto leftovers = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with(".secrets.json.tmp-")) found.insert(entry.path().filename());
    }
    return found;
  };
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int64_t> delay(0, span.count() * 5 / 4);
  std::string before = ReadFile(Path("secrets.json")).value().value_or("");
  std::set<std::string> names = NamesOf(Load().value());
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE("round " + std::to_string(i));
    const std::string name = "S" + std::to_string(i);
    const std::set<std::string> leftoversBefore = leftovers();
    const bool cut = i % 2 == 1, finish = i % 4 == 2;
    pid_t pid = StartWriter(name, cut ? std::optional<rlim_t>(std::uniform_int_distribution<rlim_t>(
                                                                 0, before.size() - 1)(rng))
                                      : std::nullopt);
    ASSERT_GE(pid, 0);
    if (!cut && !finish) {
      ::usleep(static_cast<useconds_t>(delay(rng)));
      ::kill(pid, SIGKILL);
    }
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;

    const std::string after = ReadFile(Path("secrets.json")).value().value_or("");
    auto store = Load();
    ASSERT_TRUE(store) << store.error().Message();
    Outcome outcome = Untouched;
    if (after != before) {
      // All or nothing: every earlier secret and all forty new ones.
      outcome = Replaced;
      for (int k = 0; k < kSecretsPerWriter; ++k) names.insert(name + "-" + std::to_string(k));
      ASSERT_EQ(NamesOf(*store), names);
      EXPECT_TRUE(leftovers().empty()) << "a writer that saved clears what cut saves left";
    } else if (std::ranges::any_of(leftovers(), [&](const std::string& n) { return !leftoversBefore.contains(n); })) {
      outcome = CutShort;
    }
    ++outcomes[outcome];
    if (cut) {
      EXPECT_TRUE(killed && outcome == CutShort) << "status " << status << ", outcome " << outcome;
    }
    ASSERT_EQ(ReadFile(Path("secrets.key")).value().value_or("").size(), 32u);
    ExpectReadable(*store);
    before = after;
  }
  EXPECT_GT(outcomes[CutShort], 0);
  EXPECT_GT(outcomes[Replaced], 0);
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
