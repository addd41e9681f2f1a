/*
 * Keeps a business's local shop registration in two places: slug, hostname and url as a meta text
 * in the store, token and key as an entry of the credential store. Reading joins the two again
 * and, where the meta text still holds a secret, tries to move it out. The shop's slug comes from
 * that registration or, failing it, from the business row. Status changes are stored and announced
 * here too.
 */
#include "app/local_shop/local_shop_state.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/records/small_records.hpp"
#include "app/shell/shell.hpp"
#include "cloud/credentials/credential_store.hpp"
#include "core/json/json_doc.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/util/log.hpp"

namespace pos {
namespace {

constexpr std::string_view kShopStateLog = "radidev_pos::local_shop";

// What a kept meta text gives: the three public members, and the secrets when it still holds them.
struct KeptSite {
  // The order must match the values of ShopSiteField, which serve as indexes. An empty slot means
  // the text did not hold that member.
  std::array<std::optional<std::string>, 5> members;  // slug, hostname, url, token, key
  bool valid = true;
};

void keep_site_member(KeptSite& site, ShopSiteField field, const Json& value) {
  if (field == ShopSiteField::Ignore) return;
  auto& slot = site.members[static_cast<std::size_t>(field)];
  // A slot already filled means two keys led to the same member; that, or a value that is no text
  // (null included), spoils the whole registration and not just this member.
  if (!value.is_string() || slot) {
    site.valid = false;
    return;
  }
  slot = value.get<std::string>();
}

// The members of a registration text: an object of texts (a key given twice spoils it), or an
// array of exactly five texts in member order.
std::optional<KeptSite> parse_kept_site(std::string_view text) {
  auto doc = parse_json_doc(text);
  if (!doc) return std::nullopt;
  KeptSite site;
  const Json& v = doc->value;
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      const ShopSiteField field = shop_host_and_slug(key);
      // The parsed object shows a repeated key only once, so repeats are looked up in the
      // document's own record. Repeats of ignored keys do no harm.
      if (field != ShopSiteField::Ignore && doc->repeated.contains(v, key)) site.valid = false;
      keep_site_member(site, field, value);
    }
  } else if (v.is_array() && v.size() == 5) {
    // The position is the member: v[0] is the slug, v[4] the key.
    for (std::size_t i = 0; i < 5; ++i) keep_site_member(site, static_cast<ShopSiteField>(i), v[i]);
  } else {
    return std::nullopt;
  }
  // Missing members are not an error here. Callers decide: registration_from_text wants all five,
  // read_local_shop_site only the first three.
  if (!site.valid) return std::nullopt;
  return site;
}

struct ShopSecrets {
  std::string token;
  std::string key;
};

// Gives both secrets or nothing: a failed read, an absent entry, a text that is no object, and a
// missing or non-text member all end the same way.
std::optional<ShopSecrets> read_shop_secrets(CredentialStore& credentials, std::string_view business_id) {
  auto kept = credentials.read(local_shop_secret_entry(business_id));
  if (!kept || !*kept) return std::nullopt;
  auto v = parse_json(**kept);
  if (!v || !v->is_object()) return std::nullopt;
  const auto token = v->find("token");
  const auto key = v->find("key");
  if (token == v->end() || key == v->end() || !token->is_string() || !key->is_string()) return std::nullopt;
  return ShopSecrets{token->get<std::string>(), key->get<std::string>()};
}

// Token and key are left out, so a meta text written from this holds no secret.
std::string public_site_text(const Registration& site) {
  OrderedJson out = OrderedJson::object();
  out["slug"] = site.slug;
  out["hostname"] = site.hostname;
  out["url"] = site.url;
  return dump_json(out);
}

// Null when the app has no cloud part; callers must test for it.
std::shared_ptr<CredentialStore> shop_credentials(const App& app) {
  return app.cloud ? app.cloud->credentials : nullptr;
}

// The businesses whose secrets' move out of the meta text was tried in this run, by the store
// that holds the text: a credential store that refuses them refuses them again, and every start
// page reads the registration.
class SecretMoves {
 public:
  // True the first time it is asked for the business of that store.
  bool first_try(const std::shared_ptr<Store>& store, std::string_view business_id) {
    std::lock_guard lock(mutex_);
    // Entries whose store is gone are dropped, so the list does not grow with stores opened and
    // closed.
    std::erase_if(tried_, [](const auto& t) { return t.first.expired(); });
    for (const auto& [kept, business] : tried_) {
      // Neither owner ordered before the other means both share one owner. This compares stores
      // without locking the weak pointer, and a new store at a freed address is not taken for the
      // old one.
      if (business == business_id && !kept.owner_before(store) && !store.owner_before(kept)) return false;
    }
    // Noted before the move is tried, so a failed move counts as tried as well.
    tried_.emplace_back(store, std::string(business_id));
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::weak_ptr<Store>, std::string>> tried_;
};

SecretMoves& secret_moves() {
  static SecretMoves moves;
  return moves;
}

}  // namespace

bool local_shop_wanted() {
  // Only the exact text "0" turns the shop off; unset, empty or "false" leaves it on.
  const char* v = std::getenv("RADIDEV_LOCAL_SHOP");
  return !(v && std::string_view(v) == "0");
}

std::shared_ptr<LocalShop> local_shop_handle(const AppHandle& handle) { return handle.local_shop(); }

void emit_local_shop_status(const AppHandle& handle, const TunnelStatus& status) {
  // The status is set before the event goes out, so a listener that asks on hearing it finds the
  // new one. The event itself carries no status.
  if (auto shop = local_shop_handle(handle)) shop->status.set(status);
  (void)handle.shell().emit("local_shop:status", "null");
}

std::optional<Registration> registration_from_text(std::string_view text) {
  auto kept = parse_kept_site(text);
  if (!kept) return std::nullopt;
  auto& m = kept->members;
  for (const auto& member : m) {
    if (!member) return std::nullopt;
  }
  return Registration{*m[0], *m[1], *m[2], *m[3], *m[4]};
}

// Writing and reading both take the key from here; with another form, registrations already kept
// would not be found.
std::string local_shop_registration_key(std::string_view business_id) {
  return "local_shop:registration:" + std::string(business_id);
}

std::string local_shop_secret_entry(std::string_view business_id) {
  return "local_shop:" + std::string(business_id);
}

std::expected<void, std::string> keep_local_shop_site(const App& app, std::string_view business_id,
                                                      const Registration& site) {
  auto credentials = shop_credentials(app);
  if (!credentials) return std::unexpected(std::string("no credential store"));
  OrderedJson secrets = OrderedJson::object();
  secrets["token"] = site.token;
  secrets["key"] = site.key;
  // Secrets are written first: if this fails, the meta text is untouched and still holds whatever
  // secrets it had. The other order could strip them from the text with no copy kept elsewhere.
  if (auto kept = credentials->write(local_shop_secret_entry(business_id), dump_json(secrets)); !kept) {
    return std::unexpected(kept.error());
  }
  // Locked only after the credential store has answered, so the database is not held during that
  // write. `app.store` must be set.
  auto g = lock_db(*app.store);
  if (auto written = meta_set(*g, local_shop_registration_key(business_id), public_site_text(site)); !written) {
    return std::unexpected(written.error().text);
  }
  return {};
}

std::optional<Registration> read_local_shop_site(const App& app, std::string_view business_id) {
  if (!app.store) return std::nullopt;
  std::optional<std::string> text;
  {
    // The read handle ends with this block, before the possible move below locks the same store
    // for writing.
    auto r = read_db(*app.store);
    auto kept = meta_get(*r, local_shop_registration_key(business_id));
    if (!kept || !*kept) return std::nullopt;
    text = std::move(**kept);
  }
  auto kept = parse_kept_site(*text);
  if (!kept) return std::nullopt;
  auto& m = kept->members;
  // The public members have no second source, so without any one of them there is no registration.
  if (!m[0] || !m[1] || !m[2]) return std::nullopt;
  Registration site{*m[0], *m[1], *m[2], m[3].value_or(""), m[4].value_or("")};
  const bool secrets_in_text = m[3] || m[4];
  // Each secret is filled in separately: a text holding only the token keeps that token and takes
  // the key from the credential store.
  if (!m[3] || !m[4]) {
    auto credentials = shop_credentials(app);
    auto secrets = credentials ? read_shop_secrets(*credentials, business_id) : std::nullopt;
    if (!secrets) return std::nullopt;
    if (!m[3]) site.token = secrets->token;
    if (!m[4]) site.key = secrets->key;
  }
  // After a successful move the text holds just the public members, so the next read does not come
  // this way. The registration is returned whether or not the move worked.
  if (secrets_in_text && secret_moves().first_try(app.store, business_id)) {
    // Secrets found in the clear move to the credential store; the text keeps them when the
    // credential store will not take them, and the move waits for the next run.
    if (auto moved = keep_local_shop_site(app, business_id, site); !moved) {
      log_warn(kShopStateLog, "local shop: the registration's secrets stay where they are: {}", moved.error());
    }
  }
  return site;
}

std::string local_shop_slug(const App& app, std::string_view business_id) {
  std::string from;
  // The registered slug wins; the row's "store_slug" is used only when no whole registration can
  // be read.
  if (auto site = read_local_shop_site(app, business_id)) {
    from = site->slug;
  } else if (app.store) {
    auto r = read_db(*app.store);
    if (auto row = get_row(*r, "businesses", business_id); row && *row) {
      if (auto it = (*row)->find("store_slug"); it != (*row)->end() && it->is_string()) from = it->get<std::string>();
    }
  }
  std::string slug;
  // Keeps ASCII letters, digits and hyphens, lowers capitals and drops the rest: "My Shop_2"
  // becomes "myshop2".
  for (const char c : from) {
    if (c == '-' || (c >= '0' && c <= '9')) {
      slug += c;
    } else if (c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
    } else if (c >= 'a' && c <= 'z') {
      slug += c;
    }
  }
  // Covers both no slug at all and one with nothing left after the filter, so the result is never
  // empty.
  return slug.empty() ? "shop" : slug;
}

}  // namespace pos
