#pragma once
// The bill of materials of a designed system: its rows (panels, inverters, battery bank,
// pre-wired DC combiner and AC protection boxes, the other balance-of-system lines), the rows
// resolved to catalogue materials and products (boxes chosen by rating where none is named), the
// quote lines priced with the user's own prices, the purchase list and the priced summary.
// Pure calculations: what cannot be resolved or priced is reported in the results, never failed.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solar/records/bom_records.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/resolved_rows.hpp"

namespace pos::solar {

std::vector<BomRow> bom_rows_from_blocks(const std::vector<BomBlock>& blocks, const std::optional<BomBattery>& battery);
// The lines of all lists, one per id and requirement, the quantities of repeats added.
std::vector<BosLine> distinct_items(const std::vector<std::vector<BosLine>>& lists);
// "1 × 9 in series + 3 × 10 in series", shortest strings first; "From system layout" for none.
std::string string_basis(const std::vector<std::uint64_t>& strings);
// `rows` with one row appended per pre-wired box that has member lines among `lines`.
std::vector<BomRow> box_rows(const std::vector<BomRow>& rows, const std::vector<BosLine>& lines);
std::string box_spec(std::string_view box_id, const std::vector<const BosLine*>& members);

// The ids a key of the assignments or custom prices stands for: "ac-board", "dc-combiner-box",
// "dc-string-cable" and "major:{panel|battery|inverter}:{value}"; none for any other key.
std::vector<std::string> rows_for_key(std::string_view key, const std::vector<BomRow>& rows);
// The smallest box that takes the strings, trackers and system voltage; none when none fits.
const SolarMaterial* choose_combiner(const BomNeeds& needs, const std::vector<const SolarMaterial*>& candidates);
// The AC box (a board or box, not a bare breaker) of the lowest rating that fits.
const SolarMaterial* choose_ac_box(const BomNeeds& needs, const std::vector<const SolarMaterial*>& candidates);
std::vector<ResolvedRow> resolve_bom_rows(const std::vector<BomRow>& rows,
                                          const std::map<std::string, std::string>& assignments,
                                          const std::vector<SolarMaterial>& materials);

QuotePlan quote_plan_lines(const std::vector<ResolvedRow>& resolved, const std::map<std::string, double>& custom_prices);
std::vector<PurchaseLine> purchase_lines(const std::vector<ResolvedRow>& resolved);
// The quantities the user set by line id, each finite and not negative value rounded half away
// from zero; other values change nothing.
void apply_quantities(QuotePlan& plan, std::vector<PurchaseLine>& purchases,
                      const std::map<std::string, double>& quantities);
BomSummary bom_summary(const std::vector<QuotePlanLine>& lines, const std::map<std::string, double>& overrides);

// The whole chain of a parts-list quote, in its order.
BomQuote bom_quote(const std::vector<BomBlock>& blocks, const std::optional<BomBattery>& battery,
                   const std::map<std::string, std::string>& assignments, const std::vector<SolarMaterial>& materials,
                   const std::map<std::string, double>& custom_prices, const std::map<std::string, double>& overrides,
                   const std::map<std::string, double>& quantities);

}  // namespace pos::solar
