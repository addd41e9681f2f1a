// The kept figures' table: the store's open goes through its entries in the order the open had when
// it listed them by hand (an entry may read what one before it made), each entry starts the builds
// it declares, and the background builds come in the order, with the passes, they had when listed
// by hand (the builds' names are the marks users' stores hold).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/kept/channel_day_figures.hpp"
#include "core/kept/channel_product_months.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/journal_figures.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_tables.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/kept/movement_keys.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/kept/plan_kept_figures.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/kept/product_search.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/kept/tax_input_rows.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/store/queue_counts.hpp"
#include "core/store/sqlite_setup.hpp"
#include "core/store/store.hpp"

namespace pos {
namespace {

// The builds as they were listed by hand, in their order: the first `first` of them before the
// documents' indexes.
struct BuildsByHand {
  std::vector<KeptBuild> builds;
  std::size_t first = 0;
};

BuildsByHand builds_by_hand() {
  std::vector<KeptBuild> out = {
      {kSaleReturnKeysBuild, "cloud_transactions", run_sale_return_keys_build, nullptr, nullptr, KeptPass::alone},
      {kOutboxCountsBuild, "outbox", run_outbox_counts_build},
      {kJobCountsBuild, "jobs", run_job_counts_build},
      {kProductSearchBuild, "cloud_products", run_product_search_build, nullptr, merge_product_search_left},
      {kProductPickListsBuild, "cloud_products", run_product_pick_lists_build},
      {kTillFactsBuild, "cloud_transactions", run_till_facts_build, nullptr, nullptr, KeptPass::summary},
      {kTillDaysBuild, "cloud_transactions", run_till_days_build, nullptr, nullptr, KeptPass::summary},
      {kInvoiceFactsBuild, "cloud_invoices", run_invoice_facts_build, nullptr, nullptr, KeptPass::summary},
      {kOrderFactsBuild, "cloud_webshop_orders", run_order_facts_build, nullptr, nullptr, KeptPass::summary},
      {kOrderDaysBuild, "cloud_webshop_orders", run_order_days_build, nullptr, nullptr, KeptPass::summary},
      {kPaymentDaysBuild, "cloud_invoice_payments", run_payment_days_build, nullptr, nullptr, KeptPass::summary},
      {kSaleTillKeysBuild, "cloud_transactions", run_sale_till_keys_build, nullptr, nullptr, KeptPass::alone},
      {kTillFactProductsBuild, "cloud_transactions", run_till_fact_products_build},
      {kAllocationDaysBuild, "cloud_installment_allocations", run_allocation_days_build},
      {kTillCashLinesBuild, "cloud_transactions", run_till_cash_lines_build},
      {kJournalFiguresBuild, "cloud_journal_lines", run_journal_figures_build},
      {kTillProductMonthsBuild, "cloud_transactions", run_till_product_months_build},
      {kOrderFactProductsBuild, "cloud_webshop_orders", run_order_fact_products_build},
      {kInvoiceFactProductsBuild, "cloud_invoices", run_invoice_fact_products_build},
      {kTaxExpenseInputsBuild, "cloud_expense_payments", run_tax_expense_inputs_build},
      {kTaxBillInputsBuild, "cloud_supplier_bill_payments", run_tax_bill_inputs_build},
      {"tax till days", "cloud_transactions", run_tax_till_days_build},
      {"tax order days", "cloud_webshop_orders", run_tax_order_days_build},
      {"tax invoice days", "cloud_invoices", run_tax_invoice_days_build},
      {kOrderProductMonthsBuild, "cloud_webshop_orders", run_order_product_months_build},
      {kInvoiceProductMonthsBuild, "cloud_invoices", run_invoice_product_months_build},
  };
  const std::size_t first = out.size();
  out.push_back({kCustomerBalancesBuild, "cloud_customers", run_customer_balances_build});
  out.insert(out.end(), kept_list_rows_builds().begin(), kept_list_rows_builds().end());
  out.insert(out.end(), {
                            {kOrderTextSuffixes, "cloud_webshop_orders", run_order_text_suffixes_build},
                            {kSaleListRowsBuild, "cloud_transactions", run_sale_list_rows_build,
                             read_sale_list_rows_drops, drop_sale_list_rows_left},
                            {kSaleTextsBuild, "cloud_transactions", run_sale_texts_build,
                             read_transaction_search_drops, drop_transaction_search_left},
                            {kPlanFiguresBuild, "cloud_installment_plans", run_plan_figures_build},
                            {kMovementReferenceKeysBuild, "cloud_stock_adjustments", run_movement_reference_keys_build},
                            {kMovementFiguresBuild, "cloud_stock_adjustments", run_movement_figures_build},
                            {kMovementKeysBuild, "cloud_stock_adjustments", run_movement_keys_build},
                            {kMovementSearchBuild, "cloud_stock_adjustments", run_movement_search_build},
                            {kMovementTextsBuild, "cloud_stock_adjustments", run_movement_texts_build},
                        });
  return {out, first};
}

TEST(KeptFiguresTable, TheBuildsComeInTheOrderAndPassesTheyHadWhenListedByHand) {
  const BuildsByHand by_hand = builds_by_hand();
  const std::vector<KeptBuild>& builds = kept_builds();
  ASSERT_EQ(builds.size(), by_hand.builds.size());
  for (std::size_t i = 0; i < builds.size(); ++i) {
    const KeptBuild &made = builds[i], &listed = by_hand.builds[i];
    SCOPED_TRACE(listed.name);
    EXPECT_EQ(made.name, listed.name);
    EXPECT_EQ(made.source, listed.source);
    EXPECT_EQ(made.run, listed.run);
    EXPECT_EQ(made.before_last, listed.before_last);
    EXPECT_EQ(made.left_to_drop, listed.left_to_drop);
    EXPECT_EQ(made.pass, listed.pass);
  }
  EXPECT_EQ(kept_builds_made_first(), by_hand.first);
}

// The names of the builds started so far on `c`.
std::set<std::string> started_builds(Connection& c) {
  auto names = c.query_texts("SELECT name FROM kept_builds");
  EXPECT_TRUE(names.has_value());
  return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

TEST(KeptFiguresTable, ANewStoreIsOpenedInTheListedStepsEachStartingTheBuildsItDeclares) {
  // The steps of the open as it listed them by hand: the facts before the figures summed from them,
  // the text suffixes before the search they retire. The lists' rows are one step of five entries,
  // so a figure of another form puts away the whole step as it did; the counts kept from two of
  // them a step each after it (one put away alone is counted again from its rows).
  const std::vector<std::string_view> steps_by_hand = {
      "plan kept figures",    "queue counts",           "sales list facts",    "movement figures",
      "count settles",        "order receipt rechecks", "movement keys",       "movement reference keys",
      "customer balances",    "kept list rows",         "kept list rows",      "kept list rows",
      "kept list rows",       "kept list rows",         "invoice counts",      "product counts",
      "text suffixes",        "transaction search",
      "document text suffixes", "expense text suffixes", "order text suffixes", "movement search",
      "movement texts",       "till cash lines",        "journal figures",     "product search",
      "sale return keys",     "sale till keys",         "sale facts",          "sale fact products",
      "sale fact figures",    "sale day figures",       "channel day figures", "sale product months",
      "product pick lists",   "tax input rows",         "tax day figures",     "channel product months"};
  std::map<std::string, std::set<std::string>, std::less<>> declared;
  for (const kept::Figure& f : kept::kept_figures()) {
    for (const KeptBuild& b : f.builds) declared[std::string(f.step)].insert(std::string(b.name));
  }
  // Two open otherwise on a new store: the facts' open starts the till's facts' products too (the
  // facts' runs leave those rows to that build), and the facts' products are made whole at once
  // from the facts, none of their builds started.
  auto expected = declared;
  ASSERT_TRUE(expected["sale fact products"].contains(std::string(kTillFactProductsBuild)));
  expected.erase("sale fact products");
  expected["sale facts"].insert(std::string(kTillFactProductsBuild));

  auto db = open_database(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  ASSERT_TRUE(db.has_value());
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(*db, sqlite3_close_v2);
  Connection c(*db);
  std::vector<std::string_view> steps;
  std::map<std::string, std::set<std::string>, std::less<>> started;
  std::set<std::string> before;
  const KeptStepWatch watch = [&](std::string_view step, bool made) -> StoreResult<void> {
    const std::set<std::string> now = started_builds(c);
    if (!made) {
      steps.push_back(step);
      before = now;
      return {};
    }
    for (const std::string& name : now) {
      if (!before.contains(name)) started[std::string(step)].insert(name);
    }
    return {};
  };
  ASSERT_TRUE(make_store_schema(c, watch).has_value());
  EXPECT_EQ(steps, steps_by_hand);
  EXPECT_EQ(started, expected);
}

}  // namespace
}  // namespace pos
