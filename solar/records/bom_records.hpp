#pragma once
// The bill of materials: the inverter blocks the front end sends with a parts-list quote
// (BomBlock with its panels, inverter, string design and balance-of-system lines), the battery
// bank of the quote (BomBattery), and the parts-list rows the design engine draws up from them
// (BomRow, with BomComponent parts for an assembly), which go out as JSON values and come back
// inside resolved rows.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/string_design.hpp"

namespace pos::solar {

// The requirements a catalogue material must meet, by name; values as they were sent.
using BomNeeds = std::map<std::string, Json>;

struct BomComponent {
  std::string id;
  ComponentKind kind = ComponentKind::other;
  std::string item;
  std::string spec;
  std::uint64_t qty = 0;  // "usize"
  std::string unit;
  std::optional<std::string> supersedes;

  bool operator==(const BomComponent&) const = default;
  static const RecordReader<BomComponent>& json_reader();  // "struct BomComponent", 7 elements
};

struct BomRow {
  std::string id;
  ComponentKind kind = ComponentKind::other;
  std::string item;
  std::string spec;
  std::uint64_t qty = 0;
  std::string unit;
  std::string basis;
  std::optional<std::string> suggested_material_id;  // "suggestedMaterialId"
  std::optional<std::string> supersedes;
  std::optional<std::vector<BomComponent>> components;
  std::optional<BomNeeds> needs;

  bool operator==(const BomRow&) const = default;
  // "struct BomRow"; the array form needs all eleven values (null for the last four).
  static const RecordReader<BomRow>& json_reader();
};

struct BomBattery {
  std::string name;
  double kwh = 0;
  std::uint64_t count = 0;  // "usize"
  std::optional<std::string> material_id;  // "materialId"; the array form must give it

  bool operator==(const BomBattery&) const = default;
  static const RecordReader<BomBattery>& json_reader();  // "struct BomBattery", 4 elements
};

struct BomPanel {
  std::string name;
  double wp = 0;
  std::optional<std::string> material_id;  // "materialId"; the array form must give it
  std::vector<std::uint64_t> strings;       // panels in series, one per string

  bool operator==(const BomPanel&) const = default;
  static const RecordReader<BomPanel>& json_reader();
};

struct BomBlockInverter {
  std::string name;
  double kw = 0;
  std::string phase;
  std::optional<std::string> material_id;  // "materialId"; the array form must give it

  bool operator==(const BomBlockInverter&) const = default;
  static const RecordReader<BomBlockInverter>& json_reader();
};

struct BosLine {
  std::string id;
  ComponentKind kind = ComponentKind::other;
  std::string title;
  std::string requirement;
  BomNeeds needs;
  std::uint64_t quantity = 0;
  std::string unit;
  std::string basis;

  bool operator==(const BosLine&) const = default;
  static const RecordReader<BosLine>& json_reader();  // every key required
};

struct BomBlock {
  std::vector<BomPanel> panels;
  BomBlockInverter inverter;
  DesignResult design;
  std::vector<BosLine> bos;

  bool operator==(const BomBlock&) const = default;
  static const RecordReader<BomBlock>& json_reader();
};

std::expected<BomComponent, JsonError> read_bom_component(const Json& value, const ReadContext& ctx = {});
std::expected<BomRow, JsonError> read_bom_row(const Json& value, const ReadContext& ctx = {});
// A row's `components`: null none, an array its parts, anything else "a sequence".
std::expected<std::optional<std::vector<BomComponent>>, JsonError> read_optional_bom_component_list(
    const Json& value, const ReadContext& ctx = {});
// A parts-list quote's `battery`: null gives none.
std::expected<std::optional<BomBattery>, JsonError> read_bom_battery(const Json& value, const ReadContext& ctx = {});
std::expected<BomPanel, JsonError> read_bom_panel(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<BomPanel>, JsonError> read_bom_panel_list(const Json& value, const ReadContext& ctx = {});
std::expected<BomBlockInverter, JsonError> read_bom_block_inverter(const Json& value, const ReadContext& ctx = {});
std::expected<BosLine, JsonError> read_bos_line(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<BosLine>, JsonError> read_bos_line_list(const Json& value, const ReadContext& ctx = {});
std::expected<BomBlock, JsonError> read_bom_block(const Json& value, const ReadContext& ctx = {});
std::expected<std::vector<BomBlock>, JsonError> read_bom_block_list(const Json& value, const ReadContext& ctx = {});

// JSON values with every key; absent optional keys null, an empty component list [].
Json write_bom_component(const BomComponent& component);
Json write_bom_row(const BomRow& row);
// The rows as a JSON array, in list order.
Json write_bom_rows(const std::vector<BomRow>& rows);

}  // namespace pos::solar
