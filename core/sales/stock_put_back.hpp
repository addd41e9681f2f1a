#pragma once
// Goods of a sale coming back into stock, as a void or a restocking return writes them: a batch
// at the default location and a movement that raises the product's stock, for the line's own
// product and for the stock-kept parts of a bundle or made product.
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "core/stock/stock_movements.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// How the goods come back. `movement` carries the type, reason, who and reference of each
// movement; its product and figures are filled per product.
struct PutBack {
  std::string business_id;
  std::string batch_notes;
  std::string now;  // the batch's received date
  StockMovement movement;
};

// `quantity` of one product of the business comes back. A product that is missing, not kept in
// stock, or a quantity that is not above 0 writes nothing. The product is read afresh, so two
// lines of one product add up. The caller finishes its movements (finish_stock_movements) after
// its last line.
StoreResult<void> put_back_stock(Tx& c, const ChangeContext& ctx, const PutBack& how,
                                 std::string_view product_id, double quantity);

// The stock-kept parts of a sold bundle or made product come back: each part's stored quantity
// (for the whole line) counted per pack when the line was sold in a pack, times `share`, the part
// of the line that comes back (1 for all of it).
StoreResult<void> put_back_bundle_parts(Tx& c, const ChangeContext& ctx, const PutBack& how, const Json& item,
                                        double share);

}  // namespace pos
