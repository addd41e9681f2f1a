#pragma once
// Drives the program without a display: one JSON call per line on the input
// ({"id":1,"cmd":"settings","args":{}}, or "bytes" in place of "args" for a raw body), one answer
// line per call ({"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}) in the order
// the answers are ready, and one line per event ({"event":"sync:status","payload":...}).
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "app/shell/shell.hpp"

namespace pos {

class AppHandle;

class HeadlessShell final : public Shell {
 public:
  HeadlessShell(int in_fd, std::FILE* out);
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  bool emit(std::string_view event, std::string_view payload_json) override;

  // Reads and dispatches calls until the input ends or `request_stop` is called.
  void run(AppHandle& handle);
  // Safe to call from a signal handler.
  void request_stop();

  // Handles one input line (public for tests).
  void handle_line(AppHandle& handle, std::string_view line);

 private:
  void write_line(std::string_view line);
  int in_fd_;
  std::FILE* out_;
  int wake_[2] = {-1, -1};
  std::mutex out_mutex_;
};

}  // namespace pos
