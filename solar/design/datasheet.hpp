#pragma once
// A maker's datasheet, pasted as titled sections of label/value items, read into the spec of a
// catalogue material of one kind: each field of the kind's table takes the item its label names.
// The result is only proposed; the user checks it before it is saved. Nothing here fails: what is
// not found is left out of the spec.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/materials.hpp"

namespace pos::solar {

struct DatasheetRow {
  std::string label;    // trimmed
  std::string value;    // trimmed
  std::string section;  // the section's title as given
  std::string lowered;  // the label in lower case, for the lookups
};

// One row per item with a non-blank label and value, in section and item order; a value that is
// not an array of sections gives none.
std::vector<DatasheetRow> datasheet_rows(const Json& specifications);
// The rows outside temperature-coefficient sections.
std::vector<const DatasheetRow*> general_rows(const std::vector<DatasheetRow>& rows);
// An exact label (lower-cased) for any alias wins over a label that only contains one; an
// earlier alias over a later one.
const DatasheetRow* find_datasheet_row(const std::vector<const DatasheetRow*>& rows,
                                       const std::vector<std::string_view>& aliases);

// The first number of a value: dashes and the minus sign read as "-", thousands commas dropped
// ("1,500 V" is 1500, "1.500,5" is 1.5).
std::optional<double> spec_number(std::string_view value);
// A range such as "200 ~ 850 V", "200V-850V" or "200 to 850", low and high as written.
std::optional<std::pair<double, double>> spec_range(std::string_view value);

MaterialImport import_material(const std::optional<std::string>& name, const Json& specifications,
                               std::optional<ComponentKind> kind);

}  // namespace pos::solar
