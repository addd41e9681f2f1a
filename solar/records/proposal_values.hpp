#pragma once
// A solar PV proposal as JSON values: every section of the proposal document (system, site, bill,
// generation, savings, impact, years, capacity, plans, timeline, contact; the household, upgrade,
// application pack and electrical check, null when the document has none), the equipment list the
// proposal request carries, its drawings, and the supplier's part of the supply agreement request.
// A generation month stays text ("Jan"), a yield month is a whole number; a drawing's single
// precision size is widened exactly (0.1f is 0.10000000149011612).
#include <optional>
#include <string_view>
#include <vector>

#include "solar/records/drawing_sheets.hpp"
#include "solar/records/paper_requests.hpp"
#include "solar/records/proposal_doc.hpp"
#include "solar/records/quote_results.hpp"
#include "solar/records/sheet_meta.hpp"
#include "solar/records/value_members.hpp"

namespace pos::solar {

Json proposal_phase_option_value(const proposal::ProposalPhaseOption& option);
Json proposal_doc_value(const proposal::ProposalDoc& doc);
Json proposal_pdf_request_value(const ProposalPdfRequest& request);

// The sections of the document, each under its key.
void write_proposal_system(ValueRecordWriter& into, const proposal::ProposalSystem& system);          // "system"
void write_proposal_site(ValueRecordWriter& into, const proposal::ProposalSite& site);                // "site"
void write_proposal_bill(ValueRecordWriter& into, const proposal::ProposalBill& bill);                // "bill"
void write_proposal_generation(ValueRecordWriter& into, const proposal::ProposalGeneration& generation);  // "generation"
void write_proposal_month_gens(ValueRecordWriter& into, const std::vector<proposal::ProposalMonthGen>& months);  // "monthly"
void write_proposal_savings(ValueRecordWriter& into, const proposal::ProposalSavings& savings);       // "savings"
void write_proposal_impact(ValueRecordWriter& into, const proposal::ProposalImpact& impact);          // "impact"
void write_proposal_year_points(ValueRecordWriter& into, const std::vector<proposal::ProposalYearPoint>& years);  // "years"
void write_proposal_capacity(ValueRecordWriter& into, const proposal::ProposalCapacity& capacity);    // "capacity"
void write_proposal_scenarios(ValueRecordWriter& into,
                              const std::vector<proposal::ProposalCapacityScenario>& scenarios);     // "scenarios"
void write_proposal_installment_plans(ValueRecordWriter& into,
                                      const std::vector<proposal::ProposalInstallmentPlan>& plans);  // "plans"
void write_proposal_steps(ValueRecordWriter& into, const std::vector<proposal::ProposalStep>& steps);  // "timeline"
void write_proposal_contact(ValueRecordWriter& into, const proposal::ProposalContact& contact);       // "contact"
void write_proposal_drawings(ValueRecordWriter& into, const std::vector<ProposalDrawingInput>& drawings);  // "drawings"
// "today" or "full" of an upgrade.
void write_proposal_phase_option(ValueRecordWriter& into, std::string_view key,
                                 const proposal::ProposalPhaseOption& option);
void write_proposal_home_parts(ValueRecordWriter& into, const std::vector<proposal::ProposalHomePart>& parts);  // "parts"
void write_supplier_input(ValueRecordWriter& into, const SupplierInput& supplier);                  // "supplier"
// The household capacity result's scenarios, as write_proposal_capacity_scenarios makes them.
void write_scenarios_field(ValueRecordWriter& into, const std::vector<ProposalCapacityScenario>& scenarios);

// The sections a document may leave out, null when absent, and the request's equipment list.
void write_proposal_home(ValueRecordWriter& into, const std::optional<proposal::ProposalHome>& home);  // "home"
void write_proposal_upgrade(ValueRecordWriter& into, const std::optional<proposal::ProposalUpgrade>& upgrade);  // "upgrade"
void write_proposal_application_pack(ValueRecordWriter& into,
                                     const std::optional<proposal::ProposalApplicationPack>& pack);  // "applicationPack"
void write_proposal_electrical_check(ValueRecordWriter& into,
                                     const std::optional<proposal::ProposalElectricalCheck>& check);  // "electrical"
void write_proposal_included_list(ValueRecordWriter& into,
                                  const std::optional<proposal::ProposalIncludedList>& included);    // "included"

}  // namespace pos::solar
