#pragma once
// How often the shop's visitors may do the things that cost it: orders placed, and order pages
// opened by their number, counted in windows that slide with the clock; and the orders just placed,
// so that a visitor asking again for the same order gets the one already placed.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/json/json.hpp"
#include "core/util/clock.hpp"

namespace pos {

inline constexpr std::chrono::seconds kShopWindow{600};
inline constexpr std::size_t kShopOrdersPerWindow = 30;
inline constexpr std::size_t kShopLookupsPerClient = 30;
inline constexpr std::size_t kShopFailedLookupsPerOrder = 10;
inline constexpr std::size_t kShopCodeMailsPerAddress = 5;
inline constexpr std::size_t kShopCodeMailsPerClient = 10;
inline constexpr std::size_t kShopOrdersPerClient = 10;
inline constexpr std::chrono::seconds kShopRepeatWindow{120};
inline constexpr std::string_view kShopBusy = "The shop is busy. Please try again in a few minutes.";

// Who counts as one visitor for the limits: an IPv4 address as it is (also when it comes mapped
// into IPv6), an IPv6 address by its first 64 bits, since one subscriber is handed a whole /64;
// a text that is no address stands for itself.
std::string shop_client_key(std::string_view client);

// The entries by key, for counts over many keys that must not grow without end: past `max_keys`
// the keys whose newest entry is oldest are forgotten.
class WindowCounts {
 public:
  explicit WindowCounts(std::size_t max_keys) : max_keys_(max_keys) {}
  // The entries of `key` within the window.
  std::size_t count(const std::string& key, TimePoint now);
  void add(const std::string& key, TimePoint now);

 private:
  void prune(std::deque<TimePoint>& entries, TimePoint now) const;
  void forget_oldest();
  std::size_t max_keys_;
  std::unordered_map<std::string, std::deque<TimePoint>> entries_;
};

// Orders tried from the shop: at most 30 let through in the window for the whole shop, of which
// the attempts the store refused give their place back, and at most 10 attempts a client, refused
// or not, so failed attempts never fill the shop's window for everyone.
class OrderLimits {
 public:
  // Whether `client` may try an order now; one let through counts for both windows. Gives the
  // attempt's place in the shop's window.
  std::optional<TimePoint> admit(const std::string& client, TimePoint now);
  // The store refused the attempt let through at `admitted`: the shop's window has its place
  // again; the client's keeps it.
  void refused(TimePoint admitted);

 private:
  std::mutex mutex_;
  std::deque<TimePoint> window_;
  WindowCounts clients_{10000};
};

// The orders placed within the last two minutes, by who asked and what for. A visitor whose answer
// was lost on the way (or who presses again) sends the same order again: it gets the order already
// placed instead of a second one.
class PlacedOrders {
 public:
  // What makes two requests the same order: the client (as the limits count one), the session
  // token sent with it and the whole order as sent.
  static std::string key(std::string_view client, const std::optional<std::string>& session, const Json& payload);
  // The answer the order of `key` was placed with, while younger than two minutes.
  std::optional<Json> find(const std::string& key, TimePoint now);
  void keep(const std::string& key, Json placed, TimePoint now);

 private:
  struct Placed {
    TimePoint at;
    std::string key;
    Json answer;
  };
  void prune(TimePoint now);
  std::mutex mutex_;
  std::deque<Placed> placed_;  // oldest first; no more than the shop's window lets through
};

// Order pages opened by number and phone or e-mail: at most 30 a client and 10 failed ones an
// order number within the window.
class LookupLimits {
 public:
  // Whether `client` may look `order_number` up now; a lookup let through counts for the client.
  bool admit(const std::string& client, const std::string& order_number, TimePoint now);
  // The lookup found no order to show.
  void failed(const std::string& order_number, TimePoint now);

 private:
  std::mutex mutex_;
  WindowCounts clients_{10000};
  WindowCounts failures_{10000};
};

// Sign-in codes e-mailed by the shop: a visitor may name any address, so at most 5 an address and
// 10 a client within the window, whatever the 40 seconds between two codes of one address allow.
class CodeMailLimits {
 public:
  // Whether a code may go to `email` for `client` now; one let through counts for both.
  bool admit(const std::string& client, const std::string& email, TimePoint now);
  // A code e-mail to `email` (its kept form) is on its way to the tunnel service; false when one
  // already is. A code is kept only once the service took its e-mail, so two asks at once would
  // otherwise both be mailed and the first code be dead on arrival.
  bool begin_mail(const std::string& email);
  // That e-mail was taken, refused or dropped.
  void end_mail(const std::string& email);

 private:
  std::mutex mutex_;
  WindowCounts clients_{10000};
  WindowCounts addresses_{10000};
  std::unordered_set<std::string> underway_;
};

}  // namespace pos
