#pragma once
// The shop folder's files as the server sends them: one copy of a file in memory however many
// visitors are being sent it at once, read again when the file on disk changes, and let go once
// the last of them is sent. Memory for files is then at most each file being sent, once.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "core/util/files.hpp"

namespace pos {

class SharedFiles {
 public:
  // The bytes of `file` (a regular file already checked to be the shop's), or none when it
  // cannot be read.
  std::shared_ptr<const std::string> get(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return nullptr;
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec) return nullptr;
    const std::string key = file.string();
    {
      std::lock_guard lock(mutex_);
      if (auto it = copies_.find(key); it != copies_.end()) {
        if (auto bytes = it->second.bytes.lock(); bytes && it->second.size == size && it->second.written == written) {
          return bytes;
        }
      }
    }
    auto read = read_file_bytes(file);
    if (!read) return nullptr;
    auto bytes = std::make_shared<const std::string>(std::move(*read));
    std::lock_guard lock(mutex_);
    // Another visitor's read of the same file may have come first: its copy is the one kept.
    if (auto it = copies_.find(key); it != copies_.end()) {
      if (auto kept = it->second.bytes.lock(); kept && it->second.size == size && it->second.written == written) {
        return kept;
      }
    }
    // Files no visitor is being sent any more are forgotten here, so the table holds no more
    // than the folder's files.
    std::erase_if(copies_, [](const auto& entry) { return entry.second.bytes.expired(); });
    copies_[key] = Copy{bytes, size, written};
    return bytes;
  }

 private:
  struct Copy {
    std::weak_ptr<const std::string> bytes;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;
  };
  std::mutex mutex_;
  std::map<std::string, Copy> copies_;
};

}  // namespace pos
