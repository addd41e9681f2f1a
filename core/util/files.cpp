/*
 * Writes, reads and checks files, handing OS failures back as error codes or empty results. The
 * functions that work on raw descriptors close theirs on every path out. The writer also removes
 * its temporary file when any step after the open fails, so a failed write leaves the target as it
 * was.
 */
#include "core/util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/core.h>

#include "core/util/ids.hpp"

namespace pos {

std::error_code write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  // The temporary file stands in the target's own folder because a rename replaces a file in one
  // step only within one file system.
  const auto tmp = path.parent_path() / (path.filename().string() + "." + new_id().substr(0, 8) + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      ::unlink(tmp.c_str());
      return ec;
    }
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next call starts at
    // offset 4 and asks for 6.
    done += static_cast<std::size_t>(n);
  }
  // The descriptor is closed whether or not the sync worked; the sync's error is the one to tell.
  const int synced = ::fsync(fd);
  // Saved before the close, which may overwrite errno.
  const int sync_error = errno;
  const int closed = ::close(fd);
  if (synced != 0 || closed != 0) {
    std::error_code ec(synced != 0 ? sync_error : errno, std::generic_category());
    ::unlink(tmp.c_str());
    return ec;
  }
  std::error_code ec;
  // Renamed only after the sync, so the final name never stands for content that is still
  // unwritten.
  std::filesystem::rename(tmp, path, ec);
  if (ec) ::unlink(tmp.c_str());
  return ec;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets the fail state on ss and not on in, so it gives an empty string rather than
  // none.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  return read_file_bytes(path, std::string().max_size());
}

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path, std::size_t most) {
  // Opened without waiting: a picked pipe with no writer (or a device) would otherwise hold the
  // open, and the call, for ever. Only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::error_code ec(errno, std::generic_category());
    ::close(fd);
    return std::unexpected(ec);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory
                                                                     : std::errc::not_supported));
  }
  if (static_cast<std::uint64_t>(st.st_size) > most) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  }
  std::string bytes;
  std::array<char, 64 * 1024> chunk{};
  for (;;) {
    const auto n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::error_code ec(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    // A file that grows while it is read is stopped as soon as it passes the bound.
    if (static_cast<std::size_t>(n) > most - bytes.size()) {
      ::close(fd);
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    }
    // The check above keeps the held size within the bound, so the subtraction there cannot wrap.
    // With a bound of 100 and 90 bytes held, a chunk of 10 is kept and one of 11 is refused.
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::optional<std::filesystem::path> regular_file_inside(const std::filesystem::path& file,
                                                         const std::filesystem::path& folder) {
  std::error_code ec1, ec2;
  // Links are resolved before the comparison, so a link inside the folder that leads out of it is
  // judged by its target. A missing path fails here.
  const auto f = std::filesystem::canonical(file, ec1);
  const auto d = std::filesystem::canonical(folder, ec2);
  if (ec1 || ec2) return std::nullopt;
  const auto rel = f.lexically_relative(d);
  // Compared by whole path parts: for the folder /a/b, the file /a/b/c/d gives c/d and passes,
  // while /a/bc gives ../bc and is refused. The folder itself gives "." and is refused too.
  if (rel.empty() || rel.is_absolute() || rel == "." || *rel.begin() == "..") return std::nullopt;
  std::error_code ec3;
  if (!std::filesystem::is_regular_file(f, ec3)) return std::nullopt;
  return f;
}

std::error_code make_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Made meanwhile by someone else is made; a file of that name is not a folder.
  std::error_code seen;
  if (std::filesystem::is_directory(folder, seen)) return {};
  // When the creation reported no error but no folder is found, an error is still returned, so an
  // empty code always means the folder was seen.
  return ec ? ec : std::make_error_code(std::errc::not_a_directory);
}

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

}  // namespace pos
