/*
 * Turns the JSON of one proposal into a ProposalDoc through a single field table that is built
 * once. read_proposal_doc hands the value and the context to that table, which reads each member
 * by its type or by the reader named beside it, so a bad nested section fails the whole read.
 */
#include "solar/records/proposal_doc.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar::proposal {

const RecordReader<ProposalDoc>& ProposalDoc::json_reader() {
  using D = ProposalDoc;
  // The order of the entries is the order of the array form: ["P-7", "Roof"] sets reference and
  // project_name and leaves the other 22 members at their defaults. The four entries with a reader
  // of their own are optional sections; note, optional too, is read by its type.
  static const auto reader = RecordReader<D>("ProposalDoc")
                                 .required("reference", &D::reference)
                                 .required("projectName", &D::project_name)
                                 .required("customerName", &D::customer_name)
                                 .required("businessName", &D::business_name)
                                 .required("dateLabel", &D::date_label)
                                 .required("currency", &D::currency)
                                 .required("system", &D::system)
                                 .required("site", &D::site)
                                 .required("bill", &D::bill)
                                 .required("generation", &D::generation)
                                 .required("savings", &D::savings)
                                 .required("impact", &D::impact)
                                 .required("years", &D::years)
                                 .required("electrical", &D::electrical, &read_proposal_electrical_check)
                                 .required("upgrade", &D::upgrade, &read_proposal_upgrade)
                                 .required("capacity", &D::capacity)
                                 .required("home", &D::home, &read_proposal_home)
                                 .required("plans", &D::plans)
                                 .required("timeline", &D::timeline)
                                 .required("applicationPack", &D::application_pack, &read_proposal_application_pack)
                                 .required("recommendations", &D::recommendations)
                                 .required("note", &D::note)
                                 .required("contact", &D::contact)
                                 .required("assumptions", &D::assumptions)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// The caller gets a whole document or an error, not a document filled up to the bad member.
std::expected<ProposalDoc, JsonError> read_proposal_doc(const Json& value, const ReadContext& ctx) {
  return ProposalDoc::json_reader().read(value, ctx);
}

}  // namespace pos::solar::proposal
