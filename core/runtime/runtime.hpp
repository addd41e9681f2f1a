#pragma once
// The program's task runtime: a pool of workers for command calls and other short work, and
// long-running background loops on threads of their own, all stopped together at shutdown.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace pos {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker. Tasks posted after shutdown began are dropped.
  void post(std::function<void()> task);
  // Starts a loop that runs until the runtime stops; it should wait through the Clock or the
  // channels with the given token so it wakes at shutdown.
  void spawn(std::function<void(std::stop_token)> loop);
  // Stops the loops, finishes the queued tasks, joins every thread. Called by the destructor.
  void shutdown();
  // Waits until no task is queued or running.
  void drain();
  // Workers waiting for a task (for tests).
  std::size_t idle_workers_for_tests();

 private:
  void work(std::size_t self);
  std::mutex m_;
  // Each worker waits on its own; a task wakes the one that went idle last, whose caches (its
  // stack, its allocator's, the processor's) are the warmest. One shared wait woke them in turn.
  struct Waiting {
    std::condition_variable cv;
    bool woken = false;
  };
  std::vector<std::unique_ptr<Waiting>> waiting_;
  std::vector<std::size_t> idle_workers_;  // the last one idle last
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  int running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  std::vector<std::jthread> loops_;
};

}  // namespace pos
