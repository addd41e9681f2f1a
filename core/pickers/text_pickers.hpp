#pragma once
// Pickers that hand out one text per row: ids, trimmed values, shortage texts, and the new codes
// of a paste. A text field counts only when it holds a JSON string; keys compare exactly.
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pickers/picker.hpp"

namespace pos {

// `source_id` of each object row whose `source_type` is exactly "invoice" or "quote".
RowPicker<std::string> invoice_quote_source_ids(std::span<const Json> rows);
// `purchase_order_id` of each object row that has one.
RowPicker<std::string> purchase_order_ids(std::span<const Json> rows);
// `id` of each object row that has one.
RowPicker<std::string> link_row_ids(std::span<const Json> rows);
// `supplier_id` of each of the first rows, then `service_provider_id` of each of the second.
using SupplierAndProviderIds = PickerChain<RowPicker<std::string>, RowPicker<std::string>>;
SupplierAndProviderIds supplier_and_provider_ids(std::span<const Json> supplier_rows,
                                                 std::span<const Json> provider_rows);
// `value` of each object row with Unicode white space trimmed from both ends; blank ones passed over.
RowPicker<std::string> trimmed_values(std::span<const Json> rows);
// "{productName} ({available} of {requested})" for every row, object or not: "an item" without a
// name, the two values as JSON writes them, empty when missing.
RowPicker<std::string> shortage_texts(std::span<const Json> rows);

using CodeSet = std::set<std::string, std::less<>>;

// The codes a paste adds: each text split at line feeds, each line trimmed of Unicode white space
// (a carriage return before the line feed with it); blank lines, codes in `existing` and repeats
// within the paste are passed over, the first of repeats kept. Commas, tabs and spaces inside a
// line belong to the code.
class NewCodeLines {
 public:
  NewCodeLines(std::span<const std::string> texts, const CodeSet& existing) : texts_(texts), existing_(existing) {}
  std::optional<std::string> next();

 private:
  std::span<const std::string> texts_;
  std::size_t at_ = 0;  // in texts_.front()
  const CodeSet& existing_;
  CodeSet handed_out_;
};
NewCodeLines new_code_lines(std::span<const std::string> texts, const CodeSet& existing);
// All of them, in order.
std::vector<std::string> clean_pasted_codes(std::span<const std::string> texts, const CodeSet& existing);

}  // namespace pos
