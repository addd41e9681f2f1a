#pragma once
// `UnconfirmedWrites`: the cloud writes whose answer never came, remembered for a while by what
// they asked for, so the retry that such an answer invites sends the first attempt's own id and
// the cloud takes the write once.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pos {

class UnconfirmedWrites {
 public:
  // A retry comes soon after the answer that invited it; an older entry is a new write.
  static constexpr std::chrono::minutes kKeptFor{15};
  static constexpr std::size_t kMostKept = 64;

  // The id the last unanswered write of `key` carried, while it is kept.
  std::optional<std::string> id_for(std::string_view key) const;
  // Remembers that the write of `key` carrying `id` got no answer.
  void remember(std::string key, std::string id);
  // The write of `key` is settled: the cloud answered it, or it was found there.
  void forget(std::string_view key);
  // The write of `key` carrying `id` took effect. Inside a command (`RunningCommand`) a later step
  // may still fail, so it is kept, for the command's retry only, until the command answers done;
  // elsewhere it is settled.
  void landed(std::string key, std::string id);

 private:
  struct Entry {
    std::string key;
    std::string id;
    std::chrono::system_clock::time_point at;
    // The command run that holds a landed write (0: a write whose answer was lost): that same run
    // does not see it, so one run's two equal writes stay two.
    std::uint64_t held_by = 0;
  };
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
};

}  // namespace pos
