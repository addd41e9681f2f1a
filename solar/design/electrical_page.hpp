#pragma once
// The electrical design page of a project: four checks of the first inverter block's string
// design against its inverter's datasheet limits (the cold string against the panel's system
// rating too, when that is lower; a figure the datasheets do not give is named and never passes),
// the cable lines of every block's balance of system, and the one answer that carries them with
// the single-line diagram and the string tables. Pure calculations over the design and the
// catalogue; nothing is stored.
//   auto page = electrical_page_value(req);  // {"cableSchedule", "electricalCheck", "sldModel", ...}
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/design/system_blocks.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/site_inputs.hpp"

namespace pos::solar {

struct ElectricalCheckItem {
  std::string label;
  std::string actual;  // the value found, with its unit, or the figure that is not set
  std::string limit;   // what it is judged against, with its unit, or the limit that is not set
  std::string status;  // "pass", "warn" or "fail"

  bool operator==(const ElectricalCheckItem&) const = default;
};

struct ElectricalCheck {
  std::vector<ElectricalCheckItem> items;  // always the four checks, in their order
  bool ok = true;                          // no item "fail"; a "warn" leaves it true

  bool operator==(const ElectricalCheck&) const = default;
};

struct CableScheduleRow {
  std::string circuit;          // the line's title
  std::string spec;             // its requirement
  std::string basis;
  std::uint64_t length_m = 0;   // "lengthM": the line's quantity, repeats added
  double design_current_a = 0;  // "designCurrentA": the needs' "current_rating_a" when a JSON number
  double drop_percent = 1.5;    // "dropPercent"

  bool operator==(const CableScheduleRow&) const = default;
};

// Both computed with no shading loss and no tariff: none, or no rows, when the design does not
// compute. The forms on a computation let one computation serve both.
std::optional<ElectricalCheck> electrical_check(const ProjectDesign& design, const std::vector<SolarMaterial>& materials);
ElectricalCheck electrical_check(const ComputedProject& computed);
std::vector<CableScheduleRow> cable_schedule(const ProjectDesign& design, const std::vector<SolarMaterial>& materials);
std::vector<CableScheduleRow> cable_schedule(const ComputedProject& computed);

// The page's request. The array form is exactly three elements; the site there may be null.
struct DesignMaterialsReq {
  ProjectDesign design;                  // required
  std::vector<SolarMaterial> materials;  // the catalogue; empty when absent
  std::optional<SiteConditions> site;    // none: 18 °C, 70 °C, 5.6 h; it moves only the string schedule

  bool operator==(const DesignMaterialsReq&) const = default;
  static const RecordReader<DesignMaterialsReq>& json_reader();  // "struct DesignMaterialsReq"
};

// "Invalid {op} request: {error}" when the request does not read.
std::expected<DesignMaterialsReq, JsonError> read_design_materials_req(std::string_view op, const Json& value,
                                                                       const ReadContext& ctx = {});

// The page as one object, keys (also of every object inside) in byte order.
Json electrical_page_value(const DesignMaterialsReq& request);

Json cable_schedule_row_value(const CableScheduleRow& row);
Json electrical_check_value(const ElectricalCheck& check);
Json string_schedule_row_value(const StringScheduleRow& row);
Json string_summary_row_value(const StringSummaryRow& row);

}  // namespace pos::solar
