#include "core/store/registry.hpp"

#include <algorithm>

namespace pos {
namespace {

using S = TableScope;

MirrorTable t(S scope, std::string_view name, std::vector<std::string_view> keys = {}, bool incremental = false,
              bool without_business = false) {
  return MirrorTable{scope, name, std::move(keys), incremental, without_business, {}, {}};
}

MirrorTable with_key_lists(MirrorTable table, std::vector<std::vector<std::string_view>> lists) {
  table.key_lists = std::move(lists);
  return table;
}

MirrorTable deleted_here(MirrorTable table) {
  table.rows_deleted = true;
  return table;
}

// The cloud stamps every write of these rows (its journal procedure's entries, a revaluation's
// order too, a movement's batches), so a whole business's pull reads only those changed since its
// cursor. Removals are read by the ids alone (`rows_deleted`).
MirrorTable from_cursor(MirrorTable table) {
  table.business_cursor = true;
  return table;
}

MirrorTable naming(MirrorTable table, std::vector<RowReference> references) {
  table.references = std::move(references);
  return table;
}

// What a till is told when the row its write named was deleted on another till first.
constexpr std::string_view kRefSaleCustomerGone =
    "The customer of this sale was deleted on another till first, so the sale made here was undone. Record it "
    "again, for another customer or none, and check the money taken for it.";
constexpr std::string_view kRefCustomerRecordGone =
    "The customer this was recorded for was deleted on another till first, so it was undone. Record it again for "
    "another customer.";
constexpr std::string_view kRefLocationGone =
    "The location this stock was put in was deleted on another till first, so the stock step made here was "
    "undone. Record it again at another location.";
constexpr std::string_view kRefOrderGone =
    "The purchase order these goods came in against was deleted on another till first, so the receipt made here "
    "was undone. Record the goods again, on another order or as a stock adjustment.";
constexpr std::string_view kRefDocumentGone =
    "The document this payment was taken on was deleted on another till first, so the payment made here was "
    "undone. The money taken for it must be recorded again.";

constexpr std::string_view kRefSupplierGone =
    "The supplier this was recorded for was deleted on another till first, so it was undone here. Record it again "
    "for another supplier, with any money paid on it.";
constexpr std::string_view kRefBankAccountGone =
    "The bank account this payment went into was deleted on another till first, so the payment made here was "
    "undone. The money taken for it must be recorded again, into another account.";
constexpr std::string_view kRefServiceAreaGone =
    "The delivery area of this delivery method was deleted on another till first, so the method saved here was "
    "undone. Add it again under another area.";

const std::vector<RowReference> kRefNamesCustomer = {{"customer_id", "cloud_customers", {}, kRefCustomerRecordGone}};
const RowReference kRefNamesSupplier = {"supplier_id", "cloud_suppliers", {}, kRefSupplierGone};
const RowReference kRefNamesBankAccount = {"bank_account_id", "cloud_bank_accounts", {}, kRefBankAccountGone};

MirrorTable child(std::string_view name, std::string_view parent, std::string_view key,
                  std::vector<std::string_view> keys) {
  return MirrorTable{S::Child, name, std::move(keys), false, false, parent, key};
}

// Rows of the table rest on rows of `tables` that nothing of theirs names.
MirrorTable resting_on(MirrorTable table, std::vector<std::string_view> tables) {
  table.rests_on = std::move(tables);
  return table;
}

// Plain changes of the table go by last write wins on `fields`, for `reason`.
MirrorTable later_wins(MirrorTable table, std::vector<std::string_view> fields, std::string_view reason) {
  table.last_write_wins = LastWriteWins{std::move(fields), reason};
  return table;
}

// The tables whose rows hold money, stock or a document's state (a sale, a payment, a batch, a
// movement, an order's or a bill's status): no change of them goes by last write wins.
constexpr std::string_view kValuedTables[] = {
    "cloud_transactions", "cloud_invoices", "cloud_invoice_payments", "cloud_customer_payments",
    "cloud_product_inventory", "cloud_stock_adjustments", "cloud_customer_balance_changes",
    "cloud_register_sessions", "cloud_webshop_orders", "cloud_delivery_orders", "cloud_inventory_reservations",
    "cloud_purchase_orders", "cloud_supplier_bills", "cloud_supplier_bill_items", "cloud_supplier_bill_payments",
    "cloud_supplier_payments", "po_landed_costs", "cloud_expenses", "cloud_bill_inbox", "cloud_expense_payments",
    "cloud_journal_entries", "cloud_journal_lines", "cloud_loyalty_transactions", "cloud_installment_plans",
    "cloud_installment_plan_items", "cloud_installment_schedules", "cloud_installment_bills",
    "cloud_installment_allocations", "cloud_tax_filings", "cloud_products", "cloud_crypto_wallets"};

// The tables whose rows the hosted service keeps no `updated_at` for: rows written once and then
// removed or left (payments, lines, movements, balance changes), and a few the service stamps
// nothing on. A condition on such a row's version would be refused always, or checked by nothing.
constexpr std::string_view kUnversionedTables[] = {
    "business_members", "business_role_permissions", "cloud_register_sessions", "po_landed_costs",
    "cloud_invoice_payments", "cloud_customer_payments", "cloud_expense_payments", "cloud_supplier_payments",
    "cloud_supplier_bill_items", "cloud_supplier_bill_payments", "cloud_journal_lines", "cloud_loyalty_transactions",
    "cloud_delivery_updates", "cloud_currency_rates", "cloud_inventory_reservations", "cloud_stock_adjustments",
    "cloud_customer_balance_changes"};

// Of those, the tables whose rows are written once and never changed after (movements, ledger
// rows, payments of an expense or a bill, a bill's lines, the cloud's journal lines). Not here:
// members (a role or a pin changes), register sessions (closed), invoice payments (moved, a
// receipt added), landed costs (edited), reservations (given back), currency rates.
constexpr std::string_view kOnlyAddedTables[] = {
    "cloud_stock_adjustments", "cloud_customer_balance_changes", "cloud_loyalty_transactions", "cloud_journal_lines",
    "cloud_customer_payments", "cloud_supplier_payments", "cloud_expense_payments", "cloud_supplier_bill_items",
    "cloud_supplier_bill_payments", "cloud_delivery_updates"};

std::vector<MirrorTable> with_values(std::vector<MirrorTable> tables) {
  for (auto& table : tables) {
    table.holds_value = std::ranges::find(kValuedTables, table.name) != std::end(kValuedTables);
    table.cloud_version = std::ranges::find(kUnversionedTables, table.name) == std::end(kUnversionedTables);
    table.rows_only_added = std::ranges::find(kOnlyAddedTables, table.name) != std::end(kOnlyAddedTables);
  }
  return tables;
}

const std::vector<MirrorTable>& registry() {
  static const std::vector<MirrorTable> tables = with_values({
      t(S::Account, "profiles", {}, false, true),
      later_wins(t(S::BusinessItself, "businesses", {}, true, true),
                 {"name", "address", "phone", "email", "logo_url", "currency", "settings", "tax_settings", "legal"},
                 "The shop's own details and settings: the later edit on either till stands, and none of them is money, "
                 "stock or a document's state (a sale or document keeps what it was made with)."),
      later_wins(t(S::Business, "business_members", {"$.user_id"}, false, true), {"role", "pin", "locked_until"},
                 "Who may use the till and how: the later change on either till stands; nothing of money or stock."),
      t(S::Account, "business_role_permissions", {}, false, true),
      later_wins(t(S::Business, "cloud_settings", {"$.key"}), {"value"},
                 "A setting's value: the later edit stands; no setting holds money, stock or a document's state."),
      // A product's variants by name: the shop reads them for every variable product it shows. The
      // sales reports file each product under its category from the product's id and category id,
      // both read from the second index rather than from every product's document.
      with_key_lists(t(S::Business, "cloud_products", {"$.name", "$.sku", "$.barcode", "$.category_id"}, true),
                     {{"$.parent_product_id", "$.name"}, {"$.id", "$.category_id"}}),
      later_wins(t(S::Business, "cloud_categories", {"$.sort_order"}, true),
                 {"name", "description", "parent_id", "sort_order", "is_active", "tax_id", "tax_follows_parent"},
                 "A category's name, place and tax for the products that follow it: each product keeps its own price, "
                 "its tax passed on as the change it follows goes, and each sale the tax it was made at."),
      later_wins(t(S::Business, "cloud_taxes"), {"name", "rate", "is_default", "is_active"},
                 "A tax for sales made from now on: each sale and document keeps the rate it was made at."),
      deleted_here(t(S::Business, "cloud_tax_filings", {"$.period_start"})),
      later_wins(deleted_here(t(S::Business, "cloud_customers", {"$.name", "$.mobile", "$.email"}, true)),
                 {"name", "mobile", "email", "address", "notes", "credit_allowed", "credit_limit", "tags"},
                 "A customer's details and credit settings: the balances, wallet and points are the cloud's own "
                 "figures, moved by balance-change and loyalty rows, and a change's copy of them is not taken."),
      // The sales reports find the sales still owed on through the balance. The sales list's
      // method counts, status counts and sum have an index of their own (the store's sales figures
      // index), since its columns are worked out from several keys. A return names its sale in
      // "invoice_id": the sale's returns are found by it through kept keys
      // (core/kept/sale_return_keys.hpp), not an index on the documents.
      naming(t(S::Business, "cloud_transactions",
               {"$.created_at", "$.transaction_number", "$.customer_id", "$.balance_due"}, true),
             {{"customer_id", "cloud_customers", {}, kRefSaleCustomerGone},
              {"account_id", "cloud_bank_accounts", {}, kRefBankAccountGone, "payments"}}),
      // The documents list: newest first, or newest first of one status, filtered on the kind,
      // deletion and payment state and searched in the number and the customer's name.
      naming(with_key_lists(t(S::Business, "cloud_invoices", {"$.status", "$.invoice_number", "$.customer_id", "$.issue_date"},
                       true),
                     {{"$.created_at", "$.status", "$.type", "$.deleted_at", "$.payment_status", "$.invoice_number",
                       "$.customer_name"},
                      {"$.status", "$.created_at", "$.type", "$.deleted_at", "$.payment_status", "$.invoice_number",
                       "$.customer_name"}}), kRefNamesCustomer),
      // The cash book reads a period's payments by their time; a customer's history finds the
      // payments on account that invoice payments already spread.
      naming(t(S::Business, "cloud_invoice_payments", {"$.invoice_id", "$.paid_at", "$.customer_payment_id"}),
             {{"invoice_id", "cloud_invoices", "deleted_at", kRefDocumentGone}, kRefNamesBankAccount}),
      naming(t(S::Business, "cloud_customer_payments", {"$.customer_id"}), {kRefNamesCustomer[0], kRefNamesBankAccount}),
      // A product's batches, and the active ones of every product in product order with their
      // quantities (the stock reconciliation's sums, read from the index alone). The status was an
      // index of its own, written again with every batch a sale takes from.
      // A receipt's batches take the order's landed costs into their cost.
      // Read from a cursor on the whole business's pull: the cloud stamps a batch as a till's insert
      // or edit of it lands and as a movement it takes moves it (a sale, a count, a transfer, a
      // receipt); what a movement moves here before that read is added from the movement itself.
      resting_on(naming(from_cursor(with_key_lists(t(S::Business, "cloud_product_inventory", {"$.product_id"}),
                                                   {{"$.product_id", "$.status", "$.quantity"}})),
                        {{"location_id", "cloud_inventory_locations", {}, kRefLocationGone},
                         {"purchase_order_id", "cloud_purchase_orders", {}, kRefOrderGone}}),
                 {"po_landed_costs"}),
      // The movements list: a product's movements newest first (and the kinds and quantities its
      // counts read); every movement newest first by the time, its counts from the kept figures. A
      // sale's context finds its movements by the sale's id or number through kept keys
      // (core/kept/movement_reference_keys.hpp), not indexes on the documents.
      // A receipt's movements go with the change that names the order's landed costs.
      resting_on(naming(with_key_lists(t(S::Business, "cloud_stock_adjustments", {"$.product_id", "$.created_at"}),
                                       {{"$.product_id", "$.created_at", "$.adjustment_type", "$.quantity_change"}}),
                        {{"to_location_id", "cloud_inventory_locations", {}, kRefLocationGone}}),
                 {"po_landed_costs"}),
      naming(t(S::Business, "cloud_customer_balance_changes", {"$.customer_id"}), kRefNamesCustomer),
      later_wins(deleted_here(t(S::Business, "cloud_inventory_locations")),
                 {"name", "address", "is_active", "is_default", "latitude", "longitude"},
                 "A location's name, place and switch: the stock at it is in its batches, moved by movements."),
      t(S::Business, "cloud_registers"),
      t(S::Business, "cloud_register_sessions", {"$.status", "$.opened_at"}),
      later_wins(deleted_here(t(S::Business, "cloud_bank_accounts")),
                 {"bank_name", "account_name", "account_number", "currency", "country", "logo_url", "is_active",
                  "enabled_for_checkout", "show_payment_instructions", "payment_instructions"},
                 "A bank account's details and switches: the money paid into it is in the payment rows, each with its "
                 "own copy of the account it went to."),
      later_wins(t(S::Business, "cloud_mobile_wallets"), {"provider", "mobile_number", "account_name", "is_active"},
                 "A mobile wallet's number, name and switch: the money paid into it is in the payment rows."),
      t(S::Business, "cloud_crypto_wallets"),
      t(S::Account, "cloud_currency_rates"),
      // The web-shop orders list counts its stages, totals and sums in one walk of this index, under
      // its date and payment filters and its search (the searched texts are in it), reads its newest
      // first or by customer from it, and its figure cards count on it; the orders search tests its
      // status and the searched texts on the same entries. The local number series
      // looks a number up in every table its numbers reach; a customer is kept while an order names
      // them.
      with_key_lists(t(S::Business, "cloud_webshop_orders", {"$.status", "$.created_at", "$.order_number", "$.customer_id"},
                       true),
                     {{"$.created_at", "$.status", "$.payment_status", "$.total", "$.customer_name", "$.order_number",
                       "$.customer_phone", "$.customer_email", "$.delivery_method"}}),
      // The deliveries list: newest first, filtered on the status and searched in the number, the
      // recipient and the tracking number, all read from the index entries as it walks them.
      with_key_lists(t(S::Business, "cloud_delivery_orders", {"$.status", "$.created_at", "$.order_number"}, true),
                     {{"$.created_at", "$.status", "$.order_number", "$.delivery_address.recipientName",
                       "$.tracking_number"}}),
      t(S::Business, "cloud_loyalty_rules"),
      t(S::Business, "cloud_inventory_reservations", {"$.order_id"}),
      t(S::Business, "cloud_delivery_updates", {"$.delivery_order_id"}),
      later_wins(naming(deleted_here(t(S::Business, "cloud_delivery_options")),
                        {{"service_area_id", "cloud_service_areas", {}, kRefServiceAreaGone}}),
                 {"name", "estimated_time", "max_delivery_hours", "is_free", "fee", "fee_per_kg", "fee_per_cbm",
                  "modifier_type", "modifier_value", "is_active", "sort_order"},
                 "A delivery method's fee and terms for orders placed from now on: each order and sale keeps the fee "
                 "it was placed with."),
      deleted_here(t(S::Business, "cloud_service_areas")),
      later_wins(deleted_here(t(S::Business, "cloud_suppliers", {"$.name"})),
                 {"name", "contact_person", "email", "phone", "address", "notes", "is_active", "supported_currencies",
                  "payment_terms", "tax_number"},
                 "A supplier's details: what is ordered from them and owed to them is in their orders, bills and "
                 "payments, none of it written by this edit."),
      // A receipt's received quantities go with the change that names the order's landed costs.
      resting_on(naming(from_cursor(deleted_here(t(S::Business, "cloud_purchase_orders",
                                                   {"$.status", "$.order_number", "$.supplier_id"}))),
                        {kRefNamesSupplier}),
                 {"po_landed_costs"}),
      from_cursor(deleted_here(t(S::Business, "cloud_purchase_order_links", {"$.doc_id", "$.purchase_order_id"}))),
      naming(from_cursor(deleted_here(t(S::Business, "cloud_supplier_bills",
        {"$.supplier_id", "$.payment_status", "$.linked_purchase_order_id", "$.bill_number"}))), {kRefNamesSupplier}),
      deleted_here(t(S::Business, "cloud_supplier_bill_items", {"$.bill_id"})),
      // The cash book and the GST report read a period's payments by their day.
      naming(deleted_here(t(S::Business, "cloud_supplier_bill_payments", {"$.bill_id", "$.payment_date"})),
             {kRefNamesBankAccount}),
      naming(t(S::Business, "cloud_supplier_payments", {"$.supplier_id"}), {kRefNamesSupplier}),
      t(S::Shared, "po_cost_categories"),
      deleted_here(child("po_landed_costs", "cloud_purchase_orders", "purchase_order_id", {"$.purchase_order_id"})),
      naming(deleted_here(t(S::Business, "cloud_expenses", {"$.expense_date", "$.supplier_id", "$.payment_status"}, true)),
             {kRefNamesSupplier}),
      t(S::Business, "cloud_bill_inbox", {"$.status", "$.created_at"}, true),
      later_wins(t(S::Business, "cloud_expense_categories"), {"name", "description", "account_code", "is_active"},
                 "An expense category's name, account and switch: each expense keeps its own amounts and the "
                 "postings already made keep their accounts; the later edit stands for the expenses filed from now on."),
      naming(deleted_here(t(S::Business, "cloud_expense_payments", {"$.expense_id", "$.payment_date"})),
             {kRefNamesBankAccount}),
      later_wins(deleted_here(t(S::Business, "cloud_chart_of_accounts", {"$.account_code"})),
                 {"name", "account_code", "is_active", "description"},
                 "An account's name, code and switch: its balance is the sum of its journal lines, never written here."),
      from_cursor(t(S::Business, "cloud_journal_entries", {"$.entry_date", "$.source_id"})),
      child("cloud_journal_lines", "cloud_journal_entries", "journal_entry_id",
            {"$.journal_entry_id", "$.account_id"}),
      naming(t(S::Business, "cloud_loyalty_transactions", {"$.customer_id"}), kRefNamesCustomer),
      naming(t(S::Business, "cloud_installment_plans", {"$.customer_id", "$.status"}), kRefNamesCustomer),
      child("cloud_installment_plan_items", "cloud_installment_plans", "plan_id", {"$.plan_id"}),
      child("cloud_installment_schedules", "cloud_installment_plans", "plan_id", {"$.plan_id"}),
      t(S::Business, "cloud_installment_bills", {"$.plan_id"}),
      t(S::Business, "cloud_installment_allocations", {"$.plan_id"}),
      t(S::Business, "cloud_installment_guarantors", {"$.plan_id"}),
      t(S::Business, "cloud_installment_reminders", {"$.plan_id"}),
  });
  return tables;
}

}  // namespace

std::span<const MirrorTable> mirror_tables() { return registry(); }

const MirrorTable* find_mirror_table(std::string_view name) {
  for (const auto& entry : registry()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::size_t pull_stage(const MirrorTable& table) {
  std::size_t stage = 0;
  for (const auto& ref : table.references) {
    // A table naming its own rows would have no stage before itself; none of the registry's does.
    if (ref.parent_table == table.name) continue;
    if (const MirrorTable* parent = find_mirror_table(ref.parent_table)) stage = std::max(stage, pull_stage(*parent) + 1);
  }
  for (const auto name : table.rests_on) {
    if (name == table.name) continue;
    if (const MirrorTable* under = find_mirror_table(name)) stage = std::max(stage, pull_stage(*under) + 1);
  }
  return stage;
}

bool rested_on(std::string_view table) {
  return std::ranges::any_of(registry(), [&](const MirrorTable& t) {
    return std::ranges::find(t.rests_on, table) != t.rests_on.end();
  });
}

bool pulled_from_cursor(const MirrorTable& table, bool whole_business) {
  // A cursor on a table without a version would be a condition the cloud refuses.
  if (!table.cloud_version) return false;
  return table.incremental || (whole_business && table.business_cursor);
}

bool cloud_keeps_version(std::string_view table) {
  const MirrorTable* entry = find_mirror_table(table);
  return !entry || entry->cloud_version;
}

}  // namespace pos
