// The products' name order, a document index the store makes again last (document_indexes.hpp).
#include <string>

#include <fmt/core.h>

#include "core/store/document_indexes.hpp"

namespace pos {
StoreResult<bool> products_name_order_made_before_others(Connection& c) {
  auto later = c.query_int(
      "SELECT EXISTS (SELECT 1 FROM sqlite_master n JOIN sqlite_master o ON o.type = 'index' AND o.tbl_name = "
      "n.tbl_name AND o.rowid > n.rowid WHERE n.type = 'index' AND n.name = ?1)",
      {std::string(kProductsNameOrderIndex)});
  if (!later) return std::unexpected(later.error());
  return *later != 0;
}

StoreResult<void> make_products_name_order_again(Connection& c) {
  return c.execute_batch(fmt::format("DROP INDEX IF EXISTS {}; CREATE INDEX {};", kProductsNameOrderIndex, kProductsNameOrderShape));
}

}  // namespace pos
