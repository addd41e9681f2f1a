#pragma once
// The generic equipment the planner works with when a business has chosen no products: four panel
// classes, nineteen hybrid inverter classes and two battery classes, each with a full electrical
// specification, and the three system types with their titles. All constant data.
#include <span>
#include <string_view>
#include <vector>

#include "solar/records/enums.hpp"
#include "solar/records/equipment_classes.hpp"

namespace pos::solar {

struct SystemTypeInfo {
  SystemType value;
  std::string_view label;
  std::string_view description;
};

// Each a fresh list in the fixed order.
std::vector<PanelClass> panel_classes();
std::vector<InverterClass> inverter_classes();  // single phase, then three phase at 800 V and at 1000 V
std::vector<BatteryClass> battery_classes();
std::span<const SystemTypeInfo> system_types_info();

}  // namespace pos::solar
