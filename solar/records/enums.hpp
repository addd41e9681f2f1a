#pragma once
// The named choices that solar records carry, with their exact spellings (lower case, hyphens in
// SystemType, the capitals of TariffCategory; letter case counts and nothing is trimmed). Each
// reads from its text or from an object whose single key is the text with the value null, and is
// written as its text.
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace pos::solar {

// The electricity utility of a bill, a home or an application: "fenaka", "stelco".
enum class ElectricUtility { fenaka, stelco };
// The kind of system: "net-metering" (the first), "grid-backup", "off-grid".
enum class SystemType { net_metering, grid_backup, off_grid };
// The tariff category of a bill: "D" (domestic), "B" (business).
enum class TariffCategory { domestic, business };
// The supply phase of a connection: "single", "three".
enum class SupplyPhase { single, three };

const EnumReader<ElectricUtility>& electric_utilities();
const EnumReader<SystemType>& system_types();
const EnumReader<TariffCategory>& tariff_categories();
const EnumReader<SupplyPhase>& supply_phases();

// Null fails ("invalid type: null, expected string or map"): a holder whose member may be
// absent turns null into none before calling.
std::expected<ElectricUtility, JsonError> read_electric_utility(const Json& value, const ReadContext& ctx = {});
std::expected<SystemType, JsonError> read_system_type(const Json& value, const ReadContext& ctx = {});
std::expected<TariffCategory, JsonError> read_tariff_category(const Json& value, const ReadContext& ctx = {});
// The second step of reading a category: its name and the value under it (null pointer when the
// category came as a bare text). "D" and "B" only, exactly; the value must be absent or null.
std::expected<TariffCategory, JsonError> read_tariff_category_variant(std::string_view name, const Json* content);
// Null gives none.
std::expected<std::optional<SupplyPhase>, JsonError> read_supply_phase(const Json& value, const ReadContext& ctx = {});

const std::string& spelling(ElectricUtility value);
const std::string& spelling(SystemType value);
const std::string& spelling(TariffCategory value);
const std::string& spelling(SupplyPhase value);

}  // namespace pos::solar
