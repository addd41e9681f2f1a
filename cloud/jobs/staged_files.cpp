/*
 * Turns a path named by a job into a real file under the staging folder, and reads a file into
 * memory. The upload job passes the path staged_file gives back, not the payload's own text, to
 * read_whole_file. The checks go from the text of the path to the disk, and the first that fails
 * decides the problem's kind.
 */
#include "cloud/jobs/staged_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/util/files.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

// Compares whole components, so "/d/uploads2/a" is not inside "/d/uploads". The folder itself is
// not inside either: `file` needs at least one component more.
bool inside(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

StagedFileProblem outside(std::string_view path) {
  return {StagedFileProblem::Kind::Outside,
          "the job names a file outside this program's upload folder: " + std::string(path)};
}

}  // namespace

std::expected<fs::path, StagedFileProblem> staged_file(const fs::path& data_dir, std::string_view path) {
  const fs::path named(path);
  if (path.empty() || !named.is_absolute()) return std::unexpected(outside(path));
  for (const auto& part : named) {
    // Looked for in the text as given, since the resolved path below no longer shows a "..".
    if (part == "..") return std::unexpected(outside(path));
  }
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(data_dir / kStagingFolder, ec);
  if (ec) return std::unexpected(StagedFileProblem{StagedFileProblem::Kind::Unreadable, os_error_text(ec)});
  // Judged as far as the path exists first, so a missing file elsewhere is refused as being
  // elsewhere; then the file itself with every link followed, so no link can lead out.
  const fs::path lexical = fs::weakly_canonical(named, ec);
  if (ec || !inside(folder, lexical)) return std::unexpected(outside(path));
  // Unlike the weak form above, canonical fails on a missing file, which makes that case
  // Unreadable.
  const fs::path real = fs::canonical(named, ec);
  if (ec) return std::unexpected(StagedFileProblem{StagedFileProblem::Kind::Unreadable, os_error_text(ec)});
  if (!inside(folder, real)) return std::unexpected(outside(path));
  if (!fs::is_regular_file(real, ec)) {
    return std::unexpected(StagedFileProblem{StagedFileProblem::Kind::Unreadable,
                                             os_error_text(std::make_error_code(std::errc::is_a_directory))});
  }
  return real;
}

std::expected<std::string, std::string> read_whole_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(std::error_code(errno, std::generic_category())));
  std::string out;
  char buf[65536];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_error_text(std::error_code(err, std::generic_category())));
    }
    // End of file; an empty file gives an empty string, not an error.
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace pos
