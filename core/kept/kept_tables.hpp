#pragma once
// Every table (and index of note) the store keeps beside the documents: figures worked out from
// the mirror tables once, when a row is written, so a list, a report or a search reads a few kept
// rows instead of parsing every document. Nothing in them is pushed or pulled: each is made from
// the store's own rows.
//
// For each: what it is made from; what keeps it (triggers, so every writer keeps it alike: a sale,
// a pull, a rebuild, a restore); its version key in `meta` (a stored value other than the code's
// makes it again); and how it is made again:
// - "at open": in the store's opening transaction, from the rows it already holds;
// - "build NAME": made empty with its triggers on, and filled in the background a run of rowids at
//   a time by the kept build NAME (kept_builds.hpp), the reads working out what the build has not
//   reached from the documents meanwhile;
// - "in place" (kept_in_place.hpp): a store of the version before keeps its rows, which read as
//   this form's; the open makes the triggers again, so what is written from then on is of this
//   form.
//
// The till sales (cloud_transactions)
//   sale_list_shops, sale_list_rows     (sales_list_facts.hpp, sales_figures_index.hpp) a number per
//       business, and one narrow row per sale of what the sales list filters, sorts and shows.
//       Triggers on cloud_transactions. Version key `sale_list_rows_version`. Build
//       "sale_list_rows" (the shops numbered at open).
//       The time and the id are held as their shaped keys (order_keys.hpp), which sort as they do.
//       A sale sharing its time (or number) with another of its business holds its id as its tie
//       (at_tie, number_tie; triggers on sale_list_rows), so the walks by date and number order
//       such sales as their ids do without holding every sale's id. The walks by total, name and
//       number hold the time's first bytes alone (sales_figures_index.hpp, kSaleListCoarseTime).
//       The amounts are of REAL affinity (a whole amount in an integer's bytes), the source
//       "pos" is held as none (kSaleListTillSource) and so is the method "cash" (a missing method
//       as an empty blob: kSaleListCashMethod), in the row and in every walk.
//   sale_list_days, sale_month_hours    the sales list's counts and sums by UTC day, the month
//       series' by UTC hour, both of the sales' base-currency totals. Triggers on sale_list_rows;
//       made with sale_list_rows (same version key and build).
//   suffixed_texts, text_suffixes       (text_suffixes.hpp) the suffixes of the sales' numbers and
//       customer names, and of the references of the sales' stock movements (of an ASCII text those
//       from every fourth position, of any other every one); a text is found again by its first
//       suffix, only the texts without suffixes indexed by their text. Triggers on
//       sale_list_rows and on cloud_stock_adjustments (movement_texts.hpp). Version key
//       `text_suffixes_version`. Build "text_suffixes" (none while sale_list_rows is being made from
//       its first sale: its trigger keeps every sale's texts as it goes); the movements' references
//       by the build "movement texts" when their trigger is missing.
//   transaction_search                  (fts5 trigram, of the release before the kept texts) no
//       longer made: a store of that release keeps it, with its triggers, while sale_list_rows or
//       the texts are made, for the search meanwhile; gone in the run that makes both whole, or
//       at open where they are whole, where it is of another form or where a build of its own was
//       making it (transaction_search.cpp), its rows' tables put away and emptied in runs
//       (kept_put_away.hpp: `put_away_search_table`).
//   till_sale_facts                     (sale_fact_store.hpp) each sale's report row and figures,
//       its id apart only where the row does not hold it. Triggers on cloud_transactions. Version
//       key `sale_facts_version` (shared with the other two
//       fact tables). Build "till_sale_facts".
//   till_sale_figures                   no longer kept: the facts' figures are worked out of them
//       where a reader needs them (sale_fact_figures.hpp). A store of the builds before has it put
//       away at open, its triggers dropped, the day and tax figures kept from it made again.
//   till_day_figures                    (sale_day_figures.hpp) the sales' figures by the business's
//       local day and hour. Triggers on till_sale_facts (the facts' build's rows too), and on
//       businesses (a zone set, changed or gone makes that business's hours again). Version key
//       `sale_day_figures_version`. Build "till_day_figures".
//   till_product_shops, till_product_months (sale_product_months.hpp) a number for each business
//       whose sales add a row (never taken back), and the sales' lines summed by the business's
//       local month and year and by product, with the line that first names the product in the
//       period (a month's by its day, its place and its till fact's document, the sale's number
//       and id and the line's name read from the fact; a year's by its month): each row under its
//       business's number, its period's number (`kept_period_number`) and its product's key packed
//       (packed_ids.hpp). Triggers on till_sale_facts, and on businesses (a zone set, changed or
//       gone makes them again, the numbers kept). Version key `till_product_months_version`. Build
//       "till_product_months" (a store of the forms before, keyed by the ids or the period as text,
//       or a month's first line whole, has them made again).
//       Its index by gross (till_product_months_by_gross) lets a period's top products be read from
//       the highest down.
//   till_product_totals                 (sale_product_months.hpp) per business (by its number) and kept
//       month or year, what the margin adds up of its till_product_months rows. Triggers on
//       till_product_months (its inserts and updates, so the build's rows too); emptied with them on
//       a zone change. Made with till_product_months (same version key and build).
//   till_cash_lines                     (till_cash_lines.hpp) one row per payment of a sale or
//       return, as the cash book counts it, the trimmed time as its shaped key (order_keys.hpp);
//       a read takes the sale's id and number from its sale_list_rows row. Triggers on
//       cloud_transactions. Version key `till_cash_lines_version`. Build "till_cash_lines".
//   sale_return_keys                    (sale_return_keys.hpp) per sale row naming a sale in
//       "invoice_id" (a return, a void), its business, that key and its rowid: a sale's returns,
//       looked up at every sale's commit. Triggers on cloud_transactions. No version key. Build
//       "sale return keys" (made before every other build) when any part is missing. It replaces
//       the documents' index cloud_transactions_x4, dropped at open where a store still holds it.
//   sale_sessions, sale_session_keys, sale_mark_keys (sale_till_keys.hpp) a number for each
//       register session a sale of a business names; per sale row naming one, that session's
//       number, its rowid and whether it is a sale; per sale row whose payments name a
//       confirmation mark, its business, rowid, time and whether one waits. The till's
//       verification lists and session counts read them. Triggers on cloud_transactions. No
//       version key. Build "sale till keys" when any part is missing (a store of the form before
//       sale_sessions, whose keys held each session's business and id, has them all made again).
//       They replace the documents' indexes cloud_transactions_session, _marked and _verifying,
//       which a store that has them keeps until the build's last run drops them.
//
// The other sales' facts
//   webshop_order_facts, invoice_sale_facts (sale_fact_store.hpp) as till_sale_facts, from
//       cloud_webshop_orders and cloud_invoices. Version key `sale_facts_version`. Builds
//       "webshop_order_facts" and "invoice_sale_facts".
//   webshop_order_figures               (sale_fact_figures.hpp) the orders' facts' figures alone,
//       keyed as the facts, the id packed (packed_ids.hpp). Triggers on webshop_order_facts (the
//       insert's left to the facts' build for its own runs, which write their figures in one
//       statement). Version key `sale_fact_figures_version`. At open, from webshop_order_facts
//       (whole or not at all); in place from the versions before.
//   sale_fact_products                  (sale_fact_products.hpp) which fact holds a line of which
//       product (its id packed), with the product's part of the fact (without the instant and id
//       its row holds). Triggers on the three fact tables (the inserts' left to the facts' builds
//       for their own runs, as the figures'; the till's facts' runs leave theirs to the build
//       "till_fact_products", begun with the facts' build, whose mark the reads take as the till
//       facts' own). Version key `sale_fact_products_version`. At open, from the fact tables; in
//       place from the version before (the insert triggers writing the builds' too); a table of a
//       form before that (its rows read the same) by the builds "till_fact_products",
//       "order_fact_products" and "invoice_fact_products".
//   order_day_figures, payment_day_figures, allocation_day_figures (channel_day_figures.hpp) the
//       web-shop orders' takings, the invoice payments in the business currency and the instalment
//       allocations by the business's local day and hour. Triggers on webshop_order_figures,
//       cloud_invoice_payments, cloud_invoices (what a payment borrows of its invoice) and
//       cloud_installment_allocations, and on businesses (a zone or currency set, changed or gone
//       makes all three again). Version key `channel_day_figures_version`. Builds
//       "order_day_figures", "payment_day_figures" and "allocation_day_figures".
//   channel_product_months              (channel_product_months.hpp) the web-shop orders' and invoices'
//       lines summed by the business's local month and year and by product. Triggers on
//       webshop_order_facts and invoice_sale_facts, and on businesses (a zone set, changed or gone
//       makes them again). Version key `channel_product_months_version`. Builds "order product
//       months" and "invoice product months".
//   channel_margin_totals               (channel_product_months.hpp) per business and kept month or
//       year, what those lines change of the margin that till_product_totals gives. Triggers on
//       channel_product_months and on till_product_months (their inserts and updates); emptied with
//       them on a zone change. Made with channel_product_months (same version key and builds).
//   Index cloud_invoice_payments_by_time (sale_fact_store.cpp) the invoice payments by business and
//       time, made with the fact tables.
//
// The back office's lists (list_rows.hpp)
//   invoice_list_rows, expense_list_rows, supplier_bill_list_rows, invoice_payment_list_rows,
//   product_list_rows                   one row per document of cloud_invoices, cloud_expenses,
//       cloud_supplier_bills, cloud_invoice_payments and cloud_products, of the members the lists
//       test, sum and sort on. Triggers on each mirror table (the products' also on a write of
//       their local stock figure). Version key: none; the table's own CREATE text in sqlite_master
//       is compared with the code's, and a table of another shape (or an index of another form) is
//       made again; an index no longer made is dropped (the products' descending price, stock and
//       creation sorts walk their ascending twin's index: `kept_sort_twin`; the products page finds
//       the products of given ids through their own index by id; the catalogue summary's months
//       walk the creation sort's index, which holds the live flag for them), and the products' stock
//       reconciliation index is made over the rows at open where it is missing. A build per table,
//       named as the table.
//   invoice_status_counts               the invoices' counts by business, kind, issue day and
//       class. Triggers on invoice_list_rows. Keyed by its shape as the rows are. At open, from
//       invoice_list_rows, whenever those rows were made again or the table is of another shape.
//   product_class_counts                the products' counts by business and class. Triggers on
//       product_list_rows. As invoice_status_counts, from product_list_rows.
//   document_text_suffixes, expense_text_suffixes (text_suffixes.hpp) the suffixes of the invoices'
//       numbers and customer names, and of the expenses' descriptions, numbers and references.
//       Triggers on invoice_list_rows and expense_list_rows. No version key. At open, from those
//       rows, whenever their trigger is missing (a store made before it, or the rows made again).
//   order_text_suffixes                 the suffixes of the web-shop orders' searched texts.
//       Triggers on cloud_webshop_orders. No version key. Build "order_text_suffixes" when its
//       trigger is missing.
//   customer_balances                   (customer_balances.hpp) what each customer owes. Triggers
//       on cloud_customers and cloud_invoices. No version key. Build "customer balances" when the
//       table is missing.
//
// The catalogue
//   product_tag_counts, product_feature_counts (product_pick_lists.hpp) how many products carry
//       each tag, and each feature's key and value. Triggers on cloud_products. No version key.
//       Build "product pick lists" when the tables are missing.
//   product_search_entries, product_search, product_short_search (fts5), product_unit_codes
//       (product_search.hpp) the products' name, SKU and barcode search, and their units' codes.
//       Triggers on cloud_products. No version key. Build "product search" when missing, and when
//       the trigram index keeps its trigrams' places (the form before detail = none).
//
// Stock movements (cloud_stock_adjustments)
//   stock_movement_days, stock_movement_products (movement_figures.hpp) movements and their
//       quantity changes by day and type, and by product and type (its id packed). Triggers on
//       cloud_stock_adjustments. Version key `movement_figures_version`. Build "movement figures"
//       when the tables are missing or of the version before.
//   movement_search                     (fts5 trigram, movement_texts.hpp, movement_search.cpp)
//       every movement's reference and reason; movement_search_waiting the entries a command's
//       movements wait in until it folds them in, empty at every commit. Triggers on
//       cloud_stock_adjustments. Version key `movement_search_version` (version 2 brought to 3 in
//       place). Build "movement search".
//   movement_other_search               (fts5 trigram, movement_texts.hpp) the movements that are
//       not a sale's. Triggers on cloud_stock_adjustments. No version key. Build "movement texts"
//       (with the sale movements' references) when missing.
//   other_movement_days                 (movement_texts.hpp) the same movements' count and quantity
//       change by day and type. Triggers on cloud_stock_adjustments. No version key. Build
//       "movement texts" when missing (its runs make only the parts a store lacks).
//   movement_change_keys, stock_count_keys, movement_key_shops (movement_keys.hpp) per movement its
//       change sorts' keys (business number, change, id and time as order keys, rowid), per count
//       movement the settles' keys (business number, till, product, time, rowid), and the
//       businesses' numbers. Triggers on cloud_stock_adjustments. No version key. Build "movement
//       keys" when any part is missing. They replace two indexes on the documents
//       (cloud_stock_adjustments_by_change, cloud_stock_adjustments_counts), dropped at open where a
//       store still holds them.
//   movement_reference_keys             (movement_reference_keys.hpp) per movement of a business
//       what it names in "reference_id" and in "reference", each value as its 32-bit hash, with
//       its rowid. Triggers on cloud_stock_adjustments. No version key: triggers that hash no
//       value (keys kept as their text) are the form before, made again. Build "movement reference
//       keys" when any part is missing; read off the two indexes on the documents it replaces
//       (cloud_stock_adjustments_x2, _x3) where a store holds both, and those dropped at open.
//
// The books
//   journal_line_figures, journal_day_figures, journal_day_entries, journal_ledger_lines
//       (journal_figures.hpp) the posted journal lines, their sums by day and account, the entries
//       by day, and the ledger's rows (their descriptions with ids packed, packed_ids.hpp).
//       Triggers on cloud_journal_entries and cloud_journal_lines keep the lines; triggers on
//       journal_line_figures keep the other three. Version key `journal_figures_version`. Build
//       "journal_figures".
//   journal_ledger_accounts             (journal_figures.hpp) the number each business and account
//       of the ledger's rows is kept by, added by the ledger's triggers; made with the four above.
//
// The instalment plans (plan_kept_figures.hpp)
//   plan_schedule_facts                 per instalment, what its plan's summary reads. Triggers on
//       cloud_installment_schedules. At open, from the instalments, when the tables are missing.
//   plan_kept_figures                   per plan, the summary's figures that do not depend on the
//       day. Triggers on cloud_installment_schedules and cloud_installment_plans. Version key
//       `plan_kept_figures_version`. Build "plan_kept_figures".
//
// The GST report's input tax (tax_input_rows.hpp)
//   tax_input_rows                      per expense and supplier-bill payment, what it claims of its
//       document's tax. Triggers on the two payment tables and on cloud_expenses and
//       cloud_supplier_bills (a document written claims again for its payments). Version key
//       `tax_input_rows_version`. Builds "tax input expense payments" and "tax input bill payments".
//   tax_day_figures                     (tax_day_figures.hpp) the output tax of the till's sales, the
//       web-shop orders and the invoices by the business's local day. Triggers on till_sale_facts,
//       webshop_order_figures and invoice_sale_facts, and on businesses (a zone set, changed or gone
//       makes the days again). Version key `tax_day_figures_version`. Builds "tax till days", "tax
//       order days" and "tax invoice days".
//
// The queues (core/store/queue_counts.hpp)
//   queue_counts                        per queue (outbox, jobs) the entries pending and failed, for
//       the sync status after every sale. Triggers on outbox and jobs. No version key. Made again
//       at open at zero when any part is missing, then counted in the background through the
//       queues' status indexes: builds "outbox counts" and "job counts".
//
// The builds' own marks: kept_builds (kept_builds.hpp), a row per build with its mark and whether
// it is whole.
// Their record: kept_objects (kept_objects.hpp), a row per kept table, trigger, index and view with
// its form and its figure's version keys, so a build puts away at open those another build made.
//
// An older form being put away: kept_put_away_N_TABLE (kept_put_away.hpp), a kept table of another
// form renamed by the open that makes it again, emptied and dropped in the background; nothing
// reads it, and a backup leaves it out.
//
// Not kept figures, so not listed: the store's own tables (meta, the outbox and its conditions,
// jobs, print jobs, held sales, till movements, drawer events, the mirror tables of the registry),
// the movements a stock count looks at again (stock_count_rechecks, core/stock/count_settles.hpp),
// the purchase orders whose receipts are added up again (po_receipt_rechecks,
// core/purchasing/po_receipt_sums.hpp),
// the rows whose paid figures wait to be worked out again (meta entries, core/store/paid_figures.hpp)
// and the write connection's answered rows (a temporary table, core/store/answered_rows.hpp).

#include <span>
#include <vector>

#include "core/kept/kept_figure.hpp"

namespace pos::kept {

// The table of the kept figures, in the order the store's open makes them (kept_engine.hpp): an
// entry's open may read what an entry before it made (the facts before the figures summed from
// them, the text suffixes before the transaction search they retire). Beside the figures it holds
// the two parts of the open that make no kept figure but look again at what the stock counts and
// the purchase orders' receipts add up (count settles, order receipt rechecks).
std::span<const Figure> kept_figures();

// The order of their builds (the entries' `builds`, by name), kept_builds.hpp's `kept_builds()`.
BuildTurns kept_build_turns();

// How many times the table has changed in this program (0: as built). A program whose table
// differs is another program: its kept objects, builds and their order are worked out again.
int kept_figures_changes();

// Tells whether the table has changed since it last told (false at first): what is worked out from
// the table once is then worked out again.
class KeptFiguresWatch {
 public:
  bool changed() {
    const int now = kept_figures_changes();
    if (now == seen_) return false;
    seen_ = now;
    return true;
  }

 private:
  int seen_ = kept_figures_changes();
};

// A value worked out from the table once, when it is made (as a function's static, safely from
// any thread), and again on the next read after the table changed (a test's figures declared or
// gone, made and ended while no store is open).
template <typename T>
class KeptFiguresCached {
 public:
  explicit KeptFiguresCached(T (*make)()) : make_(make), value_(make()) {}
  const T& get() {
    if (table_.changed()) value_ = make_();
    return value_;
  }

 private:
  T (*make_)();
  T value_;
  KeptFiguresWatch table_;
};

// While it lives, `kept_figures()` holds `more` after the program's own entries (a figure
// declared in a test). Made and ended while no store is open.
class KeptFiguresForTests {
 public:
  explicit KeptFiguresForTests(std::span<const Figure> more);
  ~KeptFiguresForTests();
  KeptFiguresForTests(const KeptFiguresForTests&) = delete;
  KeptFiguresForTests& operator=(const KeptFiguresForTests&) = delete;

 private:
  std::vector<Figure> before_;
};

}  // namespace pos::kept
