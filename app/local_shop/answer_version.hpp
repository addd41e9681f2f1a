#pragma once
// One version of a made answer (the storefront's catalogue) as its readers are sent it. A version
// is made again whenever the shop's rows change (every sale changes a stock figure), and a visitor
// on a slow line reads one for minutes: kept in memory for each reader, versions would add up to
// one per place. So only the newest stays in memory; one replaced while visitors are still being
// sent it moves to an unnamed file of its own, and they go on reading it from there, piece by
// piece, each version whole and unmixed. The file goes with its last reader. A file of the shop's
// (a page of its folder, a picture) is sent the same way, from its own open file.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace pos {

// The versions of one kind of answer whose text is in memory, and their bytes.
struct AnswerVersionsHeld {
  std::atomic<std::size_t> versions{0};
  std::atomic<std::size_t> bytes{0};
};

class AnswerVersion {
 public:
  AnswerVersion(std::string text, std::shared_ptr<AnswerVersionsHeld> held);
  // The bytes of `file` as they are when it is opened, read from the open file a piece at a time:
  // nothing of it is held in memory. None when it cannot be opened or is no regular file.
  static std::shared_ptr<const AnswerVersion> open_file(const std::filesystem::path& file);
  ~AnswerVersion();
  AnswerVersion(const AnswerVersion&) = delete;
  AnswerVersion& operator=(const AnswerVersion&) = delete;

  std::size_t size() const { return size_; }
  // Whether this version's text is `text`; false once it has left memory.
  bool same_as(std::string_view text) const;
  // Copies the bytes from `at` on into `out`, as many as fit: how many; 0 when `at` is past the end
  // or the file could not be read.
  std::size_t copy(std::size_t at, std::span<char> out) const;
  // The whole text, from memory or the file; empty when the file could not be read.
  std::string text() const;
  // Moves the text to an unnamed file in `folder` and lets the memory go. False, the text staying
  // in memory, when no such file could be written there.
  bool move_to_file(const std::filesystem::path& folder);
  bool in_memory() const;

 private:
  AnswerVersion(int fd, std::size_t size);
  void count_out();

  mutable std::mutex mutex_;  // guards the move: `text_` and `fd_`
  std::string text_;
  int fd_ = -1;
  bool in_memory_ = true;
  const std::size_t size_;
  std::shared_ptr<AnswerVersionsHeld> held_;
};

}  // namespace pos
