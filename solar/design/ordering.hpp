#pragma once
// The orders the design engine reads its lists in. Every sort is stable (equal keys keep the
// order the list was made in) and none fails, whatever the catalogue holds.
#include <string>
#include <vector>

#include "solar/records/materials.hpp"
#include "solar/records/packages.hpp"

namespace pos::solar {

// By `kw`, smallest first.
void sort_packages_by_size(std::vector<const SystemPackage*>& packages);

// Fewest string inputs ("strings_in"), then fewest outputs ("outputs"), read from the spec as
// whole numbers truncated toward zero; a missing value counts as 999.
void sort_combiner_rows(std::vector<const SolarMaterial*>& rows);
// Lowest "rating_a" first; a missing rating sorts last.
void sort_ac_protection_rows(std::vector<const SolarMaterial*>& rows);

// Ascending byte order, each key once.
void sort_quotation_keys(std::vector<std::string>& keys);

}  // namespace pos::solar
