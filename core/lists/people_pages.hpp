#pragma once
// The customers list, with what each customer owes, and the invoices and quotations list.
#include <optional>
#include <string>

#include "core/lists/kept_list_pages.hpp"
#include "core/lists/list_engine.hpp"
#include "core/lists/purchase_pages.hpp"

namespace pos {

struct CustomersQuery {
  std::optional<std::string> search, group, kind, tag, balance, joined_from, joined_to;
  PageWindow window;
};

// Rows (each with "owed", rounded to cents), total, and the sum of what the listed customers owe
// (not rounded). The "owing" filter, the balance sorts and the sum use the unrounded figure.
StoreResult<ListPageResult> query_customers_page(Connection& c, std::string_view business_id,
                                                 const CustomersQuery& q, ListRowsFrom from = ListRowsFrom::kept_rows);

// Invoices, or quotations when `kind` is exactly "quote": rows, total, counts by status (they
// follow every filter but the status; archived ones only under "archived") and the sum: the
// quotations' totals, or what the listed invoices still owe (drafts and cancelled ones left out).
// `today` ("%Y-%m-%d") decides what is overdue. Read from the documents' kept list rows, unless
// `from` asks for the documents.
StoreResult<ListPageResult> query_documents_page(Connection& c, std::string_view business_id, std::string_view today,
                                                 const DocumentsQuery& q, ListRowsFrom from = ListRowsFrom::kept_rows);

// The statements, each of one column, of the kept invoice rows ("doc") that the documents page's
// customer, period and search can only come from, each read through indexes: the customer's
// documents by the customer; the period's documents with an issue day by that day and those
// without one by their local day of creation (in `zone`), exactly the page's own period; the
// search's, every document whose number or customer name is a kept text holding it (and some
// more: the LIKE decides). A document must be found by every part. No parts when nothing narrows
// (no customer, no period, and no search or one too short or too common for the kept suffixes).
struct DocumentCandidates {
  struct Part {
    std::string sql;
    std::vector<std::string> params;
  };
  std::vector<Part> parts;
};
StoreResult<DocumentCandidates> documents_page_candidates(Connection& c, std::string_view business_id,
                                                         const DocumentsQuery& q,
                                                         const std::optional<std::string>& zone);

}  // namespace pos
