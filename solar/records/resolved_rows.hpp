#pragma once
// A parts list resolved to the catalogue: each row (and each part of an assembly row) with the
// material that supplies it, the product that sells that material, or why it cannot be quoted
// ("unmatched": no material matches; "no-product": the material has no product). The quote
// answers with them under `resolved`; the project pack request carries them back.
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/materials.hpp"

namespace pos::solar {

struct ResolvedComponent {
  BomComponent component;                  // required
  std::optional<SolarMaterial> material;   // null or missing: none
  std::optional<std::string> product_id;   // "productId"
  std::optional<std::string> blocker;

  bool operator==(const ResolvedComponent&) const = default;
  // "struct ResolvedComponent"; the array form needs all four values (null for none).
  static const RecordReader<ResolvedComponent>& json_reader();
};

struct ResolvedRow {
  BomRow row;  // required
  std::optional<SolarMaterial> material;
  std::optional<std::string> product_id;  // "productId"
  std::optional<std::string> blocker;
  std::optional<std::vector<ResolvedComponent>> components;

  bool operator==(const ResolvedRow&) const = default;
  // "struct ResolvedRow"; the array form needs all five values (null for none).
  static const RecordReader<ResolvedRow>& json_reader();
};

// A list of resolved rows (the value of a `resolved` key): null none, else the rows; anything
// else "a sequence". One bad row or part fails the whole list.
std::expected<std::optional<std::vector<ResolvedRow>>, JsonError> read_resolved_row(const Json& value,
                                                                                    const ReadContext& ctx = {});
// A row's `components`, by the same rules.
std::expected<std::optional<std::vector<ResolvedComponent>>, JsonError> read_resolved_component(
    const Json& value, const ReadContext& ctx = {});

// A JSON array, one object per row with all five keys (absent ones null), each part with its four.
Json write_resolved_rows(const std::vector<ResolvedRow>& rows);

}  // namespace pos::solar
