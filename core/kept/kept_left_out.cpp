#include "core/kept/kept_left_out.hpp"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "core/kept/kept_put_away.hpp"
#include "core/kept/kept_tables.hpp"

namespace pos {
namespace {

// The names of `type` in the schema, read whole before any is dropped.
StoreResult<std::vector<std::string>> schema_names(Connection& c, std::string_view type) {
  return c.query_texts("SELECT name FROM sqlite_master WHERE type = ?1 ORDER BY name", {std::string(type)});
}

}  // namespace

const std::vector<std::string_view>& kept_table_names() {
  static const std::vector<std::string_view> names = {
      // The till sales
      "sale_list_shops", "sale_list_rows", "sale_list_days", "sale_month_hours", "suffixed_texts", "text_suffixes",
      "till_sale_facts", "till_day_figures", "till_product_months", "till_cash_lines",
      "till_product_totals", "till_product_shops", "sale_return_keys", "sale_sessions", "sale_session_keys", "sale_mark_keys",
      // The other sales' facts
      "webshop_order_facts", "invoice_sale_facts", "webshop_order_figures", "sale_fact_products", "till_fact_products_reach",
      "order_day_figures", "payment_day_figures", "allocation_day_figures",
      "channel_product_months", "channel_margin_totals",
      // The back office's lists
      "invoice_list_rows", "expense_list_rows", "supplier_bill_list_rows", "invoice_payment_list_rows",
      "product_list_rows", "invoice_status_counts", "product_class_counts", "document_text_suffixes",
      "expense_text_suffixes", "order_text_suffixes", "customer_balances",
      // The catalogue
      "product_tag_counts", "product_feature_counts", "product_search_entries", "product_search",
      "product_short_search", "product_unit_codes",
      // Stock movements
      "stock_movement_days", "stock_movement_products", "movement_search", "movement_search_waiting",
      "movement_other_search", "other_movement_days", "movement_change_keys", "stock_count_keys",
      "movement_key_shops", "movement_change_keys_reach", "movement_reference_keys", "movement_reference_keys_reach",
      // The books
      "journal_line_figures", "journal_day_figures", "journal_day_entries", "journal_ledger_lines",
      "journal_ledger_accounts",
      // The instalment plans
      "plan_schedule_facts", "plan_kept_figures",
      // The GST report's input tax
      "tax_input_rows", "tax_day_figures",
      // The queues' counts of entries waiting and failed
      "queue_counts",
      // The builds' own marks: with the figures gone, every build starts again from its version.
      "kept_builds",
      // The record of the kept objects (kept_objects.hpp): with them gone, it names none.
      "kept_objects",
  };
  // With the tables of the figures declared (a test's too).
  static kept::KeptFiguresCached<std::vector<std::string_view>> declared([] {
    std::vector<std::string_view> out = names;
    for (const kept::Figure& f : kept::kept_figures()) {
      std::vector<std::string_view> tables(f.also.begin(), f.also.end());
      tables.push_back(f.name);
      for (const std::string_view table : tables) {
        if (!table.empty() && std::ranges::find(out, table) == out.end()) out.push_back(table);
      }
    }
    return out;
  });
  return declared.get();
}

StoreResult<void> drop_kept_figures(Connection& c) {
  for (const auto name : kept_table_names()) {
    if (auto r = c.execute_batch(fmt::format("DROP TABLE IF EXISTS \"{}\";", name)); !r) return r;
  }
  // An older form put away, not yet emptied.
  auto put_away = put_away_tables(c);
  if (!put_away) return std::unexpected(put_away.error());
  for (const auto& name : *put_away) {
    if (auto r = c.execute_batch(fmt::format("DROP TABLE IF EXISTS \"{}\";", name)); !r) return r;
  }
  // Every trigger keeps a kept figure but one of the store's own (a stock count's rechecks), which
  // the open makes again with the rest; a trigger of a dropped figure left behind would tell the
  // open that its figure is there.
  for (const auto& [type, word] : {std::pair{"trigger", "TRIGGER"}, std::pair{"view", "VIEW"}}) {
    auto names = schema_names(c, type);
    if (!names) return std::unexpected(names.error());
    for (const auto& name : *names) {
      if (auto r = c.execute_batch(fmt::format("DROP {} IF EXISTS \"{}\";", word, name)); !r) return r;
    }
  }
  return c.execute_batch(fmt::format("DELETE FROM meta WHERE {};", kKeptMetaKeys));
}

}  // namespace pos
