#pragma once
// The fixed field tables of the suite's forms, as constant data: the datasheet fields of a
// catalogue material, one table per component kind ("other" has none), and the fields of the two
// utilities' net-metering application forms (FENAKA's filled through its named form fields,
// STELCO's drawn at page positions, with tick boxes for its two choice fields). The catalogue
// answer, the form autofill, the datasheet import and the form fillers all read these tables.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/materials.hpp"

namespace pos::solar {

struct MaterialSpecField {
  std::string_view key;  // the key in the material's `spec`
  std::string_view label;
  std::optional<std::string_view> short_caption;  // "short"
  std::optional<std::string_view> unit;
  bool required = false;
  bool is_text = false;  // "isText": text rather than a number
  std::optional<std::string_view> match_regex;  // "matchRegex"
  std::vector<std::string_view> aliases;  // lower-case wordings of a datasheet
};

// Where a value is drawn: PDF points on a page counted from 0. Single precision, as the form
// layouts were measured.
struct FormPosition {
  std::uint64_t page = 0;
  float x = 0;
  float y = 0;
  float width = 0;
};

struct FormOption {
  std::string_view value;
  std::string_view label;
  std::uint64_t page = 0;
  float x = 0;
  float y = 0;
};

struct UtilityFormField {
  std::string_view key;  // the key in the form's values
  std::string_view label;
  std::optional<std::string_view> dhivehi;  // the caption in Thaana
  std::string_view script;      // "thaana" or "latin"
  std::string_view group;       // "Applicant", "Installer", "System", ...
  std::string_view kind;        // "text", "date" or "choice"
  std::string_view date_style;  // "dateStyle": "slashed" or "spaced"
  std::optional<std::string_view> hint;
  std::optional<std::string_view> acro;  // the form field that takes the value (FENAKA)
  std::optional<FormPosition> at;        // where the value is drawn (STELCO text and date rows)
  std::vector<FormOption> options;       // the choices of a "choice" row
};

// The table of a component kind; "other" has an empty one.
std::span<const MaterialSpecField> material_spec_fields(ComponentKind kind);
std::span<const UtilityFormField> utility_form_fields(ElectricUtility utility);

// JSON arrays, one object per row in table order; absent values null, positions widened to
// doubles as they are held (565.2 comes out 565.2000122070312).
Json write_material_spec_fields(std::span<const MaterialSpecField> rows);
Json write_utility_form_fields(std::span<const UtilityFormField> rows);

}  // namespace pos::solar
