#pragma once
// The business's legal identity (kind of owner, registration numbers, parent company, TIN, tax
// settings) and the change of owner, which files the outgoing identity in the history kept under
// the setting "legal_identity_history" so documents dated before the change keep it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/store.hpp"

namespace pos {

// An owner change as the front end sends it.
struct OwnerChange {
  std::string business_type;
  std::string effective_from;  // the new owner's first day, YYYY-MM-DD
  std::optional<std::string> registration_number;
  std::optional<std::string> parent_company_name;
  std::optional<std::string> parent_company_registration_number;
  std::optional<std::string> tin_number;
  std::optional<std::string> tax_name;
  double tax_rate = 0;
  bool gst_enabled = false;
  bool tax_products = false;
};

// The identity of the business row at this moment: the six texts (null when not filled text),
// `tax_rate` (a number, or a text read as one; null otherwise) and `gst_enabled` (on when either
// GST flag is true).
Json gst_state(const Json& business);

// The filed past owners of a stored history value (an array, or a text holding one), those with
// a text `until` in ascending `until` order; anything unreadable is an empty history.
std::vector<Json> read_identity_history(const std::optional<Json>& value);

// The business's filed past owners, oldest first; empty without a history row.
StoreResult<std::vector<Json>> identity_history_of(Connection& c, std::string_view business_id);

// The refusal of an owner change, checked in a fixed order against `today` (YYYY-MM-DD), or none.
std::optional<std::string> check_owner_change(const OwnerChange& change, std::string_view today);

// The history with the entries ending on or after the new owner's first day dropped and the
// outgoing identity appended, holding until that day.
std::vector<Json> file_past_owner(std::vector<Json> history, Json outgoing, std::string_view effective_from,
                                  std::string_view now);

// Files the outgoing owner, writes the new identity and tax settings and, when asked for a
// GST-registered owner, gives every product without a tax rate the preferred rate; gives that
// count. Checks first and writes nothing on a refusal; runs in the caller's transaction, which
// the caller rolls back on any failure.
StoreResult<std::uint64_t> owner_change_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            const OwnerChange& change, std::string_view today);

// How many of the business's products have no `tax_id`.
StoreResult<std::int64_t> products_without_tax(Connection& c, std::string_view business_id);

}  // namespace pos
