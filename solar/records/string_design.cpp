#include "solar/records/string_design.hpp"

#include <nlohmann/json.hpp>

namespace pos::solar {

const RecordReader<IdDesign>& IdDesign::json_reader() {
  static const auto reader = RecordReader<IdDesign>("IdDesign")
                                 .required("id", &IdDesign::id)
                                 .optional("design", &IdDesign::design, &read_project_design)
                                 .required_in_array()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<DesignIssue>& DesignIssue::json_reader() {
  static const auto reader = RecordReader<DesignIssue>("DesignIssue")
                                 .required("level", &DesignIssue::level)
                                 .required("message", &DesignIssue::message)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<StringGroup>& StringGroup::json_reader() {
  static const auto reader = RecordReader<StringGroup>("StringGroup")
                                 .required("mppt", &StringGroup::mppt, &read_usize)
                                 .required("strings", &StringGroup::strings, &read_usize)
                                 .required("panelsPerString", &StringGroup::panels_per_string, &read_usize)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<SldStringNode>& SldStringNode::json_reader() {
  static const auto reader = RecordReader<SldStringNode>("SldStringNode")
                                 .required("ref", &SldStringNode::ref)
                                 .required("mppt", &SldStringNode::mppt, &read_usize)
                                 .required("panels", &SldStringNode::panels, &read_usize)
                                 .required("kwp", &SldStringNode::kwp)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProposalTrackerCheck>& ProposalTrackerCheck::json_reader() {
  using C = ProposalTrackerCheck;
  static const auto reader = RecordReader<C>("ProposalTrackerCheck")
                                 .required("mppt", &C::mppt, &read_usize)
                                 .required("status", &C::status)
                                 .required("strings", &C::strings)
                                 .required("portsUsed", &C::ports_used, &read_usize)
                                 .required("portsMax", &C::ports_max, &read_usize)
                                 .required("vmpMin", &C::vmp_min)
                                 .required("vocMax", &C::voc_max)
                                 .required("vmpHot", &C::vmp_hot)
                                 .required("vocCold", &C::voc_cold)
                                 .required("isc", &C::isc)
                                 .required("iscMax", &C::isc_max)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<DesignResult>& DesignResult::json_reader() {
  using D = DesignResult;
  static const auto reader = RecordReader<D>("DesignResult")
                                 .required("ok", &D::ok)
                                 .required("panelsRequested", &D::panels_requested, &read_usize)
                                 .required("panelsUsed", &D::panels_used, &read_usize)
                                 .required("panelsLeftOver", &D::panels_left_over, &read_usize)
                                 .alias("leftOver")
                                 .required("stringCount", &D::string_count, &read_usize)
                                 .required("panelsPerString", &D::panels_per_string, &read_usize)
                                 .required("groups", &D::groups)
                                 .required("vocCold", &D::voc_cold)
                                 .required("vmpHot", &D::vmp_hot)
                                 .required("stringVmp", &D::string_vmp)
                                 .required("iscPerMppt", &D::isc_per_mppt)
                                 .required("dcWatts", &D::dc_watts)
                                 .required("dcAcRatio", &D::dc_ac_ratio)
                                 .required("seriesMin", &D::series_min, &read_usize)
                                 .required("seriesMax", &D::series_max, &read_usize)
                                 .required("issues", &D::issues)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

std::expected<IdDesign, JsonError> read_id_design(const Json& value, const ReadContext& ctx) {
  return IdDesign::json_reader().read(value, ctx);
}

std::expected<DesignIssue, JsonError> read_design_issue(const Json& value, const ReadContext& ctx) {
  return DesignIssue::json_reader().read(value, ctx);
}

std::expected<StringGroup, JsonError> read_string_group(const Json& value, const ReadContext& ctx) {
  return StringGroup::json_reader().read(value, ctx);
}

std::expected<SldStringNode, JsonError> read_sld_string_node(const Json& value, const ReadContext& ctx) {
  return SldStringNode::json_reader().read(value, ctx);
}

std::expected<ProposalTrackerCheck, JsonError> read_proposal_tracker_check(const Json& value, const ReadContext& ctx) {
  return ProposalTrackerCheck::json_reader().read(value, ctx);
}

std::expected<DesignResult, JsonError> read_design_result(const Json& value, const ReadContext& ctx) {
  return DesignResult::json_reader().read(value, ctx);
}

std::expected<std::vector<IdDesign>, JsonError> read_id_design_list(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::vector<IdDesign>>::read(value, ctx);
}

}  // namespace pos::solar
