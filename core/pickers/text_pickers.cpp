/*
 * Picks single texts out of JSON rows and cuts pasted text into new codes. The plain id pickers
 * share `texts_under` and differ only in the key; the others add a filter, a trim or a format of
 * their own. `NewCodeLines` keeps its place between calls: each `next()` goes on where the last
 * one stopped, until it gives nothing. It views the pasted texts and refers to the existing codes
 * without owning either, so both must outlive it.
 */
#include "core/pickers/text_pickers.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {

// The span points into `row`, so it is valid only while `row` lives and its array is unchanged. A
// row that is not an object, an absent key, a value that is not an array and an empty array all
// give an empty span.
std::span<const Json> json_array_under(const Json& row, std::string_view key) {
  if (!row.is_object()) return {};
  const auto& members = *row.get_ptr<const Json::object_t*>();
  const auto it = members.find(key);
  if (it == members.end() || !it->second.is_array()) return {};
  const auto& elements = *it->second.get_ptr<const Json::array_t*>();
  return {elements.data(), elements.size()};
}

namespace {

// The function keeps `key` as a view, so its text must outlive the picker; the callers here pass
// literals.
RowPicker<std::string> texts_under(std::span<const Json> rows, std::string_view key) {
  return RowPicker<std::string>(rows, [key](const Json& row) -> std::optional<std::string> {
    if (auto text = json_str(row, key)) return std::string(*text);
    return std::nullopt;
  });
}

// A present value as JSON writes it; empty when absent.
std::string shortage_figure(const Json& row, std::string_view key) {
  if (!row.is_object()) return {};
  const auto& members = *row.get_ptr<const Json::object_t*>();
  const auto it = members.find(key);
  return it == members.end() ? std::string() : dump_json(it->second);
}

}  // namespace

RowPicker<std::string> invoice_quote_source_ids(std::span<const Json> rows) {
  return RowPicker<std::string>(rows, [](const Json& row) -> std::optional<std::string> {
    const auto type = json_str(row, "source_type");
    // An absent type differs from both words, so such a row is passed over too.
    if (type != "invoice" && type != "quote") return std::nullopt;
    if (auto id = json_str(row, "source_id")) return std::string(*id);
    return std::nullopt;
  });
}

RowPicker<std::string> purchase_order_ids(std::span<const Json> rows) { return texts_under(rows, "purchase_order_id"); }

RowPicker<std::string> link_row_ids(std::span<const Json> rows) { return texts_under(rows, "id"); }

SupplierAndProviderIds supplier_and_provider_ids(std::span<const Json> supplier_rows,
                                                 std::span<const Json> provider_rows) {
  return {texts_under(supplier_rows, "supplier_id"), texts_under(provider_rows, "service_provider_id")};
}

RowPicker<std::string> trimmed_values(std::span<const Json> rows) {
  return RowPicker<std::string>(rows, [](const Json& row) -> std::optional<std::string> {
    const auto value = json_str(row, "value");
    if (!value) return std::nullopt;
    const std::string_view trimmed = trim_ws(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  });
}

RowPicker<std::string> shortage_texts(std::span<const Json> rows) {
  return RowPicker<std::string>(rows, [](const Json& row) -> std::optional<std::string> {
    // A row with productName "Tea", available 2 and requested 5 gives "Tea (2 of 5)". Figures sent
    // as text keep their JSON quotes, and a row with none of the keys gives "an item ( of )".
    return std::string(json_str(row, "productName").value_or("an item")) + " (" + shortage_figure(row, "available") + " of " +
           shortage_figure(row, "requested") + ")";
  });
}

std::optional<std::string> NewCodeLines::next() {
  while (!texts_.empty()) {
    const std::string_view text = texts_.front();
    // `at_` equal to the size is still a line, the empty one after a final line feed, and `substr`
    // accepts that position. Only a greater value means the text is used up.
    if (at_ > text.size()) {  // past the last line of this text
      texts_ = texts_.subspan(1);
      at_ = 0;
      continue;
    }
    // Without a further line feed `find` gives the largest value, and the minimum turns that into
    // the end of the text. For "A\nB" the ends are 1 and 3, which leaves `at_` at 2 and then 4,
    // past the size of 3.
    const auto end = std::min(text.find('\n', at_), text.size());
    const std::string_view code = trim_ws(text.substr(at_, end - at_));
    at_ = end + 1;
    // `at_` has already moved on, so skipping a line here cannot read it again.
    if (code.empty() || existing_.contains(code) || handed_out_.contains(code)) continue;
    handed_out_.emplace(code);
    return std::string(code);
  }
  return std::nullopt;
}

NewCodeLines new_code_lines(std::span<const std::string> texts, const CodeSet& existing) {
  return NewCodeLines(texts, existing);
}

// Runs the picker to its end, so `existing` is needed only during this call.
std::vector<std::string> clean_pasted_codes(std::span<const std::string> texts, const CodeSet& existing) {
  return collect(new_code_lines(texts, existing));
}

}  // namespace pos
