#pragma once
// An answer kept for a moment, so that many visitors asking at once are served from one build: the
// storefront's catalogue of thousands of products takes a good part of a second to read and
// write, and a busy shop asks for it on every page. The answer is handed out as one shared
// version, so a thousand visitors reading it slowly hold it once, not a thousand times; and when
// a newer one replaces it while visitors are still being sent it, it goes on to a file of its own
// (answer_version.hpp), so the memory holds the newest alone however many versions are being read.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/local_shop/answer_version.hpp"
#include "core/util/clock.hpp"
#include "core/util/freed_memory.hpp"
#include "core/util/log.hpp"

namespace pos {

class KeptAnswer {
 public:
  explicit KeptAnswer(std::chrono::nanoseconds life) : life_(life) {}

  // The answer kept for `key` while it is younger than its life; otherwise the one `make` gives
  // (a pair of the answer and whether it may be kept). One caller makes it at a time; the others
  // asking meanwhile wait for it. A kept version replaced while others still hold it moves to a
  // file in `folder`.
  template <class Make>
  std::shared_ptr<const AnswerVersion> get(const std::string& key, const std::filesystem::path& folder, Make make) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (kept_ && kept_->key == key && clock().now() - kept_->made <= life_) return kept_->answer;
      if (!building_) break;
      built_.wait(lock);
    }
    building_ = true;
    lock.unlock();
    return build(key, folder, make);
  }

  // As `get`, but once the kept answer is past its life, for `meanwhile` longer it is still handed
  // out at once while its successor is made elsewhere: by `remake`, in the job handed to `post`
  // (one at a time). So nobody waits on a build (a catalogue's takes tens of milliseconds to a
  // part of a second, and every asker waited on it) but the first asker, after a change of key or
  // a long quiet. `remake` owns what it uses; `keep` is held by the job until it ends, and must
  // keep this alive.
  template <class Make, class Remake, class Post>
  std::shared_ptr<const AnswerVersion> get_meanwhile(const std::string& key, const std::filesystem::path& folder,
                                                     std::chrono::nanoseconds meanwhile, Make make, Remake remake,
                                                     Post post, std::shared_ptr<const void> keep) {
    {
      std::unique_lock lock(mutex_);
      if (kept_ && kept_->key == key) {
        const auto age = clock().now() - kept_->made;
        if (age <= life_) return kept_->answer;
        if (age <= life_ + meanwhile) {
          auto answer = kept_->answer;
          if (!building_) {
            building_ = true;
            lock.unlock();
            post(Remaking<Remake>{std::move(keep), std::make_shared<Ticket>(*this, folder), key, folder, std::move(remake)});
          }
          return answer;
        }
      }
    }
    return get(key, folder, std::move(make));
  }

  // The versions whose text is in memory: the kept one, one being made or moved to its file, and
  // answers not kept (refusals) still being sent.
  std::size_t versions_in_memory() const { return held_->versions.load(); }
  std::size_t bytes_in_memory() const { return held_->bytes.load(); }

 private:
  // A build handed to another thread: when its job is dropped unrun, the build is ended all the same,
  // so the next asker makes it.
  struct Ticket {
    KeptAnswer& kept;
    std::filesystem::path folder;
    bool ran = false;
    Ticket(KeptAnswer& k, std::filesystem::path f) : kept(k), folder(std::move(f)) {}
    ~Ticket() {
      if (!ran) kept.finish(std::nullopt, folder);
    }
  };
  // Members go in the reverse order: the ticket before what keeps its answer alive.
  template <class Remake>
  struct Remaking {
    std::shared_ptr<const void> keep;
    std::shared_ptr<Ticket> ticket;
    std::string key;
    std::filesystem::path folder;
    Remake remake;
    void operator()() {
      if (ticket->ran) return;
      ticket->ran = true;
      try {
        ticket->kept.build(key, folder, remake);
      } catch (const std::exception& e) {
        log_warn("radidev_pos::local_shop", "local shop: an answer could not be made again: {}", e.what());
      }
    }
  };

  // Makes the answer; the caller has marked the build begun.
  template <class Make>
  std::shared_ptr<const AnswerVersion> build(const std::string& key, const std::filesystem::path& folder, Make& make) {
    std::pair<std::string, bool> made;
    try {
      made = make();
    } catch (...) {
      give_back_freed_memory();
      finish(std::nullopt, folder);
      throw;
    }
    // The build's values are freed by now (the catalogue's tree is several times its text):
    // their pages go back at once, not held by this worker's arena while the next build, every
    // few seconds on another worker, holds as much again.
    give_back_freed_memory();
    std::shared_ptr<AnswerVersion> answer;
    {
      // Made again the same, the version visitors are being sent stays the one: readers of an
      // unchanged catalogue share it however long they take.
      std::lock_guard same(mutex_);
      if (kept_ && kept_->key == key && kept_->answer->same_as(made.first)) answer = kept_->answer;
    }
    if (!answer) answer = std::make_shared<AnswerVersion>(std::move(made.first), held_);
    if (made.second) {
      finish(Kept{key, clock().now(), answer}, folder);
    } else {
      finish(std::nullopt, folder);
    }
    return answer;
  }

  struct Kept {
    std::string key;
    TimePoint made;
    std::shared_ptr<AnswerVersion> answer;
  };
  // Ends a build. Those waiting have the new answer at once; the one it replaced, still being sent
  // to someone, is moved to its file before the next build may begin, so no more than two versions
  // are ever in memory.
  void finish(std::optional<Kept> kept, const std::filesystem::path& folder) {
    std::shared_ptr<AnswerVersion> replaced;
    if (kept) {
      std::lock_guard lock(mutex_);
      if (kept_ && kept_->answer != kept->answer) replaced = std::move(kept_->answer);
      kept_ = std::move(kept);
    }
    built_.notify_all();
    // Held by none but this call, the replaced version is simply let go.
    if (replaced && replaced.use_count() > 1) {
      if (!replaced->move_to_file(folder)) {
        log_warn("radidev_pos::local_shop", "local shop: an older answer could not be moved to a file in {}",
                 folder.string());
      }
    }
    replaced.reset();
    {
      std::lock_guard lock(mutex_);
      building_ = false;
    }
    built_.notify_all();
  }

  std::chrono::nanoseconds life_;
  mutable std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  std::optional<Kept> kept_;
  std::shared_ptr<AnswerVersionsHeld> held_ = std::make_shared<AnswerVersionsHeld>();
};

}  // namespace pos
