#pragma once
// `UnconfirmedWrites`: the cloud writes whose outcome is not known (the answer never came, or it
// was no verdict of the service), remembered by what they asked for, so the retry that such an
// answer invites sends the first attempt's own id and the cloud takes the write once. Kept in the
// store as well as here, as the outbox keeps what it has not sent: a till closed or crashed after
// "may already be recorded" still knows the first attempt's id when the cashier tries again.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace pos {

class Store;

// The store's table of unconfirmed writes: one row a key, its id and when it was kept (ms since
// the epoch).
inline constexpr std::string_view kUnconfirmedWritesTable = "cloud_unconfirmed_writes";

class UnconfirmedWrites {
 public:
  // A retry comes soon after the answer that invited it, a restart between them too; an older
  // entry is a new write.
  static constexpr std::chrono::minutes kKeptFor{15};
  // Keys beginning so name a write that is never asked anew (a queued job's send): kept until
  // settled, however long the program was stopped.
  static constexpr std::string_view kUntilSettled = "until settled ";
  // Keys beginning so hold a secret (a new key's text) in place of an id: kept here only, never
  // written to the store, so a restart forgets it.
  static constexpr std::string_view kInMemoryOnly = "in memory only ";

  // A write about to go out, kept in the store (not here) before it is sent: a program killed
  // before its answer came takes it up at the next start as unconfirmed, with the id it carried.
  // What the caller then does with the write (remember, landed, forget) settles it; one still
  // unsettled when this ends had its verdict and leaves the store (or is put back as it was here).
  class Sending {
   public:
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
    Sending(Sending&& other) noexcept
        : owner_(other.owner_), key_(std::move(other.key_)), serial_(std::exchange(other.serial_, 0)) {}
    ~Sending();

   private:
    friend class UnconfirmedWrites;
    Sending(const UnconfirmedWrites& owner, std::string key, std::uint64_t serial)
        : owner_(owner), key_(std::move(key)), serial_(serial) {}
    const UnconfirmedWrites& owner_;
    std::string key_;
    std::uint64_t serial_;
  };
  [[nodiscard]] Sending sending(std::string key, std::string id) const;

  // From now on every entry is kept in `store` too; the entries an earlier run left there (those
  // still inside kKeptFor) are taken up, older ones removed.
  void keep_in(std::shared_ptr<Store> store);

  // The id the last unanswered write of `key` carried, while it is kept.
  std::optional<std::string> id_for(std::string_view key) const;
  // When the unanswered write of `key` was remembered, while it is kept.
  std::optional<std::chrono::system_clock::time_point> remembered_at(std::string_view key) const;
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
    // The command run that holds a landed write (0: a write whose answer was lost, or one an
    // earlier run left): that same run does not see it, so one run's two equal writes stay two.
    std::uint64_t held_by = 0;
  };
  void put(Entry entry);
  void keep(const Entry& entry) const;
  void unkeep(std::string_view key) const;
  void sent(std::string_view key, std::uint64_t serial) const;
  static bool kept_now(const Entry& e, std::chrono::system_clock::time_point now);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::shared_ptr<Store> store_;
  // The writes kept in the store while they are sent, by key: the serial of the latest send.
  mutable std::deque<std::pair<std::string, std::uint64_t>> sending_;
  mutable std::uint64_t sends_ = 0;
};

}  // namespace pos
