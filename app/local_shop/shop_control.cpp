#include "app/local_shop/shop_control.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/dispatch/dispatch.hpp"
#include "app/local_shop/local_shop_state.hpp"
#include "app/local_shop/shop_site.hpp"
#include "app/local_shop/tunnel.hpp"
#include "app/support/command_context.hpp"
#include "cloud/http/http_client.hpp"
#include "core/store/meta.hpp"
#include "core/util/clock.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kControlLog = "radidev_pos::local_shop";

std::string local_url(const LocalShop& shop) { return "http://127.0.0.1:" + std::to_string(local_shop_port(shop)); }

StoreResult<void> write_meta(const App& app, const std::string& key, std::string_view value) {
  auto g = lock_db(*app.store);
  return meta_set(*g, key, value);
}

// The kept value of a business's meta key; none when missing.
StoreResult<std::optional<std::string>> read_meta(const App& app, const std::string& key) {
  auto r = read_db(*app.store);
  return meta_get(*r, key);
}

bool switch_on(const App& app, std::string_view business_id) {
  auto v = read_meta(app, local_shop_on_key(business_id));
  return v && *v && **v == "1";
}

CommandResult state_answer(AppHandle& handle, const App& app) {
  auto state = local_shop_state(handle, app);
  if (!state) return command_error(state.error());
  return write_local_shop_state(*state);
}

// The same for `business`, the business the command's gate checked.
CommandResult state_answer_of(AppHandle& handle, const App& app, const std::string& business) {
  auto state = local_shop_state_of(handle, app, business);
  if (!state) return command_error(state.error());
  return write_local_shop_state(*state);
}

// The CNAME the resolver's JSON answer gives: the first record of type 5 whose data is text, its
// final dots gone and letters lowered.
std::optional<std::string> answered_cname(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto records = answer.find("Answer");
  if (records == answer.end() || !records->is_array()) return std::nullopt;
  for (const auto& record : *records) {
    if (!record.is_object()) continue;
    const auto type = record.find("type");
    if (type == record.end() || !type->is_number_integer() || type->get<std::int64_t>() != 5) continue;
    const auto data = record.find("data");
    if (data == record.end() || !data->is_string()) return std::nullopt;
    std::string cname = data->get<std::string>();
    while (cname.ends_with('.')) cname.pop_back();
    for (char& c : cname) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return cname;
  }
  return std::nullopt;
}

class ShopHook final : public LocalShopHook {
 public:
  explicit ShopHook(AppHandle& handle) : handle_(handle) {}
  void spawn_local_shop_sync() override {
    AppHandle* h = &handle_;
    handle_.runtime().post([h] { sync_local_shop(*h); });
  }
  void enable_local_shop_for_business(const std::string& business_id) override {
    pos::enable_local_shop_for_business(handle_, business_id);
  }

 private:
  AppHandle& handle_;
};

}  // namespace

std::string local_shop_on_key(std::string_view business_id) { return "local_shop:on:" + std::string(business_id); }
std::string local_shop_domain_key(std::string_view business_id) {
  return "local_shop:domain:" + std::string(business_id);
}

void sync_local_shop(AppHandle& handle) {
  auto shop = local_shop_handle(handle);
  if (!shop) return;
  const auto app = handle.app();
  std::optional<std::string> current;
  if (app) {
    if (auto business = open_business_id(*app)) current = std::move(*business);
  }
  const bool changed = shop->business.with([&](std::optional<std::string>& kept) {
    if (kept == current) return false;
    kept = current;
    return true;
  });
  if (!changed) return;
  stop_local_shop(handle);
  if (!current || !app) return;
  if (switch_on(*app, *current)) start_tunnel_for(handle, *current);
}

void stop_local_shop(AppHandle& handle) {
  auto shop = local_shop_handle(handle);
  if (!shop) return;
  ++shop->generation;
  auto taken = shop->tunnel.with([](std::shared_ptr<ChildProcess>& slot) { return std::exchange(slot, nullptr); });
  taken.reset();  // ends and reaps it, outside the lock
  emit_local_shop_status(handle, TunnelStatus{"off", std::nullopt, std::nullopt});
}

void enable_local_shop_for_business(AppHandle& handle, std::string_view business_id) {
  const auto app = handle.app();
  if (!app || !app->store) return;
  if (auto written = write_meta(*app, local_shop_on_key(business_id), "1"); !written) {
    log_warn(kControlLog, "local shop: could not turn it on for {}: {}", business_id, written.error().text);
  }
}

std::expected<LocalShopState, std::string> local_shop_state(AppHandle& handle, const App& app) {
  if (!local_shop_handle(handle)) return local_shop_state_of(handle, app, std::string());
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return local_shop_state_of(handle, app, *business);
}

std::expected<LocalShopState, std::string> local_shop_state_of(AppHandle& handle, const App& app,
                                                               const std::string& business) {
  LocalShopState state;
  state.cname_target = shop_cname_target();
  auto shop = local_shop_handle(handle);
  if (!shop) return state;
  auto on = read_meta(app, local_shop_on_key(business));
  if (!on) return std::unexpected(on.error().text);
  auto domain = read_meta(app, local_shop_domain_key(business));
  if (!domain) return std::unexpected(domain.error().text);
  state.on = *on && **on == "1";
  if (*domain && !(*domain)->empty()) state.domain = **domain;
  if (auto site = read_local_shop_site(app, business)) state.address = site->url;
  state.tunnel = shop->status.get();
  if (state.tunnel.state.empty()) state.tunnel.state = "off";
  state.serving = shop->serving.get();
  state.local_url = local_url(*shop);
  state.tunnel_found = cloudflared_path().has_value();
  state.available = true;
  return state;
}

std::expected<std::string, std::string> normalise_shop_domain(std::optional<std::string_view> given) {
  if (!given) return std::string();
  std::string domain(trim_ws(*given));
  while (domain.ends_with('.')) domain.pop_back();
  for (char& c : domain) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (domain.empty()) return domain;
  const bool only_domain_chars =
      std::all_of(domain.begin(), domain.end(), [](char c) { return ascii_alnum(c) || c == '-' || c == '.'; });
  if (!only_domain_chars || domain.find('.') == std::string::npos) return std::unexpected(std::string(kNotADomain));
  return domain;
}

std::shared_ptr<LocalShopHook> make_local_shop_hook(AppHandle& handle) { return std::make_shared<ShopHook>(handle); }

void start_local_shop_later(AppHandle& handle) {
  AppHandle* h = &handle;
  handle.runtime().spawn([h](std::stop_token stop) {
    if (!clock().wait_for(stop, std::chrono::seconds(2))) return;
    if (auto app = h->app(); app && app->local_shop) app->local_shop->spawn_local_shop_sync();
  });
}

CommandResult cmd_local_shop_status(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs&) {
  return state_answer(handle, *app);
}

CommandResult cmd_local_shop_set(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  if (!local_shop_handle(handle)) return command_error(std::string(kLocalShopLater));
  // Turning it on publishes the shop on the internet: the online store's own gate.
  auto business = permitted_business_id(*app, PermissionArea::Storefront);
  if (!business) return command_error(business.error());
  const bool on = args.at(0).get<bool>();
  if (auto written = write_meta(*app, local_shop_on_key(*business), on ? "1" : "0"); !written) {
    return command_error(written.error().text);
  }
  if (on) {
    start_tunnel_for(handle, std::string(*business));
  } else {
    stop_local_shop(handle);
  }
  return state_answer_of(handle, *app, *business);
}

CommandResult cmd_local_shop_set_domain(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto business = permitted_business_id(*app, PermissionArea::Storefront);
  if (!business) return command_error(business.error());
  const auto given = optional_text_arg(args, 0);
  auto domain = normalise_shop_domain(given ? std::optional<std::string_view>(*given) : std::nullopt);
  if (!domain) return command_error(domain.error());
  const auto limit = local_shop_limits(local_shop_handle(handle).get()).service_timeout;
  auto site = local_shop_site(*app, *business, limit);
  if (!site) return command_error(site.error());
  const Json body = {{"action", "domain"}, {"key", site->key}, {"domain", domain->empty() ? Json(nullptr) : Json(*domain)}};
  site->token.clear();
  if (auto taken = proxy_shop_request(body, limit); !taken) return command_error(taken.error());
  // Kept here only once the service holds it, so this computer never shows a domain it refused.
  if (auto written = write_meta(*app, local_shop_domain_key(*business), *domain); !written) {
    return command_error(written.error().text);
  }
  return state_answer_of(handle, *app, *business);
}

CommandResult cmd_local_shop_check_domain(AppHandle& handle, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto kept = read_meta(*app, local_shop_domain_key(*business));
  if (!kept) return command_error(kept.error().text);
  if (!*kept || (*kept)->empty()) return command_error(std::string(kAddDomainFirst));
  const std::string domain = **kept;

  const std::string resolver = dns_resolver_base();
  if (resolver.empty()) return command_error(std::string(kDnsUnreachable));
  HttpRequest request;
  request.url = resolver + "/dns-query?name=" + domain + "&type=CNAME";
  request.headers = {{"accept", "application/dns-json"}};
  const LocalShopLimits limits = local_shop_limits(local_shop_handle(handle).get());
  request.timeout = limits.dns_timeout;
  auto answer = make_http_client()->send(request);
  if (!answer) return command_error(std::string(kDnsUnreachable));
  auto doc = parse_json(answer->body);
  if (!doc) return command_error(doc.error().message);

  const std::string target = shop_cname_target();
  const auto cname = answered_cname(*doc);
  const bool points_here = cname && !target.empty() && *cname == target;
  bool active = false;
  if (points_here) {
    if (auto site = read_local_shop_site(*app, *business)) {
      auto status = proxy_shop_request(Json{{"action", "status"}, {"key", site->key}}, limits.service_timeout);
      if (status && status->is_object()) {
        const auto ds = status->find("domainStatus");
        if (ds != status->end() && ds->is_object()) {
          const auto ssl = ds->find("ssl");
          active = ssl != ds->end() && ssl->is_string() && ssl->get<std::string>() == "active";
        }
      }
    }
  }
  std::string message;
  if (points_here && active) {
    message = "The record is in place and " + domain + " is live.";
  } else if (points_here) {
    message = "The record is in place. The security certificate follows within minutes.";
  } else if (!cname) {
    message = "The record has not reached the internet yet. It can take a few minutes to an hour.";
  } else {
    message = domain + " points to " + *cname + ", not " + target + ". Change the record, then check again.";
  }
  OrderedJson out = OrderedJson::object();
  out["domain"] = domain;
  out["cname"] = cname ? OrderedJson(*cname) : OrderedJson(nullptr);
  out["pointsHere"] = points_here;
  out["message"] = message;
  return command_ok(out);
}

}  // namespace pos
