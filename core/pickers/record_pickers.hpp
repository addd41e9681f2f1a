#pragma once
// Pickers that make a small record of each row: the lines and payments of a sale receipt, the
// stages of a sales pipeline, the listed digital codes (masked), and the count of no-sale drawer
// openings. Rows that are not objects are passed over.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/books/ledger_rows.hpp"
#include "core/pickers/picker.hpp"

namespace pos {

// One line of a sale receipt.
struct ReceiptItem {
  std::string name = "Item";  // an empty `name` stays empty
  double quantity = 1;        // any JSON number; a number sent as text counts as missing
  double price = 0;
  std::optional<std::string> note;  // none for an empty note
  bool operator==(const ReceiptItem&) const = default;
};

// One payment of a sale receipt.
struct ReceiptPayment {
  std::string method = "other";  // an empty `method` stays empty
  double amount = 0;
  bool operator==(const ReceiptPayment&) const = default;
};

// A digital code as listed: the code itself only masked.
struct DigitalCodeEntry {
  std::string id;      // empty when the row has no text id
  std::string masked;  // `mask_digital_code` of `asset_value`, empty without one
  std::string status;
  bool operator==(const DigitalCodeEntry&) const = default;
};

RowPicker<ReceiptItem> write_receipt_items(std::span<const Json> items);
RowPicker<ReceiptPayment> write_receipt_payments(std::span<const Json> payments);

// The stages whose `pipeline_id` equals `pipeline_id` as JSON values (a text "5" is not the number
// 5), each as an object of exactly `id`, `kind`, `name` and `position`, null for a missing one.
RowPicker<Json> write_pipeline_stages(std::span<const Json> stage_rows, Json pipeline_id);

// The rows whose `status` is exactly "available", as listed entries.
RowPicker<DigitalCodeEntry> write_digital_assets(std::span<const Json> code_rows);

// A code for display, counted in characters: up to 8 whole; longer ones as the first 4, "…" and
// the last 4.
std::string mask_digital_code(std::string_view code);

// The openings whose reason begins with "No sale" (case as written).
std::size_t count_no_sale(std::span<const DrawerEvent> openings);

}  // namespace pos
