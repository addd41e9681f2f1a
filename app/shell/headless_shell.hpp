#pragma once
// Drives the program without a display: one JSON call per line on the input
// ({"id":1,"cmd":"settings","args":{}}, or "bytes" in place of "args" for a raw body), one answer
// line per call ({"id":1,"ok":true,"value":...} or {"id":1,"ok":false,"error":"..."}) in the order
// the answers are ready, and one line per event ({"event":"sync:status","payload":...}). A line
// longer than the answer pipe is ready once its writer takes it up: the short lines ready
// meanwhile go before it.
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
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/shell.hpp"
#include "core/json/json.hpp"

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

  // Answers whose value's text is longer than `bytes` go out in parts (0, as the shell starts
  // unless RADIDEV_ANSWER_PARTS names a size: whole). A line that comes meanwhile (a sale's answer,
  // an event) waits for one part at most, never for the rest of a long answer (a year's report is
  // 120 MB). The value comes as pairs of lines, `{"id":ID,"part":I,"of":N}` and then the I-th piece
  // of the value's JSON text as it stands (the pieces joined in order are that text; JSON holds no
  // line break; each piece ends on a character's end), then `{"id":ID,"ok":true,"parts":N}`. Other lines may come between two pairs, never
  // inside one. A failed call's answer is always one line.
  void answer_in_parts(std::size_t bytes) { part_bytes_.store(bytes); }
  // Writes a call's answer as the dispatch gives it (public for tests). A line that fits the
  // answer pipe is written before this returns; a longer one, and an answer in parts, is handed to
  // a writer thread of the shell's own and this returns at once, so a call whose answer the driver
  // reads slowly (a year's report) holds no worker of the pool while it is read. A short line
  // never waits for a long one that has not begun: it goes first. One that comes while a long one
  // is written waits for one part of it when it goes in parts, else for the rest of that line (one
  // line an answer has no place inside it), never for the long ones behind it.
  void write_answer(const Json& id, bool ok, std::string json);
  // Short lines waiting for the output (a long line or answer's part lets them go first).
  int lines_waiting_for_tests() const { return lines_waiting_.load(); }
  // Short lines that have asked for the output since the shell began (the writer's long ones not
  // counted).
  std::size_t lines_handed_over_for_tests() const { return lines_handed_over_.load(); }
  // Called on the writer with each part's number once it is written, the output still held.
  void on_part_written_for_tests(std::function<void(std::size_t)> f) {
    std::lock_guard out(out_mutex_);
    part_written_for_tests_ = std::move(f);
  }

 private:
  // What the writer thread writes: a long line whole (`head`, `body` and `tail` in turn), or an
  // answer in parts (`head` the id's text, `body` the value, `ends` where each part ends).
  struct LongOutput {
    std::string head;
    std::string body;
    std::string tail;
    std::vector<std::size_t> ends;  // none: one whole line
  };
  void handle_line_guarded(AppHandle& handle, std::string_view line);
  void write_line(std::string_view line) { write_line_of({line}); }
  // One line written from its parts in turn, so a long answer is not copied once more to be joined.
  void write_line_of(std::initializer_list<std::string_view> parts);
  // The same, `out_mutex_` held.
  void write_held(std::initializer_list<std::string_view> parts);
  // A line of our own making: the writer's when it is longer than the pipe holds.
  void write_owned_line(std::string line);
  // Queues `out` for the writer (on this thread when the shell is ending).
  void hand_over(LongOutput out);
  // The writer's loop: the long lines and answers in parts, oldest first, each part or line only
  // once no short line waits.
  void write_long_outputs();
  void write_long(const LongOutput& out);
  int in_fd_;
  std::FILE* out_;
  int wake_[2] = {-1, -1};
  std::atomic<std::size_t> part_bytes_{0};
  std::atomic<std::size_t> lines_handed_over_{0};
  std::function<void(std::size_t)> part_written_for_tests_;
  std::mutex out_mutex_;
  // Lines waiting for the output, which a long line or answer's part lets go first.
  std::atomic<int> lines_waiting_{0};
  // A line longer than this is the writer's: the pipe's width, beyond which a write waits for the
  // driver to read.
  std::size_t long_line_bytes_ = kAnswerPipeBytes;
  // The long outputs not yet written, and the thread that writes them (started with the first).
  std::mutex long_mutex_;
  std::condition_variable long_cv_;
  std::deque<LongOutput> long_;
  bool stopping_ = false;
  std::thread writer_;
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
