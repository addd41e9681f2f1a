#pragma once
// The credential store held in memory for tests, with a switch that makes writes of chosen
// entries fail like a store that refuses them, and a gate that makes writes slow.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "cloud/credentials/credential_store.hpp"

namespace pos::test {

class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view user) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(user));
    if (it == entries_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  std::expected<void, std::string> write(std::string_view user, std::string_view value) override {
    {
      std::unique_lock gate(gate_mutex_);
      if (holding_) {
        ++held_;
        gate_cv_.notify_all();
        gate_cv_.wait(gate, [&] { return !holding_; });
      }
    }
    std::lock_guard lock(mutex_);
    if (refused_.contains(std::string(user))) return std::unexpected(std::string("the store refused ") + std::string(user));
    entries_[std::string(user)] = std::string(value);
    ++writes_;
    return {};
  }
  std::expected<void, std::string> remove(std::string_view user) override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(user));
    return {};
  }

  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void set(const std::string& user, const std::string& value) {
    std::lock_guard lock(mutex_);
    entries_[user] = value;
  }
  void refuse_writes_of(const std::string& user) {
    std::lock_guard lock(mutex_);
    refused_.insert(user);
  }
  void accept_writes_of(const std::string& user) {
    std::lock_guard lock(mutex_);
    refused_.erase(user);
  }
  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  // A slow system store: from `hold_writes` on, each write waits (reads and removals do not) until
  // `release_writes`. `wait_for_held_write` is true once a write is waiting.
  void hold_writes() {
    std::lock_guard gate(gate_mutex_);
    holding_ = true;
  }
  void release_writes() {
    {
      std::lock_guard gate(gate_mutex_);
      holding_ = false;
    }
    gate_cv_.notify_all();
  }
  bool wait_for_held_write(std::chrono::milliseconds limit) {
    std::unique_lock gate(gate_mutex_);
    return gate_cv_.wait_for(gate, limit, [&] { return held_ > 0; });
  }

 private:
  std::mutex gate_mutex_;
  std::condition_variable gate_cv_;
  bool holding_ = false;
  int held_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::set<std::string> refused_;
  int writes_ = 0;
};

}  // namespace pos::test
