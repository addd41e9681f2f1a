/*
 * Serves a signed-in customer's own data: one call writes their name and mobile, the other two
 * read their orders. Both reads go through one query that decides which orders are theirs and in
 * what order, so the prefill's order is the first one of the list. Callers pass the customer row
 * in already loaded; its `id` and `email` decide which row is written and which orders match. Rows
 * leave only as projections or as the customer view.
 */
#include "core/webshop/shop_account.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/text.hpp"
#include "core/util/text_case.hpp"
#include "core/webshop/shop_customers.hpp"
#include "core/webshop/shop_media.hpp"
#include "core/webshop/shop_sign_in.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 5> kPrefillCustomerMembers = {"name", "email", "mobile", "address",
                                                                     "tin_number"};
constexpr std::array<std::string_view, 7> kOrderSummaryMembers = {
    "id", "order_number", "total", "currency", "status", "payment_status", "created_at"};
constexpr std::size_t kMostListedOrders = 100;

StoreError nothing_to_save_error() { return store_error("Nothing to save"); }

// A profile text as saved: trimmed and cut to `most` characters; null when blank or not a text.
Json profile_text(const Json& value, std::size_t most) {
  // The type test guards `get_ref`, which throws on a value that is not a string.
  if (!value.is_string()) return nullptr;
  std::string_view text = leading_chars(trim_ws(value.get_ref<const std::string&>()), most);
  if (text.empty()) return nullptr;
  return std::string(text);
}

// The customer's own orders, the newest first by the text of their time (one whose time is no
// text after those), `most` of them from the first: read by the customer, so an order older than
// any number of other shoppers' is theirs to see. Owned as `order_customer_match` judges it: their
// id, or their e-mail in any ASCII case when they have one.
StoreResult<std::vector<Json>> customer_shop_orders(Connection& c, std::string_view business_id, const Json& customer,
                                                    std::uint64_t most) {
  const auto id = json_str(customer, "id");
  const auto email = json_str(customer, "email");
  std::vector<std::string> params = {std::string(business_id)};
  // Each condition takes its placeholder number from the size of `params` just after its value is
  // added. With both an id and an e-mail they are ?2 and ?3; without an id the e-mail becomes ?2.
  std::vector<std::string> theirs;
  if (id) {
    params.emplace_back(*id);
    theirs.push_back("json_extract(data, '$.customer_id') = ?" + std::to_string(params.size()));
  }
  // An empty e-mail is left out, as it would match every order of the business stored with an
  // empty e-mail.
  if (email && !email->empty()) {
    params.emplace_back(*email);
    theirs.push_back("(json_type(data, '$.customer_email') = 'text' AND json_extract(data, '$.customer_email') = ?" +
                     std::to_string(params.size()) + " COLLATE NOCASE)");
  }
  // With neither id nor e-mail there is nothing to match, and going on would build the invalid
  // condition "AND ()".
  if (theirs.empty()) return std::vector<Json>();
  // The brackets matter: AND binds tighter than OR, so without them the e-mail condition would
  // match orders of other businesses.
  std::string condition = "business_id = ?1 AND (";
  for (std::size_t i = 0; i < theirs.size(); ++i) condition += (i ? " OR " : "") + theirs[i];
  condition += ")";
  // A time that is not text sorts as '', which puts it last in descending order; the final `id`
  // keeps orders of the same time in a fixed order.
  return select_rows(c, "cloud_webshop_orders", condition, params,
                     "coalesce(CASE WHEN json_type(data, '$.created_at') = 'text' THEN json_extract(data, "
                     "'$.created_at') END, '') DESC, json_extract(data, '$.created_at') DESC, id",
                     most, 0);
}

}  // namespace

StoreResult<Json> save_shop_profile(Connection& c, const ChangeContext& ctx, std::string_view business_id,
                                    const Json& customer, const Json& payload) {
  (void)business_id;  // the customer row is the session's, already of this business
  if (!payload.is_object() || payload.empty()) return std::unexpected(nothing_to_save_error());
  // A null e-mail passes as not given. One that is not text reads as "", so it is refused unless
  // the customer has no e-mail either.
  if (const auto email = payload.find("email"); email != payload.end() && !email->is_null()) {
    const std::string given = ascii_lower(trim_ws(email->is_string() ? email->get_ref<const std::string&>() : ""));
    if (given != ascii_lower(json_str(customer, "email").value_or(""))) {
      return std::unexpected(store_error("Confirm the new email with the code we send to it"));
    }
  }
  // Only members present in the payload enter the patch: an absent `name` is not touched, while a
  // blank one is sent as null to clear it.
  Json patch = Json::object();
  if (const auto name = payload.find("name"); name != payload.end()) patch["name"] = profile_text(*name, 120);
  if (const auto mobile = payload.find("mobile"); mobile != payload.end()) patch["mobile"] = profile_text(*mobile, 40);
  // Reached by a payload holding only other members, such as the customer's unchanged e-mail,
  // which is accepted above but never saved.
  if (patch.empty()) return std::unexpected(nothing_to_save_error());

  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(std::move(tx.error()));
  auto updated = update_row(*tx, ctx, "cloud_customers", json_str(customer, "id").value_or(""), std::move(patch),
                            "Customer updated their details");
  if (!updated) return std::unexpected(std::move(updated.error()));
  if (auto done = tx->commit(); !done) return std::unexpected(std::move(done.error()));
  Json answer = Json::object();
  // Built from the row the update gave back, since `customer` still holds the old values.
  answer["customer"] = shop_customer_view(*updated);
  return answer;
}

StoreResult<Json> shop_checkout_prefill(Connection& c, std::string_view business_id, const Json& customer) {
  auto orders = customer_shop_orders(c, business_id, customer, 1);
  if (!orders) return std::unexpected(std::move(orders.error()));
  // Stays null when there is no order; the loop below runs at most once, as only one row was asked
  // for.
  Json prefill = nullptr;
  for (const Json& order : *orders) {
    const std::string_view members[] = {"customer_name", "customer_email", "customer_phone"};
    prefill = project_shop_fields(&order, members);
    prefill["delivery_address"] = nullptr;
    break;
  }
  Json answer = Json::object();
  answer["prefill"] = std::move(prefill);
  answer["customer"] = project_shop_fields(&customer, kPrefillCustomerMembers);
  return answer;
}

StoreResult<Json> shop_customer_orders(Connection& c, std::string_view business_id, const Json& customer) {
  auto orders = customer_shop_orders(c, business_id, customer, kMostListedOrders);
  if (!orders) return std::unexpected(std::move(orders.error()));
  std::vector<Json> summaries;
  summaries.reserve(orders->size());
  for (const Json& order : *orders) summaries.push_back(project_shop_fields(&order, kOrderSummaryMembers));
  Json answer = Json::object();
  answer["orders"] = Json(std::move(summaries));
  return answer;
}

}  // namespace pos
