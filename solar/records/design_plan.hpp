#pragma once
// Four small records of a project's design: the plan the design was made from (DesignPlan, with
// its battery choice BatteryPlanSnap), the battery the project carries (ProjectBattery) and its
// discount (ProjectDiscount). Each reader gives the record or none and never fails; numbers are
// lenient, and no range is checked beyond the lenient rules (a negative target or discount
// stays as given).
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "solar/records/plan_snap.hpp"

namespace pos::solar {

struct BatteryPlanSnap {
  std::string key;          // required, a JSON text
  std::string label;        // a JSON text (null refused); empty when missing
  double kwh = 0;           // lenient number
  std::uint64_t count = 0;  // lenient integer

  bool operator==(const BatteryPlanSnap&) const = default;
  static const RecordReader<BatteryPlanSnap>& json_reader();  // "struct BatteryPlanSnap"
};

struct DesignPlan {
  double target_kw = 0;                  // "targetKw", lenient number
  PlanSnap panel;                        // required: a bad panel costs the whole plan
  PlanSnap inverter;                     // required, as the panel
  std::uint64_t panel_count = 0;         // "panelCount", lenient integer
  std::optional<BatteryPlanSnap> battery;  // a bad battery choice costs only itself

  bool operator==(const DesignPlan&) const = default;
  static const RecordReader<DesignPlan>& json_reader();  // "struct DesignPlan"
};

struct ProjectBattery {
  std::string material_id;  // "materialId", the lenient text rule (42 gives "42")
  std::uint64_t count = 0;  // lenient integer

  bool operator==(const ProjectBattery&) const = default;
  static const RecordReader<ProjectBattery>& json_reader();  // "struct ProjectBattery"
};

struct ProjectDiscount {
  double amount = 0;                 // lenient number
  std::optional<std::string> label;  // a JSON text or null

  bool operator==(const ProjectDiscount&) const = default;
  static const RecordReader<ProjectDiscount>& json_reader();  // "struct ProjectDiscount"
};

std::optional<DesignPlan> read_design_plan(const Json& value);
std::optional<BatteryPlanSnap> read_battery_plan_snap(const Json& value);
std::optional<ProjectBattery> read_project_battery(const Json& value);
std::optional<ProjectDiscount> read_project_discount(const Json& value);

}  // namespace pos::solar
