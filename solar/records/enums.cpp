/*
 * Ties each named choice to its text through one static table per enum, and both directions use
 * that table: the read functions turn JSON into an enumerator and the spelling overloads turn it
 * back. A table is built on the first call and lives until the program ends, so the references
 * handed out stay valid. An enumerator added to the header needs a row here before it can be read
 * or written.
 */
#include "solar/records/enums.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

const EnumReader<ElectricUtility>& electric_utilities() {
  static const EnumReader<ElectricUtility> r({{"fenaka", ElectricUtility::fenaka}, {"stelco", ElectricUtility::stelco}});
  return r;
}

const EnumReader<SystemType>& system_types() {
  static const EnumReader<SystemType> r({{"net-metering", SystemType::net_metering},
                                         {"grid-backup", SystemType::grid_backup},
                                         {"off-grid", SystemType::off_grid}});
  return r;
}

const EnumReader<TariffCategory>& tariff_categories() {
  static const EnumReader<TariffCategory> r({{"D", TariffCategory::domestic}, {"B", TariffCategory::business}});
  return r;
}

const EnumReader<SupplyPhase>& supply_phases() {
  static const EnumReader<SupplyPhase> r({{"single", SupplyPhase::single}, {"three", SupplyPhase::three}});
  return r;
}

std::expected<ElectricUtility, JsonError> read_electric_utility(const Json& value, const ReadContext& ctx) {
  return electric_utilities().read(value, ctx);
}

std::expected<SystemType, JsonError> read_system_type(const Json& value, const ReadContext& ctx) {
  return system_types().read(value, ctx);
}

std::expected<TariffCategory, JsonError> read_tariff_category(const Json& value, const ReadContext& ctx) {
  return tariff_categories().read(value, ctx);
}

std::expected<TariffCategory, JsonError> read_tariff_category_variant(std::string_view name, const Json* content) {
  return tariff_categories().read_variant(name, content);
}

std::expected<std::optional<SupplyPhase>, JsonError> read_supply_phase(const Json& value, const ReadContext& ctx) {
  // Null must be caught before the table is asked, because the table refuses null. The result has
  // two layers: null gives a success that holds none, "three" a success that holds a phase, and
  // "Three" an error.
  if (value.is_null()) return std::optional<SupplyPhase>{};
  auto r = supply_phases().read(value, ctx);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<SupplyPhase>(*r);
}

const std::string& spelling(ElectricUtility value) { return electric_utilities().spelling(value); }
const std::string& spelling(SystemType value) { return system_types().spelling(value); }
const std::string& spelling(TariffCategory value) { return tariff_categories().spelling(value); }
const std::string& spelling(SupplyPhase value) { return supply_phases().spelling(value); }

}  // namespace pos::solar
