#include "tests/support/answer_lines.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace pos::test {

AnswerLines::AnswerLines(int fd) : reader_([this, fd] { read_lines(fd); }) {}

AnswerLines::~AnswerLines() {
  if (reader_.joinable()) reader_.join();
}

std::optional<Json> AnswerLines::wait(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!answered_.wait_for(lock, timeout, [&] { return answers_.contains(id); })) return std::nullopt;
  return answers_.at(id);
}

std::optional<std::string> AnswerLines::wait_text(int id, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!answered_.wait_for(lock, timeout, [&] { return texts_.contains(id); })) return std::nullopt;
  return texts_.at(id);
}

void AnswerLines::read_lines(int fd) {
  std::string buf;
  // Where the search for the next line's end goes on: a long answer (a file's bytes in base64)
  // comes in many reads, and searching it again from its start after each read is quadratic.
  std::size_t searched = 0;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = buf.find('\n', searched)) != std::string::npos; searched = 0) {
      std::string text = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      auto line = parse_json(text);
      if (!line || !line->contains("id") || !(*line)["id"].is_number_integer()) continue;  // events
      const int id = (*line)["id"].get<int>();
      std::lock_guard lock(mutex_);
      texts_[id] = std::move(text);
      answers_[id] = std::move(*line);
      answered_.notify_all();
    }
    searched = buf.size();
  }
}

}  // namespace pos::test
