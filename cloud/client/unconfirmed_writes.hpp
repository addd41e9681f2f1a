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
#include <vector>

#include "core/util/error.hpp"

namespace pos {

class Store;

// The store's table of unconfirmed writes: one row a key, its id, when it was kept (ms since the
// epoch), and the command and open business that sent it.
inline constexpr std::string_view kUnconfirmedWritesTable = "cloud_unconfirmed_writes";

// A write whose outcome is not known, as a person is shown it: what sent it and when. Its key
// stays out (it may hold an address or what the page asked for).
struct WaitingWrite {
  std::string command;                  // the command that sent it; empty outside one
  std::optional<std::string> business;  // the business open then
  std::chrono::system_clock::time_point at;
};

class UnconfirmedWrites {
 public:
  // Keys beginning so name a write that is never asked anew (a queued job's send): its job shows
  // it, so it is not among the writes waiting for a person.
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

  // From now on every entry is kept in `store` too; the entries an earlier run left there are
  // taken up, however long ago they were kept: an outcome is known only once a retry read it back.
  void keep_in(std::shared_ptr<Store> store);

  // The writes kept in `store` whose outcome is unknown, for a person to see (those of `business`
  // and of none; a queued job's send is not among them), oldest first.
  static StoreResult<std::vector<WaitingWrite>> waiting_in(Store& store, const std::optional<std::string>& business);

  // The id the last unanswered write of `key` carried, until it is settled.
  std::optional<std::string> id_for(std::string_view key) const;
  // When the unanswered write of `key` was remembered, until it is settled.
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
    std::string command;
    std::optional<std::string> business;
    // The command run that holds a landed write (0: a write whose answer was lost, or one an
    // earlier run left): that same run does not see it, so one run's two equal writes stay two.
    std::uint64_t held_by = 0;
  };
  void put(Entry entry);
  void keep(const Entry& entry) const;
  void unkeep(std::string_view key) const;
  void sent(std::string_view key, std::uint64_t serial) const;
  // An entry made now: the running command's name and business with it.
  static Entry made_now(std::string key, std::string id, std::uint64_t held_by = 0);

  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // oldest first
  std::shared_ptr<Store> store_;
  // The writes kept in the store while they are sent, by key: the serial of the latest send.
  mutable std::deque<std::pair<std::string, std::uint64_t>> sending_;
  mutable std::uint64_t sends_ = 0;
};

}  // namespace pos
