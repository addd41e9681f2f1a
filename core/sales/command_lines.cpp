/*
 * Builds the field tables that turn JSON records into the line structs of till and payment
 * commands, and reads whole lists of them. A list function hands the array to JsonRead for the
 * vector type, and the struct's json_reader says which fields a record has. The context passes
 * through untouched, and a failure comes back as a JsonError instead of a list.
 */
#include "core/sales/command_lines.hpp"

#include <nlohmann/json.hpp>

namespace pos {

// The table is a function-local static: built on the first call, then shared, so the returned
// reference stays valid while the program runs. The index goes through read_usize because it is an
// unsigned position, not an amount.
const RecordReader<ReturnLine>& ReturnLine::json_reader() {
  static const auto reader = RecordReader<ReturnLine>("ReturnLine")
                                 .required("index", &ReturnLine::index, &read_usize)
                                 .required("quantity", &ReturnLine::quantity);
  return reader;
}

const RecordReader<EditLine>& EditLine::json_reader() {
  static const auto reader = RecordReader<EditLine>("EditLine")
                                 .required("productId", &EditLine::product_id)
                                 .required("quantity", &EditLine::quantity);
  return reader;
}

const RecordReader<BankOpening>& BankOpening::json_reader() {
  static const auto reader =
      RecordReader<BankOpening>("BankOpening").required("label", &BankOpening::label).required("amount", &BankOpening::amount);
  return reader;
}

const RecordReader<Allocation>& Allocation::json_reader() {
  static const auto reader = RecordReader<Allocation>("Allocation")
                                 .required("invoiceId", &Allocation::invoice_id)
                                 .required("amount", &Allocation::amount);
  return reader;
}

// The order of these calls is also the position of the fields when a record comes as an array, so
// ["Soup", 2] gives name and quantity. Add a new field at the end; moving one changes what such
// arrays mean. Note and tag may be left out.
const RecordReader<KotItem>& KotItem::json_reader() {
  static const auto reader = RecordReader<KotItem>("KotItem")
                                 .required("name", &KotItem::name)
                                 .required("quantity", &KotItem::quantity)
                                 .optional("note", &KotItem::note)
                                 .optional("tag", &KotItem::tag);
  return reader;
}

std::expected<std::vector<ReturnLine>, JsonError> read_return_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<ReturnLine>>::read(value, ctx);
}
std::expected<std::vector<EditLine>, JsonError> read_edit_line(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<EditLine>>::read(value, ctx);
}
std::expected<std::vector<BankOpening>, JsonError> read_bank_opening(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<BankOpening>>::read(value, ctx);
}
std::expected<std::vector<Allocation>, JsonError> read_allocation(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<Allocation>>::read(value, ctx);
}
std::expected<std::vector<KotItem>, JsonError> read_kot_item(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<KotItem>>::read(value, ctx);
}

}  // namespace pos
