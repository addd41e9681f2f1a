#pragma once
// The heading of a solar project's paper sheets (ProjectSheetMeta: project, reference, site,
// system line, date, business, verification code) and the supplier's pictures of a supply
// agreement (SupplierInput). Every field is defaulted: {} and [] read, any prefix of the array
// form reads, an array longer than the record fails with "fewer elements in array". Null is
// refused for projectName, systemLine and dateLabel ("a string") and is none everywhere else.
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace pos::solar {

struct ProjectSheetMeta {
  std::optional<std::string> project_id;  // "projectId"; carried, not printed
  std::string project_name;               // "projectName"
  std::optional<std::string> reference;
  std::optional<std::string> site_address;  // "siteAddress"
  std::string system_line;                  // "systemLine"
  std::string date_label;                   // "dateLabel"
  std::optional<std::string> business_name;      // "businessName"
  std::optional<std::string> verification_code;  // "verificationCode"

  bool operator==(const ProjectSheetMeta&) const = default;
  static const RecordReader<ProjectSheetMeta>& json_reader();
};

// The pictures as base64 text; a present but blank text decodes to no picture (pictures.hpp).
struct SupplierInput {
  std::optional<std::string> stamp;
  std::optional<std::string> signature;
  std::optional<std::string> id_front;  // "idFront"
  std::optional<std::string> id_back;   // "idBack"

  bool operator==(const SupplierInput&) const = default;
  static const RecordReader<SupplierInput>& json_reader();
};

std::expected<ProjectSheetMeta, JsonError> read_project_sheet_meta(const Json& value, const ReadContext& ctx = {});
std::expected<SupplierInput, JsonError> read_supplier_input(const Json& value, const ReadContext& ctx = {});

// The second line at the top right of a sheet: reference, site address and date label, those
// present and not blank, joined by "  -  "; empty when none is.
std::string sheet_heading_line(const ProjectSheetMeta& meta);
// The code as the verification line shows it ("12345 67890" for ten digits, the digits alone
// otherwise), or none when the code holds no digit: then neither the line nor the QR is drawn.
std::optional<std::string> sheet_verification_text(const ProjectSheetMeta& meta);
// Whether the sheet number moves left for the QR: a code present and not blank, digits or not.
bool sheet_leaves_room_for_qr(const ProjectSheetMeta& meta);

}  // namespace pos::solar
