// The bulk price rule as the front end sends it.
#include <nlohmann/json.hpp>

#include "core/catalog/product_changes.hpp"

namespace pos {

// Built on the first call and kept from then on, so the reference handed out stays valid. It only
// ties keys to members; apply_price_rule checks the words in field and method and refuses a value
// below zero.
const RecordReader<PriceRule>& PriceRule::json_reader() {
  static const auto reader = RecordReader<PriceRule>("PriceRule")
                                 .required("field", &PriceRule::field)
                                 .required("method", &PriceRule::method)
                                 .required("direction", &PriceRule::direction)
                                 .required("value", &PriceRule::value)
                                 .required("rounding", &PriceRule::rounding);
  return reader;
}

std::expected<PriceRule, JsonError> read_price_rule(std::string_view command, const Json& payload) {
  return take_argument<PriceRule>(command, "rule", payload);
}

}  // namespace pos
