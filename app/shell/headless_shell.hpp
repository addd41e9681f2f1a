#pragma once
// Drives the program without a display: one JSON call per line on the input
// ({"id":1,"cmd":"settings","args":{}}, or "bytes" in place of "args" for a raw body), one answer
// line per call ({"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}) in the order
// the answers are ready, and one line per event ({"event":"sync:status","payload":...}).
// A request of a program scheme is a line {"id":2,"scheme":"img","url":"img://localhost/local/a.png"},
// answered {"id":2,"status":200,"headers":{...},"body":"<base64>"} exactly once (500 when its
// handler fails). A line that is no call or request is answered {"id":...,"ok":false,"error":"..."}
// and the next line is read as usual. There is no display: no
// monitors, a window the backend opens is only remembered by its label until it is closed,
// bringing a window to the
// front does nothing, and desktop notifications answer that they are not available here.
// A line {"dialog":["/path", ...]} or {"dialog":null} is the answer of the next file dialog a
// command opens (the paths picked, or cancelled); it is answered with nothing. A dialog opened
// with no answer waiting is cancelled. Each dialog opened is shown as an event line "dialog" whose
// payload has "kind" ("open" or "save"), "title", "filters" ([{"name":...,"extensions":[...]}])
// and "multiple" (open) or "proposedName" (save), as a user would see it. A line {"drop":["/path", ...]} is files dropped on the
// window: the commands may open them from then on; it too is answered with nothing.
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/shell.hpp"

namespace pos {

// The answer pipe's width the shell asks for (the system's usual limit for a user's pipe).
inline constexpr int kAnswerPipeBytes = 1 << 20;
// Widens `fd`'s pipe to `kAnswerPipeBytes` where it is a narrower pipe; anything else is left.
void widen_answer_pipe(int fd);

class HeadlessShell final : public ProgramShell {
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
  Opener& opener() override;
  Notifier& notifier() override;
  Dialogs& dialogs() override;

  // Addresses and files go to `opener` instead of the system's (tests play the browser with it).
  // The caller keeps it alive while the shell runs.
  void use_opener(Opener& opener);

  // Reads and dispatches calls until the input ends or `request_stop` is called.
  void run(AppHandle& handle) override;
  // Safe to call from a signal handler.
  void request_stop() override;

  // Handles one input line (public for tests).
  void handle_line(AppHandle& handle, std::string_view line);

 private:
  void handle_line_guarded(AppHandle& handle, std::string_view line);
  void write_line(std::string_view line) { write_line_of({line}); }
  // One line written from its parts in turn, so a long answer is not copied once more to be joined.
  void write_line_of(std::initializer_list<std::string_view> parts);
  int in_fd_;
  std::FILE* out_;
  int wake_[2] = {-1, -1};
  std::mutex out_mutex_;
  std::mutex state_mutex_;
  std::map<std::string, SchemeHandler> schemes_;
  std::set<std::string> windows_;
  Opener* opener_ = nullptr;

  // The answers given for the next dialogs, oldest first; no value: cancel.
  class QueuedDialogs final : public Dialogs {
   public:
    explicit QueuedDialogs(HeadlessShell& shell) : shell_(shell) {}
    void push(std::optional<std::vector<std::filesystem::path>> answer);
    std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_files(
        const OpenFileDialog& dialog) override;
    std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveFileDialog& dialog) override;

   private:
    std::optional<std::vector<std::filesystem::path>> take();
    HeadlessShell& shell_;
    std::mutex mutex_;
    std::deque<std::optional<std::vector<std::filesystem::path>>> answers_;
  };
  QueuedDialogs dialogs_{*this};
};

}  // namespace pos
