#pragma once
// Doubles of the desktop behind the shell: a browser that follows a sign-in address to FakeCloud
// and back to the program's loopback listener, a notifier that records, and file dialogs that
// pick scripted paths or cancel.
#include <deque>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell/shell.hpp"
#include "cloud/oauth/browser_sign_in.hpp"

namespace pos::test {

// The decoded value of `name` in the query of `url`; empty when it has none.
std::string url_query_value(const std::string& url, const std::string& name);

// Plays the user's default browser. Every address opened through it is kept; a sign-in address
// (one with `redirect_to`) is visited on a thread of its own: the provider's page (FakeCloud's /auth/v1/authorize, which signs the browser's user in and
// sends it back with a code) is followed to the `redirect_to` listener, and the page the listener
// answers is kept. It can instead come back with `error` and `error_description` (the user said
// no), never come back, or fail to open.
class BrowserDouble final : public Opener {
 public:
  // `stray_paths` are visited on the listener's port first (a favicon, a wrong state).
  explicit BrowserDouble(std::vector<std::string> stray_paths = {});
  ~BrowserDouble() override;
  BrowserDouble(const BrowserDouble&) = delete;
  BrowserDouble& operator=(const BrowserDouble&) = delete;

  std::expected<void, std::string> open_path(const std::filesystem::path& path) override;
  std::expected<void, std::string> open_url(const std::string& url) override;
  // The same opener as the cloud client's browser sign-in takes it.
  BrowserOpener function();

  void cancel_with(std::string error, std::string description);
  void stay_away();
  void fail_with(std::string text);
  // Waits for the visits under way.
  void join();

  std::vector<std::string> opened() const;  // every address and path, in order
  std::string page() const;                 // the listener's last answer (body)
  std::vector<int> stray_statuses() const;

 private:
  void visit(std::string url);
  mutable std::mutex mutex_;
  std::vector<std::string> stray_paths_;
  std::optional<std::pair<std::string, std::string>> cancel_;
  bool stay_away_ = false;
  std::optional<std::string> failure_;
  std::vector<std::string> opened_;
  std::string page_;
  std::vector<int> stray_statuses_;
  std::vector<std::thread> visits_;
};

// Records each notification; fails with `failure` when set.
class RecordingNotifier final : public Notifier {
 public:
  std::expected<void, std::string> notify(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_.emplace_back(title, body);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  void fail_with(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::pair<std::string, std::string>> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<std::pair<std::string, std::string>> shown_;
};

// File dialogs answered from a script: each dialog takes the next answer (paths picked, or none
// for a cancel); a dialog with no answer left is cancelled. The dialogs asked are kept.
class ScriptedDialogs final : public Dialogs {
 public:
  void answer(std::optional<std::vector<std::filesystem::path>> picked) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(picked));
  }
  std::expected<std::optional<std::vector<std::filesystem::path>>, std::string> open_files(
      const OpenFileDialog& dialog) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(dialog);
    auto picked = next();
    if (picked && !dialog.multiple) picked->resize(1);
    return picked;
  }
  std::expected<std::optional<std::filesystem::path>, std::string> save_file(const SaveFileDialog& dialog) override {
    std::lock_guard lock(mutex_);
    saved_.push_back(dialog);
    auto picked = next();
    if (!picked) return std::optional<std::filesystem::path>();
    return std::optional<std::filesystem::path>(picked->front());
  }
  std::vector<OpenFileDialog> open_dialogs() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  std::vector<SaveFileDialog> save_dialogs() const {
    std::lock_guard lock(mutex_);
    return saved_;
  }

 private:
  std::optional<std::vector<std::filesystem::path>> next() {
    if (answers_.empty()) return std::nullopt;
    auto a = std::move(answers_.front());
    answers_.pop_front();
    if (a && a->empty()) return std::nullopt;
    return a;
  }
  mutable std::mutex mutex_;
  std::deque<std::optional<std::vector<std::filesystem::path>>> answers_;
  std::vector<OpenFileDialog> opened_;
  std::vector<SaveFileDialog> saved_;
};

}  // namespace pos::test
