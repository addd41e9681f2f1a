/*
 * Remembers the id each cloud write was sent with, under the write's key, in memory and in the
 * table `cloud_unconfirmed_writes`, so a retry can carry the same id even after a restart.
 * `sending` stores a row for the time of a request; what is called before its `Sending` ends
 * decides the rest: `remember` or `landed` keeps the id, `forget` drops it, and with none of them
 * `sent` puts the row back in line with `entries_`. `mutex_` guards the lists and the store
 * pointer, and is released before the store's lock is taken.
 */
#include "cloud/client/unconfirmed_writes.hpp"

#include <algorithm>

#include "cloud/client/running_command.hpp"
#include "core/store/store.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kUnconfirmedLog = "radidev_pos::cloud";

// Whole milliseconds since the epoch, which `keep_in` turns back into a time point; the finer part
// is cut off, so 1234567 microseconds become 1234.
std::int64_t unconfirmed_ms(std::chrono::system_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// Whether this thread may take the store's lock now: not while it holds it, nor while it reads.
bool store_lock_free_here(const Store& store) {
  return store_detail::t_reads_held == 0 && store_detail::t_locked_store != &store;
}

}  // namespace

void UnconfirmedWrites::keep_in(std::shared_ptr<Store> store) {
  if (!store) return;
  std::vector<Entry> earlier;
  {
    // The block ends the store's lock before `mutex_` is taken below, so the two are never held
    // together here.
    auto g = lock_db(*store);
    auto st = g->prepare("SELECT key, id, at, command, business_id FROM cloud_unconfirmed_writes ORDER BY at");
    if (!st) {
      log_warn(kUnconfirmedLog, "the unconfirmed writes could not be read: {}", st.error().text);
      return;
    }
    while (true) {
      auto more = st->step();
      if (!more || !*more) break;
      auto key = st->text(0);
      auto id = st->text(1);
      auto at = st->int64(2);
      // A row without a key, id or time cannot serve a retry and is passed over; command and
      // business may be missing.
      if (!key || !id || !at) continue;
      Entry e{std::move(*key), std::move(*id), std::chrono::system_clock::time_point(std::chrono::milliseconds(*at))};
      if (auto command = st->opt_text(3); command && *command) e.command = std::move(**command);
      if (auto business = st->opt_text(4); business && *business) e.business = std::move(**business);
      earlier.push_back(std::move(e));
    }
  }
  if (!earlier.empty()) log_info(kUnconfirmedLog, "{} cloud writes of an earlier run are still unconfirmed", earlier.size());
  std::lock_guard lock(mutex_);
  store_ = std::move(store);
  for (auto& e : earlier) {
    // One entry per key: a stored row replaces an entry made before the store was attached.
    std::erase_if(entries_, [&](const Entry& kept) { return kept.key == e.key; });
    entries_.push_front(std::move(e));
  }
}

StoreResult<std::vector<WaitingWrite>> UnconfirmedWrites::waiting_in(Store& store,
                                                                     const std::optional<std::string>& business) {
  auto g = lock_db(store);
  // Keys that begin with `kUntilSettled` are left out. Without a business ?3 is bound as NULL, and
  // `business_id = NULL` is never true in SQL, so only the rows that name no business come back.
  auto st = g->prepare(
      "SELECT command, business_id, at FROM cloud_unconfirmed_writes "
      "WHERE substr(key, 1, ?1) != ?2 AND (business_id IS NULL OR business_id = ?3) ORDER BY at, key");
  if (!st) return std::unexpected(st.error());
  if (auto b = st->bind_all({static_cast<std::int64_t>(kUntilSettled.size()), std::string(kUntilSettled),
                             business ? SqlValue(*business) : SqlValue(std::monostate{})});
      !b) {
    return std::unexpected(b.error());
  }
  std::vector<WaitingWrite> out;
  while (true) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    WaitingWrite w;
    if (auto command = st->opt_text(0); command && *command) w.command = std::move(**command);
    if (auto b = st->opt_text(1); b && *b) w.business = std::move(**b);
    w.at = std::chrono::system_clock::time_point(std::chrono::milliseconds(st->int64(2).value_or(0)));
    out.push_back(std::move(w));
  }
  return out;
}

UnconfirmedWrites::Entry UnconfirmedWrites::made_now(std::string key, std::string id, std::uint64_t held_by) {
  Entry e{std::move(key), std::move(id), clock().now()};
  e.held_by = held_by;
  if (const RunningCommand* run = RunningCommand::current()) {
    e.command = run->name();
    e.business = run->business();
  }
  return e;
}

std::optional<std::string> UnconfirmedWrites::id_for(std::string_view key) const {
  const RunningCommand* run = RunningCommand::current();
  const std::uint64_t here = run ? run->serial() : 0;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    // An id held by the running command is passed over, so a second identical write in that
    // command makes a row of its own. Landed under serial 7, the id is hidden from command 7 but
    // given to its retry, command 8, and to a thread outside any command, where `here` is 0.
    if (e.key == key && (e.held_by == 0 || e.held_by != here)) return e.id;
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> UnconfirmedWrites::remembered_at(std::string_view key) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    // Entries with a holder are writes known to have landed, so they do not count as unconfirmed
    // here.
    if (e.key == key && e.held_by == 0) return e.at;
  }
  return std::nullopt;
}

void UnconfirmedWrites::put(Entry entry) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == entry.key; });
    entries_.push_back(entry);
    // Ends the send's mark, so the `Sending` destroyed later finds nothing to remove and leaves
    // the row stored below in place.
    std::erase_if(sending_, [&](const auto& s) { return s.first == entry.key; });
  }
  keep(entry);
}

UnconfirmedWrites::Sending UnconfirmedWrites::sending(std::string key, std::string id) const {
  // No key: a write nothing is kept for.
  if (key.empty()) return Sending(*this, std::move(key), 0);
  std::uint64_t serial = 0;
  {
    std::lock_guard lock(mutex_);
    // Tells two sends of one key apart: if send 2 starts before send 1 ends, it replaces the mark,
    // and the end of send 1 finds no (key, 1) and leaves the row of send 2 alone.
    serial = ++sends_;
    std::erase_if(sending_, [&](const auto& s) { return s.first == key; });
    sending_.emplace_back(key, serial);
  }
  // Stored while the send is still under way, so a program that ends before the answer finds the
  // id again through `keep_in`. `entries_` is not touched, so `id_for` does not offer this id yet.
  keep(made_now(key, std::move(id)));
  return Sending(*this, std::move(key), serial);
}

UnconfirmedWrites::Sending::~Sending() { owner_.sent(key_, serial_); }

void UnconfirmedWrites::sent(std::string_view key, std::uint64_t serial) const {
  if (serial == 0) return;
  std::optional<Entry> here;
  {
    std::lock_guard lock(mutex_);
    const auto removed =
        std::erase_if(sending_, [&](const auto& s) { return s.first == key && s.second == serial; });
    // Settled meanwhile (or sent again since): the store holds what it should.
    if (removed == 0) return;
    for (const Entry& e : entries_) {
      if (e.key == key) here = e;
    }
  }
  // An entry from an earlier attempt had its row overwritten by `sending`, so it is written again
  // with its own id and time. With no entry, nothing is left to confirm and the row goes.
  if (here) {
    keep(*here);
  } else {
    unkeep(key);
  }
}

void UnconfirmedWrites::remember(std::string key, std::string id) {
  put(made_now(std::move(key), std::move(id)));
}

void UnconfirmedWrites::landed(std::string key, std::string id) {
  const RunningCommand* run = RunningCommand::current();
  // Outside a command no later step can fail and bring a retry of this one, so the id is dropped
  // at once; inside one it stays until `answered_done`.
  if (!run || !RunningCommand::hold(*this, key)) {
    forget(key);
    return;
  }
  // Kept in the store too: a program ended before the command's later step still knows, at its
  // retry, that this step landed.
  put(made_now(std::move(key), std::move(id), run->serial()));
}

void UnconfirmedWrites::forget(std::string_view key) {
  std::size_t removed = 0;
  {
    std::lock_guard lock(mutex_);
    removed = std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    // Counted too, because a first send has a row in the store but no entry here; without this its
    // row would stay until the `Sending` ends.
    removed += std::erase_if(sending_, [&](const auto& s) { return s.first == key; });
  }
  // The store holds what is held here: a key never kept needs no store write.
  if (removed > 0) unkeep(key);
}

void UnconfirmedWrites::keep(const Entry& entry) const {
  if (entry.key.starts_with(kInMemoryOnly)) return;
  std::shared_ptr<Store> store;
  {
    std::lock_guard lock(mutex_);
    // The copied pointer keeps the store alive once `mutex_` is released.
    store = store_;
  }
  if (!store) return;
  if (!store_lock_free_here(*store)) {
    log_warn(kUnconfirmedLog, "an unconfirmed cloud write is kept in memory only: the store is held here");
    return;
  }
  auto g = lock_db(*store);
  auto r = g->execute(
      "INSERT OR REPLACE INTO cloud_unconfirmed_writes (key, id, at, command, business_id) VALUES (?1, ?2, ?3, ?4, ?5)",
      {entry.key, entry.id, unconfirmed_ms(entry.at), entry.command,
       entry.business ? SqlValue(*entry.business) : SqlValue(std::monostate{})});
  // Still kept here: only a restart before the retry loses it.
  if (!r) log_warn(kUnconfirmedLog, "an unconfirmed cloud write could not be kept in the store: {}", r.error().text);
}

void UnconfirmedWrites::unkeep(std::string_view key) const {
  if (key.starts_with(kInMemoryOnly)) return;
  std::shared_ptr<Store> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  if (!store || !store_lock_free_here(*store)) return;
  auto g = lock_db(*store);
  if (auto r = g->execute("DELETE FROM cloud_unconfirmed_writes WHERE key = ?1", {std::string(key)}); !r) {
    log_warn(kUnconfirmedLog, "a settled cloud write could not be taken out of the store: {}", r.error().text);
  }
}

}  // namespace pos
