#pragma once
// How long the DC cable from the array to the inverter and the AC cable from the inverter to the
// board are, best first: measured in a design imported from Ravelund, drawn on the project's
// wiring sheets, typed into the design, or the defaults of 20 m and 10 m. A measured or drawn run
// gets 5 m added for the ends and is rounded to 0.1 m; typed lengths and defaults are taken as
// they are.
#include <optional>

#include "core/json/json.hpp"
#include "solar/records/cable_runs.hpp"
#include "solar/records/project_design.hpp"

namespace pos::solar {

struct MeasuredRuns {
  std::optional<double> dc_run_m;
  std::optional<double> ac_run_m;

  bool operator==(const MeasuredRuns&) const = default;
};

// The Ravelund measurements: DC from the mean of the strings' usable conductor lengths, else the
// link's own DC run; AC from its AC run. Lengths that are not above 0 or not finite count as
// not measured.
MeasuredRuns measured_runs(const std::optional<ProjectDesign>& design);

// `drawings` is the project's drawing sheets as stored: cables drawn on "wiring" sheets with the
// role "dc" or "ac" (exactly), their points in millimetres. Anything else in it is ignored.
Runs cable_lengths_from_drawings(const std::optional<ProjectDesign>& design, const std::optional<Json>& drawings);

// The design as a project's papers hand it to compute_project: a copy whose own runs are the
// lengths above, since the computation itself knows the measured and typed runs but not the
// project's drawing sheets.
ProjectDesign group_design_materials(const ProjectDesign& design, const std::optional<Json>& drawings);

}  // namespace pos::solar
