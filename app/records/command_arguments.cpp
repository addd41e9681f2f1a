/*
 * Takes typed records out of a command's JSON payload. Each function fixes the key it reads and
 * passes the command's name along for the error text; a failure comes back as a `JsonError` value.
 */
#include "app/records/command_arguments.hpp"

#include <nlohmann/json.hpp>

namespace pos {

// The reader is built on the first call and shared afterwards. A line without "copies" is refused
// instead of falling back to the field's 0, while "unitId" may be missing.
const RecordReader<LabelRequest>& LabelRequest::json_reader() {
  static const auto reader = RecordReader<LabelRequest>("LabelRequest")
                                 .required("productId", &LabelRequest::product_id)
                                 .required("copies", &LabelRequest::copies)
                                 .optional("unitId", &LabelRequest::unit_id);
  return reader;
}

std::expected<std::vector<LabelRequest>, JsonError> read_label_request(std::string_view command, const Json& payload) {
  return take_argument<std::vector<LabelRequest>>(command, "items", payload);
}

// `Target` and `NewBusiness` hand over their reader explicitly; the other two leave the choice to
// `take_argument`.
std::expected<Target, JsonError> read_target(std::string_view command, const Json& payload) {
  return take_argument_with<Target>(command, "target", payload, Target::json_reader().as_value_reader());
}

std::expected<DocumentInput, JsonError> document_input_arg(std::string_view command, const Json& payload) {
  return take_argument<DocumentInput>(command, "input", payload);
}

std::expected<NewBusiness, JsonError> new_business_arg(std::string_view command, const Json& payload) {
  return take_argument_with<NewBusiness>(command, "input", payload, &read_new_business);
}

}  // namespace pos
