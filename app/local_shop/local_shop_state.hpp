#pragma once
// The local web shop's shared state: one `LocalShop` per process (none when the environment turns
// the shop off), reached through the application handle; the tunnel's reported state and its
// event; the shop's registration with the cloud's tunnel service and where it is kept; the slug
// the shop goes by.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/local_shop/kept_answer.hpp"
#include "app/local_shop/shared_files.hpp"
#include "app/local_shop/shop_limits.hpp"
#include "app/records/result_records.hpp"
#include "core/util/clock.hpp"

namespace pos {

struct App;
class AppHandle;
class ChildProcess;  // the running tunnel program (app/local_shop/child_process.hpp)

// A value behind a lock of its own.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T v) : value_(std::move(v)) {}
  T get() const {
    std::lock_guard lock(m_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(m_);
    value_ = std::move(v);
  }
  // Runs `f` on the value under the lock and gives what it gives.
  template <class F>
  auto with(F&& f) {
    std::lock_guard lock(m_);
    return f(value_);
  }

 private:
  mutable std::mutex m_;
  T value_{};
};

// How long the shop waits on others. The program's are these; a test whose other side is a
// double of its own on this computer sets limits only a hang reaches, since a loaded machine
// reaches these.
struct LocalShopLimits {
  std::chrono::milliseconds service_timeout{30000};  // one whole exchange with the tunnel service
  std::chrono::milliseconds dns_timeout{10000};      // the resolver's answer when a domain is checked
  // The listener the program starts: each read and write of a visitor's connection, afresh, and
  // an answer's wait in the queue for the tunnel service before the visitor is told it is busy.
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(15);
  std::chrono::nanoseconds service_wait_limit = std::chrono::seconds(15);
  // How long past its life the kept catalogue is still handed out while its successor is made.
  std::chrono::nanoseconds catalog_meanwhile = std::chrono::seconds(30);
};

struct LocalShop {
  LocalShop() = default;
  explicit LocalShop(const LocalShopLimits& set) : limits(set) {}

  // Given before the state is placed and never changed, so every thread reads it unguarded.
  const LocalShopLimits limits{};
  Locked<std::optional<std::string>> business;  // the business the shop was last brought in line for
  Locked<TunnelStatus> status;                  // the tunnel's last reported state
  Locked<std::shared_ptr<ChildProcess>> tunnel;
  OrderLimits orders;                           // create-order attempts, for the shop and per client
  PlacedOrders placed;                          // orders placed in the last two minutes, for repeats
  std::atomic<std::uint64_t> generation{0};
  Locked<bool> serving{false};                  // set once the listener listens; never set back
  std::atomic<std::uint16_t> port{0};           // the port listened on, once serving
  LookupLimits lookups;                         // order pages opened by number, per client and order
  CodeMailLimits code_mails;                    // sign-in codes e-mailed, per client and address
  // The catalogue's answer, kept two seconds (and handed out a while longer as its successor is
  // made): its prices and stock are checked again when an order is placed, so a visitor never buys
  // at a price seconds old.
  KeptAnswer catalog{std::chrono::seconds(2)};
  SharedFiles files;                            // the shop's files being sent (pages, pictures), each open once
};

// The limits of `shop`, or the program's when there is none.
inline LocalShopLimits local_shop_limits(const LocalShop* shop) { return shop ? shop->limits : LocalShopLimits{}; }

// Whether the environment lets the shop run: everything but `RADIDEV_LOCAL_SHOP` exactly "0".
bool local_shop_wanted();

// The state placed for this application, or null when the shop is switched off.
std::shared_ptr<LocalShop> local_shop_handle(const AppHandle& handle);

// Keeps `status` (when the state exists) and tells the front end "local_shop:status" with a
// null payload; the front end reads the state itself. Never fails.
void emit_local_shop_status(const AppHandle& handle, const TunnelStatus& status);

// The shop's registration with the cloud's local-shop tunnel service.
struct Registration {
  std::string slug;
  std::string hostname;
  std::string url;
  std::string token;  // secret: kept in the credential store, never logged or shown
  std::string key;    // secret: likewise
};

// The meta key of a business's registration, and the credential-store entry of its secrets.
std::string local_shop_registration_key(std::string_view business_id);
std::string local_shop_secret_entry(std::string_view business_id);

// A registration as the tunnel service answers it: one JSON object holding the five members as
// texts (others ignored; one given twice spoils it), or an array of exactly five texts in member
// order. None for anything else.
std::optional<Registration> registration_from_text(std::string_view text);

// The kept registration of the business, or none (every failure reads as none). A meta text that
// still holds the token and key is read with them, and they then move into the credential store
// while the text is written again without them (left as it was when the credential store refuses
// them, so nothing is lost; the move is then tried again only in the next run).
std::optional<Registration> read_local_shop_site(const App& app, std::string_view business_id);

// Keeps the registration: token and key in the credential store, slug, hostname and url in the
// meta text. The credential store's or the store's error text on failure.
std::expected<void, std::string> keep_local_shop_site(const App& app, std::string_view business_id,
                                                      const Registration& site);

// The shop's slug: the registration's, else the business's "store_slug", kept to ASCII letters
// (lower-cased), digits and "-"; "shop" when nothing is left.
std::string local_shop_slug(const App& app, std::string_view business_id);

}  // namespace pos
