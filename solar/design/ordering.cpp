/*
 * Puts the design engine's lists in a fixed order, in place. The pointer lists are rearranged
 * without touching the records they point to. Combiner and AC protection rows are sorted through a
 * temporary list of key and pointer pairs, so each spec is read once per row and not at every
 * comparison.
 */
#include "solar/design/ordering.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "solar/design/material_specs.hpp"

namespace pos::solar {
namespace {

// A count of a protection box's spec; 999 is a fixed stand-in that sorts after real boxes.
std::uint64_t box_count(const Json& spec, std::string_view key) {
  const auto v = json_get(spec, key);
  if (!v) return 999;
  // Cut toward zero, so 2.9 counts as 2 and -0.5 as 0. The range checks must come before the cast,
  // since converting a double outside the integer's range is undefined.
  const double t = std::trunc(*v);
  if (t <= 0) return 0;
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

}  // namespace

void sort_packages_by_size(std::vector<const SystemPackage*>& packages) {
  // A size that is no number goes last rather than breaking the order.
  const auto key = [](const SystemPackage* p) {
    return std::isnan(p->kw) ? std::numeric_limits<double>::infinity() : p->kw;
  };
  std::ranges::stable_sort(packages, [&](const SystemPackage* a, const SystemPackage* b) { return key(a) < key(b); });
}

void sort_combiner_rows(std::vector<const SolarMaterial*>& rows) {
  std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, const SolarMaterial*>> keyed;
  keyed.reserve(rows.size());
  for (const auto* row : rows) keyed.push_back({{box_count(row->spec, "strings_in"), box_count(row->spec, "outputs")}, row});
  // Only the keys are compared, never the pointers, so ties keep their order: (2, 1) comes before
  // (2, 2), and both before (3, 1).
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
}

void sort_ac_protection_rows(std::vector<const SolarMaterial*>& rows) {
  std::vector<std::pair<double, const SolarMaterial*>> keyed;
  keyed.reserve(rows.size());
  for (const auto* row : rows)
    keyed.push_back({json_get(row->spec, "rating_a").value_or(std::numeric_limits<double>::infinity()), row});
  std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyed[i].second;
}

void sort_quotation_keys(std::vector<std::string>& keys) {
  // std::string compares by char, which is signed here: compare the bytes unsigned.
  std::ranges::stable_sort(keys, [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  // std::unique drops only neighbouring repeats, so this relies on the sort above.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
}

}  // namespace pos::solar
