#include "app/local_shop/answer_version.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pos {
namespace {

// An unnamed file in `folder` (the system's temporary folder when none is given) open for reading
// and writing, or -1. Where the file system has no unnamed files, a named one is made and its name
// removed at once: nothing is left behind either way, and with the first not even after a crash.
int open_unnamed_file(std::filesystem::path folder) {
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec);
    if (ec) return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = (folder / "answer-XXXXXX").string();
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  ::unlink(name.c_str());
  return named;
}

bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

AnswerVersion::AnswerVersion(std::string text, std::shared_ptr<AnswerVersionsHeld> held)
    : text_(std::move(text)), size_(text_.size()), held_(std::move(held)) {
  if (held_) {
    ++held_->versions;
    held_->bytes += size_;
  }
}

AnswerVersion::AnswerVersion(int fd, std::size_t size) : fd_(fd), in_memory_(false), size_(size) {}

std::shared_ptr<const AnswerVersion> AnswerVersion::open_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::shared_ptr<const AnswerVersion>(new AnswerVersion(fd, static_cast<std::size_t>(st.st_size)));
}

AnswerVersion::~AnswerVersion() {
  if (in_memory_) count_out();
  if (fd_ >= 0) ::close(fd_);
}

void AnswerVersion::count_out() {
  if (!held_) return;
  --held_->versions;
  held_->bytes -= size_;
}

bool AnswerVersion::in_memory() const {
  std::lock_guard lock(mutex_);
  return in_memory_;
}

bool AnswerVersion::same_as(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return in_memory_ && text_ == text;
}

std::size_t AnswerVersion::copy(std::size_t at, std::span<char> out) const {
  if (at >= size_ || out.empty()) return 0;
  const std::size_t want = std::min(out.size(), size_ - at);
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    if (in_memory_) {
      std::memcpy(out.data(), text_.data() + at, want);
      return want;
    }
    fd = fd_;  // open until the last reader lets this version go
  }
  std::size_t done = 0;
  while (done < want) {
    const auto n = ::pread(fd, out.data() + done, want - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::string AnswerVersion::text() const {
  {
    std::lock_guard lock(mutex_);
    if (in_memory_) return text_;
  }
  std::string whole(size_, '\0');
  if (copy(0, whole) != size_) return {};
  return whole;
}

bool AnswerVersion::move_to_file(const std::filesystem::path& folder) {
  {
    std::lock_guard lock(mutex_);
    if (!in_memory_) return true;
  }
  const int fd = open_unnamed_file(folder);
  if (fd < 0) return false;
  // Readers copy from the text meanwhile: it is only read here, and let go under the lock below.
  if (!write_whole(fd, text_)) {
    ::close(fd);
    return false;
  }
  std::string gone;
  {
    std::lock_guard lock(mutex_);
    fd_ = fd;
    in_memory_ = false;
    gone.swap(text_);
  }
  count_out();
  return true;
}

}  // namespace pos
