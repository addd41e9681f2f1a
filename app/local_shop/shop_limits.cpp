/*
 * Decides whether a visitor may place an order, look one up or be mailed a code, by counting
 * moments in sliding windows, and remembers the answers of orders just placed. Clients are reduced
 * by shop_client_key before they are counted, so the limits agree on who is one visitor.
 * WindowCounts has no lock of its own: the classes that hold one guard it with their mutex, and
 * check and count under the same lock. Entries are dropped from the front as they expire, so
 * callers pass moments that don't run backwards.
 */
#include "app/local_shop/shop_limits.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/util/sha256.hpp"

namespace pos {

std::string shop_client_key(std::string_view client) {
  std::string text(client);
  // An IPv6 address may come in brackets, which inet_pton does not accept.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::array<std::uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    return fmt::format("{}.{}.{}.{}", bytes[0], bytes[1], bytes[2], bytes[3]);
  }
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
      return fmt::format("{}.{}.{}.{}", bytes[12], bytes[13], bytes[14], bytes[15]);
    }
    std::string key;
    // Four groups of two bytes are the first 64 bits: "2001:db8:1:2::5" becomes
    // "2001:db8:1:2::/64".
    for (std::size_t i = 0; i < 8; i += 2) key += fmt::format("{:x}:", (bytes[i] << 8) | bytes[i + 1]);
    return key + ":/64";
  }
  return text;
}

// An entry exactly 600 seconds old still counts.
void WindowCounts::prune(std::deque<TimePoint>& entries, TimePoint now) const {
  while (!entries.empty() && now - entries.front() > kShopWindow) entries.pop_front();
}

std::size_t WindowCounts::count(const std::string& key, TimePoint now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  prune(it->second, now);
  if (it->second.empty()) {
    // A key never stays with an empty list; forget_oldest reads the newest entry of every key and
    // relies on that.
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

// A scan over all keys, reached only when a new key meets a full table with nothing expired.
void WindowCounts::forget_oldest() {
  auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.back() < b.second.back();
  });
  if (oldest != entries_.end()) entries_.erase(oldest);
}

std::optional<TimePoint> OrderLimits::admit(const std::string& client, TimePoint now) {
  const std::string key = shop_client_key(client);
  std::lock_guard lock(mutex_);
  while (!window_.empty() && now - window_.front() > kShopWindow) window_.pop_front();
  // Both limits are tested before either is counted, so an attempt turned away here uses up no
  // place.
  if (window_.size() >= kShopOrdersPerWindow) return std::nullopt;
  if (clients_.count(key, now) >= kShopOrdersPerClient) return std::nullopt;
  window_.push_back(now);
  clients_.add(key, now);
  return now;
}

void OrderLimits::refused(TimePoint admitted) {
  std::lock_guard lock(mutex_);
  // The newest entry of that moment: attempts of one moment are alike.
  const auto it = std::find(window_.rbegin(), window_.rend(), admitted);
  // A reverse iterator's base lies one past its element, so the next one's base is the element
  // itself. If the entry has already expired, nothing is removed.
  if (it != window_.rend()) window_.erase(std::next(it).base());
}

std::string PlacedOrders::key(std::string_view client, const std::optional<std::string>& session, const Json& payload) {
  // Each part is taken whole with its length, so no two different requests read alike; the digest
  // keeps a large basket from being kept twice.
  std::string text;
  // The lengths keep "ab" and "c" ("2:ab1:c") apart from "a" and "bc" ("1:a2:bc"); the "+" keeps
  // an empty session token apart from none ("-").
  for (const std::string& part : {shop_client_key(client), session ? "+" + *session : std::string("-"), dump_json(payload)}) {
    text += std::to_string(part.size()) + ":" + part;
  }
  return sha256_hex(text);
}

void PlacedOrders::prune(TimePoint now) {
  while (!placed_.empty() && now - placed_.front().at > kShopRepeatWindow) placed_.pop_front();
}

std::optional<Json> PlacedOrders::find(const std::string& key, TimePoint now) {
  std::lock_guard lock(mutex_);
  prune(now);
  // Searched from the newest, so the latest answer wins if a key was kept twice.
  for (auto it = placed_.rbegin(); it != placed_.rend(); ++it) {
    if (it->key == key) return it->answer;
  }
  return std::nullopt;
}

void PlacedOrders::keep(const std::string& key, Json placed, TimePoint now) {
  std::lock_guard lock(mutex_);
  prune(now);
  placed_.push_back(Placed{now, key, std::move(placed)});
}

bool LookupLimits::admit(const std::string& client, const std::string& order_number, TimePoint now) {
  const std::string key = shop_client_key(client);
  std::lock_guard lock(mutex_);
  if (clients_.count(key, now) >= kShopLookupsPerClient) return false;
  // Failures count by order number across all clients, so changing address gives no further
  // guesses at one order.
  if (failures_.count(order_number, now) >= kShopFailedLookupsPerOrder) return false;
  clients_.add(key, now);
  return true;
}

void LookupLimits::failed(const std::string& order_number, TimePoint now) {
  std::lock_guard lock(mutex_);
  failures_.add(order_number, now);
}

bool CodeMailLimits::admit(const std::string& client, const std::string& email, TimePoint now) {
  const std::string key = shop_client_key(client);
  std::lock_guard lock(mutex_);
  if (clients_.count(key, now) >= kShopCodeMailsPerClient) return false;
  if (addresses_.count(email, now) >= kShopCodeMailsPerAddress) return false;
  clients_.add(key, now);
  addresses_.add(email, now);
  return true;
}

bool CodeMailLimits::begin_mail(const std::string& email) {
  std::lock_guard lock(mutex_);
  // False when the address is already in the set. After a true, end_mail must follow however the
  // mail ends, or the address stays blocked.
  return underway_.insert(email).second;
}

void CodeMailLimits::end_mail(const std::string& email) {
  std::lock_guard lock(mutex_);
  underway_.erase(email);
}

}  // namespace pos
