/*
 * Holds the field tables of the plan, battery and discount records, and read functions that turn a
 * failed read into none. How far a bad value reaches depends on its table entry: a reader wrapped
 * in lenient keeps the damage to that field, while a required or unwrapped one fails the record.
 * DesignPlan reads its battery through read_battery_plan_snap, which also serves callers directly.
 */
#include "solar/records/design_plan.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/lenient.hpp"
#include "solar/records/tolerant.hpp"

namespace pos::solar {

const RecordReader<BatteryPlanSnap>& BatteryPlanSnap::json_reader() {
  // The label has a default but no lenient reader: {"key": "b1"} gives an empty label, while a
  // label of 5 fails the record.
  static const auto reader = RecordReader<BatteryPlanSnap>("BatteryPlanSnap")
                                 .required("key", &BatteryPlanSnap::key)
                                 .with_default("label", &BatteryPlanSnap::label, std::string())
                                 .with_default("kwh", &BatteryPlanSnap::kwh, 0.0, lenient(read_lenient_number))
                                 .with_default("count", &BatteryPlanSnap::count, 0, lenient(read_lenient_integer))
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<DesignPlan>& DesignPlan::json_reader() {
  // read_plan_snap is passed bare, so its failure fails the plan. The battery reader is wrapped
  // and gives none by itself, so a battery without a key leaves a plan with no battery.
  static const auto reader =
      RecordReader<DesignPlan>("DesignPlan")
          .with_default("targetKw", &DesignPlan::target_kw, 0.0, lenient(read_lenient_number))
          .required("panel", &DesignPlan::panel, read_plan_snap)
          .required("inverter", &DesignPlan::inverter, read_plan_snap)
          .with_default("panelCount", &DesignPlan::panel_count, 0, lenient(read_lenient_integer))
          .with_default("battery", &DesignPlan::battery, std::nullopt, lenient(read_battery_plan_snap))
          .keep_last_repeat();
  return reader;
}

const RecordReader<ProjectBattery>& ProjectBattery::json_reader() {
  // Both fields have defaults, so {} reads as an empty id with count 0, not as none.
  static const auto reader =
      RecordReader<ProjectBattery>("ProjectBattery")
          .with_default("materialId", &ProjectBattery::material_id, std::string(), lenient(read_lenient_text))
          .with_default("count", &ProjectBattery::count, 0, lenient(read_lenient_integer))
          .keep_last_repeat();
  return reader;
}

const RecordReader<ProjectDiscount>& ProjectDiscount::json_reader() {
  // The label may be missing or null, but {"amount": 5, "label": 7} loses the whole discount,
  // amount included.
  static const auto reader = RecordReader<ProjectDiscount>("ProjectDiscount")
                                 .with_default("amount", &ProjectDiscount::amount, 0.0, lenient(read_lenient_number))
                                 .optional("label", &ProjectDiscount::label)
                                 .keep_last_repeat();
  return reader;
}

// The error is dropped here, so a caller cannot tell why a plan did not read.
std::optional<DesignPlan> read_design_plan(const Json& value) { return read_or_none(DesignPlan::json_reader(), value); }

std::optional<BatteryPlanSnap> read_battery_plan_snap(const Json& value) {
  return read_or_none(BatteryPlanSnap::json_reader(), value);
}

std::optional<ProjectBattery> read_project_battery(const Json& value) {
  return read_or_none(ProjectBattery::json_reader(), value);
}

std::optional<ProjectDiscount> read_project_discount(const Json& value) {
  return read_or_none(ProjectDiscount::json_reader(), value);
}

}  // namespace pos::solar
