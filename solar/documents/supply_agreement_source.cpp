/*
 * Lists the goods of the agreement and the facts its box drawings need, all from one computed
 * project. The first block's parts become bill-of-materials rows, the rows are matched to the
 * catalogue, and the quote plan prices them. The electrical model is sized separately, just to
 * learn whether any block has a combiner box. The writer and the request handler at the end turn
 * the result into JSON.
 */
#include "solar/documents/supply_agreement_source.hpp"

#include <algorithm>
#include <map>

#include "print/print_text.hpp"
#include "solar/design/bill_of_materials.hpp"
#include "solar/design/electrical_model.hpp"
#include "solar/design/project_computation.hpp"
#include "solar/design/system_blocks.hpp"
#include "solar/records/result_members.hpp"
#include "solar/records/request.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {
namespace {

// The goods of the first computed block: its panels string by string, its inverter, its design
// and its own balance-of-system lines.
BomBlock agreement_bom_block(const ComputedProject& c) {
  // The panel is filled completely before it is moved into the block, and must not be read after
  // that.
  BomPanel panel;
  panel.name = c.panel.name;
  panel.material_id = c.panel.id;
  panel.wp = c.panel_spec.wp;
  // One entry per string, holding its panel count: a group of 2 strings with 10 panels each adds
  // 10, 10.
  for (const auto& group : c.design.groups)
    panel.strings.insert(panel.strings.end(), group.strings, group.panels_per_string);

  BomBlock block;
  block.panels.push_back(std::move(panel));
  block.inverter.name = c.inverter.name;
  block.inverter.material_id = c.inverter.id;
  block.inverter.phase = c.inverter_spec.phase;
  block.inverter.kw = c.inverter_spec.kw;
  block.design = c.design;
  block.bos = c.bos;
  return block;
}

}  // namespace

double agreement_breaker_amps(const std::vector<BosLine>& bos) {
  // The search stops at the first match, so a first breaker without a usable rating gives the
  // default even if a later one has a rating.
  const auto line = std::find_if(bos.begin(), bos.end(), [](const BosLine& l) { return l.id == "ac-breaker"; });
  if (line == bos.end()) return 32.0;
  const auto rating = line->needs.find("rating_a");
  // The end test has to come before the type test, which dereferences the iterator.
  if (rating == line->needs.end() || !rating->second.is_number()) return 32.0;
  return rating->second.get<double>();
}

std::uint64_t agreement_ac_poles(std::string_view phase) {
  // Lower-casing first lets "Three-phase" and "THREE PHASE" both give 4.
  return print::unicode_lower(phase).starts_with("three") ? 4 : 2;
}

const RecordReader<ProjectMaterialsReq>& ProjectMaterialsReq::json_reader() {
  using P = ProjectMaterialsReq;
  // Built on the first call and shared by later ones. The project must be present, while missing
  // materials read as an empty list.
  static const auto reader = RecordReader<P>("ProjectMaterialsReq")
                                 .required("project", &P::project, read_on_its_own(&read_solar_project))
                                 .with_default("materials", &P::materials, {}, read_on_its_own(&read_solar_materials));
  return reader;
}

std::optional<SupplyAgreementSource> supply_agreement_source(const SolarProject& project,
                                                             const std::vector<SolarMaterial>& materials) {
  const ProjectDesign& design = project.design;
  const auto computed = compute_project(design, materials, project.site.shading_loss, project.site.tariff);
  if (!computed) return std::nullopt;
  const ComputedProject& c = *computed;

  // Any block's box counts, the second inverter's too, though only the first block's goods are listed.
  const auto blocks = system_blocks(electrical_model(design, materials), SiteConditions{18.0, 70.0, 5.6});
  // False when there are no blocks at all, which leaves the string count below to decide.
  const bool layout_has_box = std::any_of(blocks.blocks.begin(), blocks.blocks.end(),
                                          [](const BlockReport& b) { return !b.combiners.empty(); });

  // Rows, catalogue matches and prices build on each other in this order. The design's own
  // assignments steer the matching and its custom prices the pricing; absent maps count as empty.
  const auto rows = bom_rows_from_blocks({agreement_bom_block(c)}, std::nullopt);
  const auto resolved =
      resolve_bom_rows(rows, design.assignments.value_or(std::map<std::string, std::string>{}), materials);
  const auto plan = quote_plan_lines(resolved, design.custom_prices.value_or(std::map<std::string, double>{}));

  SupplyAgreementSource out;
  // Items and total come from the same lines, so they agree: 12 at 100 and 1 at 500 make 1,700.
  for (const auto& line : plan.lines) {
    out.items.push_back({line.name, line.description, line.qty, line.unit});
    out.total_price += static_cast<double>(line.qty) * line.price;
  }
  // Strings, groups and cold voltage describe the first block only, like the goods. No strings
  // still gives one input, and no groups one output.
  const std::uint64_t strings = c.design.string_count;
  out.strings_in = strings >= 2 ? strings : 1;
  out.combiner_outputs = c.design.groups.empty() ? 1 : c.design.groups.size();
  out.system_voc_v = c.design.voc_cold;
  out.breaker_amps = agreement_breaker_amps(c.bos);
  out.ac_poles = agreement_ac_poles(c.inverter_spec.phase);
  // Two or more strings count as having a combiner even when the sized layout holds no box. With a
  // single string, a box in any block is enough.
  out.has_combiner = layout_has_box || strings >= 2;
  return out;
}

std::string write_supply_agreement_source_json(const std::optional<SupplyAgreementSource>& source) {
  // The bare JSON null, not an empty object, tells the reader that the project did not compute.
  if (!source) return "null";
  const SupplyAgreementSource& s = *source;
  std::string out;
  CompactWriter w(out);
  write_object_list_json(w, "items", s.items, [](CompactWriter& line, const SupplyAgreementItem& item) {
    line.put("description", item.description).put("spec", item.spec).put("qty", item.qty).put("unit", item.unit);
  });
  w.put("totalPrice", s.total_price)
      .put("hasCombiner", s.has_combiner)
      .put("stringsIn", s.strings_in)
      .put("combinerOutputs", s.combiner_outputs)
      .put("systemVocV", s.system_voc_v)
      .put("breakerAmps", s.breaker_amps)
      .put("acPoles", s.ac_poles);
  w.finish();
  return out;
}

SolarOutcome run_supply_agreement_source(std::string_view op, Json request) {
  return solar_with_request(read_request_taking_materials(op, std::move(request), ProjectMaterialsReq::json_reader(),
                                                          &ProjectMaterialsReq::materials),
                            [op](ProjectMaterialsReq req) {
    // The project is checked before the source is built, so a fault comes back as a refusal, while
    // a project that does not compute comes back as null.
    if (auto fault = project_fault(req.project)) return refused_request(op, *fault);
    return solar_answer(write_supply_agreement_source_json(supply_agreement_source(req.project, req.materials)));
  });
}

}  // namespace pos::solar
