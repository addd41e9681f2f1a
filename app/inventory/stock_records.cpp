/*
 * Turns the JSON of the stock commands into typed records. Each record has one reader, built on
 * first use and shared by later calls, that ties JSON keys to members. A count or a transfer reads
 * its lines through read_stock_lines, which calls the public line reader for each item, so an
 * error in one line fails the whole record. The three outer records must be objects, while a line
 * may also be an array.
 */
#include "app/inventory/stock_records.hpp"

#include <nlohmann/json.hpp>

namespace pos {
namespace {

// The order of the two fields matters: an array has no keys, so ["p1", 4] is read by position as
// product p1, counted 4. Swapping the calls would change what such a line means.
const RecordReader<CountLine>& count_line_reader() {
  static const auto reader = RecordReader<CountLine>("CountLine")
                                 .required("productId", &CountLine::product_id)
                                 .required("counted", &CountLine::counted)
                                 .required_in_array();
  return reader;
}

// Array lines go by position here too: ["p1", 2] is two of product p1.
const RecordReader<TransferLine>& transfer_line_reader() {
  static const auto reader = RecordReader<TransferLine>("TransferLine")
                                 .required("productId", &TransferLine::product_id)
                                 .required("quantity", &TransferLine::quantity)
                                 .required_in_array();
  return reader;
}

// ReadLine is a template argument so that each instance has the plain function shape the record
// readers take for a field.
template <class Line, auto ReadLine>
std::expected<std::vector<Line>, JsonError> read_stock_lines(const Json& value, const ReadContext& ctx) {
  // Null or a single object is refused too; a lone line must still be wrapped in an array.
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<Line> out;
  out.reserve(value.size());
  // Lines keep their order, and two lines for one product stay two lines. An empty array gives an
  // empty list, not an error.
  for (const Json& item : value) {
    auto line = ReadLine(item, ctx);
    // The first bad line ends the reading, and the lines read before it are dropped.
    if (!line) return std::unexpected(std::move(line.error()));
    out.push_back(std::move(*line));
  }
  return out;
}

// The keys businessId, productId, quantityChange and reason must be present, even though
// cmd_adjust_stock overwrites the business and may overwrite byUserId.
const RecordReader<ManualAdjustment>& manual_adjustment_reader() {
  static const auto reader = RecordReader<ManualAdjustment>("ManualAdjustment")
                                 .required("businessId", &ManualAdjustment::business_id)
                                 .required("productId", &ManualAdjustment::product_id)
                                 .required("quantityChange", &ManualAdjustment::quantity_change)
                                 .required("reason", &ManualAdjustment::reason)
                                 .optional("costPerUnit", &ManualAdjustment::cost_per_unit)
                                 .optional("notes", &ManualAdjustment::notes)
                                 .optional("locationId", &ManualAdjustment::location_id)
                                 .optional("reference", &ManualAdjustment::reference)
                                 .optional("by", &ManualAdjustment::by)
                                 .optional("byUserId", &ManualAdjustment::by_user_id);
  return reader;
}

// The lines need a reader of their own as the third argument, since they are a list of records,
// not a plain value.
const RecordReader<StockCount>& stock_count_reader() {
  static const auto reader =
      RecordReader<StockCount>("StockCount")
          .required("businessId", &StockCount::business_id)
          .required("lines", &StockCount::lines, &read_stock_lines<CountLine, &read_count_line>)
          .optional("notes", &StockCount::notes)
          .optional("by", &StockCount::by)
          .optional("byUserId", &StockCount::by_user_id);
  return reader;
}

const RecordReader<Transfer>& transfer_reader() {
  static const auto reader =
      RecordReader<Transfer>("Transfer")
          .required("businessId", &Transfer::business_id)
          .required("fromLocationId", &Transfer::from_location_id)
          .required("toLocationId", &Transfer::to_location_id)
          .required("lines", &Transfer::lines, &read_stock_lines<TransferLine, &read_transfer_line>)
          .optional("reference", &Transfer::reference)
          .optional("notes", &Transfer::notes)
          .optional("by", &Transfer::by)
          .optional("byUserId", &Transfer::by_user_id);
  return reader;
}

}  // namespace

// Read without object_form_only, which is what lets a line come as an array.
std::expected<CountLine, JsonError> read_count_line(const Json& value, const ReadContext& ctx) {
  return count_line_reader().read(value, ctx);
}

std::expected<TransferLine, JsonError> read_transfer_line(const Json& value, const ReadContext& ctx) {
  return transfer_line_reader().read(value, ctx);
}

// The wrapper refuses the array form, so the ten fields are matched by key and not by place.
std::expected<ManualAdjustment, JsonError> read_manual_adjustment(const Json& value, const ReadContext& ctx) {
  return object_form_only(manual_adjustment_reader())(value, ctx);
}

// Only the outer record is held to the object form: {"businessId": "b1", "lines": [["p1", 4]]} is
// still read.
std::expected<StockCount, JsonError> read_stock_count(const Json& value, const ReadContext& ctx) {
  return object_form_only(stock_count_reader())(value, ctx);
}

// The shape alone is read here; the two location ids are not compared with each other.
std::expected<Transfer, JsonError> read_transfer(const Json& value, const ReadContext& ctx) {
  return object_form_only(transfer_reader())(value, ctx);
}

}  // namespace pos
