/*
 * Wraps spans of JSON rows in pickers that each pair the rows with a function, which gives a
 * record for a row that counts and an empty optional for one that does not. Receipt lines and
 * payments fill absent fields with defaults, while pipeline stages and digital codes must first
 * match a pipeline or a status. Listed codes pass through `mask_digital_code` on the way, so the
 * whole of a long code does not reach the record.
 */
#include "core/pickers/record_pickers.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The value under `key` of an object, of any kind; none when absent.
const Json* stage_member(const Json& row, std::string_view key) {
  // `get_ptr` gives null for a value that is not an object and the result is dereferenced at once,
  // so callers must test `is_object()` first.
  const auto& members = *row.get_ptr<const Json::object_t*>();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

}  // namespace

RowPicker<ReceiptItem> write_receipt_items(std::span<const Json> items) {
  return RowPicker<ReceiptItem>(items, [](const Json& row) -> std::optional<ReceiptItem> {
    if (!row.is_object()) return std::nullopt;
    ReceiptItem item;
    if (auto name = json_str(row, "name")) item.name = *name;
    // A line without a quantity counts as one piece, but one without a price costs nothing:
    // {"name": "Tea"} becomes Tea, quantity 1, price 0.
    item.quantity = json_f64(row, "quantity").value_or(1);
    item.price = json_f64(row, "price").value_or(0);
    if (auto note = json_str(row, "note"); note && !note->empty()) item.note = std::string(*note);
    return item;
  });
}

RowPicker<ReceiptPayment> write_receipt_payments(std::span<const Json> payments) {
  return RowPicker<ReceiptPayment>(payments, [](const Json& row) -> std::optional<ReceiptPayment> {
    if (!row.is_object()) return std::nullopt;
    ReceiptPayment payment;
    if (auto method = json_str(row, "method")) payment.method = *method;
    payment.amount = json_f64(row, "amount").value_or(0);
    return payment;
  });
}

RowPicker<Json> write_pipeline_stages(std::span<const Json> stage_rows, Json pipeline_id) {
  // The function owns `pipeline_id`, moved into it, so the value stays valid for as long as the
  // picker's function does.
  return RowPicker<Json>(stage_rows, [pipeline_id = std::move(pipeline_id)](const Json& row) -> std::optional<Json> {
    if (!row.is_object()) return std::nullopt;
    const Json* owner = stage_member(row, "pipeline_id");
    // A row without the key never matches, even when null is asked for; a row that holds null does
    // match null.
    if (!owner || *owner != pipeline_id) return std::nullopt;
    Json stage = Json::object();
    for (const char* key : {"id", "kind", "name", "position"}) {
      const Json* v = stage_member(row, key);
      stage[key] = v ? *v : Json(nullptr);
    }
    return stage;
  });
}

RowPicker<DigitalCodeEntry> write_digital_assets(std::span<const Json> code_rows) {
  return RowPicker<DigitalCodeEntry>(code_rows, [](const Json& row) -> std::optional<DigitalCodeEntry> {
    if (!row.is_object()) return std::nullopt;
    const auto status = json_str(row, "status");
    // An absent or non-text status also compares unequal here, so `*status` below has a value.
    if (status != "available") return std::nullopt;
    DigitalCodeEntry entry;
    entry.id = json_str(row, "id").value_or("");
    entry.masked = mask_digital_code(json_str(row, "asset_value").value_or(""));
    entry.status = *status;
    return entry;
  });
}

std::string mask_digital_code(std::string_view code) {
  // Equal sizes mean that the first 8 characters are the whole code: "ABCD1234" is returned as it
  // is, while "ABCD12345" becomes "ABCD…2345".
  if (leading_chars(code, 8).size() == code.size()) return std::string(code);
  return std::string(leading_chars(code, 4)) + "\u2026" + std::string(trailing_chars(code, 4));
}

std::size_t count_no_sale(std::span<const DrawerEvent> openings) {
  std::size_t n = 0;
  for (const auto& opening : openings) n += opening.reason.starts_with("No sale") ? 1 : 0;
  return n;
}

}  // namespace pos
