#include "app/sales/commit_result.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"

namespace pos {

namespace {

OrderedJson write_totals(const SaleTotals& t) {
  return RecordWriter()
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
}

// Every member after the transaction.
RecordWriter& write_after_transaction(RecordWriter& w, const CommitResult& r) {
  return w.put_record("totals", write_totals(r.totals))
      .put("changeDue", r.change_due)
      .put("oversold", r.oversold)
      .put("numberedLocally", r.numbered_locally);
}

}  // namespace

OrderedJson write_commit_result(const CommitResult& r) {
  RecordWriter w;
  if (r.transaction.is_null() && !r.transaction_text.empty()) {
    auto row = parse_json(r.transaction_text);
    w.put_json("transaction", row ? *row : Json(nullptr));
  } else {
    w.put_json("transaction", r.transaction);
  }
  return write_after_transaction(w, r).take();
}

std::string write_commit_result_text(const CommitResult& r) {
  if (r.transaction_text.empty()) return dump_json(write_commit_result(r));
  // The transaction is the first member: its text is already written, and copying the row into
  // the answer's tree only to write it again cost a fifteenth of a sale's commit.
  RecordWriter w;
  const std::string rest = dump_json(write_after_transaction(w, r).take());
  std::string out;
  out.reserve(r.transaction_text.size() + rest.size() + 16);
  out += "{\"transaction\":";
  out += r.transaction_text;
  out += ',';
  out.append(rest, 1, std::string::npos);
  return out;
}

}  // namespace pos
