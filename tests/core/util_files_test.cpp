// The bounded file read: a file at its bound is read, one byte more is refused from its size
// before the read, and a source whose size is not known (a pipe) is stopped once it passes the
// bound instead of being held whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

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

TEST(BoundedFileRead, APipeIsCountedWhileRead) {
  TempDir dir;
  const auto fifo = dir.path() / "feed";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  std::size_t written = 0;
  std::thread writer([&] {
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string chunk(64 * 1024, 'z');
    // Endless, as a device would be: only the reader's bound ends it.
    for (int i = 0; i < 4096; ++i) {
      const auto n = ::write(fd, chunk.data(), chunk.size());
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  EXPECT_EQ(read_file_bytes(fifo, 1 << 20).error(), std::make_error_code(std::errc::file_too_large));
  writer.join();
  std::signal(SIGPIPE, old);
  EXPECT_LT(written, std::size_t{4096} * 64 * 1024);  // the reader stopped long before the end
}

}  // namespace
}  // namespace pos::test
