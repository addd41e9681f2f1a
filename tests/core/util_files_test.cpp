// The bounded file read: a file at its bound is read, one byte more is refused from its size
// before the read; anything but a regular file is refused without waiting on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/util/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

TEST(BoundedFileRead, StopsAtTheBound) {
  TempDir dir;
  const auto at_bound = dir.path() / "at.bin";
  std::ofstream(at_bound, std::ios::binary) << std::string(1000, 'a');
  auto read = read_file_bytes(at_bound, 1000);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), 1000u);
  EXPECT_EQ(read_file_bytes(at_bound, 999).error(), std::make_error_code(std::errc::file_too_large));

  // A sparse file far larger than memory is refused at once, from its size.
  const auto huge = dir.path() / "huge.bin";
  std::ofstream(huge, std::ios::binary).put('x');
  std::filesystem::resize_file(huge, std::uintmax_t{64} << 30);
  EXPECT_EQ(read_file_bytes(huge, 1 << 20).error(), std::make_error_code(std::errc::file_too_large));

  EXPECT_EQ(read_file_bytes(dir.path() / "missing.bin", 10).error(), std::make_error_code(std::errc::no_such_file_or_directory));
}

// Only a regular file is read, and the open never waits: a pipe with no writer (which a blocking
// open would wait on for ever), a device and a folder are refused at once.
TEST(BoundedFileRead, OnlyARegularFileIsRead) {
  TempDir dir;
  const auto fifo = dir.path() / "feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::filesystem::path path;
    std::errc error;
  } cases[] = {
      {fifo, std::errc::not_supported},
      {"/dev/zero", std::errc::not_supported},
      {dir.path(), std::errc::is_a_directory},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_file_bytes(c.path).error(), std::make_error_code(c.error)) << c.path;
    EXPECT_EQ(read_file_bytes(c.path, 10).error(), std::make_error_code(c.error)) << c.path;
  }
}

}  // namespace
}  // namespace pos::test
