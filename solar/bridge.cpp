/*
 * Turns an operation name and its JSON request into an outcome by way of a table fixed at compile
 * time. A call to solar_suite_call goes to find_solar_operation, which uses the name's length to
 * reach a short run of rows and compares whole names only there. The row's arm then takes over the
 * request and its outcome is returned unchanged. The small constructors and solar_written give
 * arms one common way to build outcomes. Everything shared is constant, so the lookup needs no
 * setup call and no lock.
 */
#include "solar/bridge.hpp"

#include <array>
#include <fmt/format.h>

#include "solar/bridge_arms.hpp"
#include "solar/documents/proposal_content.hpp"
#include "solar/documents/supply_agreement_source.hpp"
#include "solar/paper_arms.hpp"

namespace pos::solar {
namespace {

// Sorted by name length; the length index below relies on it. An arm lands with the calculation
// or paper it runs; until then its row answers the "not available" sentence.
constexpr std::array<SolarOperation, 37> kSolarOperations{{
    {"solar_bom_pdf", SolarAnswerKind::pdf, solar_bom_pdf_arm},
    {"solar_yield_pdf", SolarAnswerKind::pdf, solar_yield_pdf_arm},
    {"solar_bom_quote", SolarAnswerKind::json, run_bom_quote},
    {"solar_to_thaana", SolarAnswerKind::json, run_to_thaana},
    {"solar_parse_bill", SolarAnswerKind::json, run_parse_bill},
    {"solar_charge_for", SolarAnswerKind::json, run_charge_for},
    {"solar_saving_for", SolarAnswerKind::json, run_saving_for},
    {"solar_find_place", SolarAnswerKind::json, run_find_place},
    {"solar_project_pdf", SolarAnswerKind::pdf, solar_project_pdf_arm},
    {"solar_quota_letter", SolarAnswerKind::pdf, solar_quota_letter_arm},
    {"solar_net_metering", SolarAnswerKind::pdf, solar_net_metering_arm},
    {"solar_proposal_pdf", SolarAnswerKind::pdf, solar_proposal_pdf_arm},
    {"solar_drawings_pdf", SolarAnswerKind::pdf, solar_drawings_pdf_arm},
    {"solar_design_array", SolarAnswerKind::json, run_design_array},
    {"solar_catalog_data", SolarAnswerKind::json, run_catalog_data},
    {"solar_estimate_home", SolarAnswerKind::json, run_estimate_home},
    {"solar_combine_bills", SolarAnswerKind::json, run_combine_bills},
    {"solar_match_package", SolarAnswerKind::json, run_match_package},
    {"solar_elevations_pdf", SolarAnswerKind::pdf, solar_elevations_pdf_arm},
    {"solar_plan_shortfall", SolarAnswerKind::json, run_plan_shortfall},
    {"solar_build_proposal", SolarAnswerKind::json, run_build_proposal},
    {"solar_projects_sizes", SolarAnswerKind::json, run_projects_sizes},
    {"solar_compute_project", SolarAnswerKind::json, run_compute_project},
    {"solar_calculate_yield", SolarAnswerKind::json, run_calculate_yield},
    {"solar_size_from_usage", SolarAnswerKind::json, run_size_from_usage},
    {"solar_plan_candidates", SolarAnswerKind::json, run_plan_candidates},
    {"solar_project_figures", SolarAnswerKind::json, run_project_figures},
    {"solar_check_quotation", SolarAnswerKind::json, run_check_quotation},
    {"solar_import_material", SolarAnswerKind::json, run_import_material},
    {"solar_supply_agreement", SolarAnswerKind::pdf, solar_supply_agreement_arm},
    {"solar_units_for_amount", SolarAnswerKind::json, run_units_for_amount},
    {"solar_installment_quote", SolarAnswerKind::json, run_installment_quote},
    {"solar_electrical_and_sld", SolarAnswerKind::json, run_electrical_and_sld},
    {"solar_net_metering_bundle", SolarAnswerKind::pdf, solar_net_metering_bundle_arm},
    {"solar_autofill_net_metering", SolarAnswerKind::json, run_autofill_net_metering},
    {"solar_scenarios_and_capacity", SolarAnswerKind::json, run_scenarios_and_capacity},
    {"solar_supply_agreement_source", SolarAnswerKind::json, run_supply_agreement_source},
}};

// Both bounds must equal the shortest and longest names in the table, here solar_bom_pdf and
// solar_supply_agreement_source. They size the length index and let the lookup refuse other
// lengths before it subtracts.
constexpr std::size_t kShortestOperation = 13;
constexpr std::size_t kLongestOperation = 29;

// A run of neighbouring table rows whose names have the same length. A count of zero marks a
// length without names, such as 14, and then `first` carries no meaning.
struct OperationSpan {
  std::size_t first = 0;
  std::size_t count = 0;
};

// The rows of each name length from the shortest to the longest (a length no name has: none).
constexpr auto kOperationsByLength = [] {
  std::array<OperationSpan, kLongestOperation - kShortestOperation + 1> index{};
  for (std::size_t i = 0; i < kSolarOperations.size(); ++i) {
    // Names of 16 bytes land in slot 16 - 13 = 3, which ends up with first 4 and count 4: the rows
    // from solar_parse_bill to solar_find_place.
    auto& span = index[kSolarOperations[i].name.size() - kShortestOperation];
    // The count is still zero only at the first row of a length, so this must run before the
    // increment below.
    if (span.count == 0) span.first = i;
    ++span.count;
  }
  return index;
}();

// One start and one count can describe a length only if its rows stand together. A row out of
// order would make a span take in foreign names and miss its own, so the build stops instead.
constexpr bool operations_sorted_by_length() {
  for (std::size_t i = 1; i < kSolarOperations.size(); ++i)
    if (kSolarOperations[i - 1].name.size() > kSolarOperations[i].name.size()) return false;
  for (const auto& op : kSolarOperations)
    if (op.name.size() < kShortestOperation || op.name.size() > kLongestOperation) return false;
  return true;
}
static_assert(operations_sorted_by_length());

}  // namespace

SolarOutcome solar_answer(std::string bytes) { return {SolarOutcomeKind::answer, std::move(bytes)}; }
SolarOutcome solar_error(std::string sentence) { return {SolarOutcomeKind::error, std::move(sentence)}; }
SolarOutcome solar_not_an_operation() { return {SolarOutcomeKind::not_an_operation, {}}; }

// The span views the constant table, so it stays valid for the whole run of the program.
std::span<const SolarOperation> solar_operations() { return kSolarOperations; }

// A row counts when it has an arm and does not await its document builder. As the table stands,
// all 37 rows meet both conditions.
std::size_t solar_operations_built() {
  std::size_t built = 0;
  for (const auto& op : kSolarOperations)
    if (op.arm && !op.awaits_builder) ++built;
  return built;
}

// The returned pointer refers to the constant table and may be kept. Matching is exact, with no
// change of case and no trimming.
const SolarOperation* find_solar_operation(std::string_view name) {
  // This must come before the subtraction below: the sizes are unsigned, so a name of 12 bytes
  // would wrap round to a huge index.
  if (name.size() < kShortestOperation || name.size() > kLongestOperation) return nullptr;
  const auto span = kOperationsByLength[name.size() - kShortestOperation];
  for (std::size_t i = span.first; i < span.first + span.count; ++i)
    if (kSolarOperations[i].name == name) return &kSolarOperations[i];
  return nullptr;
}

std::string solar_operation_unavailable(std::string_view name) {
  return fmt::format("The solar operation {} is not available in this build.", name);
}

// The request is moved only into an arm. On the other paths it is destroyed on return, whatever it
// holds.
SolarOutcome solar_suite_call(std::string_view name, Json request) {
  // Names shorter than the prefix are nobody's; the request goes with the call's end unread.
  if (name.size() < 6) return solar_not_an_operation();
  if (const auto* op = find_solar_operation(name)) {
    // A row may carry a null arm, and calling through it would be undefined, so it is answered
    // with a sentence here.
    if (!op->arm) return solar_error(solar_operation_unavailable(op->name));
    return op->arm(op->name, std::move(request));
  }
  // The prefix separates a mistyped suite name, which gets an error sentence, from a name that
  // belongs to some other part of the program. Even the bare "solar_" counts as the suite's.
  if (name.starts_with("solar_"))
    return solar_error(fmt::format("Unknown Razed Uziro paper or calculation: {}", name));
  return solar_not_an_operation();
}

SolarOutcome solar_written(std::expected<std::string, JsonError> text) {
  if (!text) return solar_error("JSON encode failed: " + text.error().message);
  return solar_answer(std::move(*text));
}

}  // namespace pos::solar
