#pragma once
// Daily log files "pos.YYYY-MM-DD.log" (UTC date) in one folder, written by a background thread
// from a bounded queue; beginning a new file deletes the oldest so that 14 remain.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace pos {

class DailyLogFiles {
 public:
  static constexpr std::size_t kQueueLimit = 128000;
  static constexpr std::size_t kFilesKept = 14;

  // The OS error when the folder cannot be made or today's file cannot be opened.
  static std::expected<std::shared_ptr<DailyLogFiles>, std::error_code> open(const std::filesystem::path& folder);
  ~DailyLogFiles();

  // Queues one line (without line break); dropped when the queue is full rather than waiting.
  void write(std::string_view line);
  // Waits until every queued line is written.
  void flush();
  // The same, for at most `limit` (a program that is going down cannot wait for a writer that may
  // be the thread that failed); true when everything was written.
  bool flush_for(std::chrono::milliseconds limit);

  explicit DailyLogFiles(std::filesystem::path folder);

 private:
  bool open_for(const std::string& date);
  void run();
  std::filesystem::path folder_;
  std::mutex m_;
  std::condition_variable cv_;
  std::condition_variable drained_;
  std::deque<std::pair<std::string, std::string>> queue_;  // (UTC date, line)
  bool busy_ = false;
  bool stopping_ = false;
  std::string date_;
  std::ofstream out_;
  std::thread writer_;
};

// Deletes the oldest "pos.YYYY-MM-DD.log" files of `folder` beyond `keep`; other files stay.
void prune_log_files(const std::filesystem::path& folder, std::size_t keep);

}  // namespace pos
