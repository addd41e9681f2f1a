/*
 * Works out the figures of each project in a list, keys them by project id in a sorted map, and
 * appends such a map to a text as compact JSON.
 */
#include "solar/records/project_figures.hpp"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

#include "solar/records/compact_text.hpp"

namespace pos::solar {

std::map<std::string, Json> project_figures_by_id(const std::vector<IdDesign>& projects,
                                                  const std::vector<SolarMaterial>& materials,
                                                  const DesignFiguresFn& design_figures) {
  std::vector<std::pair<std::string, Json>> pairs;
  pairs.reserve(projects.size());
  // The engine runs for every entry, repeated ids included; duplicates are dropped only when the
  // map is filled.
  for (const auto& p : projects) pairs.emplace_back(p.id, write_array_estimate(design_figures(p.design, materials)));
  // A stable sort keeps entries of one id in request order, so the last assignment below is the
  // entry that came last.
  std::ranges::stable_sort(pairs, {}, &std::pair<std::string, Json>::first);
  std::map<std::string, Json> out;
  // Ids arrive sorted, so the end is the right hint for a new one. With ids b, a, b the pairs run
  // a, b, b and the second b overwrites the first.
  for (auto& [id, figures] : pairs) out.insert_or_assign(out.end(), std::move(id), std::move(figures));
  return out;
}

void write_project_sizes_json(const std::map<std::string, Json>& sizes, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [id, figures] : sizes) {
    if (!first) out += ',';
    first = false;
    append_compact_string(out, id);
    out += ':';
    append_compact_json(out, figures);
  }
  out += '}';
}

}  // namespace pos::solar
