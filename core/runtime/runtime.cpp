#include "core/runtime/runtime.hpp"

#include <exception>

#include "core/util/log.hpp"

namespace pos {

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void Runtime::spawn(std::function<void(std::stop_token)> loop) {
  std::lock_guard lock(m_);
  if (stopping_) return;
  loops_.emplace_back([loop = std::move(loop)](std::stop_token stop) {
    try {
      loop(stop);
    } catch (const std::exception& e) {
      // Only this loop ends; the workers and the other loops go on.
      log_error("radidev_pos", "a background loop failed and has ended; the program goes on: {}", e.what());
    }
  });
}

void Runtime::drain() {
  std::unique_lock lock(m_);
  idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void Runtime::shutdown() {
  std::vector<std::jthread> loops;
  {
    std::lock_guard lock(m_);
    if (stopping_ && workers_.empty() && loops_.empty()) return;
    stopping_ = true;
    loops.swap(loops_);
  }
  for (auto& l : loops) l.request_stop();
  loops.clear();  // joins
  cv_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

void Runtime::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and nothing left
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      task();
    } catch (const std::exception& e) {
      // A task that throws has broken an invariant; the worker carries on with the next one.
      log_error("radidev_pos", "a task failed and the program goes on: {}", e.what());
    }
    // What the task holds is released before it counts as done, so a drain sees its effects.
    task = nullptr;
    {
      std::lock_guard lock(m_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace pos
