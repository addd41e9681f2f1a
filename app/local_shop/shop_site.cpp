#include "app/local_shop/shop_site.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/http/http_client.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

#ifndef RADIDEV_DEFAULT_LOCAL_SHOP_TUNNEL_HOST
#define RADIDEV_DEFAULT_LOCAL_SHOP_TUNNEL_HOST ""
#endif
#ifndef RADIDEV_DEFAULT_QUICK_TUNNEL_SUFFIX
#define RADIDEV_DEFAULT_QUICK_TUNNEL_SUFFIX ""
#endif
#ifndef RADIDEV_DEFAULT_SHOP_CNAME_TARGET
#define RADIDEV_DEFAULT_SHOP_CNAME_TARGET ""
#endif
#ifndef RADIDEV_DEFAULT_DNS_RESOLVER_URL
#define RADIDEV_DEFAULT_DNS_RESOLVER_URL ""
#endif

namespace pos {
namespace {

constexpr std::string_view kSiteLog = "radidev_pos::local_shop";
constexpr std::string_view kTunnelFunctionPath = "/functions/v1/local-shop-tunnel";

std::atomic<bool> warned_unsafe_api{false};

// The environment's value when it is set, valid UTF-8 and not empty.
std::optional<std::string> shop_env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string setting(const char* env_name, std::string_view built_in) {
  if (auto v = shop_env_text(env_name)) return *v;
  return std::string(built_in);
}

std::string text_member(const Json& row, std::string_view key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The service's own sentence in a refusal: an "error" text of a JSON object.
std::optional<std::string> shop_service_sentence(std::string_view body) {
  if (auto v = parse_json(body); v && v->is_object()) {
    if (auto it = v->find("error"); it != v->end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The raw body of a 2xx answer, or the failure. What the answer means is the cloud client's verdict,
// as for every other cloud call: the service is a server function, so a write answered by no
// answer, a time-out, a gateway's page or any 5xx may have been done; only a 4xx is its refusal.
std::expected<std::string, ShopServiceFailure> post_to_service(const Json& body, std::chrono::milliseconds limit) {
  const std::string address = local_shop_api_base();
  const std::string action = body.is_object() ? body.value("action", std::string()) : std::string();
  const auto listed = std::ranges::find(kShopServiceActions, action, &ShopServiceAction::name);
  if (listed == std::end(kShopServiceActions)) {
    log_error(kSiteLog, "local shop: the tunnel service action '{}' is not listed; not sent", action);
    return std::unexpected(ShopServiceFailure{std::string(kShopServiceRefused)});
  }
  const bool writes = listed->writes;
  auto http = make_http_client();
  HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_json(body);
  request.timeout = limit;
  auto answer = http->send(request);
  if (!answer) {
    const CloudError e = cloud_error_from_http(answer.error(), writes);
    if (e.unconfirmed) return std::unexpected(ShopServiceFailure{std::string(kShopServiceUnconfirmed), true});
    return std::unexpected(ShopServiceFailure{std::string(kShopServiceUnreachable)});
  }
  if (answer->status >= 200 && answer->status <= 299) return std::move(answer->body);
  const CloudError e = cloud_error_from_answer(answer->status, answer->body, writes, AnsweredBy::Function);
  if (e.unconfirmed) return std::unexpected(ShopServiceFailure{std::string(kShopServiceUnconfirmed), true});
  if (e.kind != CloudError::Kind::Api) return std::unexpected(ShopServiceFailure{std::string(kShopServiceUnreachable)});
  return std::unexpected(ShopServiceFailure{shop_service_sentence(answer->body).value_or(std::string(kShopServiceRefused))});
}

std::string register_request_meta_key(std::string_view business_id) {
  return "local_shop:register_request:" + std::string(business_id);
}

// The key of the business's registration asked for and not yet kept: the service makes one site
// per key, so a registration asked again after a lost answer (or a restart) is the same site.
std::expected<std::string, std::string> register_request_key(const App& app, std::string_view business_id) {
  const std::string meta_key = register_request_meta_key(business_id);
  auto g = lock_db(*app.store);
  auto kept = meta_get(*g, meta_key);
  if (!kept) return std::unexpected(kept.error().text);
  if (*kept) return std::move(**kept);
  std::string made = new_id();
  if (auto written = meta_set(*g, meta_key, made); !written) return std::unexpected(written.error().text);
  return made;
}

void forget_register_request_key(const App& app, std::string_view business_id) {
  auto g = lock_db(*app.store);
  if (auto gone = meta_delete(*g, register_request_meta_key(business_id)); !gone) {
    log_warn(kSiteLog, "local shop: the registration's request key stays: {}", gone.error().text);
  }
}

}  // namespace

std::string built_in_local_shop_api() {
  const std::string_view host = RADIDEV_DEFAULT_LOCAL_SHOP_TUNNEL_HOST;
  if (host.empty()) return {};
  return "https://" + std::string(host) + std::string(kTunnelFunctionPath);
}

std::string local_shop_api_base() {
  if (auto v = shop_env_text("RADIDEV_LOCAL_SHOP_API")) {
    // The shop's key and its customers' e-mail addresses and codes go there: only over TLS, or to
    // this computer.
    if (url_allowed(*v)) return *v;
    if (!warned_unsafe_api.exchange(true)) {
      log_warn(kSiteLog, "local shop: RADIDEV_LOCAL_SHOP_API is not an https address; using the built-in one");
    }
  }
  return built_in_local_shop_api();
}

std::expected<Json, ShopServiceFailure> ask_shop_service(const Json& body, std::chrono::milliseconds limit) {
  auto text = post_to_service(body, limit);
  if (!text) return std::unexpected(std::move(text.error()));
  auto v = parse_json(*text);
  return v ? std::move(*v) : Json(nullptr);
}

std::expected<Json, std::string> proxy_shop_request(const Json& body, std::chrono::milliseconds limit) {
  auto answer = ask_shop_service(body, limit);
  if (!answer) return std::unexpected(std::move(answer.error().sentence));
  return std::move(*answer);
}

std::expected<Registration, std::string> local_shop_site(const App& app, std::string_view business_id,
                                                         std::chrono::milliseconds limit) {
  if (auto kept = read_local_shop_site(app, business_id)) return std::move(*kept);
  if (!app.store) return std::unexpected(std::string(kShopNotHere));
  Json row;
  {
    auto g = read_db(*app.store);
    auto found = get_row(*g, "businesses", business_id);
    if (!found) return std::unexpected(found.error().text);
    if (!*found) return std::unexpected(std::string(kShopNotHere));
    row = std::move(**found);
  }
  auto request_key = register_request_key(app, business_id);
  if (!request_key) return std::unexpected(std::move(request_key.error()));
  const Json request = {{"action", "register"},
                        {"name", text_member(row, "name")},
                        {"slug", text_member(row, "store_slug")},
                        {"country", text_member(row, "country")},
                        {"request", *request_key}};
  auto answer = post_to_service(request, limit);
  if (!answer) return std::unexpected(std::move(answer.error().sentence));
  auto site = registration_from_text(*answer);
  if (!site) return std::unexpected(std::string(kShopServiceGarbled));
  if (auto kept = keep_local_shop_site(app, business_id, *site); !kept) return std::unexpected(kept.error());
  forget_register_request_key(app, business_id);
  log_info(kSiteLog, "local shop registered as {}", site->hostname);
  return std::move(*site);
}

std::string quick_tunnel_suffix() { return setting("RADIDEV_QUICK_TUNNEL_SUFFIX", RADIDEV_DEFAULT_QUICK_TUNNEL_SUFFIX); }

std::string shop_cname_target() { return setting("RADIDEV_SHOP_CNAME_TARGET", RADIDEV_DEFAULT_SHOP_CNAME_TARGET); }

std::string dns_resolver_base() {
  std::string base = setting("RADIDEV_DNS_RESOLVER_URL", RADIDEV_DEFAULT_DNS_RESOLVER_URL);
  while (base.ends_with('/')) base.pop_back();
  return url_allowed(base) ? base : std::string();
}

}  // namespace pos
