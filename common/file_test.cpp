#include "common/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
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

}  // namespace
}  // namespace common
