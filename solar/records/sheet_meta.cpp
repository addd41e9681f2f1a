#include "solar/records/sheet_meta.hpp"

#include <nlohmann/json.hpp>

#include "core/util/text.hpp"
#include "print/verification.hpp"

namespace pos::solar {

const RecordReader<ProjectSheetMeta>& ProjectSheetMeta::json_reader() {
  using M = ProjectSheetMeta;
  static const auto reader = RecordReader<M>("ProjectSheetMeta")
                                 .required("projectId", &M::project_id)
                                 .required("projectName", &M::project_name)
                                 .required("reference", &M::reference)
                                 .required("siteAddress", &M::site_address)
                                 .required("systemLine", &M::system_line)
                                 .required("dateLabel", &M::date_label)
                                 .required("businessName", &M::business_name)
                                 .required("verificationCode", &M::verification_code)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<SupplierInput>& SupplierInput::json_reader() {
  static const auto reader = RecordReader<SupplierInput>("SupplierInput")
                                 .required("stamp", &SupplierInput::stamp)
                                 .required("signature", &SupplierInput::signature)
                                 .required("idFront", &SupplierInput::id_front)
                                 .required("idBack", &SupplierInput::id_back)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

std::expected<ProjectSheetMeta, JsonError> read_project_sheet_meta(const Json& value, const ReadContext& ctx) {
  return ProjectSheetMeta::json_reader().read(value, ctx);
}

std::expected<SupplierInput, JsonError> read_supplier_input(const Json& value, const ReadContext& ctx) {
  return SupplierInput::json_reader().read(value, ctx);
}

std::string sheet_heading_line(const ProjectSheetMeta& meta) {
  std::string line;
  const auto add = [&line](std::string_view part) {
    if (is_blank(part)) return;
    if (!line.empty()) line += "  -  ";
    line += part;
  };
  add(meta.reference.value_or(""));
  add(meta.site_address.value_or(""));
  add(meta.date_label);
  return line;
}

std::optional<std::string> sheet_verification_text(const ProjectSheetMeta& meta) {
  if (!meta.verification_code || print::verification_digits(*meta.verification_code).empty()) return std::nullopt;
  return print::verification_code_text(*meta.verification_code);
}

bool sheet_leaves_room_for_qr(const ProjectSheetMeta& meta) {
  return meta.verification_code && !is_blank(*meta.verification_code);
}

}  // namespace pos::solar
