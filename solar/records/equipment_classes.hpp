#pragma once
// Equipment classes: the kinds of panel, battery and inverter that planning offers and chooses
// among, each a key, a label and the few figures planning needs. The plan request may carry its
// own lists (`panelChoices`, `batteryChoices`, `inverterChoices`); the catalogue answer writes the
// built-in ones.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/equipment_specs.hpp"

namespace pos::solar {

struct PanelClass {
  std::string key;
  std::string label;
  std::string technology;  // default "", but the array form must give it (it stands before `spec`)
  PanelSpec spec;          // required

  bool operator==(const PanelClass&) const = default;
  static const RecordReader<PanelClass>& json_reader();  // "struct PanelClass", 4 elements
};

struct BatteryClass {
  std::string key;
  std::string label;
  double kwh = 0;               // required
  double nominal_v = 0;         // "nominalV", default 0
  std::uint64_t max_stack = 16;  // "maxStack", "usize", default 16

  bool operator==(const BatteryClass&) const = default;
  static const RecordReader<BatteryClass>& json_reader();  // "struct BatteryClass", 3 to 5 elements
};

struct InverterClass {
  std::string key;
  std::string label;
  bool hybrid = false;  // default false, but the array form must give it
  InverterSpec spec;    // required

  bool operator==(const InverterClass&) const = default;
  static const RecordReader<InverterClass>& json_reader();  // "struct InverterClass", 4 elements
};

// Null gives no list; an array its entries in order (an empty one an empty list); anything else
// "a sequence". The first entry that fails fails the list with its own message.
std::expected<std::optional<std::vector<PanelClass>>, JsonError> read_panel_class(const Json& value,
                                                                                  const ReadContext& ctx = {});
std::expected<std::optional<std::vector<BatteryClass>>, JsonError> read_battery_class(const Json& value,
                                                                                      const ReadContext& ctx = {});
std::expected<std::optional<std::vector<InverterClass>>, JsonError> read_inverter_class(const Json& value,
                                                                                        const ReadContext& ctx = {});

// JSON arrays, one object per class with every key.
Json write_panel_class(const std::vector<PanelClass>& classes);
Json write_battery_class(const std::vector<BatteryClass>& classes);
Json write_inverter_class(const std::vector<InverterClass>& classes);

}  // namespace pos::solar
