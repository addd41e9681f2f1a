#include "cloud/client/unconfirmed_writes.hpp"

#include <algorithm>

#include "cloud/client/running_command.hpp"
#include "core/util/clock.hpp"

namespace pos {

std::optional<std::string> UnconfirmedWrites::id_for(std::string_view key) const {
  const auto now = clock().now();
  const RunningCommand* run = RunningCommand::current();
  const std::uint64_t here = run ? run->serial() : 0;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.key == key && now - e.at < kKeptFor && (e.held_by == 0 || e.held_by != here)) return e.id;
  }
  return std::nullopt;
}

void UnconfirmedWrites::remember(std::string key, std::string id) {
  const auto now = clock().now();
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key || now - e.at >= kKeptFor; });
  entries_.push_back(Entry{std::move(key), std::move(id), now});
  while (entries_.size() > kMostKept) entries_.pop_front();
}

void UnconfirmedWrites::landed(std::string key, std::string id) {
  const RunningCommand* run = RunningCommand::current();
  if (!run || !RunningCommand::hold(*this, key)) {
    forget(key);
    return;
  }
  const auto now = clock().now();
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key || now - e.at >= kKeptFor; });
  entries_.push_back(Entry{std::move(key), std::move(id), now, run->serial()});
  while (entries_.size() > kMostKept) entries_.pop_front();
}

void UnconfirmedWrites::forget(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
}

}  // namespace pos
