#include "core/webshop/shop_sign_in.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <mutex>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "core/util/ids.hpp"
#include "core/util/sha256.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "core/webshop/shop_checkout.hpp"
#include "core/webshop/shop_customers.hpp"
#include "core/webshop/shop_media.hpp"

namespace pos {
namespace {

constexpr std::int64_t kCodeLifeSeconds = 600;
constexpr std::int64_t kSessionLifeSeconds = 90 * 24 * 3600;
constexpr std::int64_t kMostWrongCodes = 5;

constexpr std::array<std::string_view, 7> kCustomerViewMembers = {"id", "business_id", "name", "email",
                                                                  "mobile", "address", "tin_number"};

StoreError bad_email_error() { return store_error("Please enter your email"); }
StoreError wrong_code_error() { return store_error("Invalid verification code"); }

std::int64_t shop_unix_now() {
  return std::chrono::floor<std::chrono::seconds>(clock().now().time_since_epoch()).count();
}

// A JSON integer member as a signed number (a huge unsigned one saturates); none otherwise.
std::optional<std::int64_t> meta_integer_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::string shop_code_key(std::string_view business_id, std::string_view email) {
  return fmt::format("shop_code:{}:{}", business_id, sha256_hex(email));
}

std::string shop_session_key(std::string_view token) { return "shop_session:" + sha256_hex(token); }

// The 32 hexadecimal digits of a new random UUID (its 128 bits).
std::string uuid_hex_digits() {
  std::string out;
  for (const char ch : new_id()) {
    if (ch != '-') out.push_back(ch);
  }
  return out;
}

// Six decimal digits: a new random UUID read as a 128-bit number, modulo 1,000,000.
std::string new_shop_code() {
  unsigned __int128 value = 0;
  for (const char ch : uuid_hex_digits()) {
    const unsigned digit = ch <= '9' ? static_cast<unsigned>(ch - '0') : static_cast<unsigned>(ch - 'a' + 10);
    value = value * 16 + digit;
  }
  return fmt::format("{:06}", static_cast<unsigned>(value % 1'000'000));
}

std::mutex shop_code_maker_mutex;
std::function<std::string()> replaced_shop_code_maker;

std::string next_shop_code() {
  std::lock_guard lock(shop_code_maker_mutex);
  return replaced_shop_code_maker ? replaced_shop_code_maker() : new_shop_code();
}

}  // namespace

ScopedShopCodeMaker::ScopedShopCodeMaker(std::function<std::string()> make) {
  std::lock_guard lock(shop_code_maker_mutex);
  replaced_shop_code_maker = std::move(make);
}

ScopedShopCodeMaker::~ScopedShopCodeMaker() {
  std::lock_guard lock(shop_code_maker_mutex);
  replaced_shop_code_maker = nullptr;
}

StoreResult<std::string> normalise_shop_email(std::string_view text) {
  const std::string email = ascii_lower(trim_ws(text));
  const auto at = email.find('@');
  if (email.size() > 254 || at == std::string::npos || at == 0) return std::unexpected(bad_email_error());
  const std::string_view domain = std::string_view(email).substr(at + 1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') || email.ends_with('.')) {
    return std::unexpected(bad_email_error());
  }
  if (has_white_space(email) || email.find_first_of("<>\"'") != std::string::npos) {
    return std::unexpected(bad_email_error());
  }
  return email;
}

StoreResult<ShopCode> make_shop_code(Connection& c, std::string_view business_id, std::string_view email_text) {
  auto email = normalise_shop_email(email_text);
  if (!email) return std::unexpected(std::move(email.error()));
  auto kept = meta_get(c, shop_code_key(business_id, *email));
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (*kept) {
    if (auto value = parse_json(**kept); value && value->is_object()) {
      if (const auto sent = meta_integer_member(*value, "sent")) {
        if (const std::int64_t wait = *sent + kShopCodeResendSeconds - shop_unix_now(); wait > 0) {
          return std::unexpected(store_error(shop_code_wait_text(wait)));
        }
      }
    }
  }
  return ShopCode{std::move(*email), next_shop_code()};
}

std::string shop_code_wait_text(std::int64_t seconds) {
  return fmt::format("A code was just sent. Wait {} seconds before asking for another.", seconds);
}

StoreResult<void> keep_shop_code(Connection& c, std::string_view business_id, const ShopCode& made) {
  const std::string key = shop_code_key(business_id, made.email);
  const std::int64_t now = shop_unix_now();
  Json value = Json::object();
  value["expires"] = now + kCodeLifeSeconds;
  value["hash"] = sha256_hex(key + ":" + made.code);
  value["sent"] = now;
  value["tries"] = 0;
  return meta_set(c, key, dump_json(value));
}

StoreResult<std::optional<std::string>> kept_shop_code(Connection& c, std::string_view business_id, const ShopCode& made) {
  return meta_get(c, shop_code_key(business_id, made.email));
}

StoreResult<void> restore_shop_code(Connection& c, std::string_view business_id, const ShopCode& made,
                                    const std::optional<std::string>& kept) {
  const std::string key = shop_code_key(business_id, made.email);
  if (kept) return meta_set(c, key, *kept);
  return meta_delete(c, key);
}

StoreResult<Json> verify_shop_code(Connection& c, const ChangeContext& ctx, std::string_view business_id,
                                   const ShopSignIn& request) {
  auto email = normalise_shop_email(request.email);
  if (!email) return std::unexpected(std::move(email.error()));
  const std::string key = shop_code_key(business_id, *email);
  auto kept = meta_get(c, key);
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return std::unexpected(wrong_code_error());
  auto value = parse_json(**kept);
  if (!value) return std::unexpected(wrong_code_error());

  if (meta_integer_member(*value, "expires").value_or(0) < shop_unix_now()) {
    if (auto gone = meta_delete(c, key); !gone) return std::unexpected(std::move(gone.error()));
    return std::unexpected(store_error("Verification code has expired"));
  }
  const std::string typed = sha256_hex(key + ":" + std::string(trim_ws(request.code)));
  const auto stored = json_str(*value, "hash");
  if (!stored || !constant_time_equal(*stored, typed)) {
    const auto tries = meta_integer_member(*value, "tries");
    const std::int64_t count = (tries && *tries >= 0 ? *tries : 0) + 1;
    if (count >= kMostWrongCodes) {
      if (auto gone = meta_delete(c, key); !gone) return std::unexpected(std::move(gone.error()));
      return std::unexpected(store_error("Too many wrong codes. Ask for a new one."));
    }
    (*value)["tries"] = count;
    if (auto wrote = meta_set(c, key, dump_json(*value)); !wrote) return std::unexpected(std::move(wrote.error()));
    return std::unexpected(wrong_code_error());
  }
  // Used up from here on, whatever follows.
  if (auto gone = meta_delete(c, key); !gone) return std::unexpected(std::move(gone.error()));

  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  Json customer;
  if (request.current_session_token) {
    auto session_customer = shop_session_customer(c, business_id, *request.current_session_token);
    if (!session_customer) return std::unexpected(std::move(session_customer.error()));
    if (!*session_customer) return std::unexpected(session_ended_error());
    const std::string session_id(json_str(**session_customer, "id").value_or(""));
    auto other = customer_by_email(c, business_id, *email);
    if (!other) return std::unexpected(std::move(other.error()));
    if (*other && is_other_customer(session_id, **other)) {
      return std::unexpected(
          store_error("That email already has an account on this shop. Sign in with it instead."));
    }
    auto updated = update_read_row(*tx, ctx, "cloud_customers", std::move(**session_customer),
                                   Json{{"email", *email}}, "Customer email confirmed");
    if (!updated) return std::unexpected(std::move(updated.error()));
    customer = std::move(*updated);
  } else {
    auto found = customer_by_email(c, business_id, *email);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) {
      customer = std::move(**found);
    } else {
      std::string name = clip_text(request.guest_name, 120);
      if (name.empty()) name = email_local_part(*email);
      Json row = Json::object();
      row["business_id"] = std::string(business_id);
      row["name"] = std::move(name);
      row["email"] = *email;
      row["source"] = "webshop";
      auto written = insert_row(*tx, ctx, "cloud_customers", std::move(row), "New customer from the online shop");
      if (!written) return std::unexpected(std::move(written.error()));
      customer = std::move(*written);
    }
  }
  const std::string customer_id(json_str(customer, "id").value_or(""));
  std::optional<std::pair<std::string, std::string>> claim;
  if (request.claim_order_number && request.claim_phone && !request.current_session_token) {
    claim.emplace(*request.claim_order_number, *request.claim_phone);
  }
  if (auto claimed = claim_guest_orders(*tx, ctx, business_id, customer_id, *email, claim); !claimed) {
    return std::unexpected(std::move(claimed.error()));
  }
  auto token = start_shop_session(c, business_id, customer_id);
  if (!token) return std::unexpected(std::move(token.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));

  Json answer = Json::object();
  answer["success"] = true;
  answer["customer"] = shop_customer_view(customer);
  answer["sessionToken"] = *token;
  answer["session_token"] = *token;
  return answer;
}

StoreResult<std::string> start_shop_session(Connection& c, std::string_view business_id,
                                            std::string_view customer_id) {
  std::string token = uuid_hex_digits() + uuid_hex_digits();
  Json value = Json::object();
  value["business"] = std::string(business_id);
  value["customer"] = std::string(customer_id);
  value["expires"] = shop_unix_now() + kSessionLifeSeconds;
  if (auto wrote = meta_set(c, shop_session_key(token), dump_json(value)); !wrote) {
    return std::unexpected(std::move(wrote.error()));
  }
  return token;
}

StoreResult<std::optional<Json>> shop_session_customer(Connection& c, std::string_view business_id,
                                                       std::optional<std::string_view> token) {
  if (!token || token->size() < 32) return std::optional<Json>();
  auto kept = meta_get(c, shop_session_key(*token));
  if (!kept) return std::unexpected(std::move(kept.error()));
  if (!*kept) return std::optional<Json>();
  const auto value = parse_json(**kept);
  if (!value || !value->is_object() || json_str(*value, "business") != std::optional<std::string_view>(business_id) ||
      meta_integer_member(*value, "expires").value_or(0) < shop_unix_now()) {
    return std::optional<Json>();
  }
  auto row = get_row(c, "cloud_customers", json_str(*value, "customer").value_or(""));
  if (!row) return std::unexpected(std::move(row.error()));
  return active_business_customer(std::move(*row), business_id);
}

StoreResult<std::optional<Json>> customer_by_email(Connection& c, std::string_view business_id,
                                                   std::string_view email) {
  auto rows = select_rows(c, "cloud_customers", "business_id = ?1 AND lower(json_extract(data, '$.email')) = ?2",
                          {std::string(business_id), std::string(email)}, "id", kEveryRow, 0);
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (auto& row : *rows) {
    if (!json_bool(row, "is_deleted")) return std::optional<Json>(std::move(row));
  }
  return std::optional<Json>();
}

StoreResult<void> claim_guest_orders(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                     std::string_view customer_id, std::string_view email,
                                     const std::optional<std::pair<std::string, std::string>>& claim) {
  auto orders = select_rows(c, "cloud_webshop_orders", "business_id = ?1", {std::string(business_id)}, "id", kEveryRow, 0);
  if (!orders) return std::unexpected(std::move(orders.error()));
  const std::string claim_digits = claim ? digits_only(claim->second) : std::string();
  for (auto& order : *orders) {
    if (json_str(order, "customer_id")) continue;
    const auto order_email = json_str(order, "customer_email");
    Json patch = Json::object();
    if (order_email && ascii_iequal(*order_email, email)) {
      patch["customer_id"] = std::string(customer_id);
    } else if (claim && !order_email && json_str(order, "order_number") == std::optional<std::string_view>(claim->first) &&
               !claim_digits.empty() && claim_digits == digits_only(json_str(order, "customer_phone").value_or(""))) {
      patch["customer_id"] = std::string(customer_id);
      patch["customer_email"] = std::string(email);
    } else {
      continue;
    }
    // Each order its own change, claimed only while no customer holds it in the cloud: claimed for
    // another customer on the other till first, this claim alone is undone.
    const std::string order_id(json_str(order, "id").value_or(""));
    const ChangeContext claim_ctx = make_change_context(ctx.user_id, ctx.business_id);
    if (auto linked = update_read_row(c, claim_ctx, "cloud_webshop_orders", std::move(order), std::move(patch)); !linked) {
      return std::unexpected(std::move(linked.error()));
    }
    if (auto r = push_if_unset(c, "cloud_webshop_orders", order_id, "customer_id", kOrderClaimedElsewhere); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return {};
}

Json shop_customer_view(const Json& customer) { return project_shop_fields(&customer, kCustomerViewMembers); }

}  // namespace pos
