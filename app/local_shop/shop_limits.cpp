#include "app/local_shop/shop_limits.hpp"

#include <algorithm>
#include <iterator>

namespace pos {

bool take_window_slot(std::deque<TimePoint>& entries, TimePoint now, std::size_t limit,
                      std::chrono::nanoseconds window) {
  while (!entries.empty() && now - entries.front() > window) entries.pop_front();
  if (entries.size() >= limit) return false;
  entries.push_back(now);
  return true;
}

void WindowCounts::prune(std::deque<TimePoint>& entries, TimePoint now) const {
  while (!entries.empty() && now - entries.front() > kShopWindow) entries.pop_front();
}

std::size_t WindowCounts::count(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  prune(it->second, now);
  if (it->second.empty()) {
    entries_.erase(it);
    return 0;
  }
  return it->second.size();
}

void WindowCounts::add(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= max_keys_) {
      // Expired keys go first; only a table full of live ones loses its stalest key.
      for (auto e = entries_.begin(); e != entries_.end();) {
        prune(e->second, now);
        e = e->second.empty() ? entries_.erase(e) : std::next(e);
      }
      if (entries_.size() >= max_keys_) forget_oldest();
    }
    it = entries_.emplace(key, std::deque<TimePoint>{}).first;
  }
  it->second.push_back(now);
}

void WindowCounts::forget_oldest() {
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.back() < b.second.back();
  });
  if (oldest != entries_.end()) entries_.erase(oldest);
}

bool LookupLimits::admit(const std::string& client, const std::string& order_number, TimePoint now) {
  std::lock_guard lock(mutex_);
  if (clients_.count(client, now) >= kShopLookupsPerClient) return false;
  if (failures_.count(order_number, now) >= kShopFailedLookupsPerOrder) return false;
  clients_.add(client, now);
  return true;
}

void LookupLimits::failed(const std::string& order_number, TimePoint now) {
  std::lock_guard lock(mutex_);
  failures_.add(order_number, now);
}

bool CodeMailLimits::admit(const std::string& client, const std::string& email, TimePoint now) {
  std::lock_guard lock(mutex_);
  if (clients_.count(client, now) >= kShopCodeMailsPerClient) return false;
  if (addresses_.count(email, now) >= kShopCodeMailsPerAddress) return false;
  clients_.add(client, now);
  addresses_.add(email, now);
  return true;
}

}  // namespace pos
