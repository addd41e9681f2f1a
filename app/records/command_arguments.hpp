#pragma once
// The argument records that the label and attachment commands take out of a call: the lines of a
// label job and the record an attached file belongs to. Failures carry the one argument error
// text ("invalid args `items` for command `print_labels`: ...").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/business/new_business.hpp"
#include "core/books/attachment_target.hpp"
#include "core/documents/document_input.hpp"
#include "core/json/record.hpp"

namespace pos {

// One line of a label job.
struct LabelRequest {
  std::string product_id;
  std::uint32_t copies = 0;  // 0 leaves the line out
  std::optional<std::string> unit_id;  // one of the product's selling units

  static const RecordReader<LabelRequest>& json_reader();
};

// The required `items` list of the label commands; it may be empty.
std::expected<std::vector<LabelRequest>, JsonError> read_label_request(std::string_view command, const Json& payload);

// The required `target` of the attach and detach commands.
std::expected<Target, JsonError> read_target(std::string_view command, const Json& payload);

// The required `input` of the document save and preview commands.
std::expected<DocumentInput, JsonError> document_input_arg(std::string_view command, const Json& payload);

// The required `input` of the two business creation commands.
std::expected<NewBusiness, JsonError> new_business_arg(std::string_view command, const Json& payload);

}  // namespace pos
