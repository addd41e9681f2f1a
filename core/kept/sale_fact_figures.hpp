#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The figures of the kept web-shop orders (`sale_fact_figures`, sale_facts.hpp) in a table of its
// own beside the orders' facts: one row per fact, keyed as the facts are (business, instant,
// document) and kept by triggers on the fact table, so a period's money reports read a range of
// some hundred bytes an order instead of every fact's whole row. The till's sales keep none: its
// readers work them out of the facts (`read_sale_figures`), its day and tax figures are kept from
// the facts themselves.
#include <string>
#include <string_view>

#include "core/kept/sale_fact_store.hpp"
#include "core/store/store.hpp"

namespace pos {

// Creates the table and its triggers where missing, and fills it from the fact table when it is
// new, when a trigger is missing (the fact tables were made again, which drops them) or when it
// was kept by another version; puts away the till's table of the builds before. Requires the
// locked connection, outside a transaction; to be run after `create_sale_fact_tables`.
StoreResult<void> create_sale_fact_figures(Connection& c);

// The statement that writes the figures of the fact rows of `table` whose documents lie in
// ?1 < doc <= ?2, as the facts' insert trigger writes them; run by the facts' build after its
// run's facts, which it writes holding a `RunKeepsRowWork` (background_runs.hpp), so the trigger
// leaves them. Empty for the till and the invoices, which keep no figures.
std::string sale_figures_of_run_sql(SaleFactTable table);

// The id, instant (`KeptFacts::Entry::at`) and figures (as `facts`) of the business's till sales
// (`SaleFactTable::till`, worked out of their facts) or orders (`SaleFactTable::webshop`) whose
// instant lies in `range`: the same documents `read_sale_facts` gives, in id order unless `by_id`
// is false. Invoices keep no figures: asking for them is a store error. With `docs_after`, the
// till's documents past that rowid alone (`FactDocsFilter`).
StoreResult<KeptFacts> read_sale_figures(Connection& c, SaleFactTable table, std::string_view business_id,
                                         const InstantRange& range, bool by_id = true, std::int64_t docs_after = 0);

}  // namespace pos
