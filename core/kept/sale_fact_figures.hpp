#pragma once
// The figures of the kept till sales and web-shop orders (`sale_fact_figures`, sale_facts.hpp) in
// tables of their own beside the fact tables: one row per fact, keyed as the facts are (business,
// instant, document) and kept by triggers on the fact tables, so a period's money reports read
// a range of some hundred bytes a sale instead of every fact's whole row.
#include <string>
#include <string_view>

#include "core/kept/sale_fact_store.hpp"
#include "core/store/store.hpp"

namespace pos {

// Creates the tables and their triggers where missing, and fills them from the fact tables when
// they are new, when a trigger is missing (the fact tables were made again, which drops them) or
// when they were kept by another version. Requires the locked connection, outside a transaction;
// to be run after `create_sale_fact_tables`.
StoreResult<void> create_sale_fact_figures(Connection& c);

// The statement that writes the figures of the fact rows of `table` whose documents lie in
// ?1 < doc <= ?2, as the facts' insert trigger writes them; run by the facts' build after its
// run's facts, which it writes holding a `RunKeepsRowWork` (background_runs.hpp), so the trigger
// leaves them. Empty for the invoices, which keep no figures.
std::string sale_figures_of_run_sql(SaleFactTable table);

// The id, instant (`KeptFacts::Entry::at`) and figures (as `facts`) of the business's till sales
// (`SaleFactTable::till`) or orders (`SaleFactTable::webshop`) whose instant lies in `range`: the
// same documents `read_sale_facts` gives, in id order unless `by_id` is false. Invoices keep no
// figures apart: asking for them is a store error.
StoreResult<KeptFacts> read_sale_figures(Connection& c, SaleFactTable table, std::string_view business_id,
                                         const InstantRange& range, bool by_id = true);

}  // namespace pos
