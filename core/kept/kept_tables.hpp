#pragma once
// The way in to the kept figures: tables the store keeps beside the documents, worked out from the
// store's own rows when a row is written (never pushed or pulled), so a list, a report or a search
// reads a few kept rows instead of parsing every document. `kept_figures()` (kept_tables.cpp) holds
// one entry a figure, in the open's order; the engine (kept_engine.hpp) opens each, starts its
// builds and lists them (kept_builds.hpp). Every other file of core/kept/ says in its first lines
// whether it is part of the engine or a figure's own code.
//
// Adding a figure: one entry in kept_tables.cpp (kept_figure.hpp's types), nothing else of the code:
// - its kind (below), its table's CREATE, its keys and sides, its version;
// - its builds (`Figure::builds`): a name and the table they walk, no run of its own (the engine
//   runs the sides that name the build, `run_declared_build`); its name among the turns of
//   `kept_build_turns()` where it must come early, else it comes after them;
// - its test: the table's tests take it through the kinds' checks (`entry_faults`), prepare its
//   statements on an empty store (`statement_faults`) and write the odd documents of every table it
//   is kept from, its rows held to the documents counted again (tests/core/kept_figures_table_test,
//   store_kept_later_test's KeptOddDocuments); a test of its own holds its rows to its documents;
// - the records every user's store is held to, written again by the tests that hold them, each
//   with its variable set, and the commit saying why: RADIDEV_WRITE_KEPT_FORMS=1 core_tests
//   --gtest_filter='KeptObjects.Every*' (forms.txt, builds.txt), and where its rows are among the
//   shop's, RADIDEV_WRITE_KEPT_ROWS=1 core_tests --gtest_filter='KeptTables.TheirRowsAreTheRowsBefore'
//   (rows.txt), all in tests/fixtures/kept/.
// Its kind:
// - Kind::sums: rows by key of sums a source row adds with sign 1 and takes away with -1, gone at
//   none (kept_sums.hpp): a blob of the figure's own Form (`Sums::fn`), or integer `Sums::columns`;
//   local days, hours and periods in the business's zone by a key's `Make` (kept_local_time.hpp);
// - Kind::rows_of_document: a row (or rows) a source row, deleted by its rowid and made again
//   (kept_rows.hpp);
// - Kind::counts: a row a class of a kept table's rows (its keys' values, any of them none) with how
//   many rows it holds, counted at open (kept_counts.hpp);
// - Kind::own: its own open (`Own::open`), where no kind says it (text suffixes, fts5 searches,
//   numbers given once); a kind's figure plugs what is its own in through `Own`'s hooks.
// SQL functions its triggers or reads call are its entry's too (`Figure::functions`): every
// connection the store opens registers them (core/store/kept_seam.hpp), the store naming none.
// Its triggers keep it for every writer alike (a sale, a pull, a rebuild, a restore); what a build
// makes is made empty at open and filled in the background a run of rowids at a time, reads
// meanwhile working out what the build has not reached from the documents; "in place"
// (kept_in_place.hpp): a store of the version before keeps its rows, its triggers made again.
//
// Never changed without a new version value: a CREATE text (table, index, trigger) or a version
// value (tests/fixtures/kept/forms.txt; another form puts the figure away in every user's store and
// makes it again); a build's name (kept_builds rows hold it: a renamed build reads as never
// started, so whole; tests/fixtures/kept/builds.txt); the trigger names other code reads
// (transaction_search_insert, product_list_rows_stock, sale_list_rows_insert,
// product_pick_lists_update, the text suffixes' and the movement reference keys' triggers).
//
// The entries, in the table's order (step: tables; kind; kept from; version key; build):
//   plan kept figures: plan_schedule_facts (at open), plan_kept_figures; own (a plan's row worked
//       out by the plans' own rule from all its instalments, SQL functions of its own); instalment
//       schedules and plans; plan_kept_figures_version; "plan_kept_figures".
//   queue counts: queue_counts (core/store/queue_counts.hpp); own (the store's own queues, kept in
//       each write's transaction); outbox and jobs, made at zero and counted through the queues'
//       status indexes; "outbox counts", "job counts".
//   sales list facts: sale_list_shops, sale_list_rows, sale_list_days, sale_month_hours; own (ties,
//       shaped keys, coarse times, the till source and cash method as none: sales_figures_index.hpp);
//       the till sales;
//       sale_list_rows_version; "sale_list_rows".
//   movement figures: stock_movement_days with stock_movement_products; column sums of the counted
//       form, one trigger a write for both under the names of the form before; the movements;
//       movement_figures_version; "movement figures".
//   count settles, order receipt rechecks: no kept figure, the stock counts' and the purchase
//       orders' receipts' sums looked at again (count_settles.hpp, po_receipt_sums.hpp).
//   movement keys: movement_change_keys, stock_count_keys, movement_key_shops (and
//       movement_change_keys_reach while the change keys are made in their order); own (two tables of
//       the movements, their business numbered as they are written: rows of a document, but the
//       rows kind has no key of a business's number, `Make::business_number` being the sums'
//       alone, and keeps one table a build); the movements; none;
//       "movement keys" (replacing two indexes on the documents, dropped at open).
//   movement reference keys: movement_reference_keys; rows of a document, its own open (values as
//       32-bit hashes; unhashed triggers are the form before); the movements; none; "movement
//       reference keys", or read off the documents' indexes it replaces (cloud_stock_adjustments_x2,
//       _x3, dropped at open).
//   customer balances: customer_balances; own (a customer's row worked out again by the lists' own
//       rule whenever one of its invoices is written); customers and invoices; none; "customer
//       balances".
//   kept list rows: invoice_, expense_, supplier_bill_, invoice_payment_ and product_list_rows;
//       rows of a document, the CREATE text compared (list_rows.hpp; the products' own triggers);
//       their mirror tables; none; a build each, named as the table.
//   invoice counts, product counts: invoice_status_counts, product_class_counts; counts, the CREATE
//       texts compared; invoice_list_rows (those not deleted), product_list_rows; none; at open.
//   text suffixes: suffixed_texts, text_suffixes; own (text_suffixes.hpp); sale_list_rows and the
//       movements' references; text_suffixes_version; "text_suffixes".
//   transaction search: the release before's fts5 index, no longer made: kept with its triggers
//       while the texts are made, then put away in runs (text_suffixes.hpp, put_away_search_table).
//   document, expense, order text suffixes: own; invoice and expense list rows (at open), the
//       web-shop orders ("order_text_suffixes"); none.
//   movement search: movement_search (fts5), movement_search_waiting; own; the movements;
//       movement_search_version (2 brought to 3 in place); "movement search".
//   movement texts: other_movement_days (column sums, opened by the engine within the texts' open),
//       movement_other_search (fts5); the movements not a sale's; none; "movement texts".
//   till cash lines: till_cash_lines; rows of a document; the till sales; till_cash_lines_version;
//       "till_cash_lines".
//   journal figures: journal_line_figures, journal_day_figures, journal_day_entries,
//       journal_ledger_lines, journal_ledger_accounts; own (a line counts by its entry and itself,
//       two documents; the day sums as two integers each); journal entries and lines;
//       journal_figures_version; "journal_figures".
//   product search: product_search_entries, product_search, product_short_search (fts5),
//       product_unit_codes; own (remade when its trigrams keep their places: detail = none); the
//       products; none; "product search".
//   sale return keys: sale_return_keys; rows of a document, its own open (the keys read off the
//       index they replace where a store has it); the till sales; none; "sale return keys", alone,
//       first (replacing cloud_transactions_x4, dropped at open).
//   sale till keys: sale_sessions, sale_session_keys, sale_mark_keys; own (a session numbered at
//       its first sale, three tables of one sale: the marks are rows of a document, but the rows
//       kind has no number given at a session's first sale and keeps one table a build); the till
//       sales; none; "sale till keys", alone
//       (replacing three indexes on the documents, dropped by its last run).
//   sale facts: till_sale_facts, webshop_order_facts, invoice_sale_facts, the index
//       cloud_invoice_payments_by_time; own (a sale's report row worked out by the reports' own
//       readers, packed; sale_fact_store.hpp: rows of a document, but for one version the three
//       tables share, which the rows kind checks an entry at a time, only sums sharing one);
//       the three sales' tables; sale_facts_version;
//       "till_sale_facts", "webshop_order_facts", "invoice_sale_facts".
//   sale fact products: sale_fact_products (and till_fact_products_reach while the till's rows are
//       made in their order after their build's runs); own (a row a product of a fact's packed lines,
//       written by the facts' builds after their facts); the three fact tables;
//       sale_fact_products_version (in place); at open, or "till_fact_products",
//       "order_fact_products", "invoice_fact_products".
//   sale fact figures: webshop_order_figures; own (made whole from the facts at open, then by the
//       facts' build after each run); webshop_order_facts; sale_fact_figures_version (in place); puts
//       away the till_sale_figures of the builds before.
//   sale day figures: till_day_figures; sums; till_sale_facts; sale_day_figures_version.
//   channel day figures: order_, payment_, allocation_day_figures; sums, one version for the three
//       (payments borrow their invoice: own triggers); channel_day_figures_version.
//   sale product months: till_product_months, till_product_totals, till_product_shops; sums with
//       its own moves (a period's first line is not a sum); till_sale_facts;
//       till_product_months_version (older forms in place).
//   product pick lists: product_tag_counts with product_feature_counts; column sums of several rows a
//       product, one trigger a write for both under the names of the form before, the update's
//       condition its form; the products; none; "product pick lists".
//   tax input rows: tax_input_rows; rows of a document (a document written claims again: own
//       triggers); expense and supplier bill payments; tax_input_rows_version.
//   tax day figures: tax_day_figures; sums, a side each of the till's, the orders' and the
//       invoices' facts; tax_day_figures_version.
//   channel product months: channel_product_months, channel_margin_totals; sums (the margins'
//       triggers its own); the orders' and invoices' facts; channel_product_months_version.
//
// The engine's own: kept_builds (kept_builds.hpp), a build's mark and whether it is whole;
// kept_objects (kept_objects.hpp), each kept object's form and version keys; kept_put_away_N_TABLE
// (kept_put_away.hpp), an older form renamed at open, emptied and dropped in the background, read
// by nothing and left out of a backup.
//
// Not kept figures: the store's own tables (meta, the outbox, jobs, print jobs, held sales, till
// movements, drawer events, the registry's mirror tables), stock_count_rechecks, po_receipt_rechecks,
// the paid figures' meta entries (core/store/paid_figures.hpp) and the answered rows
// (core/store/answered_rows.hpp).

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
