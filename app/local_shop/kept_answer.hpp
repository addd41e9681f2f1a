#pragma once
// An answer kept for a moment, so that many visitors asking at once are served from one build: the
// storefront's catalogue of thousands of products takes a good part of a second to read and
// write, and a busy shop asks for it on every page. The answer is handed out as one shared copy,
// so a thousand visitors reading it slowly hold it once, not a thousand times.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/util/clock.hpp"
#include "core/util/freed_memory.hpp"

namespace pos {

class KeptAnswer {
 public:
  explicit KeptAnswer(std::chrono::nanoseconds life) : life_(life) {}

  // The answer kept for `key` while it is younger than its life; otherwise the one `make` gives
  // (a pair of the answer and whether it may be kept). One caller makes it at a time; the others
  // asking meanwhile wait for it.
  template <class Make>
  std::shared_ptr<const std::string> get(const std::string& key, Make make) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (kept_ && kept_->key == key && clock().now() - kept_->made <= life_) return kept_->answer;
      if (!building_) break;
      built_.wait(lock);
    }
    building_ = true;
    lock.unlock();
    std::pair<std::string, bool> made;
    try {
      made = make();
    } catch (...) {
      give_back_freed_memory();
      finish(std::nullopt);
      throw;
    }
    // The build's values are freed by now (the catalogue's tree is several times its text):
    // their pages go back at once, not held by this worker's arena while the next build, every
    // few seconds on another worker, holds as much again.
    give_back_freed_memory();
    std::shared_ptr<const std::string> answer;
    {
      // Made again the same, the copy visitors are being sent stays the one: readers of an
      // unchanged catalogue share it however long they take.
      std::lock_guard same(mutex_);
      if (kept_ && kept_->key == key && *kept_->answer == made.first) answer = kept_->answer;
    }
    if (!answer) answer = std::make_shared<const std::string>(std::move(made.first));
    if (made.second) {
      finish(Kept{key, clock().now(), answer});
    } else {
      finish(std::nullopt);
    }
    return answer;
  }

 private:
  struct Kept {
    std::string key;
    TimePoint made;
    std::shared_ptr<const std::string> answer;
  };
  void finish(std::optional<Kept> kept) {
    {
      std::lock_guard lock(mutex_);
      building_ = false;
      if (kept) kept_ = std::move(kept);
    }
    built_.notify_all();
  }

  std::chrono::nanoseconds life_;
  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  std::optional<Kept> kept_;
};

}  // namespace pos
