#include "core/purchasing/line_records.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace pos {
namespace {

const RecordReader<ReceiveLine>& stock_receive_line_reader() {
  static const auto reader = RecordReader<ReceiveLine>("ReceiveLine")
                                 .required("productId", &ReceiveLine::product_id)
                                 .required("quantity", &ReceiveLine::quantity)
                                 .optional("costPerUnit", &ReceiveLine::cost_per_unit)
                                 .optional("expiryDate", &ReceiveLine::expiry_date)
                                 .optional("batchNumber", &ReceiveLine::batch_number);
  return reader;
}

// A line position is a whole number; one past any line the receipt can hold is simply no line.
std::expected<std::int64_t, JsonError> read_cost_line_position(const Json& value, const ReadContext& ctx) {
  auto n = read_usize(value, ctx);
  if (!n) return std::unexpected(std::move(n.error()));
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(*n, kMax));
}

const RecordReader<LandedCost>& landed_cost_reader() {
  static const auto reader = RecordReader<LandedCost>("LandedCost")
                                 .required("label", &LandedCost::label)
                                 .required("amount", &LandedCost::amount)
                                 .optional("line", &LandedCost::line, &read_cost_line_position);
  return reader;
}

const RecordReader<Receipt>& receipt_reader() {
  static const auto reader =
      RecordReader<Receipt>("Receipt")
          .required("businessId", &Receipt::business_id)
          .optional("locationId", &Receipt::location_id)
          .optional("receivedDate", &Receipt::received_date)
          .optional("reference", &Receipt::reference)
          .optional("notes", &Receipt::notes)
          .optional("supplierId", &Receipt::supplier_id)
          .optional("supplierName", &Receipt::supplier_name)
          .required("lines", &Receipt::lines, &read_stock_receive_line)
          .with_default("landedCosts", &Receipt::landed_costs, std::vector<LandedCost>{}, &read_landed_cost)
          .optional("basis", &Receipt::basis)
          .optional("by", &Receipt::by)
          .optional("byUserId", &Receipt::by_user_id);
  return reader;
}

}  // namespace

const RecordReader<EntryLine>& EntryLine::json_reader() {
  static const auto reader = RecordReader<EntryLine>("EntryLine")
                                 .required("accountCode", &EntryLine::account_code)
                                 .with_default("debit", &EntryLine::debit, 0.0)
                                 .with_default("credit", &EntryLine::credit, 0.0)
                                 .optional("description", &EntryLine::description);
  return reader;
}

std::expected<std::vector<EntryLine>, JsonError> read_entry_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<EntryLine>>::read(value, ctx);
}

std::expected<std::vector<ReceiveLine>, JsonError> read_stock_receive_line(const Json& value, const ReadContext& ctx) {
  return list_of<ReceiveLine>([](const Json& v, const ReadContext& c) { return stock_receive_line_reader().read(v, c); })(
      value, ctx);
}

std::expected<std::vector<LandedCost>, JsonError> read_landed_cost(const Json& value, const ReadContext& ctx) {
  return list_of<LandedCost>([](const Json& v, const ReadContext& c) { return landed_cost_reader().read(v, c); })(
      value, ctx);
}

std::expected<Receipt, JsonError> read_receipt(const Json& value, const ReadContext& ctx) {
  return receipt_reader().read(value, ctx);
}

}  // namespace pos
