#pragma once
// What a calculation refuses although its request reads: figures outside physical sense, such as
// a negative cable run or sun, a shading loss of 150 % or a site colder than absolute zero, which
// would otherwise come back as confident figures. Stored records still read as they are; only the
// calculations handed such figures refuse them, with the bridge's request error
// "Invalid {op} request: {sentence}". Each check gives the first fault it finds, as that sentence,
// naming the request's key path, or none.
//   if (auto fault = site_fault(req.site)) return refused_request(op, *fault);
#include <optional>
#include <string>
#include <string_view>

#include "solar/bridge.hpp"
#include "solar/records/plan_inputs.hpp"
#include "solar/records/project_design.hpp"
#include "solar/records/site_inputs.hpp"
#include "solar/records/solar_project.hpp"
#include "solar/records/tariff_requests.hpp"

namespace pos::solar {

// Temperatures above absolute zero, the coldest morning no warmer than the hottest cell.
std::optional<std::string> site_fault(const std::optional<SiteConditions>& site);
// A percentage from 0 to 100.
std::optional<std::string> shading_fault(std::optional<double> shading_loss);
// A price of a unit: not negative, which would turn every saving into a loss.
std::optional<std::string> tariff_fault(std::optional<double> tariff);
// The design's own cable runs: none negative or not finite; `path` is where the design sits in
// the request ("design", "project.design").
std::optional<std::string> design_runs_fault(const ProjectDesign& design, std::string_view path);
// A stored project handed to the project computation: its site's shading and its design's runs.
std::optional<std::string> project_fault(const SolarProject& project);
// A stored project whose figures are priced: project_fault and its site's tariff.
std::optional<std::string> priced_project_fault(const SolarProject& project);
// Sun, tariff and on-site figures not negative, losses and degradation fractions from 0 to 1.
std::optional<std::string> yield_input_fault(const YieldInput& input);
// Units, generation, use and credit not negative, and no more used than generated.
std::optional<std::string> saving_fault(const SavingReq& request);

// The bridge's request error for `fault`.
SolarOutcome refused_request(std::string_view op, std::string_view fault);

}  // namespace pos::solar
