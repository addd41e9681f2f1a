#include "cloud/client/unconfirmed_writes.hpp"

#include <algorithm>

#include "core/util/clock.hpp"

namespace pos {

std::optional<std::string> UnconfirmedWrites::id_for(std::string_view key) const {
  const auto now = clock().now();
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.key == key && now - e.at < kKeptFor) return e.id;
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

void UnconfirmedWrites::forget(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
}

}  // namespace pos
