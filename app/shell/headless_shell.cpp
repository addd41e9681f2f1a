#include "app/shell/headless_shell.hpp"

#include <fcntl.h>
#include <poll.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/img/picked_files.hpp"
#include "app/shell/scheme_answer.hpp"
#include "app/update/minisign.hpp"
#include "core/json/call_line.hpp"
#include "core/json/json_doc.hpp"
#include "core/util/log.hpp"

namespace pos {

HeadlessShell::HeadlessShell(int in_fd, std::FILE* out) : in_fd_(in_fd), out_(out) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  widen_answer_pipe(::fileno(out_));
  // A pipe the system keeps narrower than we ask makes the writer's lines start lower.
  if (const int width = ::fcntl(::fileno(out_), F_GETPIPE_SZ); width > 0) long_line_bytes_ = static_cast<std::size_t>(width);
  // A driver that takes long answers in parts says so, with the size of a part.
  if (const char* parts = std::getenv("RADIDEV_ANSWER_PARTS"); parts && *parts) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(parts, &end, 10);
    if (end && *end == '\0') {
      part_bytes_ = static_cast<std::size_t>(bytes);  // 0: whole
    } else {
      log_warn("radidev_pos", "RADIDEV_ANSWER_PARTS is not a size in bytes: answers go out whole");
    }
  }
}

void widen_answer_pipe(int fd) {
  // Unless the driver takes them in parts, answers are written whole, one line at a time, so a short
  // one that comes while a long one is written (a year's report, tens of MB) waits for the rest of it. Through the pipe's default 64 KB
  // the long one goes in thousands of turns between this side and the driver; a wider pipe takes
  // far fewer. Only a pipe, and only wider: a terminal or file is left as it is, and a pipe the
  // system keeps narrower (its limit for this user) stays as it was.
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int now = ::fcntl(fd, F_GETPIPE_SZ);
  if (now >= 0 && now < kAnswerPipeBytes) (void)::fcntl(fd, F_SETPIPE_SZ, kAnswerPipeBytes);
}

HeadlessShell::~HeadlessShell() {
  // The long lines and answers in parts handed over go out before the shell ends.
  {
    std::lock_guard lock(long_mutex_);
    stopping_ = true;
  }
  long_cv_.notify_all();
  if (writer_.joinable()) writer_.join();
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
}

void HeadlessShell::write_line_of(std::initializer_list<std::string_view> parts) {
  lines_waiting_.fetch_add(1);
  lines_handed_over_.fetch_add(1);
  std::lock_guard lock(out_mutex_);
  lines_waiting_.fetch_sub(1);
  write_held(parts);
}

void HeadlessShell::write_held(std::initializer_list<std::string_view> parts) {
  // Straight to the descriptor, not through stdio's buffer (emptied first, so nothing comes out of
  // order): the line is how the driver learns that a call has ended, and only a system call of ours
  // shows a race checker that what the call did happened before the driver reads its answer
  // (stdio writes through the C library's own entry, which no checker sees).
  std::fflush(out_);
  const int fd = ::fileno(out_);
  // One writev for the line's parts and its end: a write each woke the driver for every piece, and
  // a short answer (a sale's) went out in four turns between the two sides where one does.
  std::vector<iovec> pieces;
  pieces.reserve(parts.size() + 1);
  for (std::string_view part : parts) {
    if (!part.empty()) pieces.push_back({const_cast<char*>(part.data()), part.size()});
  }
  static constexpr char kEnd = '\n';
  pieces.push_back({const_cast<char*>(&kEnd), 1});
  std::size_t first = 0;
  while (first < pieces.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = ::writev(fd, pieces.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the driver has gone
    // Past what went out: whole pieces, then into the one cut short.
    while (first < pieces.size() && static_cast<std::size_t>(n) >= pieces[first].iov_len) {
      n -= static_cast<ssize_t>(pieces[first].iov_len);
      ++first;
    }
    if (first < pieces.size()) {
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + n;
      pieces[first].iov_len -= static_cast<std::size_t>(n);
    }
  }
}

void HeadlessShell::write_long(const LongOutput& out) {
  if (out.ends.empty()) {
    // Whole: the short lines waiting go first, then nothing can go until its end.
    while (lines_waiting_.load() > 0) std::this_thread::yield();
    std::lock_guard lock(out_mutex_);
    write_held({out.head, out.body, out.tail});
    return;
  }
  std::size_t from = 0;
  for (std::size_t i = 0; i < out.ends.size(); ++i) {
    // A line that waits goes first: it has waited for one part at most. Once it holds the output,
    // the next part waits for the lock in turn.
    while (lines_waiting_.load() > 0) std::this_thread::yield();
    const std::string head = fmt::format(R"({{"id":{},"part":{},"of":{}}})", out.head, i + 1, out.ends.size());
    std::lock_guard lock(out_mutex_);
    write_held({head, "\n", std::string_view(out.body).substr(from, out.ends[i] - from)});
    from = out.ends[i];
    if (part_written_for_tests_) part_written_for_tests_(i + 1);
  }
  write_line(fmt::format(R"({{"id":{},"ok":true,"parts":{}}})", out.head, out.ends.size()));
}

void HeadlessShell::write_long_outputs() {
  std::unique_lock lock(long_mutex_);
  for (;;) {
    long_cv_.wait(lock, [&] { return stopping_ || !long_.empty(); });
    if (long_.empty()) return;  // stopping, nothing left
    // The deque's front stays put while outputs are added behind it.
    const LongOutput& out = long_.front();
    lock.unlock();
    write_long(out);
    lock.lock();
    long_.pop_front();
  }
}

void HeadlessShell::hand_over(LongOutput out) {
  {
    std::lock_guard lock(long_mutex_);
    if (!stopping_) {
      long_.push_back(std::move(out));
      if (!writer_.joinable()) writer_ = std::thread([this] { write_long_outputs(); });
      long_cv_.notify_one();
      return;
    }
  }
  // The shell is ending and its writer with it: written on this thread.
  write_long(out);
}

void HeadlessShell::write_owned_line(std::string line) {
  if (line.size() < long_line_bytes_) {
    write_line(line);
    return;
  }
  hand_over(LongOutput{std::move(line), {}, {}, {}});
}

void HeadlessShell::write_answer(const Json& id, bool ok, std::string json) {
  std::string id_text = dump_json(id);
  const std::size_t part_bytes = part_bytes_.load();
  if (!ok || part_bytes == 0 || json.size() <= part_bytes) {
    std::string head = R"({"id":)" + id_text + (ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"error":)");
    if (head.size() + json.size() + 2 <= long_line_bytes_) {
      write_line_of({head, json, "}"});
    } else {
      hand_over(LongOutput{std::move(head), std::move(json), "}", {}});
    }
    return;
  }
  const std::string_view value(json);
  // Each piece ends on a character's end, so a driver may read every line as UTF-8 text.
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < value.size();) {
    std::size_t end = std::min(value.size(), at + part_bytes);
    while (end < value.size() && end > at + 1 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    ends.push_back(end);
    at = end;
  }
  hand_over(LongOutput{std::move(id_text), std::move(json), {}, std::move(ends)});
}

bool HeadlessShell::emit(std::string_view event, std::string_view payload_json) {
  std::string line = R"({"event":)" + dump_json(Json(std::string(event))) + R"(,"payload":)";
  line.append(payload_json);
  line += '}';
  write_owned_line(std::move(line));
  return true;
}

void HeadlessShell::register_scheme(std::string scheme, SchemeHandler handler) {
  std::lock_guard lock(state_mutex_);
  schemes_[std::move(scheme)] = std::move(handler);
}

bool HeadlessShell::show_window(std::string_view label) {
  std::lock_guard lock(state_mutex_);
  return windows_.contains(std::string(label));
}

std::expected<void, std::string> HeadlessShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(state_mutex_);
  if (!windows_.insert(options.label).second) {
    return std::unexpected("a webview with label `" + options.label + "` already exists");
  }
  return {};
}

std::expected<bool, std::string> HeadlessShell::close_window(std::string_view label) {
  std::lock_guard lock(state_mutex_);
  return windows_.erase(std::string(label)) > 0;
}

Opener& HeadlessShell::opener() {
  std::lock_guard lock(state_mutex_);
  return opener_ ? *opener_ : system_opener();
}

void HeadlessShell::use_opener(Opener& opener) {
  std::lock_guard lock(state_mutex_);
  opener_ = &opener;
}

namespace {

class NoNotifier final : public Notifier {
 public:
  std::expected<void, std::string> notify(const std::string&, const std::string&) override {
    return std::unexpected(std::string(kNoNotifications));
  }
};

}  // namespace

Notifier& HeadlessShell::notifier() {
  static NoNotifier none;
  return none;
}

Dialogs& HeadlessShell::dialogs() { return dialogs_; }

void HeadlessShell::QueuedDialogs::push(std::optional<std::vector<std::filesystem::path>> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::optional<std::vector<std::filesystem::path>> HeadlessShell::QueuedDialogs::take() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  // An answer that picks nothing is a cancel.
  if (answer && answer->empty()) return std::nullopt;
  return answer;
}

namespace {

// A dialog's filters as the "dialog" event shows them.
Json headless_dialog_filters(const std::vector<FileFilter>& filters) {
  Json out = Json::array();
  for (const auto& f : filters) out.push_back({{"name", f.name}, {"extensions", f.extensions}});
  return out;
}

}  // namespace

std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> HeadlessShell::QueuedDialogs::open_files(
    const OpenFileDialog& dialog) {
  shell_.emit("dialog", dump_json(Json{{"kind", "open"},
                                       {"title", dialog.title},
                                       {"multiple", dialog.multiple},
                                       {"filters", headless_dialog_filters(dialog.filters)}}));
  auto picked = take();
  if (picked && !dialog.multiple) picked->resize(1);
  return picked;
}

std::expected<std::optional<std::filesystem::path>, std::string> HeadlessShell::QueuedDialogs::save_file(
    const SaveFileDialog& dialog) {
  shell_.emit("dialog", dump_json(Json{{"kind", "save"},
                                       {"title", dialog.title},
                                       {"proposedName", dialog.proposed_name},
                                       {"filters", headless_dialog_filters(dialog.filters)}}));
  auto picked = take();
  if (!picked) return std::optional<std::filesystem::path>();
  return std::optional<std::filesystem::path>(picked->front());
}

void HeadlessShell::request_stop() {
  if (wake_[1] >= 0) {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  }
}

void HeadlessShell::handle_line(AppHandle& handle, std::string_view line) {
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
  auto answer = [this](const Json& id, bool ok, std::string json) { write_answer(id, ok, std::move(json)); };
  auto refuse = [&answer](const Json& id, std::string_view why) { answer(id, false, dump_json(Json(std::string(why)))); };
  // Read with the keys given twice, for the command records that refuse a repeat; a cut emoji's
  // lone surrogate is no reason to lose the call.
  auto doc = parse_call_line(line);
  if (!doc) {
    // The reader's refusal goes back under the call's id whenever that much of the line reads.
    const Json members = call_line_members(line);
    refuse(members.value("id", Json(nullptr)), doc.error().message);
    return;
  }
  if (!doc->value.is_object()) {
    refuse(nullptr, "a call must be a JSON object");
    return;
  }
  Json* const parsed = &doc->value;
  const Json id = parsed->contains("id") ? (*parsed)["id"] : Json(nullptr);
  if (auto scheme = parsed->find("scheme"); scheme != parsed->end() && scheme->is_string()) {
    const auto url = parsed->find("url");
    if (url == parsed->end() || !url->is_string()) {
      refuse(id, "a scheme request names its address under \"url\" as a text");
      return;
    }
    const std::string name = scheme->get<std::string>();
    SchemeHandler handler;
    {
      std::lock_guard lock(state_mutex_);
      if (auto it = schemes_.find(name); it != schemes_.end()) handler = it->second;
    }
    auto once = std::make_shared<SchemeAnswer>([this, id](const SchemeResponse& r) {
      Json headers = Json::object();
      for (const auto& [k, v] : r.headers) headers[k] = v;
      write_owned_line(
          dump_json(Json{{"id", id}, {"status", r.status}, {"headers", headers}, {"body", encode_base64(r.body)}}));
    });
    if (!handler) {
      once->give(SchemeResponse{404, {}, {}});
      return;
    }
    SchemeRequest request;
    request.url = url->get<std::string>();
    try {
      handler(request, [once](SchemeResponse r) { once->give(r); });
    } catch (...) {
      log_error("radidev_pos", "scheme {} failed: {}", name, exception_text(std::current_exception()));
      once->give(scheme_fault());
    }
    return;
  }
  if (auto drop = parsed->find("drop"); drop != parsed->end()) {
    // Files dropped on the window: each may be opened by the commands from now on.
    const bool all_texts =
        drop->is_array() && std::all_of(drop->begin(), drop->end(), [](const Json& p) { return p.is_string(); });
    if (!all_texts) {
      refuse(id, "a drop is a list of paths as texts");
      return;
    }
    for (const auto& p : *drop) remember_picked_file(std::filesystem::path(p.get<std::string>()));
    return;
  }
  if (auto dialog = parsed->find("dialog"); dialog != parsed->end()) {
    if (dialog->is_null()) {
      dialogs_.push(std::nullopt);
      return;
    }
    std::vector<std::filesystem::path> paths;
    if (dialog->is_array()) {
      for (const auto& p : *dialog) {
        if (!p.is_string()) break;
        paths.emplace_back(p.get<std::string>());
      }
    }
    if (!dialog->is_array() || paths.size() != dialog->size()) {
      refuse(id, "a dialog answer is a list of paths as texts, or null");
      return;
    }
    dialogs_.push(std::move(paths));
    return;
  }
  const auto cmd = parsed->find("cmd");
  if (cmd == parsed->end() || !cmd->is_string()) {
    refuse(id, "a call names its command under \"cmd\"");
    return;
  }
  CommandCall call;
  call.name = cmd->get<std::string>();
  if (auto bytes = parsed->find("bytes"); bytes != parsed->end() && bytes->is_string()) {
    call.payload = BytesPayload{bytes->get<std::string>()};
  } else if (auto args = parsed->find("args"); args != parsed->end()) {
    call.payload = std::move(*args);  // moved, so the repeated keys still know its objects
    if (!doc->repeated.empty()) call.repeated = std::make_shared<const RepeatedKeys>(std::move(doc->repeated));
  }
  call.reply = [answer, id](bool ok, std::string json) { answer(id, ok, std::move(json)); };
  const std::string name = call.name;
  // From here the dispatch answers the call, exactly once, whatever its command does.
  if (!invoke_handler(handle, std::move(call))) refuse(id, not_found_text(name));
}

void HeadlessShell::handle_line_guarded(AppHandle& handle, std::string_view line) {
  // One line never ends the program.
  try {
    handle_line(handle, line);
  } catch (...) {
    log_error("radidev_pos", "an input line failed: {}", exception_text(std::current_exception()));
  }
}

void HeadlessShell::run(AppHandle& handle) {
  std::string pending;
  char buf[65536];
  for (;;) {
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (wake_[0] >= 0 && (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    const ssize_t got = ::read(in_fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    if (got == 0) {
      if (!pending.empty()) handle_line_guarded(handle, pending);
      return;
    }
    pending.append(buf, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      handle_line_guarded(handle, std::string_view(pending).substr(start, nl - start));
    }
    pending.erase(0, start);
  }
}

}  // namespace pos
