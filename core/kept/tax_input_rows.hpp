#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// The GST report's input tax kept per payment (`tax_input_rows`): for every expense payment and
// supplier-bill payment, what it claims (its share of its document's net and tax, in the business
// currency; a document of another business claims nothing) worked out when the payment or its
// document is written, so a year's report reads one narrow row per payment instead of parsing
// every payment and the expense or bill it names.
// Kept by triggers on the two payment tables and on the expenses and bills (a document's tax,
// total, rate or number changed after its payment moves the claims of its payments in the same
// write); made in the background on a store that lacks it, the report reading the documents
// meanwhile. The report lists each payment, so these are rows, not sums by day; what they are
// found by (the payment's date as stored) does not depend on the business's zone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/store.hpp"

struct sqlite3;

namespace pos {
namespace kept {
struct Figure;
}  // namespace kept

enum class InputTaxKind : std::uint8_t { expense = 0, bill = 1 };

// What one payment claims, before its supplier is named (the report names it from the suppliers
// it reads): the figures unrounded.
struct InputTaxClaim {
  InputTaxKind kind = InputTaxKind::expense;
  std::string id;       // the payment's "id", empty for none
  std::string paid_on;  // the first ten characters of its "payment_date", empty for none
  std::optional<std::string> number;  // of the expense or bill it pays, when that is found
  std::optional<std::string> reference;
  std::optional<std::string> supplier_id;
  double net = 0;
  double tax = 0;
  double paid = 0;
};

// The claim of `payment`, `parent` the expense or bill it names (none when not found): its share
// of the document's tax is the part of the document's total it paid, at the payment's rate or
// else the document's.
InputTaxClaim input_tax_claim(const Json& payment, const Json* parent, InputTaxKind kind);

// The member of a payment naming the document it pays, and that document's table.
std::string_view input_tax_parent_key(InputTaxKind kind);
std::string_view input_tax_parent_table(InputTaxKind kind);

// The kept rows' texts as their declaration (kept_tables.cpp) gives them to the engine
// (kept_rows.hpp): each payment table's insert of a payment's row over the payment row named
// {row} (`rows`, by `InputTaxKind`); and the triggers of the documents they pay, each payment
// naming one claiming again when it is written (`Own::triggers`). Made where missing; when new,
// missing a trigger or of another version, made empty and its builds started.
struct TaxInputForm {
  std::string rows[2];
};
const TaxInputForm& tax_input_form();
std::string tax_input_parent_triggers(const kept::Figure& f);

// The background builds, one per payment table: each makes the rows of its table's rowids in
// (from, to], having deleted what was kept for them.
inline constexpr std::string_view kTaxExpenseInputsBuild = "tax input expense payments";
inline constexpr std::string_view kTaxBillInputsBuild = "tax input bill payments";
StoreResult<void> run_tax_expense_inputs_build(Connection& c, std::int64_t from, std::int64_t to);
StoreResult<void> run_tax_bill_inputs_build(Connection& c, std::int64_t from, std::int64_t to);

// The business's claims of payments whose "payment_date" is a text whose first ten characters lie
// in `start`..`to` (and which sorts from `start` to below `to` followed by a 0xFF byte, as the
// payment tables' index reads them), in the report's order: by day, id, expenses before bills.
// None while the rows are not whole, or when one of them could not be worked out (a document that
// does not read): the report then reads the documents.
StoreResult<std::optional<std::vector<InputTaxClaim>>> read_input_tax_claims(Connection& c,
                                                                             std::string_view business_id,
                                                                             std::string_view start,
                                                                             std::string_view to);

// Registers the SQL functions the triggers call: tax_input_parent(data, kind) and
// tax_input_claim(payment_data, parent_data, kind). Neither fails but for want of memory.
int register_tax_input_functions(sqlite3* db);

}  // namespace pos
