#include "core/runtime/runtime.hpp"

#include <exception>

#include "core/util/log.hpp"

namespace pos {

Runtime::Runtime(unsigned workers) {
  if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < workers; ++i) waiting_.push_back(std::make_unique<Waiting>());
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this, i] { work(i); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (idle_workers_.empty()) return;  // every worker busy: the first to finish takes it
    Waiting& w = *waiting_[idle_workers_.back()];
    idle_workers_.pop_back();
    w.woken = true;
    w.cv.notify_one();
  }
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

std::size_t Runtime::idle_workers_for_tests() {
  std::lock_guard lock(m_);
  return idle_workers_.size();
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
  {
    std::lock_guard lock(m_);
    for (auto& w : waiting_) {
      w->woken = true;
      w->cv.notify_one();
    }
    idle_workers_.clear();
  }
  for (auto& w : workers_) {
    if (w.joinable()) w.join();
  }
  workers_.clear();
}

void Runtime::work(std::size_t self) {
  Waiting& me = *waiting_[self];
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_);
      while (!stopping_ && queue_.empty()) {
        // Woken for a task another worker may take first: then it waits again, idle once more.
        me.woken = false;
        idle_workers_.push_back(self);
        me.cv.wait(lock, [&] { return me.woken; });
      }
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
