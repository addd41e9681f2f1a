/*
 * Reads the ten party texts from JSON and turns them into a change of a stored row. Two key lists
 * drive both directions: the camelCase names feed the JSON readers, the snake_case names build the
 * stored keys. Both readers come from one builder and differ in their name and in how strict they
 * are with arrays.
 */
#include "core/documents/plan_party.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"

namespace pos {
namespace {

using PartyField = std::optional<std::string> Party::*;

// The fields in their order, with their stored names.
constexpr std::array<std::pair<std::string_view, PartyField>, 10> kPartyFields = {{
    {"full_name", &Party::full_name},
    {"id_number", &Party::id_number},
    {"contact_number", &Party::contact_number},
    {"email", &Party::email},
    {"permanent_address", &Party::permanent_address},
    {"permanent_atoll", &Party::permanent_atoll},
    {"permanent_island", &Party::permanent_island},
    {"present_address", &Party::present_address},
    {"present_atoll", &Party::present_atoll},
    {"present_island", &Party::present_island},
}};

// Paired with kPartyFields by index in party_table, so both lists must keep the same order:
// "idNumber" at 1 fills the member stored as "id_number". Reordering only one would put values
// into the wrong members without any error.
constexpr std::array<std::string_view, 10> kPartyKeys = {
    "fullName",       "idNumber",      "contactNumber", "email",        "permanentAddress",
    "permanentAtoll", "permanentIsland", "presentAddress", "presentAtoll", "presentIsland",
};

RecordReader<Party> party_table(std::string_view name, bool every_value_in_array) {
  RecordReader<Party> reader(name);
  for (std::size_t i = 0; i < kPartyFields.size(); ++i) {
    reader.optional(kPartyKeys[i], kPartyFields[i].second);
    // Comes right after its field is added, since the call itself names no field.
    if (every_value_in_array) reader.required_in_array();
  }
  return reader;
}

}  // namespace

const RecordReader<Party>& party_json_reader() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const auto reader = party_table("Party", true);
  return reader;
}

const RecordReader<Borrower>& borrower_json_reader() {
  static const auto reader = party_table("Borrower", false);
  return reader;
}

std::expected<Party, JsonError> read_party(std::string_view command, const Json& payload) {
  return take_argument_with<Party>(command, "input", payload,
                                   [](const Json& v, const ReadContext& c) { return party_json_reader().read(v, c); });
}

std::expected<std::optional<Borrower>, JsonError> read_party_fields(const Json& value) {
  if (value.is_null()) return std::optional<Borrower>{};
  auto borrower = borrower_json_reader().read(value);
  if (!borrower) return std::unexpected(std::move(borrower.error()));
  return std::optional<Borrower>(std::move(*borrower));
}

std::expected<Json, std::string> read_guarantor_row(const Party& party, std::string_view prefix, bool name_required) {
  Json change = Json::object();
  for (const auto& [column, field] : kPartyFields) {
    const auto& given = party.*field;
    // An absent field adds no key, while a blank one adds a null. With prefix "borrower_", an
    // email of "  " gives "borrower_email": null, and a missing email gives nothing.
    if (!given) continue;
    const std::string_view text = trim_ws(*given);
    if (field == &Party::email && !text.empty() &&
        (text.find('@') == std::string_view::npos || text.find('.') == std::string_view::npos)) {
      return std::unexpected(std::string("That email does not look right."));
    }
    change[std::string(prefix) + std::string(column)] = text.empty() ? Json(nullptr) : Json(std::string(text));
  }
  if (name_required) {
    // Looks in the finished change rather than in the party, so a missing name and a blank one are
    // refused alike.
    const auto name = change.find(std::string(prefix) + "full_name");
    if (name == change.end() || name->is_null()) return std::unexpected(std::string("A guarantor needs a name."));
  }
  if (change.empty()) return std::unexpected(std::string("Nothing to change."));
  return change;
}

}  // namespace pos
