/*
 * Reads the request for a project pack from JSON through one table of keys per record, with the
 * request's table calling the readers of the records nested in it. A payload given up by the
 * caller takes a longer path: its picture and datasheet texts are first moved out, the emptied
 * payload is read through the same tables, and the texts are then moved into the finished record
 * by position. That path depends on the field order of the tables, because the array form of a
 * record has no keys to search for.
 */
#include "solar/records/project_pack.hpp"

#include <nlohmann/json.hpp>

#include <utility>

#include "solar/records/request.hpp"

namespace pos::solar {
namespace {

// The large texts of a pack request, taken out of the payload before the reading so that the
// table reads (and copies) empty texts in their place; each goes back into the record after.
struct PackLargeTexts {
  // An absent entry means no text was found at that place, while an empty one means the payload
  // held an empty text. The difference decides whether anything is written back.
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> pictures;  // per block
  std::vector<std::optional<std::string>> datasheets;
};

// The member under `key` of an object, or element `index` of an array: where the reader finds it.
Json* pack_member(Json& holder, const char* key, std::size_t index) {
  // The result points into the holder, so it is good only while the holder is neither changed in
  // structure nor destroyed. A null result means the member is missing.
  if (holder.is_object()) {
    const auto it = holder.find(key);
    return it == holder.end() ? nullptr : &*it;
  }
  // A short array is normal, since any prefix of the fields may be sent; an array of three
  // elements has no element 8 and so gives no blocks.
  if (holder.is_array()) return index < holder.size() ? &holder[index] : nullptr;
  return nullptr;
}

// A text moved out, leaving the empty text, which reads as a text just as the original would.
std::optional<std::string> take_pack_text(Json* value) {
  // Null, numbers and other kinds stay in the payload untouched, so that the reader still sees
  // them and accepts or refuses them itself.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // A reference to the string held inside the JSON value, so the move below takes over its buffer
  // instead of copying it.
  auto& text = *value->get_ptr<std::string*>();
  std::optional<std::string> out(std::move(text));
  // A moved-from string is valid but its content is unspecified, so the clear is what guarantees
  // the empty text.
  text.clear();
  return out;
}

// The numbers are zero-based positions in the json_reader tables below: "blocks" is the ninth
// field of ProjectPdfRequest, hence 8, and "datasheetPdfs" the seventeenth, hence 16; "sldPng" and
// "planPng" are the fifth and sixth of ProjectBlockInput, hence 4 and 5. Inserting or moving a
// field in either table means changing these numbers too, or the array form would have the wrong
// element emptied.
PackLargeTexts take_pack_large_texts(Json& request) {
  PackLargeTexts taken;
  if (Json* blocks = pack_member(request, "blocks", 8); blocks != nullptr && blocks->is_array()) {
    // Every block adds a pair, even one without pictures or of the wrong kind, so that pair i
    // keeps belonging to block i.
    for (Json& block : *blocks)
      taken.pictures.emplace_back(take_pack_text(pack_member(block, "sldPng", 4)),
                                  take_pack_text(pack_member(block, "planPng", 5)));
  }
  if (Json* pdfs = pack_member(request, "datasheetPdfs", 16); pdfs != nullptr && pdfs->is_array()) {
    // An element that is not a text adds an absent entry, which keeps the positions in step here
    // as well.
    for (Json& pdf : *pdfs) taken.datasheets.push_back(take_pack_text(&pdf));
  }
  return taken;
}

// Meant for a record read from the same payload the texts came from, since they are matched by
// position alone. The texts are moved out of `taken`, which is of no further use afterwards.
void put_back_pack_large_texts(PackLargeTexts& taken, ProjectPdfRequest& request) {
  for (std::size_t i = 0; i < taken.pictures.size() && i < request.blocks.size(); ++i) {
    // Skipping an absent entry keeps what the reader stored, such as none for a null picture. For
    // two blocks where only the second has a "sldPng", the first pair is absent and only block 1
    // is written.
    if (taken.pictures[i].first) request.blocks[i].sld_png = std::move(taken.pictures[i].first);
    if (taken.pictures[i].second) request.blocks[i].plan_png = std::move(taken.pictures[i].second);
  }
  for (std::size_t i = 0; i < taken.datasheets.size() && i < request.datasheet_pdfs.size(); ++i)
    if (taken.datasheets[i]) request.datasheet_pdfs[i] = std::move(*taken.datasheets[i]);
}

}  // namespace

const RecordReader<InverterFacts>& InverterFacts::json_reader() {
  using F = InverterFacts;
  // With defaulted_as_whole a key listed as required may still be missing: the field then keeps
  // its value from a default InverterFacts, for example 0 for "kw". The order of the entries fixes
  // the array form, so a new field belongs at the end. The two counts name read_usize explicitly
  // to have 2.0 refused.
  static const auto reader = RecordReader<F>("InverterFacts")
                                 .required("name", &F::name)
                                 .required("brand", &F::brand)
                                 .required("model", &F::model)
                                 .required("kw", &F::kw)
                                 .required("phase", &F::phase)
                                 .required("maxPvW", &F::max_pv_w)
                                 .required("mpptCount", &F::mppt_count, &read_usize)
                                 .required("stringsPerMppt", &F::strings_per_mppt, &read_usize)
                                 .required("mpptVMin", &F::mppt_v_min)
                                 .required("mpptVMax", &F::mppt_v_max)
                                 .required("maxDcV", &F::max_dc_v)
                                 .required("startupV", &F::startup_v)
                                 .required("iscPerMppt", &F::isc_per_mppt)
                                 .required("idcPerMppt", &F::idc_per_mppt)
                                 .required("acNominalA", &F::ac_nominal_a)
                                 .required("acMaxA", &F::ac_max_a)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<ProjectBlockInput>& ProjectBlockInput::json_reader() {
  using B = ProjectBlockInput;
  // The positions of "sldPng" and "planPng" in this table are repeated as numbers in
  // take_pack_large_texts.
  static const auto reader =
      RecordReader<B>("ProjectBlockInput")
          .required("label", &B::label)
          .required("inverter", &B::inverter, read_on_its_own(&read_inverter_summary_input))
          .required("design", &B::design, read_on_its_own(&read_design_result))
          .required("bos", &B::bos, read_on_its_own(&read_bos_line_list))
          .required("sldPng", &B::sld_png)
          .required("planPng", &B::plan_png)
          .required("inverterFacts", &B::inverter_facts, read_on_its_own(&read_inverter_facts))
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

const RecordReader<PanelFacts>& PanelFacts::json_reader() {
  using P = PanelFacts;
  // The array form follows this order, so its first eight elements are the three names and the
  // five electrical figures, and "tempCoeffVoc" is element 8.
  static const auto reader = RecordReader<P>("PanelFacts")
                                 .required("name", &P::name)
                                 .required("brand", &P::brand)
                                 .required("model", &P::model)
                                 .required("wp", &P::wp)
                                 .required("vmp", &P::vmp)
                                 .required("imp", &P::imp)
                                 .required("voc", &P::voc)
                                 .required("isc", &P::isc)
                                 .required("tempCoeffVoc", &P::temp_coeff_voc)
                                 .required("tempCoeffPmax", &P::temp_coeff_pmax)
                                 .required("maxSystemV", &P::max_system_v)
                                 .required("bifacialFactor", &P::bifacial_factor)
                                 .required("lengthMm", &P::length_mm)
                                 .required("widthMm", &P::width_mm)
                                 .required("heightMm", &P::height_mm)
                                 .required("weightKg", &P::weight_kg)
                                 .required("efficiency", &P::efficiency)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<BatterySummaryInput>& BatterySummaryInput::json_reader() {
  using S = BatterySummaryInput;
  // In the array form ["B", 5, 2] is a bank of two units of 5 kWh each; ["B", 5] leaves the count
  // at 0.
  static const auto reader = RecordReader<S>("BatterySummaryInput")
                                 .required("name", &S::name)
                                 .required("kwh", &S::kwh)
                                 .required("count", &S::count, &read_usize)
                                 .defaulted_as_whole()
                                 .keep_last_repeat();
  return reader;
}

// Serves as the member initializer of yield_result, so it runs for each default ProjectPdfRequest.
// The losses are fractions, 0.025 being 2.5 %, and members not set here keep the defaults of
// YieldResult.
YieldResult ProjectPdfRequest::default_pack_yield_result() {
  YieldResult r;
  r.losses = LossBreakdown{.soiling = 0.03,
                           .mismatch = 0.02,
                           .dc_wiring = 0.01,
                           .ac_wiring = 0.01,
                           .inverter = 0.025,
                           .availability = 0.01,
                           .shading = 0};
  return r;
}

const RecordReader<ProjectPdfRequest>& ProjectPdfRequest::json_reader() {
  using R = ProjectPdfRequest;
  // The positions of "blocks" and "datasheetPdfs" are repeated as numbers in
  // take_pack_large_texts. The defaults for missing keys come from a default ProjectPdfRequest,
  // which is how "yieldResult" gets its loss fractions.
  static const auto reader =
      RecordReader<R>("ProjectPdfRequest")
          .required("meta", &R::meta, read_on_its_own(&read_project_sheet_meta))
          .required("kwp", &R::kwp)
          .required("panelCount", &R::panel_count, &read_usize)
          .required("panel", &R::panel, read_on_its_own(&read_panel_summary_input))
          .required("battery", &R::battery, read_on_its_own(&read_battery_summary_input))
          .required("inverter", &R::inverter, read_on_its_own(&read_inverter_summary_input))
          .required("design", &R::design, read_on_its_own(&read_design_result))
          .required("bos", &R::bos, read_on_its_own(&read_bos_line_list))
          .required("blocks", &R::blocks, read_on_its_own(&read_project_block_input))
          .required("yieldResult", &R::yield_result, read_on_its_own(&read_yield_result))
          .required("siteDrawings", &R::site_drawings, read_on_its_own(&read_project_drawing_sheet_input_list))
          .required("panelFacts", &R::panel_facts, read_on_its_own(&read_panel_facts))
          .required("resolved", &R::resolved, read_on_its_own(&read_resolved_row))
          .required("currency", &R::currency)
          .required("zeroExport", &R::zero_export)
          .required("minAmbientC", &R::min_ambient_c)
          .required("datasheetPdfs", &R::datasheet_pdfs)
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

std::expected<std::optional<InverterFacts>, JsonError> read_inverter_facts(const Json& value, const ReadContext& ctx) {
  // Reading as an optional is what turns null into none here; the table itself accepts only an
  // object or an array.
  return JsonRead<std::optional<InverterFacts>>::read(value, ctx);
}

std::expected<std::optional<PanelFacts>, JsonError> read_panel_facts(const Json& value, const ReadContext& ctx) {
  return JsonRead<std::optional<PanelFacts>>::read(value, ctx);
}

std::expected<std::optional<BatterySummaryInput>, JsonError> read_battery_summary_input(const Json& value,
                                                                                       const ReadContext& ctx) {
  return JsonRead<std::optional<BatterySummaryInput>>::read(value, ctx);
}

std::expected<std::vector<ProjectBlockInput>, JsonError> read_project_block_input(const Json& value,
                                                                                  const ReadContext& ctx) {
  return JsonRead<std::vector<ProjectBlockInput>>::read(value, ctx);
}

std::expected<ProjectPdfRequest, JsonError> read_project_pdf_request(const Json& value, std::string_view op,
                                                                     const ReadContext& ctx) {
  // Leaves the payload unchanged, at the price of copying its large texts. A named Json variable
  // passed without std::move also ends up here.
  return read_request(op, value, ProjectPdfRequest::json_reader(), ctx);
}

// Chosen only for a temporary or a payload passed with std::move. The order matters: the texts
// must leave before the reading, and can return only once there is a record to hold them.
std::expected<ProjectPdfRequest, JsonError> read_project_pdf_request(Json&& value, std::string_view op,
                                                                     const ReadContext& ctx) {
  // A text is always accepted where it is taken from, so emptying it changes no failure.
  PackLargeTexts taken = take_pack_large_texts(value);
  auto read = read_request(op, std::as_const(value), ProjectPdfRequest::json_reader(), ctx);
  // After a failure there is no record to fill, and the texts are destroyed with `taken`. A caller
  // that still needs the payload after an error has to use the const overload.
  if (read) put_back_pack_large_texts(taken, *read);
  return read;
}

}  // namespace pos::solar
