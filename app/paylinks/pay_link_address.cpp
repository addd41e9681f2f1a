/*
 * Builds the public address of a payment link from the business's row and the link's slug, and
 * wraps it as a share with a QR code or as fields on the link row. Both forms go through
 * pay_link_url, so they agree on the host. The business row comes from the local store, and the
 * host settings are read from the environment at each call.
 */
#include "app/paylinks/pay_link_address.hpp"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/money.hpp"
#include "print/verification.hpp"

#ifndef RADIDEV_DEFAULT_PAY_SHOP_DOMAIN
#define RADIDEV_DEFAULT_PAY_SHOP_DOMAIN "shops.example.com"
#endif
#ifndef RADIDEV_DEFAULT_PAY_HOST
#define RADIDEV_DEFAULT_PAY_HOST "pay.example.com"
#endif

namespace pos {
namespace {

// A variable set to an empty text counts as not set, so it cannot produce an address without a
// host.
std::string pay_setting(const char* env_name, std::string_view built_in) {
  const char* v = std::getenv(env_name);
  if (v && *v) return v;
  return std::string(built_in);
}

}  // namespace

std::string pay_shop_domain() { return pay_setting("RADIDEV_PAY_SHOP_DOMAIN", RADIDEV_DEFAULT_PAY_SHOP_DOMAIN); }
std::string default_pay_host() { return pay_setting("RADIDEV_PAY_HOST", RADIDEV_DEFAULT_PAY_HOST); }

// A missing row is not an error: callers get an empty object, for which pay_link_url falls back to
// the default pay host. Only a failed read is passed on.
Gate<Json> business_row(const App& app, std::string_view business_id) {
  auto reader = read_db(*app.store);
  auto row = get_row(*reader, "businesses", business_id);
  if (!row) return std::unexpected(row.error().text);
  return *row ? std::move(**row) : Json::object();
}

std::string pay_link_url(const Json& business, std::string_view slug) {
  std::string host;
  const auto domain = json_str(business, "custom_domain");
  const auto verified = business.is_object() ? business.find("custom_domain_verified") : business.end();
  const auto store_slug = json_str(business, "store_slug");
  // The custom domain needs a boolean true beside it; a flag stored as 1 or as text leads on to
  // the store slug.
  if (domain && !domain->empty() && verified != business.end() && verified->is_boolean() && verified->get<bool>()) {
    host = *domain;
  } else if (store_slug && !store_slug->empty()) {
    host = std::string(*store_slug) + "." + pay_shop_domain();
  } else {
    host = default_pay_host();
  }
  return "https://" + host + "/pay/" + std::string(slug);
}

std::optional<PayLinkShare> pay_link_address(const Json& business, const Json& link) {
  const auto slug = json_str(link, "slug");
  if (!link.is_object() || !slug) return std::nullopt;
  PayLinkShare share;
  share.slug = std::string(*slug);
  share.url = pay_link_url(business, *slug);
  share.qr_svg = print::verification_qr_svg(share.url);
  share.amount = json_f64(link, "amount");
  share.currency = json_string(link, "currency");
  return share;
}

Json payment_link_view(const Json& business, Json link, const std::optional<LinkFigures>& figures) {
  if (!link.is_object()) return link;
  if (const auto slug = json_str(link, "slug")) link["url"] = pay_link_url(business, *slug);
  if (figures) {
    link["taken"] = figures->taken;
    link["collected"] = finite_or_null(round_money(figures->collected));
    link["waiting"] = figures->waiting;
  }
  return link;
}

// Goes through the same writer that answers a single share and parses its text back, so both have
// the same fields.
OrderedJson pay_link_share_json(const PayLinkShare& share) {
  std::string text;
  write_pay_link_share(share, text);
  return OrderedJson::parse(text);
}

}  // namespace pos
