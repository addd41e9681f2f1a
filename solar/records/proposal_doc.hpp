#pragma once
// ProposalDoc: the whole content of one solar PV proposal, composed by the front end and sent as
// the `proposal` member of the proposal paper request. The backend reads it as it comes and
// recomputes none of its values. 24 members, every one defaulted: {} and [] are valid documents,
// an array of more than 24 elements fails with "invalid length N, expected fewer elements in
// array". `electrical`, `upgrade`, `home`, `applicationPack` and `note` take null as none; every
// other member refuses null by its kind ("a string", "a sequence", "struct ProposalBill").
// The key of the note is "note": a key "notes" is skipped like any unknown key.
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/proposal_rows.hpp"
#include "solar/records/proposal_sections.hpp"

namespace pos::solar::proposal {

struct ProposalDoc {
  std::string reference;
  std::string project_name;   // "projectName"
  std::string customer_name;  // "customerName"; untrimmed
  std::string business_name;  // "businessName"
  std::string date_label;     // "dateLabel"
  std::string currency;       // of every amount in the document
  ProposalSystem system;
  ProposalSite site;
  ProposalBill bill;
  ProposalGeneration generation;
  ProposalSavings savings;
  ProposalImpact impact;
  std::vector<ProposalYearPoint> years;
  std::optional<ProposalElectricalCheck> electrical;
  std::optional<ProposalUpgrade> upgrade;
  ProposalCapacity capacity;
  std::optional<ProposalHome> home;  // kept, not printed
  std::vector<ProposalInstallmentPlan> plans;
  std::vector<ProposalStep> timeline;
  std::optional<ProposalApplicationPack> application_pack;  // "applicationPack"
  std::vector<std::string> recommendations;                // kept, not printed
  std::optional<std::string> note;                         // kept, not printed
  ProposalContact contact;
  std::vector<std::string> assumptions;

  bool operator==(const ProposalDoc&) const = default;
  static const RecordReader<ProposalDoc>& json_reader();
};

std::expected<ProposalDoc, JsonError> read_proposal_doc(const Json& value, const ReadContext& ctx = {});

}  // namespace pos::solar::proposal
