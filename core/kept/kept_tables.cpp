#include "core/kept/kept_tables.hpp"

#include <array>
#include <atomic>
#include <string>

#include <fmt/core.h>

#include "core/kept/channel_day_figures.hpp"
#include "core/kept/channel_product_months.hpp"
#include "core/kept/customer_balances.hpp"
#include "core/kept/journal_figures.hpp"
#include "core/kept/list_rows.hpp"
#include "core/kept/movement_figures.hpp"
#include "core/kept/movement_keys.hpp"
#include "core/kept/movement_reference_keys.hpp"
#include "core/kept/movement_texts.hpp"
#include "core/kept/plan_kept_figures.hpp"
#include "core/kept/product_pick_lists.hpp"
#include "core/kept/product_search.hpp"
#include "core/kept/sale_day_figures.hpp"
#include "core/kept/sale_fact_figures.hpp"
#include "core/kept/sale_fact_products.hpp"
#include "core/kept/sale_fact_store.hpp"
#include "core/kept/sale_product_months.hpp"
#include "core/kept/sale_return_keys.hpp"
#include "core/kept/sale_till_keys.hpp"
#include "core/kept/sales_list_facts.hpp"
#include "core/store/product_stock.hpp"
#include "core/kept/tax_day_figures.hpp"
#include "core/kept/tax_input_rows.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/kept/till_cash_lines.hpp"
#include "core/purchasing/po_receipt_sums.hpp"
#include "core/stock/count_settles.hpp"
#include "core/store/queue_counts.hpp"

namespace pos::kept {
namespace {

// The builds no other code names: their names are the marks users' stores hold, never changed.
constexpr std::string_view kTaxTillDaysBuild = "tax till days";
constexpr std::string_view kTaxOrderDaysBuild = "tax order days";
constexpr std::string_view kTaxInvoiceDaysBuild = "tax invoice days";

constexpr KeptBuild kPlanBuilds[] = {{kPlanFiguresBuild, "cloud_installment_plans", run_plan_figures_build}};
constexpr KeptBuild kQueueBuilds[] = {{kOutboxCountsBuild, "outbox", run_outbox_counts_build},
                                      {kJobCountsBuild, "jobs", run_job_counts_build}};
constexpr KeptBuild kSaleListBuilds[] = {{kSaleListRowsBuild, "cloud_transactions", run_sale_list_rows_build,
                                          read_sale_list_rows_drops, drop_sale_list_rows_left}};
constexpr KeptBuild kMovementFigureBuilds[] = {{kMovementFiguresBuild, "cloud_stock_adjustments"}};
const KeptBuild kMovementKeyBuilds[] = {{.name = kMovementKeysBuild,
                                         .source = "cloud_stock_adjustments",
                                         .run = run_movement_keys_build,
                                         .sorted = &movement_change_keys_sorted()}};
const KeptBuild kMovementReferenceBuilds[] = {{.name = kMovementReferenceKeysBuild,
                                               .source = "cloud_stock_adjustments",
                                               .run = run_movement_reference_keys_build,
                                               .sorted = &movement_reference_keys_sorted()}};
constexpr KeptBuild kCustomerBalanceBuilds[] = {
    {kCustomerBalancesBuild, "cloud_customers", run_customer_balances_build}};
constexpr KeptBuild kSaleTextBuilds[] = {{kSaleTextsBuild, "cloud_transactions", run_sale_texts_build,
                                          read_transaction_search_drops, drop_transaction_search_left}};
constexpr KeptBuild kOrderTextBuilds[] = {
    {kOrderTextSuffixes, "cloud_webshop_orders", run_order_text_suffixes_build}};
constexpr KeptBuild kMovementSearchBuilds[] = {
    {kMovementSearchBuild, "cloud_stock_adjustments", run_movement_search_build}};
constexpr KeptBuild kMovementTextBuilds[] = {
    {kMovementTextsBuild, "cloud_stock_adjustments", run_movement_texts_build}};
constexpr KeptBuild kTillCashLineBuilds[] = {
    {kTillCashLinesBuild, "cloud_transactions", run_till_cash_lines_build}};
constexpr KeptBuild kJournalBuilds[] = {{kJournalFiguresBuild, "cloud_journal_lines", run_journal_figures_build}};
constexpr KeptBuild kProductSearchBuilds[] = {
    {kProductSearchBuild, "cloud_products", run_product_search_build, nullptr, merge_product_search_left}};
constexpr KeptBuild kSaleReturnKeyBuilds[] = {
    {kSaleReturnKeysBuild, "cloud_transactions", run_sale_return_keys_build, nullptr, nullptr, KeptPass::alone}};
constexpr KeptBuild kSaleTillKeyBuilds[] = {
    {kSaleTillKeysBuild, "cloud_transactions", run_sale_till_keys_build, nullptr, nullptr, KeptPass::alone}};
constexpr KeptBuild kSaleFactBuilds[] = {
    {kTillFactsBuild, "cloud_transactions", run_till_facts_build, nullptr, nullptr, KeptPass::summary},
    {kInvoiceFactsBuild, "cloud_invoices", run_invoice_facts_build, nullptr, nullptr, KeptPass::summary},
    {kOrderFactsBuild, "cloud_webshop_orders", run_order_facts_build, nullptr, nullptr, KeptPass::summary}};
const KeptBuild kSaleFactProductBuilds[] = {
    {.name = kTillFactProductsBuild,
     .source = "cloud_transactions",
     .run = run_till_fact_products_build,
     .sorted = &till_fact_products_sorted()},
    {kOrderFactProductsBuild, "cloud_webshop_orders", run_order_fact_products_build},
    {kInvoiceFactProductsBuild, "cloud_invoices", run_invoice_fact_products_build}};
constexpr KeptBuild kSaleDayBuilds[] = {
    {kTillDaysBuild, "cloud_transactions", nullptr, nullptr, nullptr, KeptPass::summary}};
constexpr KeptBuild kProductMonthBuilds[] = {
    {kTillProductMonthsBuild, "cloud_transactions", run_till_product_months_build, nullptr, remake_till_product_years}};
constexpr KeptBuild kPickListBuilds[] = {{kProductPickListsBuild, "cloud_products"}};
constexpr KeptBuild kTaxInputBuilds[] = {
    {kTaxExpenseInputsBuild, "cloud_expense_payments", run_tax_expense_inputs_build},
    {kTaxBillInputsBuild, "cloud_supplier_bill_payments", run_tax_bill_inputs_build}};
constexpr KeptBuild kTaxDayBuilds[] = {{kTaxTillDaysBuild, "cloud_transactions"},
                                       {kTaxOrderDaysBuild, "cloud_webshop_orders"},
                                       {kTaxInvoiceDaysBuild, "cloud_invoices"}};
constexpr KeptBuild kChannelProductBuilds[] = {
    {kOrderProductMonthsBuild, "cloud_webshop_orders"},
    {kInvoiceProductMonthsBuild, "cloud_invoices"}};

// The lists' kept rows (list_rows.hpp): a row a document, its members' values as the lists read
// them, deleted by the document's rowid and made again on each write of it. The five are made in
// one step of the open, the counts of two of them after it (a step each: made again alone, they
// are counted again from the rows). Their tables' CREATE texts (and their indexes') are their
// forms: another is made again.
Figure list_rows_figure(std::size_t i) {
  static const std::array<Side, 5> sides = [] {
    std::array<Side, 5> out;
    const auto lists = kept_list_tables();
    for (std::size_t k = 0; k < out.size() && k < lists.size(); ++k) {
      const KeptListTable& t = lists[k];
      out[k] = Side{.table = t.mirror, .walks = t.mirror, .doc = "rowid", .part = kept_list_form(t).values,
                    .build = t.kept};
      // The products' whole row is written again only on a write of what it reads (the time
      // and the stock figures have triggers of their own).
      if (t.mirror == kProductsTable) out[k].update_of = "business_id, id, updated_at, data";
    }
    return out;
  }();
  const KeptListTable& t = kept_list_tables()[i];
  const KeptListForm& form = kept_list_form(t);
  return Figure{.step = "kept list rows",
                .name = t.kept,
                .table_sql = form.table,
                .kind = Kind::rows_of_document,
                .sides = std::span(&sides[i], 1),
                .rows = {.columns = form.columns, .update_when = form.update_when, .objects = form.objects,
                         .quoted_source = true},
                .own = {.triggers = t.mirror == kProductsTable ? product_list_rows_triggers : nullptr},
                .version = {},
                .remake = Remake::shape,
                .builds = kept_list_rows_builds().subspan(i, 1)};
}

// The lists' kept counts (list_rows.hpp), after the rows they count: each class of those rows with
// how many it holds. The invoices' by business, kind, issue day and the members a status condition
// reads (the archive time only as there or not), of the rows not deleted; the products' by business
// and the flags their page's conditions read, deleted ones too (the class holds the live flag).
// Their CREATE texts are their forms.
constexpr Key kInvoiceCountKeys[] = {
    {.column = "business_id", .decl = "TEXT", .expr = "business_id"},
    {.column = "k_quote", .expr = "k_quote"},
    {.column = "k_issue_day", .expr = "substr({row}.f_issue_date, 1, 10)"},
    {.column = "f_status", .expr = "f_status"},
    {.column = "f_payment_status", .expr = "f_payment_status"},
    {.column = "f_archived_at", .expr = "CASE WHEN {row}.f_archived_at IS NOT NULL THEN 1 END"},
    {.column = "f_due_date", .expr = "f_due_date"}};
constexpr Side kInvoiceCountSides[] = {
    {.table = "invoice_list_rows",
     .update_of = "business_id, k_quote, f_issue_date, f_status, f_payment_status, f_archived_at, f_due_date, "
                  "f_deleted_at",
     .filed = "{row}.f_deleted_at IS NULL"}};
// The form before counted an update as a take and an add of its own, whatever it changed.
constexpr std::string_view kInvoiceCountsOlderTriggers[] = {"invoice_status_counts_take_changed",
                                                            "invoice_status_counts_add_changed"};
constexpr Figure kInvoiceCounts{.step = "invoice counts",
                                .name = "invoice_status_counts",
                                .kind = Kind::counts,
                                .sides = kInvoiceCountSides,
                                .keys = kInvoiceCountKeys,
                                .counts = {.older_triggers = kInvoiceCountsOlderTriggers},
                                .remake = Remake::shape};

Figure product_counts_figure() {
  static const Side side{.table = "product_list_rows", .update_of = product_class_count_columns()};
  return Figure{.step = "product counts",
                .name = "product_class_counts",
                .kind = Kind::counts,
                .sides = std::span(&side, 1),
                .keys = product_class_count_keys(),
                .remake = Remake::shape};
}

// The till's cash lines (till_cash_lines.hpp): a row a payment line of each sale, made out of its
// document as it is written. Keyed in the order the cash book counts the lines, so a period's lines
// are one range of the table itself, read without a sort. A sale's `created_at` keeps the type its
// document gave (no affinity). A sale's lines are found again by their key (their times from its
// document, its rowid), so no index by sale is kept; its build's run makes the lines of its sales
// again, each replacing itself.
Figure till_cash_lines_figure() {
  const TillCashLinesForm& form = till_cash_lines_form();
  static const Side side{.table = "cloud_transactions",
                         .walks = "cloud_transactions",
                         .doc = "rowid",
                         .update_of = "id, business_id, data",
                         .filed = "{row}.business_id IS NOT NULL",
                         .part = form.make,
                         .build = kTillCashLinesBuild};
  // 5: a text holding a NUL kept whole, where the forms before cut it there, so their rows are
  // made again. 6: the trimmed time held as its order key, the method "cash" as none. 7: the sale's
  // id and number no longer kept, read from its kept list row; `is_return` become `marks`. 8: the
  // trimmed time held as its shaped key. 9: a sale's change taken off its cash tenders once, not
  // off each of them.
  return Figure{
      .step = "till cash lines",
      .name = "till_cash_lines",
      .table_sql = "CREATE TABLE IF NOT EXISTS till_cash_lines (business_id TEXT NOT NULL, instant BLOB NOT NULL, "
                   "created_rank INTEGER NOT NULL, created NOT NULL, sale_rowid INTEGER NOT NULL, n INTEGER NOT NULL, "
                   "at TEXT, method TEXT, amount, marks INTEGER, PRIMARY KEY (business_id, instant, created_rank, "
                   "created, sale_rowid, n)) WITHOUT ROWID",
      .kind = Kind::rows_of_document,
      .sides = std::span(&side, 1),
      // The few lines whose time text has white space around it: the book places them by the text.
      .rows = {.objects = "CREATE INDEX IF NOT EXISTS till_cash_lines_padded ON till_cash_lines(business_id, "
                          "instant) WHERE at IS NOT NULL;",
               .take = form.take,
               .take_on_insert = false},
      .version = {"till_cash_lines_version", "9"},
      .builds = kTillCashLineBuilds,
      .functions = register_till_cash_lines};
}

// The input tax's payments (tax_input_rows.hpp): a row a payment of an expense or a supplier bill,
// with its claim worked out of it and the document it pays. One row per payment, found by its
// business and stored date as the report asks for them, and by the document it pays when that
// document is written. A missing trigger makes them again, as a payment written without it would
// not be kept.
Figure tax_input_rows_figure() {
  const TaxInputForm& form = tax_input_form();
  static const std::array<Side, 2> sides = {{{.table = "cloud_expense_payments",
                                               .walks = "cloud_expense_payments",
                                               .doc = "rowid",
                                               .part = form.rows[0],
                                               .build = kTaxExpenseInputsBuild,
                                               .triggers = "tax_input",
                                               .constant = "0"},
                                              {.table = "cloud_supplier_bill_payments",
                                               .walks = "cloud_supplier_bill_payments",
                                               .doc = "rowid",
                                               .part = form.rows[1],
                                               .build = kTaxBillInputsBuild,
                                               .triggers = "tax_input",
                                               .constant = "1"}}};
  return Figure{.step = "tax input rows",
                .name = "tax_input_rows",
                .table_sql = "CREATE TABLE IF NOT EXISTS tax_input_rows (business_id, paid_at, kind INTEGER NOT NULL, "
                             "doc INTEGER NOT NULL, parent, claim BLOB, PRIMARY KEY (business_id, paid_at, kind, doc)) "
                             "WITHOUT ROWID",
                .kind = Kind::rows_of_document,
                .sides = sides,
                .rows = {.objects = "CREATE UNIQUE INDEX IF NOT EXISTS tax_input_rows_by_doc ON tax_input_rows(kind, "
                                    "doc);CREATE INDEX IF NOT EXISTS tax_input_rows_by_parent ON "
                                    "tax_input_rows(kind, parent);",
                         .take = "DELETE FROM tax_input_rows WHERE kind = {constant} AND doc = {row}.rowid;",
                         .between = "",
                         .update_takes_new = true,
                         .remade_without_a_trigger = true},
                .own = {.triggers = tax_input_parent_triggers},
                .version = {"tax_input_rows_version", "2"},
                .builds = kTaxInputBuilds,
                .functions = register_tax_input_functions};
}

// The till's returns by the sale they name (sale_return_keys.hpp): a row a sale row naming one,
// keyed as the readers ask, the rowid last; the key untyped, so a value compares with the
// documents' as their own values do. Only a row with a business and a sale is kept: no reader asks
// for the others. A row's key is worked out from its document alone, so a trigger and a run that
// both reach a row write the same key; an update rewrites it only when what it holds changed (a
// sale's payment or a pull writing it again leaves it). Its own open reads the keys off the
// documents' index they replace, where a store still has it.
Figure sale_return_keys_figure() {
  static const Side side{.table = "cloud_transactions",
                         .walks = "cloud_transactions",
                         .doc = "rowid",
                         .update_of = "business_id, data",
                         .filed = "{row}.business_id IS NOT NULL AND json_extract({row}.data, '$.invoice_id') IS "
                                  "NOT NULL",
                         .part = "{row}.business_id, json_extract({row}.data, '$.invoice_id'), {row}.rowid",
                         .build = kSaleReturnKeysBuild,
                         .pass = KeptPass::alone};
  return Figure{.step = "sale return keys",
                .name = kSaleReturnKeys,
                .table_sql = "CREATE TABLE IF NOT EXISTS sale_return_keys (business_id TEXT NOT NULL, sale NOT NULL, doc "
                             "INTEGER NOT NULL, PRIMARY KEY (business_id, sale, doc)) WITHOUT ROWID",
                .kind = Kind::rows_of_document,
                .sides = std::span(&side, 1),
                .rows = {.columns = "business_id, sale, doc",
                         .update_when = "old.business_id IS NOT new.business_id OR json_extract(old.data, "
                                        "'$.invoice_id') IS NOT json_extract(new.data, '$.invoice_id')",
                         .take = "DELETE FROM sale_return_keys WHERE business_id = {row}.business_id AND sale = "
                                 "json_extract({row}.data, '$.invoice_id') AND doc = {row}.rowid;",
                         .take_on_insert = false,
                         .remade_without_a_trigger = true,
                         .insert = "INSERT OR IGNORE",
                         .update_filed = true},
                .own = {.open = create_sale_return_keys},
                .builds = kSaleReturnKeyBuilds};
}

// The stock movements by what they name (movement_reference_keys.hpp): a row a movement with a
// business and each of the two values it names, the value as its 32-bit key, untyped first so a
// value compares with the documents' as their own values do, the rowid last. Its own open drops
// keys of the form before and reads the keys off the documents' indexes they replace, where a
// store still has them.
Figure movement_reference_keys_figure() {
  const MovementReferenceForm& form = movement_reference_form();
  static const Side side{.table = "cloud_stock_adjustments",
                         .walks = "cloud_stock_adjustments",
                         .doc = "rowid",
                         .filed = "{row}.business_id IS NOT NULL",
                         .part = form.add,
                         .build = kMovementReferenceKeysBuild};
  return Figure{.step = "movement reference keys",
                .name = kMovementReferenceKeys,
                .table_sql = "CREATE TABLE IF NOT EXISTS movement_reference_keys (key NOT NULL, doc INTEGER NOT NULL, "
                             "PRIMARY KEY (key, doc)) WITHOUT ROWID",
                .kind = Kind::rows_of_document,
                .sides = std::span(&side, 1),
                .rows = {.update_when = form.changed,
                         .take = form.take,
                         .take_on_insert = false,
                         .remade_without_a_trigger = true},
                .own = {.open = create_movement_reference_keys},
                .builds = kMovementReferenceBuilds,
                .functions = register_movement_reference_functions};
}

// The key of a figure by the business's local day and hour: the business, and the day and hour of
// the instant `at` (SQL over {row}) in its zone.
constexpr std::array<Key, 3> day_hour_keys(std::string_view at) {
  return {Key{.column = "business_id", .expr = "business_id"}, Key{.column = "day", .expr = at, .make = Make::local_day},
          Key{.column = "hour", .expr = at, .make = Make::local_hour}};
}

// The sales' figures by the business's local day and hour, summed from the till's facts (the facts'
// build's rows too): a sale's figures are worked out of its facts as they are written.
constexpr auto kTillDayKeys = day_hour_keys("at");
constexpr Side kTillDaySides[] = {{.table = "till_sale_facts",
                                   .walks = "cloud_transactions",
                                   .doc = "doc",
                                   .update_of = "business_id, at, doc, id, facts",
                                   .filed = "{row}.at > {none}",
                                   .part = "till_hour_part(sale_fact_figures({row}.facts))",
                                   .build = kTillDaysBuild,
                                   .triggers = "days",
                                   .pass = KeptPass::summary,
                                   .from_figure = kTillFactsBuild}};
// 2: each hour's takings by payment method and output tax by rate, made in the background.
// 3: each number in as few bytes as it takes.
constexpr Figure kTillDayFigures{
    .step = "sale day figures",
    .name = "till_day_figures",
    .table_sql = "CREATE TABLE IF NOT EXISTS till_day_figures (business_id TEXT NOT NULL, day TEXT NOT NULL, "
                 "hour INTEGER NOT NULL, figures BLOB, PRIMARY KEY (business_id, day, hour)) WITHOUT ROWID",
    .kind = Kind::sums,
    .sides = kTillDaySides,
    .keys = kTillDayKeys,
    .sums = {.fn = "till_hour"},
    .version = {"sale_day_figures_version", "3"},
    .remake = Remake::version | Remake::zone,
    .zone_triggers = "sale_days",
    .builds = kSaleDayBuilds,
    .functions = register_sale_day_functions};

// The other channels' money by the business's local day and hour, one table a channel, made
// together under one version: the web shop's orders from their kept figures, the invoice payments
// with the invoice each names, the instalment allocations. A document of no instant or of no
// business is in no business's period. A business's zone or currency set, changed or gone makes
// all three again.
// A channel's entry: its table by local day and hour, its one side and its build.
constexpr Figure channel_day_figure(std::string_view name, std::string_view table_sql, std::span<const Side> sides,
                                    std::span<const Key> keys, std::span<const KeptBuild> builds, Own own = {}) {
  return Figure{.step = "channel day figures",
                .name = name,
                .table_sql = table_sql,
                .kind = Kind::sums,
                .sides = sides,
                .keys = keys,
                .sums = {.fn = "channel_hour"},
                .own = own,
                .version = {"channel_day_figures_version", "1"},
                .remake = Remake::version | Remake::zone | Remake::currency,
                .zone_triggers = "channel",
                .builds = builds,
                .functions = register_channel_day_functions};
}

// A channel's side kept from its documents themselves, walked by their own rowids: `filed` says
// when one counts, `part` what it adds.
constexpr Side channel_document_side(std::string_view table, std::string_view filed, std::string_view part,
                                     std::string_view build, KeptPass pass = KeptPass::shared) {
  return Side{.table = table,
              .walks = table,
              .doc = "rowid",
              .filed = filed,
              .part = part,
              .build = build,
              .triggers = "channel",
              .pass = pass};
}

// The orders' figures of a build's run, found through their facts' index by document.
constexpr std::string_view kOrderFiguresOfRun =
    "webshop_order_facts t JOIN webshop_order_figures f ON f.business_id = t.business_id AND f.at = t.at AND f.doc = "
    "t.doc WHERE t.doc > ?1 AND t.doc <= ?2";
constexpr auto kOrderDayKeys = day_hour_keys("at");
constexpr Side kOrderDaySides[] = {
    {.table = "webshop_order_figures",
     .walks = "cloud_webshop_orders",
     .doc = "doc",
     .filed = "{row}.at IS NOT NULL AND {row}.at > {none} AND {row}.business_id IS NOT NULL",
     .part = "channel_order_part({row}.figures)",
     .build = kOrderDaysBuild,
     .triggers = "channel",
     .pass = KeptPass::summary,
     .from_figure = kOrderFactsBuild,
     .run_rows = kOrderFiguresOfRun}};
constexpr KeptBuild kOrderDayBuilds[] = {
    {kOrderDaysBuild, "cloud_webshop_orders", nullptr, nullptr, nullptr, KeptPass::summary}};
constexpr Figure kOrderDayFigures = channel_day_figure(
    "order_day_figures",
    "CREATE TABLE IF NOT EXISTS order_day_figures (business_id TEXT NOT NULL, day TEXT NOT NULL, hour INTEGER NOT "
    "NULL, figures BLOB, PRIMARY KEY (business_id, day, hour)) WITHOUT ROWID",
    kOrderDaySides, kOrderDayKeys, kOrderDayBuilds);

constexpr auto kPaymentDayKeys = day_hour_keys("channel_document_at({row}.data, 0)");
// Its part, with the invoice the payment names, is worked out in channel_day_figures.cpp.
const Side kPaymentDaySides[] = {channel_document_side(
    "cloud_invoice_payments",
    "channel_document_at({row}.data, 0) IS NOT NULL AND channel_document_at({row}.data, 0) > {none} AND "
    "{row}.business_id IS NOT NULL",
    payment_day_part_sql(), kPaymentDaysBuild, KeptPass::summary)};
constexpr KeptBuild kPaymentDayBuilds[] = {
    {kPaymentDaysBuild, "cloud_invoice_payments", nullptr, nullptr, nullptr, KeptPass::summary}};
const Figure kPaymentDayFigures = channel_day_figure(
    "payment_day_figures",
    "CREATE TABLE IF NOT EXISTS payment_day_figures (business_id TEXT NOT NULL, day TEXT NOT NULL, hour INTEGER NOT "
    "NULL, figures BLOB, PRIMARY KEY (business_id, day, hour)) WITHOUT ROWID",
    kPaymentDaySides, kPaymentDayKeys, kPaymentDayBuilds,
    {.triggers = invoice_payment_day_triggers_sql, .trigger_names = kInvoicePaymentDayTriggers});

constexpr auto kAllocationDayKeys = day_hour_keys("channel_document_at({row}.data, 1)");
constexpr Side kAllocationDaySides[] = {channel_document_side(
    "cloud_installment_allocations",
    "channel_document_at({row}.data, 1) IS NOT NULL AND channel_document_at({row}.data, 1) > {none} AND "
    "{row}.business_id IS NOT NULL",
    "channel_allocation_part({row}.data)", kAllocationDaysBuild)};
constexpr KeptBuild kAllocationDayBuilds[] = {
    {kAllocationDaysBuild, "cloud_installment_allocations"}};
constexpr Figure kAllocationDayFigures = channel_day_figure(
    "allocation_day_figures",
    "CREATE TABLE IF NOT EXISTS allocation_day_figures (business_id TEXT NOT NULL, day TEXT NOT NULL, hour INTEGER "
    "NOT NULL, figures BLOB, PRIMARY KEY (business_id, day, hour)) WITHOUT ROWID",
    kAllocationDaySides, kAllocationDayKeys, kAllocationDayBuilds);

// The output tax by the business's local day and by side (the till's sales, the web shop's orders,
// the invoices), kept from each side's kept facts or figures.
constexpr Key kTaxDayKeys[] = {{.column = "business_id", .expr = "business_id"},
                               {.column = "day", .expr = "at", .make = Make::local_day},
                               {.column = "side", .make = Make::constant}};
constexpr Side kTaxDaySides[] = {
    {.table = "till_sale_facts",
     .walks = "cloud_transactions",
     .doc = "doc",
     .filed = "{row}.at <> {none}",
     .part = "tax_day_part(sale_fact_figures({row}.facts), 0)",
     .build = kTaxTillDaysBuild,
     .triggers = "tax_days",
     .from_figure = kTillFactsBuild,
     .constant = "0"},
    {.table = "webshop_order_figures",
     .walks = "cloud_webshop_orders",
     .doc = "doc",
     .filed = "{row}.at <> {none}",
     .part = "tax_day_part({row}.figures, 1)",
     .build = kTaxOrderDaysBuild,
     .triggers = "tax_days",
     .from_figure = kOrderFactsBuild,
     .constant = "1",
     .run_rows = kOrderFiguresOfRun},
    // An invoice without an instant files under the day its issue date names.
    {.table = "invoice_sale_facts",
     .walks = "cloud_invoices",
     .doc = "doc",
     .filed = "({row}.at <> {none} OR {row}.day IS NOT NULL)",
     .part = "tax_day_part({row}.facts, 2)",
     .build = kTaxInvoiceDaysBuild,
     .triggers = "tax_days",
     .from_figure = kInvoiceFactsBuild,
     .constant = "2",
     .day_otherwise = "{row}.day"}};
// 2: the till's sales too.
constexpr Figure kTaxDayFigures{
    .step = "tax day figures",
    .name = "tax_day_figures",
    .table_sql = "CREATE TABLE IF NOT EXISTS tax_day_figures (business_id TEXT NOT NULL, day TEXT NOT NULL, side "
                 "INTEGER NOT NULL, figures BLOB, PRIMARY KEY (business_id, day, side)) WITHOUT ROWID",
    .kind = Kind::sums,
    .sides = kTaxDaySides,
    .keys = kTaxDayKeys,
    .sums = {.fn = "tax_day", .day_may_be_none = true},
    .version = {"tax_day_figures_version", "2"},
    .remake = Remake::version | Remake::zone,
    .zone_triggers = "tax_days",
    .builds = kTaxDayBuilds,
    .functions = register_tax_day_functions};

// The stock movements' figures: per business, day and type, and per business, product and type
// (the stock reconciliation's totals), the number of movements and the sum of their quantity
// changes in millionths; the other movements' (not a sale's) by day and type beside them. Kept by
// triggers on the movements themselves in the counted form their stores hold, the days' and the
// products' by one trigger a write under the names of the form before; opened by the engine, a
// trigger missing making them again (the others' within the texts' open, which shares their build).
// A movement's texts over {row}, as the reads write them over a row (movement_figures.hpp).
std::string movement_over_row(std::string_view expr) { return fmt::format(fmt::runtime(expr), "{row}."); }

constexpr std::string_view kMovementSumColumns[] = {"movements", "millionths"};
constexpr std::string_view kMovementDaysAlso[] = {"stock_movement_products"};

struct MovementFigures {
  const std::string day = movement_over_row(kMovementDayExpr), type = movement_over_row(kMovementTypeExpr);
  const std::string millionths = movement_over_row(kMovementMillionthsExpr);
  // The products' figures key a type by its packed form and a product by its id packed.
  const std::string type_key = fmt::format("pos_movement_type_key({})", type);
  // The other movements: of a business, their documents read, not a sale's.
  const std::string other_filed = fmt::format(
      "{{row}}.business_id IS NOT NULL AND json_valid({{row}}.data) AND NOT {}", sale_movement_condition("{row}."));
  const std::string_view parts[2] = {"1", millionths};
  const Key day_keys[3] = {{.column = "business_id", .expr = "business_id"},
                           {.column = "day", .expr = day},
                           {.column = "type", .expr = type}};
  const Key product_keys[3] = {
      {.column = "business_id", .expr = "business_id"},
      {.column = "product_id", .expr = "pos_packed_ids(json_extract({row}.data, '$.product_id'))"},
      {.column = "type", .expr = type_key}};
  // Each movement's count and quantity, when it counts (`filed`), by its build `build`.
  Side side(std::string_view filed, std::string_view build) const {
    return {.table = "cloud_stock_adjustments",
            .walks = "cloud_stock_adjustments",
            .doc = "rowid",
            .update_of = "business_id, data",
            .filed = filed,
            .parts = parts,
            .build = build};
  }
  const Side day_sides[1] = {side("{row}.business_id IS NOT NULL", kMovementFiguresBuild)};
  const Side product_sides[1] = {
      side("{row}.business_id IS NOT NULL AND json_extract({row}.data, '$.product_id') IS NOT NULL",
           kMovementFiguresBuild)};
  const Side other_sides[1] = {side(other_filed, kMovementTextsBuild)};
  // A movement's figures are taken back and given again only when what they are read from changed
  // (a transfer completing its movement, a pull writing the row again as it is, leave them alone).
  const std::string changed = [] {
    std::string out = "old.business_id IS NOT new.business_id OR json_extract(old.data, '$.product_id') IS NOT "
                      "json_extract(new.data, '$.product_id')";
    for (const auto expr : {kMovementDayExpr, kMovementTypeExpr, kMovementMillionthsExpr}) {
      out += fmt::format(" OR {} IS NOT {}", fmt::format(fmt::runtime(expr), "old."), fmt::format(fmt::runtime(expr), "new."));
    }
    return out;
  }();
  const Figure products{
      .step = "movement figures",
      .name = "stock_movement_products",
      .table_sql = "CREATE TABLE IF NOT EXISTS stock_movement_products (business_id TEXT NOT NULL, product_id NOT "
                   "NULL, type NOT NULL, movements INTEGER NOT NULL, millionths INTEGER NOT NULL, PRIMARY KEY "
                   "(business_id, product_id, type)) WITHOUT ROWID",
      .kind = Kind::sums,
      .sides = product_sides,
      .keys = product_keys,
      .sums = {.columns = kMovementSumColumns, .counted_form = true},
      .version = {"movement_figures_version", "3"}};
  // 1 kept the products' rows under the product's id as text, 2 their types as the texts; 3 packs both.
  const Figure days{
      .step = "movement figures",
      .name = "stock_movement_days",
      .table_sql = "CREATE TABLE IF NOT EXISTS stock_movement_days (business_id TEXT NOT NULL, day TEXT NOT NULL, "
                   "type NOT NULL, movements INTEGER NOT NULL, millionths INTEGER NOT NULL, PRIMARY KEY "
                   "(business_id, day, type)) WITHOUT ROWID",
      .kind = Kind::sums,
      .sides = day_sides,
      .keys = day_keys,
      .sums = {.columns = kMovementSumColumns,
               .counted_form = true,
               .update_when = changed,
               .trigger_stem = "stock_movement_figures"},
      .also = kMovementDaysAlso,
      .version = {"movement_figures_version", "3"},
      .builds = kMovementFigureBuilds,
      .with = &products,
      .functions = register_movement_type_functions};
  // Opened by the engine within the texts' open (the other movements' index and the sale
  // movements' references share its build); no version, made again where missing.
  const Figure other{
      .step = "movement texts",
      .name = "other_movement_days",
      .table_sql = "CREATE TABLE IF NOT EXISTS other_movement_days (business_id TEXT NOT NULL, day TEXT NOT NULL, "
                   "type NOT NULL, movements INTEGER NOT NULL, millionths INTEGER NOT NULL, PRIMARY KEY "
                   "(business_id, day, type)) WITHOUT ROWID",
      .kind = Kind::sums,
      .sides = other_sides,
      .keys = day_keys,
      .sums = {.columns = kMovementSumColumns, .counted_form = true, .take_filed = true},
      .own = {.open = create_movement_texts},
      .builds = kMovementTextBuilds};
};

const MovementFigures& movement_figures() {
  static const MovementFigures figures;
  return figures;
}

// What the catalogue's pick lists offer: how many listed products carry each tag, and each
// feature's key and value, a product giving a row a tag or feature. Kept by the products' triggers
// in one body for both, under the names of the form before; an update trigger without the update's
// condition is of an older form, and makes them again.
// Untyped keys: a tag or value is kept as the documents give it, compared as they compare.
constexpr std::string_view kPickListParts[] = {"c"};
// An update takes a product's counts back and gives them again only when a member they are read
// from changed: a write of any other member (a tax given to every product by the owner change,
// a price) cost as much as the rest of the product's write. A member's JSON text the same, all
// read from it is the same. (Text that is not JSON is left to the counts' own reads, as before.)
constexpr std::string_view kPickListsChanged =
    "old.business_id IS NOT new.business_id OR CASE WHEN json_valid(old.data) AND json_valid(new.data) THEN "
    "old.data -> '$.tags' IS NOT new.data -> '$.tags' OR old.data -> '$.features' IS NOT new.data -> '$.features' OR "
    "old.data -> '$.is_deleted' IS NOT new.data -> '$.is_deleted' OR old.data -> '$.deleted_at' IS NOT new.data -> "
    "'$.deleted_at' OR old.data -> '$.is_active' IS NOT new.data -> '$.is_active' OR old.data -> '$.not_for_sale' IS "
    "NOT new.data -> '$.not_for_sale' ELSE old.data IS NOT new.data END";
constexpr std::string_view kPickListColumns[] = {"n"};
constexpr std::string_view kPickListsAlso[] = {kProductFeatureCounts};
constexpr Key kProductTagKeys[] = {{.column = "business_id", .expr = "business_id"},
                                   {.column = "tag", .alias = "tag"}};
constexpr Key kProductFeatureKeys[] = {
    {.column = "business_id", .expr = "business_id"}, {.column = "key"}, {.column = "value"}};
// A build's run reads the products by rowid alone. With the business's index open to it, SQLite
// walked every product of the business for each run's range (the range a filter), so a
// catalogue's runs cost the square of its size (100,000 products: some 250 a second).
constexpr std::string_view kProductsByRowid = "cloud_products {row} NOT INDEXED, ";
// A product's rows of one list, `rows` over {row}, each one's count `c` added to `n`.
constexpr Side pick_list_side(std::string_view rows) {
  return {.table = "cloud_products",
          .walks = "cloud_products",
          .doc = "rowid",
          .update_of = "business_id, data",
          .parts = kPickListParts,
          .build = kProductPickListsBuild,
          .rows = rows,
          .rows_from = kProductsByRowid};
}
// The rows of a product still offered for sale, its text tags.
constexpr Side kProductTagSides[] = {pick_list_side(
    "SELECT {row}.business_id AS b, t.value AS tag, count(*) AS c FROM {from}json_each({row}.data, '$.tags') t "
    "WHERE {row}.business_id IS NOT NULL{passed} AND coalesce(json_extract({row}.data, '$.is_deleted'), 0) = 0 "
    "AND json_extract({row}.data, '$.deleted_at') IS NULL AND coalesce(json_extract({row}.data, "
    "'$.is_active'), 1) = 1 AND coalesce(json_extract({row}.data, '$.not_for_sale'), 0) = 0 AND "
    "typeof(t.value) = 'text' GROUP BY {row}.business_id, t.value")};
// Its features: object elements with a text key that is not blank once trimmed; trim() renders a
// number value as its text.
constexpr Side kProductFeatureSides[] = {pick_list_side(
    "SELECT {row}.business_id AS b, trim(json_extract(f.value, '$.key')) AS k, "
    "trim(coalesce(json_extract(f.value, '$.value'), '')) AS v, count(*) AS c FROM "
    "{from}json_each({row}.data, '$.features') f WHERE {row}.business_id IS NOT NULL{passed} AND "
    "json_type({row}.data, '$.features') = 'array' AND CASE WHEN f.type = 'object' THEN json_type(f.value, "
    "'$.key') END = 'text' AND trim(json_extract(f.value, '$.key')) <> '' GROUP BY {row}.business_id, k, v")};
constexpr Figure kProductFeatureFigure{
    .step = "product pick lists",
    .name = kProductFeatureCounts,
    .table_sql = "CREATE TABLE IF NOT EXISTS product_feature_counts (business_id NOT NULL, key NOT NULL, value NOT "
                 "NULL, n INTEGER NOT NULL, PRIMARY KEY (business_id, key, value)) WITHOUT ROWID",
    .kind = Kind::sums,
    .sides = kProductFeatureSides,
    .keys = kProductFeatureKeys,
    .sums = {.columns = kPickListColumns}};
constexpr Figure kProductTagFigure{
    .step = "product pick lists",
    .name = kProductTagCounts,
    .table_sql = "CREATE TABLE IF NOT EXISTS product_tag_counts (business_id NOT NULL, tag NOT NULL, n INTEGER NOT "
                 "NULL, PRIMARY KEY (business_id, tag)) WITHOUT ROWID",
    .kind = Kind::sums,
    .sides = kProductTagSides,
    .keys = kProductTagKeys,
    .sums = {.columns = kPickListColumns, .update_when = kPickListsChanged, .trigger_stem = "product_pick_lists"},
    .also = kPickListsAlso,
    .builds = kPickListBuilds,
    .with = &kProductFeatureFigure};
// The till's sales' lines by the business's local month and year and by product, each row under
// the business's number and the product's key packed, with the line that first names the product
// in the period: a row's first line is not a sum of the sales' parts (a void or a return re-finds
// it among the other sales), so what a sale adds and takes away is the figure's own SQL
// (sale_product_months.cpp), as are the tables made beside it: the businesses' numbers, the
// periods' totals (emptied by a zone change) and the index by gross.
constexpr Side kTillProductSides[] = {{.table = "till_sale_facts",
                                       .walks = "cloud_transactions",
                                       .doc = "doc",
                                       .update_of = "business_id, at, doc, id, facts",
                                       .filed = "{row}.at > {none}",
                                       .build = kTillProductMonthsBuild,
                                       .triggers = "product_months",
                                       .from_figure = kTillFactsBuild,
                                       .when_reached = true}};
constexpr std::string_view kTillProductAlso[] = {"till_product_totals", "till_product_shops", "till_product_years_reach"};
constexpr std::string_view kTillProductEmptied[] = {"till_product_totals"};
constexpr Figure kTillProductMonths{
    .step = "sale product months",
    .name = "till_product_months",
    .table_sql = "CREATE TABLE IF NOT EXISTS till_product_months (shop INTEGER NOT NULL, period INTEGER NOT NULL, "
                 "product BLOB NOT NULL, figures BLOB, gross_key INTEGER, PRIMARY KEY (shop, period, product)) WITHOUT "
                 "ROWID",
    .kind = Kind::sums,
    .sides = kTillProductSides,
    .sums = {.fn = "product_period", .left = "product_period_lines"},
    .own = {.triggers = till_product_months_beside_sql,
            .trigger_names = kTillProductTotalsTriggers,
            .move = till_product_months_move_sql,
            .indexes = kTillProductMonthsIndexes},
    .also = kTillProductAlso,
    .version = {"till_product_months_version", "9", kTillProductMonthsOlderForms},
    .remake = Remake::version | Remake::zone,
    .zone_triggers = "product_months",
    .zone_empties = kTillProductEmptied,
    .builds = kProductMonthBuilds,
    .functions = register_sale_product_period_functions};

// The web shop's orders' and invoices' lines by the business's local month and year and by
// product, summed from their kept facts: a document's lines add to its month's and its year's row
// of each product. Beside them, what those lines change of the till's margin, kept by their own
// triggers on these rows and the till's (channel_product_months.cpp).
constexpr Key kChannelProductKeys[] = {
    {.column = "business_id", .expr = "business_id"},
    {.column = "period", .expr = "at", .make = Make::local_periods, .each = "p"},
    {.column = "product",
     .expr = "channel_product_parts({row}.facts)",
     .make = Make::each,
     .each = "j",
     .value = "channel_part_key({value})"}};
constexpr Side channel_product_side(std::string_view facts, std::string_view walks, std::string_view build,
                                    std::string_view from_figure, std::string_view day_otherwise) {
  return Side{.table = facts,
              .walks = walks,
              .doc = "doc",
              .update_of = "business_id, at, doc, facts, day",
              .part = "channel_part_figures(j.value)",
              .build = build,
              .triggers = "channel_products",
              .from_figure = from_figure,
              .day_otherwise = day_otherwise,
              .taken = "channel_part_of({row}.facts, product)"};
}
// An order without an instant is in no period; an invoice files under the day its row names.
constexpr Side kChannelProductSides[] = {
    channel_product_side("webshop_order_facts", "cloud_webshop_orders", kOrderProductMonthsBuild, kOrderFactsBuild,
                         "NULL"),
    channel_product_side("invoice_sale_facts", "cloud_invoices", kInvoiceProductMonthsBuild, kInvoiceFactsBuild,
                         "{row}.day")};
constexpr std::string_view kChannelProductAlso[] = {"channel_margin_totals"};
constexpr Figure kChannelProductMonths{
    .step = "channel product months",
    .name = "channel_product_months",
    .table_sql = "CREATE TABLE IF NOT EXISTS channel_product_months (business_id TEXT NOT NULL, period TEXT NOT NULL, "
                 "product TEXT NOT NULL, figures BLOB, PRIMARY KEY (business_id, period, product)) WITHOUT ROWID",
    .kind = Kind::sums,
    .sides = kChannelProductSides,
    .keys = kChannelProductKeys,
    .sums = {.fn = "channel_product", .left = "channel_product_lines"},
    .own = {.triggers = channel_margin_triggers_sql, .trigger_names = kChannelMarginTriggers},
    .also = kChannelProductAlso,
    .version = {"channel_product_months_version", "4", kChannelProductMonthsOlderForms},
    .remake = Remake::version | Remake::zone,
    .zone_triggers = "channel_products",
    .zone_empties = kChannelProductAlso,
    .builds = kChannelProductBuilds,
    .functions = register_channel_product_functions};

constexpr Figure own(std::string_view step, StoreResult<void> (*open)(Connection&),
                     std::span<const KeptBuild> builds = {}, int (*functions)(sqlite3*) = nullptr) {
  return Figure{.step = step, .kind = Kind::own, .own = {.open = open}, .builds = builds, .functions = functions};
}

// The builds' order. The sales' returns by the sale they name first: every sale's commit looks them
// up, and they are few. Then the queues' counts, which the sync status reads after every sale (until
// they are whole, each read counts the entries they have not reached: a long offline shop's
// millions). Then the till's product look-ups: the till searches products all day, and they are
// quick. Then what a period's summary reads (`KeptPass::summary`): the back office's first reports
// come right after an upgrade, each reading the documents past the figures' mark until they are
// whole; the till's sale facts and the hours summed from them first (a year's summary then reads a
// few thousand hours instead of every sale's document), the other channels' facts and days after
// them, each figure after the facts it is summed from. Their turns are not shared with the cash
// lines', the product months' and the tax days', which would put the summary's kept hours off by
// their time. Then the sales by session and with payments to confirm, which the till's payment
// verification lists read (a read meanwhile walks the documents past the mark), then the rest of
// what the period reports read: the till's facts' products' rows first, which their runs leave to a
// build of their own (the products' histories read the documents past their mark until then, and
// the product months, whose voids and returns look up a product's sales among them, never pass
// it). All of these before the documents' indexes. Then the lists' kept rows and the orders'
// searched texts, after which the back office's pages read them and no longer every document, the
// till's sales list last of them (by far the most rows), and the rest. The returns' and the
// sessions' keys go alone, each whole in seconds; the builds of one source after them go in passes
// (`advance_kept_builds`).
constexpr std::string_view kBuildsFirst[] = {
    kSaleReturnKeysBuild, kOutboxCountsBuild, kJobCountsBuild, kProductSearchBuild, kProductPickListsBuild,
    // What a period's summary reads.
    kTillFactsBuild, kTillDaysBuild, kInvoiceFactsBuild, kOrderFactsBuild, kOrderDaysBuild, kPaymentDaysBuild,
    kSaleTillKeysBuild,
    // The rest of what the period reports read.
    kTillFactProductsBuild, kAllocationDaysBuild, kTillCashLinesBuild, kJournalFiguresBuild, kTillProductMonthsBuild,
    kOrderFactProductsBuild, kInvoiceFactProductsBuild, kTaxExpenseInputsBuild, kTaxBillInputsBuild,
    kTaxTillDaysBuild, kTaxOrderDaysBuild, kTaxInvoiceDaysBuild, kOrderProductMonthsBuild,
    kInvoiceProductMonthsBuild};

// The lists' rows go by their own names, after the customers' balances (list_rows.hpp).
std::vector<std::string_view> builds_after() {
  std::vector<std::string_view> out = {kCustomerBalancesBuild};
  for (const KeptBuild& b : kept_list_rows_builds()) out.push_back(b.name);
  out.insert(out.end(), {kOrderTextSuffixes, kSaleListRowsBuild, kSaleTextsBuild, kPlanFiguresBuild,
                         kMovementReferenceKeysBuild, kMovementFiguresBuild, kMovementKeysBuild, kMovementSearchBuild,
                         kMovementTextsBuild});
  return out;
}

// The table while a `KeptFiguresForTests` lives (empty: the program's own), and its changes.
std::vector<Figure> g_figures_for_tests;
std::atomic<int> g_figures_changes{0};

}  // namespace

std::span<const Figure> kept_figures() {
  if (!g_figures_for_tests.empty()) return g_figures_for_tests;
  // Each made at open where missing or of another version; what kept_builds.hpp builds is made
  // empty there and filled in the background.
  static const Figure table[] = {
      own("plan kept figures", create_plan_kept_figures, kPlanBuilds, register_plan_figure_functions),
      own("queue counts", keep_queue_counts, kQueueBuilds),
      own("sales list facts", create_sales_list_facts, kSaleListBuilds),
      movement_figures().days,
      own("count settles", create_count_settles),
      own("order receipt rechecks", create_order_receipt_rechecks),
      own("movement keys", create_movement_keys, kMovementKeyBuilds),
      movement_reference_keys_figure(),
      own("customer balances", create_customer_balances, kCustomerBalanceBuilds),
      list_rows_figure(0),
      list_rows_figure(1),
      list_rows_figure(2),
      list_rows_figure(3),
      list_rows_figure(4),
      kInvoiceCounts,
      product_counts_figure(),
      own("text suffixes", create_text_suffixes, kSaleTextBuilds),
      // After the texts' build is begun (or not): the release before's search index stays while they are made.
      own("transaction search", settle_transaction_search),
      own("document text suffixes", create_document_text_suffixes),
      own("expense text suffixes", create_expense_text_suffixes),
      own("order text suffixes", create_order_text_suffixes, kOrderTextBuilds),
      own("movement search", create_movement_search, kMovementSearchBuilds),
      movement_figures().other,
      till_cash_lines_figure(),
      own("journal figures", create_journal_figures, kJournalBuilds),
      own("product search", create_product_search, kProductSearchBuilds),
      sale_return_keys_figure(),
      own("sale till keys", create_sale_till_keys, kSaleTillKeyBuilds),
      own("sale facts", create_sale_fact_tables, kSaleFactBuilds, register_sale_fact_functions),
      own("sale fact products", create_sale_fact_products, kSaleFactProductBuilds,
          register_sale_fact_product_functions),
      own("sale fact figures", create_sale_fact_figures),
      kTillDayFigures,
      kOrderDayFigures,
      kPaymentDayFigures,
      kAllocationDayFigures,
      kTillProductMonths,
      kProductTagFigure,
      tax_input_rows_figure(),
      kTaxDayFigures,
      kChannelProductMonths,
  };
  return table;
}

int kept_figures_changes() { return g_figures_changes.load(std::memory_order_acquire); }

KeptFiguresForTests::KeptFiguresForTests(std::span<const Figure> more) : before_(g_figures_for_tests) {
  const std::span<const Figure> in_force = kept_figures();
  g_figures_for_tests.assign(in_force.begin(), in_force.end());
  g_figures_for_tests.insert(g_figures_for_tests.end(), more.begin(), more.end());
  g_figures_changes.fetch_add(1, std::memory_order_acq_rel);
}

KeptFiguresForTests::~KeptFiguresForTests() {
  g_figures_for_tests = std::move(before_);
  g_figures_changes.fetch_add(1, std::memory_order_acq_rel);
}

BuildTurns kept_build_turns() {
  static const std::vector<std::string_view> after = builds_after();
  return {kBuildsFirst, after};
}

}  // namespace pos::kept
