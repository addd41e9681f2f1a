#pragma once
// What free text typed by users or copied from suppliers' sheets says about solar equipment: the
// kind of a component from its name, a pair of counts ("2 × 2", "4/1"), every number of a line,
// and the supply phase a package's label names. Pure functions; each call compiles its patterns.
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "solar/records/enums.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/packages.hpp"

namespace pos::solar {

// Inverter before panel before battery, ...: "Inverter battery 5kWh" is an inverter and
// "PV cable 6mm" a panel. Earthing and lightning material is protection. Nothing matched: other.
ComponentKind solar_component_class(std::string_view text);

// The first "a × b" (×, x or X), else the first "a / b"; none when neither reads as two whole
// numbers of 64 bits ("2 - 1" is none).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_count_pair(std::string_view text);

// Every unsigned decimal number, left to right; signs and exponents are not part of a number
// ("-40 to 85" gives 40 and 85).
std::vector<double> numbers_in_text(std::string_view text);

// The phase the package's label names ("three-phase", "3P", "single phase", "1P"), or none.
std::optional<SupplyPhase> solar_phase(const SystemPackage& package);
std::optional<SupplyPhase> label_phase(std::string_view label);

// A whole run of ASCII digits as an unsigned 64-bit number; none for other digits or overflow.
std::optional<std::uint64_t> ascii_whole(std::string_view digits);
// A run matched as "\d+(?:\.\d+)?" (optionally signed) read as a finite double; none when it holds
// digits that are not ASCII.
std::optional<double> ascii_decimal(std::string_view text);

}  // namespace pos::solar
