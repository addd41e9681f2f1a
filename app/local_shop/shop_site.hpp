#pragma once
// The local shop's side of the cloud's local-shop tunnel service: where it is, the one way of
// posting to it, and the shop's registration asked of it once per business. Also the addresses a
// deployment gives the shop's publishing (the quick tunnel's domain, the host a custom domain
// points at, the DNS resolver that checks it).
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "app/local_shop/local_shop_state.hpp"
#include "core/json/json.hpp"

namespace pos {

struct App;

inline constexpr std::string_view kShopServiceUnreachable = "RADIDEV could not be reached. Check the internet.";
inline constexpr std::string_view kShopServiceRefused = "RADIDEV could not do that just now.";
inline constexpr std::string_view kShopServiceGarbled = "RADIDEV gave an answer this app does not understand.";
// A write the service may have done: its answer was lost, its time ran out, or no verdict came.
inline constexpr std::string_view kShopServiceUnconfirmed =
    "RADIDEV did not confirm this. It may already be done: look before trying again.";
inline constexpr std::string_view kShopNotHere = "This shop is not on this computer.";

// Every action the program asks of the tunnel service, and whether it changes anything there: a
// call's outcome is read by this, and an action missing here is never sent (so a new call is
// listed, and walked by the cut tests, before it can go out).
struct ShopServiceAction {
  std::string_view name;
  bool writes;
};
inline constexpr ShopServiceAction kShopServiceActions[] = {
    {"register", true},
    {"send-code", true},
    {"domain", true},
    {"status", false},
};

// The built-in address of the tunnel service: "/functions/v1/local-shop-tunnel" on the build's
// host; empty when the build names no host (every call then fails as unreachable).
std::string built_in_local_shop_api();

// `RADIDEV_LOCAL_SHOP_API` when it is set, not empty and an address the program may post the
// shop's key and its customers' codes to (https, or http to this computer); otherwise the built-in
// address, after one warning that does not print the refused value.
std::string local_shop_api_base();

// A call to the tunnel service that did not go through: the user's sentence, and whether the
// service may have done it all the same (`unknown`: sent, and no verdict of the service came).
struct ShopServiceFailure {
  std::string sentence;
  bool unknown = false;
};

// Posts `body` as JSON to the tunnel service with only a JSON content type (no key, no session),
// `limit` for the whole exchange (the shop's `service_timeout`). A 2xx answer's body as JSON (null
// when it is not JSON), or the failure: the service's "error" text of a 4xx (or of a "status"
// read's 5xx), kShopServiceRefused, kShopServiceUnreachable, or, for a write that may have been
// done (no answer after it was sent, a time-out, any 5xx), kShopServiceUnconfirmed and `unknown`.
std::expected<Json, ShopServiceFailure> ask_shop_service(const Json& body, std::chrono::milliseconds limit);
// The same with the sentence only, for callers to whom a repeat does no harm.
std::expected<Json, std::string> proxy_shop_request(const Json& body, std::chrono::milliseconds limit);

// The business's kept registration; otherwise one asked of the tunnel service (`limit` as above)
// with the business's name, slug and country and kept (secrets in the credential store). The ask
// carries a "request" key kept in the store until its registration is: the service makes one site
// per key, so an ask repeated after a lost answer, even after a restart, gets the same site. A
// sentence on failure, nothing kept then.
std::expected<Registration, std::string> local_shop_site(const App& app, std::string_view business_id,
                                                         std::chrono::milliseconds limit);

// The quick tunnel's domain suffix ("RADIDEV_QUICK_TUNNEL_SUFFIX", else the build's); empty:
// no printed address is taken for the shop's.
std::string quick_tunnel_suffix();
// The host a custom shop domain must point at ("RADIDEV_SHOP_CNAME_TARGET", else the build's).
std::string shop_cname_target();
// The DNS-over-HTTPS resolver's address, scheme and host ("RADIDEV_DNS_RESOLVER_URL", else the
// build's); an address the program may not call counts as none.
std::string dns_resolver_base();

}  // namespace pos
