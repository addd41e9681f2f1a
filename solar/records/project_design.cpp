/*
 * Reads a project's saved design so that one unusable member does not cost the rest. Each member
 * has its own lenient reader and falls back to absent, and the members do not depend on one
 * another while being read. The strict part is the outer value alone, whose failure
 * read_project_design returns to its caller.
 */
#include "solar/records/project_design.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/member_readers.hpp"

namespace pos::solar {

// Every key defaulted to absent and read by a reader that never fails: a null reaches the member
// reader, which gives absent for it like for any value it cannot use.
const RecordReader<ProjectDesign>& ProjectDesign::json_reader() {
  using D = ProjectDesign;
  // `{"panelCount": null, "category": "domestic"}` reads with the category set and no panel count.
  // The resulting design does not tell a bad value from a missing one, so code that needs a member
  // must handle its absence. A new member should keep to this pattern of an absent default and a
  // `lenient` reader, because a plain `required` would let one old or damaged design fail as a
  // whole. "category" is read as plain text here, unlike in SizeInput, where it must be a tariff
  // category. When a key is repeated the last one counts: panelCount 10 and then 12 gives 12.
  static const auto reader =
      RecordReader<D>("ProjectDesign")
          .with_default("panelMaterialId", &D::panel_material_id, std::nullopt, lenient(read_lenient_optional_text))
          .with_default("inverterMaterialId", &D::inverter_material_id, std::nullopt,
                        lenient(read_lenient_optional_text))
          .with_default("panelCount", &D::panel_count, std::nullopt, lenient(read_lenient_integer_field))
          .with_default("layout", &D::layout, std::nullopt, lenient(read_layout_override))
          .with_default("runs", &D::runs, std::nullopt, lenient(read_runs))
          .with_default("packageVariantId", &D::package_variant_id, std::nullopt, lenient(read_lenient_optional_text))
          .with_default("packageLabel", &D::package_label, std::nullopt, lenient(read_lenient_optional_text))
          .with_default("system", &D::system, std::nullopt, lenient(read_solar_system))
          .with_default("inverters", &D::inverters, std::nullopt, lenient(read_inverter_blocks))
          .with_default("plan", &D::plan, std::nullopt, lenient(read_design_plan))
          .with_default("assignments", &D::assignments, std::nullopt, lenient(read_text_map_member))
          .with_default("customPrices", &D::custom_prices, std::nullopt, lenient(read_price_map_member))
          .with_default("discount", &D::discount, std::nullopt, lenient(read_project_discount))
          .with_default("battery", &D::battery, std::nullopt, lenient(read_project_battery))
          .with_default("netMetering", &D::net_metering, std::nullopt, lenient(read_net_metering_state))
          .with_default("quotaRequest", &D::quota_request, std::nullopt, lenient(read_json_member))
          .with_default("supplyAgreement", &D::supply_agreement, std::nullopt, lenient(read_json_member))
          .with_default("stringProtection", &D::string_protection, std::nullopt, lenient(read_lenient_optional_text))
          .with_default("systemType", &D::system_type, std::nullopt, lenient(read_system_type_member))
          .with_default("yConnectors", &D::y_connectors, std::nullopt, lenient(read_flag_member))
          .with_default("billReading", &D::bill_reading, std::nullopt, lenient(read_bill_reading_member))
          .with_default("category", &D::category, std::nullopt, lenient(read_lenient_optional_text))
          .with_default("batteryMaterialId", &D::battery_material_id, std::nullopt, lenient(read_lenient_optional_text))
          .with_default("batteryCount", &D::battery_count, std::nullopt, lenient(read_lenient_integer_field))
          .with_default("ravelund", &D::ravelund, std::nullopt, lenient(read_ravelund_link))
          .keep_last_repeat();
  return reader;
}

// Lenient members do not make this infallible: a value that is neither an object nor an array
// still fails, so the result must be checked before use.
std::expected<ProjectDesign, JsonError> read_project_design(const Json& value, const ReadContext& ctx) {
  return ProjectDesign::json_reader().read(value, ctx);
}

}  // namespace pos::solar
