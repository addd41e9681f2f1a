#pragma once
// Drives the program without a display: one JSON call per line on the input
// ({"id":1,"cmd":"settings","args":{}}, or "bytes" in place of "args" for a raw body), one answer
// line per call ({"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}) in the order
// the answers are ready, and one line per event ({"event":"sync:status","payload":...}).
// A request of a program scheme is a line {"id":2,"scheme":"img","url":"img://localhost/local/a.png"},
// answered {"id":2,"status":200,"headers":{...},"body":"<base64>"} exactly once (500 when its
// handler fails). A line that is no call or request is answered {"id":...,"ok":false,"error":"..."}
// and the next line is read as usual. There is no display: no
// monitors, and a window the backend opens is only remembered by its label until it is closed.
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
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
  void register_scheme(std::string scheme, SchemeHandler handler) override;
  bool show_window(std::string_view label) override;
  std::expected<void, std::string> create_window(const WindowOptions& options) override;
  std::expected<bool, std::string> close_window(std::string_view label) override;

  // Reads and dispatches calls until the input ends or `request_stop` is called.
  void run(AppHandle& handle);
  // Safe to call from a signal handler.
  void request_stop();

  // Handles one input line (public for tests).
  void handle_line(AppHandle& handle, std::string_view line);

 private:
  void handle_line_guarded(AppHandle& handle, std::string_view line);
  void write_line(std::string_view line);
  int in_fd_;
  std::FILE* out_;
  int wake_[2] = {-1, -1};
  std::mutex out_mutex_;
  std::mutex state_mutex_;
  std::map<std::string, SchemeHandler> schemes_;
  std::set<std::string> windows_;
};

}  // namespace pos
