#pragma once
// The shop's files as the server sends them (the pages of its folder, and pictures): each sent
// from its open file, a piece at a time into the connection's own buffer, never read whole into
// memory. A file being sent to many visitors at once is open once; it is opened again when the
// file on disk changes (another file, size or time of writing), and closed once the last of them
// is sent. Memory for files is then nothing beyond each connection's piece, whatever the files'
// sizes and however many different ones are being sent.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/local_shop/answer_version.hpp"

namespace pos {

class SharedFiles {
 public:
  // The bytes of `file` (a regular file already checked to be the shop's), or none when it
  // cannot be opened.
  std::shared_ptr<const AnswerVersion> open(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return nullptr;
    const Stamp stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    const std::string key = file.string();
    {
      std::lock_guard lock(mutex_);
      if (auto it = open_.find(key); it != open_.end() && it->second.stamp == stamp) {
        if (auto kept = it->second.file.lock()) return kept;
      }
    }
    auto opened = AnswerVersion::open_file(file);
    if (!opened) return nullptr;
    std::lock_guard lock(mutex_);
    // Files no visitor is being sent any more are forgotten here, so the table holds no more
    // than the files being sent.
    std::erase_if(open_, [](const auto& entry) { return entry.second.file.expired(); });
    open_[key] = Open{opened, stamp};
    return opened;
  }

 private:
  struct Stamp {
    dev_t dev;
    ino_t ino;
    off_t size;
    long sec;
    long nsec;
    bool operator==(const Stamp&) const = default;
  };
  struct Open {
    std::weak_ptr<const AnswerVersion> file;
    Stamp stamp;
  };
  std::mutex mutex_;
  std::map<std::string, Open> open_;
};

}  // namespace pos
