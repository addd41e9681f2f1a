#pragma once
// Changes to many products at once: showing and hiding, soft deletion with the variants, and
// cost or price changes by a rule, with a preview of the rule.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// A cost or price change as the front end gives it; every field required.
struct PriceRule {
  std::string field;      // "cost" or "price"
  std::string method;     // "percent", "amount" or "set"
  std::string direction;  // "decrease" subtracts; anything else adds
  double value = 0;       // the percentage, the amount or the new figure
  std::string rounding;   // the step to round to, as typed; blank or not a number: no step

  static const RecordReader<PriceRule>& json_reader();
};

// The required `rule` argument of `command`, with the argument error text on failure.
std::expected<PriceRule, JsonError> read_price_rule(std::string_view command, const Json& payload);

struct PricePreviewRow {
  std::string product_id;
  std::string name;
  std::optional<double> before;
  std::optional<double> after;
  std::optional<std::string> skipped;
};

// Sets `is_active` on the business's products among `ids` that are not already in that state;
// variants are not touched. Gives how many changed. Requires: the caller's transaction open.
StoreResult<std::int64_t> set_product_visibility(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                                 const std::vector<std::string>& ids, bool active);

// Marks the business's products among `ids` and their live variants deleted, unless another live
// product still uses one of them (then "{names} need(s) it. ..." and nothing is written). Gives
// how many rows were marked. Requires: the caller's transaction open.
StoreResult<std::int64_t> delete_products_rows(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                               const std::vector<std::string>& ids);

// The names, sorted and without repeats, of the business's live products outside `targets` that
// hold one of them as a bundle part, a web-store suggestion or an enabled price source.
StoreResult<std::vector<std::string>> products_using(Connection& c, std::string_view business_id,
                                                     const std::set<std::string>& targets);

// What the rule would do to each of the business's products among `ids`, in their order.
StoreResult<std::vector<PricePreviewRow>> preview_price_rule(Connection& c, std::string_view business_id,
                                                             const std::vector<std::string>& ids,
                                                             const PriceRule& rule);

// Applies the rule to the products whose value changes, each with the label "Price changed".
// Refuses an unknown field or method, and a value that is not a number of zero or more.
// Requires: the caller's transaction open.
StoreResult<std::int64_t> apply_price_rule(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                           const std::vector<std::string>& ids, const PriceRule& rule);

// The rule applied to `value`: rounded to the rule's step, then to cents, never below 0.
double price_after_rule(double value, const PriceRule& rule);

// The preview row as the front end reads it: "productId", "name", "before", "after", "skipped".
OrderedJson price_preview_json(const PricePreviewRow& row);

}  // namespace pos
