/*
 * Tests ReadFile's cap and missing-file errors, and RegularFile's refusal of anything but a
 * regular file, each in a fresh mkdtemp directory. The directory is removed with an error_code so
 * that cleanup never throws.
 */
#include "common/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/path_error.h"

namespace common {
namespace {

TEST(ReadFile, CapAndMissingFile) {
  std::string dir = "/tmp/file-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/f";
  // 70000 bytes take two 64 KiB reads, so the cap is checked across reads. Cap 70000 passes
  // exactly, and 69999 fails.
  std::ofstream(path) << std::string(70000, 'x');  // longer than one read

  EXPECT_EQ(ReadFile(path).value().size(), 70000u);
  EXPECT_EQ(ReadFile(path, 70000).value().size(), 70000u);
  auto over = ReadFile(path, 69999);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrFileTooLarge));

  auto missing = ReadFile(dir + "/none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
  EXPECT_EQ(missing.error().Message(), "open " + dir + "/none: No such file or directory");

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Files put there by someone else: only a regular file is opened, and opening never waits.
TEST(RegularFile, RefusesAnythingButARegularFile) {
  std::string dir = "/tmp/file-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::ofstream(dir + "/plain") << "text";
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  // Open follows this link to a character device, which is refused. loop-a and loop-b form a cycle
  // that open cannot resolve, and "link" leads to the plain file.
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(::symlink("loop-b", (dir + "/loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", (dir + "/loop-b").c_str()), 0);
  ASSERT_EQ(::symlink("plain", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0700), 0);

  struct Row {
    std::string name;
    std::string want;  // the message after "open PATH: ", empty for a file that opens
  };
  const Row rows[] = {
      {"plain", ""},
      {"link", ""},
      {"fifo", "not a regular file"},
      {"zero", "not a regular file"},
      {"sub", "not a regular file"},
      {"loop-a", "Too many levels of symbolic links"},
      {"none", "No such file or directory"},
  };
  for (const Row& row : rows) {
    const std::string path = dir + "/" + row.name;
    auto file = RegularFile::Open(path);
    if (row.want.empty()) {
      ASSERT_TRUE(file) << row.name << ": " << file.error().Message();
      char buf[8];
      // Only the file's 4 bytes of "text" arrive, though the buffer holds 8.
      EXPECT_EQ(file->Read(buf, sizeof buf).value(), 4u) << row.name;
      continue;
    }
    ASSERT_FALSE(file) << row.name;
    EXPECT_EQ(file.error().Message(), "open " + path + ": " + row.want);
    EXPECT_EQ(Is(file.error(), ErrNotRegular), row.want == "not a regular file") << row.name;
    EXPECT_EQ(Is(file.error(), ErrNotExist), row.name == "none") << row.name;
  }

  const auto background = Context::Background();
  EXPECT_EQ(ReadRegularFile(dir + "/plain", 4, background).value(), "text");
  auto over = ReadRegularFile(dir + "/plain", 3, background);
  ASSERT_FALSE(over);
  EXPECT_TRUE(Is(over.error(), ErrFileTooLarge));
  EXPECT_EQ(over.error().Message(), "read " + dir + "/plain: file too large");
  auto [ended, cancel] = Context::WithCancel(background);
  // The context ends before reading starts. readAll checks it before its first read, so even a
  // 4-byte file fails with ErrCanceled.
  cancel();
  auto stopped = ReadRegularFile(dir + "/plain", 4, ended);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(Is(stopped.error(), ErrCanceled));

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace common
