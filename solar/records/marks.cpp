/*
 * Reads the signatures sent with a supply agreement and turns them into the parties and supplier
 * pictures that the agreement paper prints. A mark goes through the reader table into a MarkInput,
 * and signed_party_of then copies its texts and decodes its pictures. Reading and converting are
 * separate steps: reading can refuse a mark, while converting cannot fail and leaves out a picture
 * it cannot decode.
 */
#include "solar/records/marks.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/pictures.hpp"

namespace pos::solar {

const RecordReader<MarkInput>& MarkInput::json_reader() {
  // The rows say required, but defaulted_as_whole at the end lifts that for the whole record, so
  // {} reads. Row order is also the array form's order: a new row belongs at the end, or older
  // arrays shift.
  static const auto reader = RecordReader<MarkInput>("MarkInput")
                                 .required("partyIndex", &MarkInput::party_index)
                                 .required("name", &MarkInput::name)
                                 .required("signedAt", &MarkInput::signed_at)
                                 .required("ip", &MarkInput::ip)
                                 .required("device", &MarkInput::device)
                                 .required("geo", &MarkInput::geo)
                                 .required("imageBase64", &MarkInput::image_base64)
                                 .required("idFrontBase64", &MarkInput::id_front_base64)
                                 .required("idBackBase64", &MarkInput::id_back_base64)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

std::expected<MarkInput, JsonError> read_mark_input(const Json& value, const ReadContext& ctx) {
  return MarkInput::json_reader().read(value, ctx);
}

std::expected<std::vector<MarkInput>, JsonError> read_mark_input_list(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<MarkInput>>::read(value, ctx);
}

print::SignedParty signed_party_of(const MarkInput& mark) {
  print::SignedParty party;
  party.party_index = mark.party_index;
  party.party_name = mark.name;
  party.signed_at = mark.signed_at;
  party.ip = mark.ip;
  // Each picture is decoded on its own, so a bad identity picture costs neither the signature nor
  // the party.
  party.signature = decode_optional_picture_text(mark.image_base64);
  party.id_front = decode_optional_picture_text(mark.id_front_base64);
  party.id_back = decode_optional_picture_text(mark.id_back_base64);
  party.device = mark.device;
  party.geo = mark.geo;
  return party;
}

std::vector<print::SignedParty> signed_parties_of(const std::vector<MarkInput>& marks) {
  std::vector<print::SignedParty> out;
  out.reserve(marks.size());
  // Order and repeats are kept, because the paper takes the first mark of each party.
  for (const auto& m : marks) out.push_back(signed_party_of(m));
  return out;
}

print::SupplierMarks supplier_marks_of(const SupplierInput& supplier) {
  // Filled by position: the four values must stay in the member order of SupplierMarks.
  return {decode_optional_picture_text(supplier.stamp), decode_optional_picture_text(supplier.signature),
          decode_optional_picture_text(supplier.id_front), decode_optional_picture_text(supplier.id_back)};
}

}  // namespace pos::solar
