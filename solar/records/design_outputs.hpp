#pragma once
// The design side's outputs as compact text: the string design of panels on one inverter
// (DesignResult, string_design.hpp) and one candidate system of a plan (DesignOption: a panel
// class and an inverter class, the panel count and size, the string design, an optional battery,
// the reasons and a score). A candidate is written only, never read.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "solar/records/equipment_classes.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

// The battery of a candidate: a built-in class and how many of its modules.
struct BatteryOption {
  BatteryClass battery;
  std::uint64_t count = 0;  // modules
  double kwh = 0;           // all the modules together
  double hours = 0;         // of backup

  bool operator==(const BatteryOption&) const = default;
};

struct DesignOption {
  PanelClass panel;
  InverterClass inverter;
  std::uint64_t panel_count = 0;  // "panelCount"
  double kwp = 0;
  DesignResult design;
  std::optional<BatteryOption> battery;
  std::vector<std::string> rationale;
  double score = 0;  // a plan's candidates come lowest first

  bool operator==(const DesignOption&) const = default;
};

// Compact text, every member in declaration order, none left out; never fail.
void write_design_result_json(const DesignResult& design, std::string& out);
// `panel` {key, label, technology, spec}, `inverter` {key, label, hybrid, spec}, then panelCount,
// kwp, design, battery (null when none), rationale, score.
void write_design_option_json(const DesignOption& option, std::string& out);

}  // namespace pos::solar
