#include "app/sales/commit_result.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos {

OrderedJson write_commit_result(const CommitResult& r) {
  const SaleTotals& t = r.totals;
  OrderedJson totals = RecordWriter()
                           .put("subtotal", t.subtotal)
                           .put("lineDiscountTotal", t.line_discount_total)
                           .put("orderDiscountAmount", t.order_discount_amount)
                           .put("couponAmount", t.coupon_amount)
                           .put("taxAmount", t.tax_amount)
                           .put("total", t.total)
                           .put("itemCount", t.item_count)
                           .put("deliveryFee", t.delivery_fee)
                           .put("feesAmount", t.fees_amount)
                           .take();
  return RecordWriter()
      .put_json("transaction", r.transaction)
      .put_record("totals", std::move(totals))
      .put("changeDue", r.change_due)
      .put("oversold", r.oversold)
      .put("numberedLocally", r.numbered_locally)
      .take();
}

}  // namespace pos
