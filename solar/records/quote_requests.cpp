/*
 * Turns the JSON of four pricing requests into typed structs, or into an error that names the
 * operation. Each struct's json_reader holds a field table, and the matching free function hands
 * that table, the value and the operation name to read_request. The tables are function-local
 * statics, built on the first call and shared afterwards, so the returned references stay valid.
 * The order of a table's lines is also the order of the array form: moving one changes which
 * element fills which field.
 */
#include "solar/records/quote_requests.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/record_lists.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {

// A mark such as required_in_array applies to the field put just before it, here "battery". The
// array form [[]] is therefore refused, while [[], null] reads as no blocks, no battery and five
// empty containers. Leaving out "assignments" gives an empty map, but an explicit null is refused,
// because read_text_map takes only an object.
const RecordReader<BomQuoteReq>& BomQuoteReq::json_reader() {
  static const auto reader = RecordReader<BomQuoteReq>("BomQuoteReq")
                                 .required("blocks", &BomQuoteReq::blocks, &read_bom_block_list)
                                 .with_default("battery", &BomQuoteReq::battery, std::nullopt, &read_bom_battery)
                                 .required_in_array()
                                 .with_default("assignments", &BomQuoteReq::assignments, {}, &read_text_map)
                                 .with_default("materials", &BomQuoteReq::materials, {}, &read_solar_materials)
                                 .with_default("customPrices", &BomQuoteReq::custom_prices, {}, &read_number_map)
                                 .with_default("overrides", &BomQuoteReq::overrides, {}, &read_number_map)
                                 .with_default("quantities", &BomQuoteReq::quantities, {}, &read_number_map)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<MatchPackageReq>& MatchPackageReq::json_reader() {
  static const auto reader = RecordReader<MatchPackageReq>("MatchPackageReq")
                                 .required("kwp", &MatchPackageReq::kwp)
                                 .optional("phase", &MatchPackageReq::phase)
                                 .with_default("packages", &MatchPackageReq::packages, {}, &read_system_package_list)
                                 .keep_last_repeat();
  return reader;
}

// The fields are declared required, yet defaulted_as_whole lets a missing one take its value from
// a default request, so {} reads as no document, no lines, no discount and no customer.
const RecordReader<CheckQuotationReq>& CheckQuotationReq::json_reader() {
  static const auto reader = RecordReader<CheckQuotationReq>("CheckQuotationReq")
                                 .required("attached", &CheckQuotationReq::attached)
                                 .required("lines", &CheckQuotationReq::lines, &read_quote_line_in_list)
                                 .required("discount", &CheckQuotationReq::discount)
                                 .required("customerId", &CheckQuotationReq::customer_id)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// "specifications" has no array mark of its own, but "kind" after it has, so an array long enough
// to pass must hold the middle position too.
const RecordReader<ImportMaterialReq>& ImportMaterialReq::json_reader() {
  static const auto reader = RecordReader<ImportMaterialReq>("ImportMaterialReq")
                                 .optional("name", &ImportMaterialReq::name)
                                 .required_in_array()
                                 .with_default("specifications", &ImportMaterialReq::specifications, Json())
                                 .optional("kind", &ImportMaterialReq::kind, component_kinds().as_value_reader())
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

// Takes the value first, unlike its three siblings, because a parameter with a default has to come
// last.
std::expected<BomQuoteReq, JsonError> read_bom_quote_req(const Json& value, std::string_view op) {
  return read_request(op, value, BomQuoteReq::json_reader());
}

std::expected<MatchPackageReq, JsonError> read_match_package_req(std::string_view op, const Json& value) {
  return read_request(op, value, MatchPackageReq::json_reader());
}

std::expected<CheckQuotationReq, JsonError> read_check_quotation_req(std::string_view op, const Json& value) {
  return read_request(op, value, CheckQuotationReq::json_reader());
}

std::expected<ImportMaterialReq, JsonError> read_import_material_req(std::string_view op, const Json& value) {
  return read_request(op, value, ImportMaterialReq::json_reader());
}

}  // namespace pos::solar
