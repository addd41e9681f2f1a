/*
 * Reads the three design and project requests from JSON through one field table per request. The
 * entry functions pass the table, the operation name and the context to read_request, and return
 * its error to the caller instead of turning it into none. The order of the table entries matters
 * as well as their names, because a request may also come as an array whose elements are matched
 * by position.
 */
#include "solar/records/design_requests.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/request.hpp"

namespace pos::solar {

const RecordReader<DesignArrayReq>& DesignArrayReq::json_reader() {
  using D = DesignArrayReq;
  // required_in_array applies to the entry just before it. An object with panel, inverter and
  // panelCount alone reads, with no site and no trackers, but an array of those three elements is
  // refused.
  static const auto reader = RecordReader<D>("DesignArrayReq")
                                 .required("panel", &D::panel, read_on_its_own(&read_panel_spec_record))
                                 .required("inverter", &D::inverter, read_on_its_own(&read_inverter_spec_record))
                                 .required("panelCount", &D::panel_count, &read_usize)
                                 .with_default("site", &D::site, std::nullopt, read_on_its_own(&read_site_conditions))
                                 .required_in_array()
                                 .with_default("manualTrackers", &D::manual_trackers, std::nullopt, &read_tracker_entry)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ManyDesignsReq>& ManyDesignsReq::json_reader() {
  using M = ManyDesignsReq;
  // Neither list is marked required_in_array, so an array may stop early: one element gives the
  // projects and leaves the materials empty.
  static const auto reader = RecordReader<M>("ManyDesignsReq")
                                 .with_default("projects", &M::projects, {}, read_on_its_own(&read_id_design_list))
                                 .with_default("materials", &M::materials, {}, read_on_its_own(&read_solar_materials))
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BuildProposalReq>& BuildProposalReq::json_reader() {
  using B = BuildProposalReq;
  // currency is last and carries no required_in_array, so a four-element array takes "MVR". That
  // default also stands in the struct's own initialiser, and the two must be changed together. A
  // new entry placed before currency would shift its position in the array form.
  static const auto reader = RecordReader<B>("BuildProposalReq")
                                 .required("project", &B::project, read_on_its_own(&read_solar_project))
                                 .with_default("materials", &B::materials, {}, read_on_its_own(&read_solar_materials))
                                 .optional("customerName", &B::customer_name)
                                 .required_in_array()
                                 .optional("cashTotal", &B::cash_total)
                                 .required_in_array()
                                 .with_default("currency", &B::currency, std::string("MVR"))
                                 .keep_last_repeat();
  return reader;
}

std::expected<DesignArrayReq, JsonError> read_design_array_req(std::string_view op, const Json& value,
                                                               const ReadContext& ctx) {
  // op is needed for the error text: a failed read under "solar_design_array" starts with "Invalid
  // solar_design_array request: ".
  return read_request(op, value, DesignArrayReq::json_reader(), ctx);
}

std::expected<ManyDesignsReq, JsonError> read_many_designs_req(std::string_view op, const Json& value,
                                                               const ReadContext& ctx) {
  return read_request(op, value, ManyDesignsReq::json_reader(), ctx);
}

std::expected<BuildProposalReq, JsonError> read_build_proposal_req(std::string_view op, const Json& value,
                                                                   const ReadContext& ctx) {
  return read_request(op, value, BuildProposalReq::json_reader(), ctx);
}

}  // namespace pos::solar
