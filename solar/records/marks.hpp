#pragma once
// MarkInput: one party's signature on a solar supply agreement as the front end sends it in the
// request's "marks" (who, when, from which address, device and place, the signature picture and
// the identity card). The supply agreement paper (print/supply) takes the marks as signed parties:
// the first mark of each party fills its block, any mark makes the agreement executed, the latest
// signing time dates the supplier's countersignature, and marks with an identity picture are
// listed under Schedule B ("Customer n", "Witness n").
//
// Every field is defaulted: {} and [] read, any prefix of the array form reads, an array longer
// than the record fails with "fewer elements in array". partyIndex is a whole number ("i64"):
// 0 to 99 the customers, 100 and above the witnesses.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "print/agreement_model.hpp"
#include "solar/records/sheet_meta.hpp"

namespace pos::solar {

struct MarkInput {
  std::int64_t party_index = 0;  // "partyIndex"
  std::string name;
  std::string signed_at;  // "signedAt", RFC 3339 by use; any text reads
  std::optional<std::string> ip;
  Json device;  // any value, null when absent; "platform" and "screen" are printed
  Json geo;     // any value, null when absent; "latitude", "longitude", "accuracy"
  std::optional<std::string> image_base64;     // "imageBase64"
  std::optional<std::string> id_front_base64;  // "idFrontBase64"
  std::optional<std::string> id_back_base64;   // "idBackBase64"

  bool operator==(const MarkInput&) const = default;
  static const RecordReader<MarkInput>& json_reader();
};

std::expected<MarkInput, JsonError> read_mark_input(const Json& value, const ReadContext& ctx = {});
// A JSON array only ("a sequence", null included); the first bad mark fails the list.
std::expected<std::vector<MarkInput>, JsonError> read_mark_input_list(const Json& value, const ReadContext& ctx = {});

// The mark as the agreement paper takes it, its pictures decoded (a blank or undecodable picture
// is none).
print::SignedParty signed_party_of(const MarkInput& mark);
std::vector<print::SignedParty> signed_parties_of(const std::vector<MarkInput>& marks);
// The supplier's pictures, decoded likewise.
print::SupplierMarks supplier_marks_of(const SupplierInput& supplier);

}  // namespace pos::solar
