/*
 * Moves log lines from any thread into one file per UTC day through a queue that a single
 * background thread empties. write stamps each line with its date and queues it; run takes the
 * whole queue at once, changes file when the date changes, and wakes those waiting in flush. The
 * mutex guards the queue and the two flags, while date_ and out_ belong to the writer thread once
 * open has started it. Destruction stops new lines, then waits until the queued ones have been
 * handled.
 */
#include "core/util/log_files.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include <fmt/core.h>

#include "core/util/clock.hpp"
#include "core/util/files.hpp"

namespace fs = std::filesystem;

namespace pos {
namespace {

std::string utc_date(TimePoint t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

bool is_log_name(const std::string& name) {
  // pos.YYYY-MM-DD.log
  if (name.size() != 18 || !name.starts_with("pos.") || !name.ends_with(".log")) return false;
  // Positions 4 to 13 hold the date, with hyphens at 8 and 11. Only the shape is checked, not
  // whether the month or day exists.
  for (std::size_t i = 4; i < 14; ++i) {
    const char c = name[i];
    if (i == 8 || i == 11) {
      if (c != '-') return false;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

void prune_log_files(const fs::path& folder, std::size_t keep) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (is_log_name(name)) names.push_back(std::move(name));
  }
  // The date in the name orders the files, whatever gaps lie between them.
  std::sort(names.begin(), names.end());
  if (names.size() <= keep) return;
  // Written as a sum because the sizes are unsigned. With 16 names and keep 14, indexes 0 and 1
  // go, the two oldest. A file that cannot be deleted is passed over.
  for (std::size_t i = 0; i + keep < names.size(); ++i) {
    std::error_code rec;
    fs::remove(folder / names[i], rec);
  }
}

DailyLogFiles::DailyLogFiles(fs::path folder) : folder_(std::move(folder)) {}

std::expected<std::shared_ptr<DailyLogFiles>, std::error_code> DailyLogFiles::open(const fs::path& folder) {
  if (const auto ec = make_folder(folder)) return std::unexpected(ec);
  auto files = std::make_shared<DailyLogFiles>(folder);
  // Cleared so that an error left by an earlier call is not reported as the cause.
  errno = 0;
  if (!files->open_for(utc_date(clock().now()))) {
    const int why = errno;
    return std::unexpected(why ? std::error_code(why, std::generic_category()) : std::make_error_code(std::errc::io_error));
  }
  // The thread gets a raw pointer: a shared one would keep the object alive from its own thread,
  // and the destructor that stops it would not run.
  files->writer_ = std::thread([raw = files.get()] { raw->run(); });
  return files;
}

DailyLogFiles::~DailyLogFiles() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

bool DailyLogFiles::open_for(const std::string& date) {
  if (out_.is_open()) out_.close();
  // Append mode lets a restart on the same day continue the file.
  out_.open(folder_ / ("pos." + date + ".log"), std::ios::app | std::ios::binary);
  if (!out_) return false;
  // Set only after a successful open, so after a failure the next line of that date tries again.
  // Pruning comes later still, so the new file counts among those kept.
  date_ = date;
  prune_log_files(folder_, kFilesKept);
  return true;
}

void DailyLogFiles::write(std::string_view line) {
  {
    std::lock_guard lock(m_);
    if (stopping_ || queue_.size() >= kQueueLimit) return;
    // The date is taken when the line is queued, so a line from just before midnight goes to its
    // own day's file even if written later.
    queue_.emplace_back(utc_date(clock().now()), std::string(line));
  }
  cv_.notify_one();
}

void DailyLogFiles::flush() {
  std::unique_lock lock(m_);
  // An empty queue is not enough, as the last batch may still be on its way to the file.
  drained_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

bool DailyLogFiles::flush_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return drained_.wait_for(lock, limit, [&] { return queue_.empty() && !busy_; });
}

void DailyLogFiles::run() {
  for (;;) {
    std::deque<std::pair<std::string, std::string>> batch;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Reached with an empty queue only when stopping, so lines queued before the stop are still
      // processed.
      if (queue_.empty()) return;
      batch.swap(queue_);
      // Set under the same lock as the swap, so flush cannot see an empty queue and an idle writer
      // while a batch is pending.
      busy_ = true;
    }
    for (auto& [date, line] : batch) {
      if (date != date_) open_for(date);
      if (out_) out_ << line << '\n';
    }
    out_.flush();
    {
      std::lock_guard lock(m_);
      busy_ = false;
    }
    drained_.notify_all();
  }
}

}  // namespace pos
