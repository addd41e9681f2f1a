/*
 * Settles the length of the DC and AC cable runs, each on its own. measured_runs looks only at the
 * imported measurements, while cable_lengths_from_drawings starts from the typed or default
 * lengths and overwrites them with drawn or measured ones. group_design_materials stores the
 * outcome in a copy of the design, ready for compute_project.
 */
#include "solar/design/run_lengths.hpp"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

namespace pos::solar {
namespace {

constexpr double kRunAllowanceM = 5;  // the ends of a measured or drawn run

bool usable_length(double m) { return std::isfinite(m) && m > 0; }

// Scaling by 10 around the rounding keeps one decimal: 23.46 m becomes 28.46 and then 28.5.
double run_with_allowance(double m) { return std::round((m + kRunAllowanceM) * 10) / 10; }

// Needs at least one value, as it divides by the count; the callers test for an empty list first.
double mean_of(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// A point's coordinate in millimetres; 0 for anything that is no number.
double drawn_coordinate(const Json& point, const char* axis) {
  if (!point.is_object()) return 0;
  const auto it = point.find(axis);
  if (it == point.end() || !it->is_number()) return 0;
  return it->get<double>();
}

// Adds up the straight pieces between neighbouring points. (0, 0), (3000, 0) and (3000, 4000) give
// 7000 mm, so 7 m. Fewer than two points give 0, which the caller drops.
double drawn_length_m(const Json& element) {
  const auto points = element.find("points");
  if (points == element.end() || !points->is_array() || points->size() < 2) return 0;
  double mm = 0;
  for (std::size_t i = 1; i < points->size(); ++i) {
    const auto& a = (*points)[i - 1];
    const auto& b = (*points)[i];
    mm += std::hypot(drawn_coordinate(b, "x") - drawn_coordinate(a, "x"),
                     drawn_coordinate(b, "y") - drawn_coordinate(a, "y"));
  }
  return mm / 1000;
}

bool is_text(const Json& object, const char* key, const char* text) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace

MeasuredRuns measured_runs(const std::optional<ProjectDesign>& design) {
  MeasuredRuns out;
  if (!design || !design->ravelund || !design->ravelund->runs) return out;
  const auto& runs = *design->ravelund->runs;
  std::vector<double> conductors;
  // Positive and negative conductors count as separate values, and an unusable one is left out
  // without pulling the mean down: 20, 24 and 0 give a mean of 22, so a run of 27 m.
  for (const auto& s : runs.per_string) {
    if (usable_length(s.positive_m)) conductors.push_back(s.positive_m);
    if (usable_length(s.negative_m)) conductors.push_back(s.negative_m);
  }
  if (!conductors.empty()) out.dc_run_m = run_with_allowance(mean_of(conductors));
  else if (runs.dc_run_m && usable_length(*runs.dc_run_m)) out.dc_run_m = run_with_allowance(*runs.dc_run_m);
  if (runs.ac_run_m && usable_length(*runs.ac_run_m)) out.ac_run_m = run_with_allowance(*runs.ac_run_m);
  return out;
}

Runs cable_lengths_from_drawings(const std::optional<ProjectDesign>& design, const std::optional<Json>& drawings) {
  Runs out{20, 10};
  // Typed lengths replace both defaults at once and get no allowance.
  if (design && design->runs) out = *design->runs;
  const auto measured = measured_runs(design);

  std::vector<double> dc;
  std::vector<double> ac;
  const Json* sheets = nullptr;
  if (drawings && drawings->is_object())
    if (const auto it = drawings->find("sheets"); it != drawings->end() && it->is_array()) sheets = &*it;
  if (sheets) {
    for (const auto& sheet : *sheets) {
      if (!sheet.is_object() || !is_text(sheet, "kind", "wiring")) continue;
      const auto elements = sheet.find("elements");
      if (elements == sheet.end() || !elements->is_array()) continue;
      for (const auto& element : *elements) {
        if (!element.is_object() || !is_text(element, "type", "cable")) continue;
        const auto role = element.find("role");
        if (role == element.end() || !role->is_string() || role->get_ref<const std::string&>().size() != 2) continue;
        const double m = drawn_length_m(element);
        // Written this way round so that a length that is no number is dropped as well.
        if (!(m > 0)) continue;
        const auto& r = role->get_ref<const std::string&>();
        if (r == "dc") dc.push_back(m);
        else if (r == "ac") ac.push_back(m);
      }
    }
  }
  // A measured run already includes the allowance, so it is copied as it is; only the mean of the
  // drawn cables gets it here.
  if (measured.dc_run_m) out.dc_run_m = *measured.dc_run_m;
  else if (!dc.empty()) out.dc_run_m = run_with_allowance(mean_of(dc));
  if (measured.ac_run_m) out.ac_run_m = *measured.ac_run_m;
  else if (!ac.empty()) out.ac_run_m = run_with_allowance(mean_of(ac));
  return out;
}

ProjectDesign group_design_materials(const ProjectDesign& design, const std::optional<Json>& drawings) {
  ProjectDesign working = design;
  // compute_project asks measured_runs again and prefers its answer to these runs. Both come from
  // the same measurements, so the allowance is not added twice.
  working.runs = cable_lengths_from_drawings(design, drawings);
  return working;
}

}  // namespace pos::solar
