/*
 * Stores, lists and removes parked carts with plain SQL on one local table. Store errors are
 * handed to the caller, and both the listing and the removal are limited to one business.
 */
#include "core/sales/held_sales.hpp"

namespace pos {

StoreResult<void> insert_held_sale(Connection& c, const HeldSaleRow& row) {
  return without_count(c.execute(
      "INSERT INTO held_sales (id, business_id, created_at, name, total, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      {row.id, row.business_id, row.created_at, row.name, row.total, row.data}));
}

// The newest-first order compares created_at as text, so it holds only while the stored times
// share one format that sorts by time.
StoreResult<std::vector<HeldSaleRow>> held_sales_of(Connection& c, std::string_view business_id) {
  auto st = c.prepare(
      "SELECT id, business_id, created_at, name, total, data FROM held_sales WHERE business_id = ?1 "
      "ORDER BY created_at DESC");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind(1, std::string(business_id)); !b) return std::unexpected(std::move(b.error()));
  // The column numbers follow the SELECT list above, and the two must change together. The first
  // column that does not read ends the whole listing with its error; no partial list is returned.
  return collect_rows<HeldSaleRow>(*st, [](Stmt& s) -> StoreResult<HeldSaleRow> {
    HeldSaleRow r;
    if (auto e = take_column(s.text(0), r.id)) return std::unexpected(std::move(*e));
    if (auto e = take_column(s.text(1), r.business_id)) return std::unexpected(std::move(*e));
    if (auto e = take_column(s.text(2), r.created_at)) return std::unexpected(std::move(*e));
    if (auto e = take_column(s.text(3), r.name)) return std::unexpected(std::move(*e));
    if (auto e = take_column(s.real(4), r.total)) return std::unexpected(std::move(*e));
    if (auto e = take_column(s.text(5), r.data)) return std::unexpected(std::move(*e));
    return r;
  });
}

// Matching on both id and business is what protects other businesses' carts. When nothing matches,
// the answer is false, not an error.
StoreResult<bool> drop_held_sale_row(Connection& c, std::string_view id, std::string_view business_id) {
  auto n = c.execute("DELETE FROM held_sales WHERE id = ?1 AND business_id = ?2",
                     {std::string(id), std::string(business_id)});
  if (!n) return std::unexpected(std::move(n.error()));
  return *n > 0;
}

}  // namespace pos
