#pragma once
// Small channels between tasks: the latest value (`Watch`), a bounded stream every subscriber
// reads in order (`Broadcast`), and a wake-up permit (`Notify`). Waits honour a stop token.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>

namespace pos {

// Holds the latest value; receivers wait for a value newer than the last they saw.
template <class T>
class Watch {
 public:
  explicit Watch(T initial) : value_(std::move(initial)) {}

  void send(T v) {
    {
      std::lock_guard lock(m_);
      value_ = std::move(v);
      ++version_;
    }
    cv_.notify_all();
  }
  // Changes the value in place under the lock; receivers are woken.
  template <class F>
  void modify(F&& f) {
    {
      std::lock_guard lock(m_);
      f(value_);
      ++version_;
    }
    cv_.notify_all();
  }
  T get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  // The sender is gone: waiting receivers return.
  void close() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Watch> w) : w_(std::move(w)), seen_(w_->version()) {}
    // The next newer value; none when the sender closed or `stop` was requested.
    std::optional<T> changed(std::stop_token stop) {
      std::unique_lock lock(w_->m_);
      const bool woke = w_->cv_.wait(lock, stop, [&] { return w_->version_ != seen_ || w_->closed_; });
      if (!woke || w_->version_ == seen_) return std::nullopt;
      seen_ = w_->version_;
      return w_->value_;
    }

   private:
    std::shared_ptr<Watch> w_;
    std::uint64_t seen_;
  };

  std::uint64_t version() const {
    std::lock_guard lock(m_);
    return version_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  T value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
};

// A bounded stream: every subscriber gets every message in order; one that falls more than
// `capacity` behind loses the oldest and is told how many.
template <class T>
class Broadcast {
 public:
  explicit Broadcast(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  void send(T v) {
    {
      std::lock_guard lock(m_);
      buffer_.push_back(std::move(v));
      ++next_seq_;
      if (buffer_.size() > capacity_) buffer_.pop_front();
    }
    cv_.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(m_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  struct Lagged {
    std::uint64_t missed;
  };
  struct Closed {};
  using Received = std::variant<T, Lagged, Closed>;

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Broadcast> b) : b_(std::move(b)) {
      std::lock_guard lock(b_->m_);
      next_ = b_->next_seq_;
    }
    // The next message, a note of lost ones, or Closed (also when `stop` was requested).
    Received recv(std::stop_token stop) {
      std::unique_lock lock(b_->m_);
      const bool woke = b_->cv_.wait(lock, stop, [&] { return next_ < b_->next_seq_ || b_->closed_; });
      if (!woke || next_ >= b_->next_seq_) return Closed{};
      const std::uint64_t oldest = b_->next_seq_ - b_->buffer_.size();
      if (next_ < oldest) {
        const auto missed = oldest - next_;
        next_ = oldest;
        return Lagged{missed};
      }
      T v = b_->buffer_[static_cast<std::size_t>(next_ - oldest)];
      ++next_;
      return v;
    }

   private:
    std::shared_ptr<Broadcast> b_;
    std::uint64_t next_ = 0;
  };

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  std::deque<T> buffer_;
  std::size_t capacity_;
  std::uint64_t next_seq_ = 0;
  bool closed_ = false;
};

// One stored wake-up: `notify` before `wait` is not lost; several notifies make one.
class Notify {
 public:
  void notify() {
    {
      std::lock_guard lock(m_);
      permit_ = true;
    }
    cv_.notify_all();
  }
  // True when notified; false when `stop` was requested first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(m_);
    if (!cv_.wait(lock, stop, [&] { return permit_; })) return false;
    permit_ = false;
    return true;
  }
  // Takes a stored permit without waiting.
  bool take() {
    std::lock_guard lock(m_);
    return std::exchange(permit_, false);
  }

 private:
  std::mutex m_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

}  // namespace pos
