#pragma once
// A borrower or guarantor of an instalment plan as the front end sends it, and the change of the
// stored row it gives. The same ten optional texts form `Party` (the input of the borrower and
// guarantor commands) and `Borrower` (inside the plan input); they differ only in how a value
// that is not an object is read.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.hpp"

namespace pos {

struct Party {
  std::optional<std::string> full_name;
  std::optional<std::string> id_number;
  std::optional<std::string> contact_number;
  std::optional<std::string> email;
  std::optional<std::string> permanent_address;
  std::optional<std::string> permanent_atoll;
  std::optional<std::string> permanent_island;
  std::optional<std::string> present_address;
  std::optional<std::string> present_atoll;
  std::optional<std::string> present_island;
  bool operator==(const Party&) const = default;
};
using Borrower = Party;

// `Party`: null refused ("struct Party"); an array must hold all ten values.
const RecordReader<Party>& party_json_reader();
// `Borrower`: an array may hold 0 to 10 values ("struct Borrower").
const RecordReader<Borrower>& borrower_json_reader();

// The required `input` argument of the borrower and guarantor commands.
std::expected<Party, JsonError> read_party(std::string_view command, const Json& payload);
// The `borrower` value of a plan input: null gives no borrower.
std::expected<std::optional<Borrower>, JsonError> read_party_fields(const Json& value);

// The change a party gives to its stored row: each given field trimmed under `prefix` + its
// snake_case name ("borrower_" on the plan row, "" on a guarantor's row), a blank one as null.
// Refusals, in this order: "That email does not look right." (an email without both "@" and
// "."), "A guarantor needs a name." (when `name_required` and the change leaves no full name),
// "Nothing to change." (no field given).
std::expected<Json, std::string> read_guarantor_row(const Party& party, std::string_view prefix, bool name_required);

}  // namespace pos
