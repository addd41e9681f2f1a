#pragma once
// The yield and string-design results as JSON values, with their rows, groups and issues, the
// strings of a single-line diagram and the inverter checks of a proposal's electrical check.
// Their readers (yield_records.hpp, string_design.hpp, proposal_rows.hpp) read each value back as
// the same record. A writer never checks or recomputes: an ok design with an error is written so.
#include <vector>

#include "solar/records/proposal_rows.hpp"
#include "solar/records/string_design.hpp"
#include "solar/records/value_members.hpp"
#include "solar/records/yield_records.hpp"

namespace pos::solar {

Json write_loss_breakdown(const LossBreakdown& losses);
Json yield_result_value(const YieldResult& result);
Json design_result_value(const DesignResult& design);
Json sld_string_node_value(const SldStringNode& node);
Json proposal_inverter_check_value(const proposal::ProposalInverterCheck& check);

// Member writers, each under its fixed key.
void write_yield_result(ValueRecordWriter& into, const YieldResult& result);                    // "yieldResult"
void write_losses_field(ValueRecordWriter& into, const LossBreakdown& losses);                  // "losses"
void write_monthly_yields(ValueRecordWriter& into, const std::vector<MonthlyYield>& rows);      // "monthly"
void write_yearly_yields(ValueRecordWriter& into, const std::vector<YearlyYield>& rows);        // "lifetime"
void write_design_result(ValueRecordWriter& into, const DesignResult& design);                  // "design"
void write_string_groups(ValueRecordWriter& into, const std::vector<StringGroup>& groups);      // "groups"
void write_design_issues(ValueRecordWriter& into, const std::vector<DesignIssue>& issues);      // "issues"
void write_sld_string_nodes(ValueRecordWriter& into, const std::vector<SldStringNode>& nodes);  // "strings"
void write_proposal_inverter_checks(ValueRecordWriter& into,
                                    const std::vector<proposal::ProposalInverterCheck>& checks);  // "inverters"

}  // namespace pos::solar
