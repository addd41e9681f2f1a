#pragma once
// The answer lines a headless shell writes, read from the other end of its output pipe on a thread
// of their own and kept by call id; event lines and lines without a whole-number id are passed
// over. Reading ends when the writing end is closed.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/json/json.hpp"

namespace pos::test {

class AnswerLines {
 public:
  // Reads `fd` until its end; the caller keeps the descriptor open while this lives.
  explicit AnswerLines(int fd);
  // Waits for the end of the lines: close the writing end first.
  ~AnswerLines();
  AnswerLines(const AnswerLines&) = delete;
  AnswerLines& operator=(const AnswerLines&) = delete;

  // The answer line of call `id`; none when it has not come within `timeout`.
  std::optional<Json> wait(int id, std::chrono::milliseconds timeout);
  // The same line exactly as the shell wrote it.
  std::optional<std::string> wait_text(int id, std::chrono::milliseconds timeout);

 private:
  void read_lines(int fd);
  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, Json> answers_;
  std::map<int, std::string> texts_;
  std::thread reader_;
};

}  // namespace pos::test
