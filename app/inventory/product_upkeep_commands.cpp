/*
 * Copies, deletes, shows or hides and reprices products already in the store, and answers two
 * reads: tag counts and a bulk price preview. A writing command reads its arguments first, then
 * hands a lambda to product_upkeep_write, which checks the permission, runs the lambda in a
 * transaction and asks for a sync. The reads need only an open business and hold a read guard on
 * the store instead.
 */
#include "app/inventory/product_upkeep_commands.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/support/command_context.hpp"
#include "app/support/store_transaction.hpp"
#include "core/catalog/duplicate.hpp"
#include "core/catalog/product_changes.hpp"
#include "core/kept/product_pick_lists.hpp"

namespace pos {
namespace {

// One transaction under the products gate, then a sync round.
template <class Work>
CommandResult product_upkeep_write(const App& app, Work work) {
  // A refusal ends here, before a transaction opens. The work gets the business id the permission
  // was checked for, not one sent by the page.
  auto business = permitted_business_id(app, PermissionArea::Products);
  if (!business) return command_error(business.error());
  const ChangeContext ctx = make_change_context(signed_in_user_id(app), *business);
  auto done = in_store_transaction(app, [&](Tx& c) { return work(c, ctx, *business); });
  if (!done) return command_error(done.error().text);
  app_request_full_sync(app);
  return command_ok(Json(*done));
}

// Anything but an array of strings makes get throw; the ids keep their order and their duplicates.
std::vector<std::string> upkeep_ids(const CommandArgs& args) { return args.at(0).get<std::vector<std::string>>(); }

// The rule is read from the whole payload, not from a numbered argument, and an absent payload is
// read as null.
std::expected<PriceRule, std::string> upkeep_rule(std::string_view command, const CommandArgs& args) {
  auto rule = read_price_rule(command, args.payload ? *args.payload : Json(nullptr));
  if (!rule) return std::unexpected(rule.error().message);
  return std::move(*rule);
}

}  // namespace

CommandResult cmd_duplicate_product(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  // The lambda holds id by reference, which works because it has run to its end when this call
  // returns.
  return product_upkeep_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& b) {
    return duplicate_product_rows(c, ctx, b, id);
  });
}

CommandResult cmd_delete_products(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto ids = upkeep_ids(args);
  return product_upkeep_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& b) {
    return delete_products_rows(c, ctx, b, ids);
  });
}

CommandResult cmd_set_products_active(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const auto ids = upkeep_ids(args);
  const bool active = args.at(1).get<bool>();
  return product_upkeep_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& b) {
    return set_product_visibility(c, ctx, b, ids, active);
  });
}

CommandResult cmd_product_tags(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs&) {
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  auto guard = read_db(*app->store);
  // The tags of the products offered for sale, with how many carry each, as the products' triggers
  // keep them.
  auto counts = product_tag_counts_sql(*guard);
  if (!counts) return command_error(counts.error().text);
  // Most used first, ties by tag: counts of b 3, a 3 and c 5 come out as c, a, b.
  auto st = guard->prepare(fmt::format("SELECT tag, n FROM ({}) ORDER BY n DESC, tag", *counts));
  if (!st) return command_error(st.error().text);
  // The wrapping SELECT has no parameter of its own, so number 1 is the business inside the text
  // from product_tag_counts_sql.
  if (auto bound = st->bind(1, SqlValue(*business)); !bound) return command_error(bound.error().text);
  Json out = Json::array();
  while (true) {
    auto row = st->step();
    if (!row) return command_error(row.error().text);
    if (!*row) break;
    auto tag = st->text(0);
    auto count = st->int64(1);
    if (!tag || !count) return command_error((!tag ? tag.error() : count.error()).text);
    out.push_back(Json::array({*tag, *count}));
  }
  return command_ok(out);
}

CommandResult cmd_preview_bulk_price(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto rule = upkeep_rule("preview_bulk_price", args);
  if (!rule) return command_error(rule.error());
  auto business = open_business_id(*app);
  if (!business) return command_error(business.error());
  // The lambda drops the read guard once the preview is computed, before the JSON is built.
  auto rows = [&] {
    auto guard = read_db(*app->store);
    return preview_price_rule(*guard, *business, upkeep_ids(args), *rule);
  }();
  if (!rows) return command_error(rows.error().text);
  OrderedJson out = OrderedJson::array();
  for (const auto& row : *rows) out.push_back(price_preview_json(row));
  return command_ok(out);
}

CommandResult cmd_apply_bulk_price(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  auto rule = upkeep_rule("apply_bulk_price", args);
  if (!rule) return command_error(rule.error());
  const auto ids = upkeep_ids(args);
  // The ids and the rule arrive here, not the previewed prices, so the new prices are worked out
  // again inside the transaction.
  return product_upkeep_write(*app, [&](Tx& c, const ChangeContext& ctx, const std::string& b) {
    return apply_price_rule(c, ctx, b, ids, *rule);
  });
}

}  // namespace pos
