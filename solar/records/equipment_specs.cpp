/*
 * Maps datasheet values and the short summaries between JSON and structs. The three helpers at the
 * top decide how forgiving a number is, and the reader tables pass them field by field; a field
 * without one is read strictly, as phase and the summaries are. Reading uses a static table built
 * on the first call, while writing goes through the field templates in the header, so a new
 * datasheet field has to be added to the struct, the table and the template.
 */
#include "solar/records/equipment_specs.hpp"

#include <nlohmann/json.hpp>

#include "core/json/record_write.hpp"
#include "solar/records/lenient.hpp"

namespace pos::solar {
namespace {

// These make the reader handed to a single field. For text that holds no number, such as "n/a", a
// plain number falls back to 0 while an optional one gives none, which keeps an unreadable value
// apart from a real 0.
ValueReader<double> spec_number() { return lenient(read_lenient_number); }
ValueReader<std::optional<double>> spec_optional_number() { return lenient(read_lenient_optional_number); }
ValueReader<std::uint64_t> spec_count() { return lenient(read_lenient_count); }

}  // namespace

const RecordReader<InverterSpec>& InverterSpec::json_reader() {
  // Call order is element order in the array form, so a field put in the middle shifts those after
  // it: [5, null, "single", 2] sets kw to 5, kva to none, phase and mppt_count, and leaves the
  // other ten at their defaults. phase has no lenient reader, so a number there fails the record,
  // where an unreadable kw only gives 0.
  static const auto reader = RecordReader<InverterSpec>("InverterSpec")
                                 .with_default("kw", &InverterSpec::kw, 0.0, spec_number())
                                 .with_default("kva", &InverterSpec::kva, std::nullopt, spec_optional_number())
                                 .with_default("phase", &InverterSpec::phase, std::string())
                                 .with_default("mppt_count", &InverterSpec::mppt_count, 0, spec_count())
                                 .with_default("strings_per_mppt", &InverterSpec::strings_per_mppt, 0, spec_count())
                                 .with_default("mppt_v_min", &InverterSpec::mppt_v_min, 0.0, spec_number())
                                 .with_default("mppt_v_max", &InverterSpec::mppt_v_max, 0.0, spec_number())
                                 .with_default("max_dc_v", &InverterSpec::max_dc_v, 0.0, spec_number())
                                 .with_default("isc_per_mppt", &InverterSpec::isc_per_mppt, 0.0, spec_number())
                                 .with_default("idc_per_mppt", &InverterSpec::idc_per_mppt, 0.0, spec_number())
                                 .with_default("max_pv_w", &InverterSpec::max_pv_w, 0.0, spec_number())
                                 .with_default("ac_max_a", &InverterSpec::ac_max_a, 0.0, spec_number())
                                 .with_default("ac_nominal_a", &InverterSpec::ac_nominal_a, std::nullopt,
                                               spec_optional_number())
                                 .with_default("startup_v", &InverterSpec::startup_v, std::nullopt, spec_optional_number())
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<PanelSpec>& PanelSpec::json_reader() {
  // An alias belongs to the field declared just before it, so a line moved in between would give
  // the other key to the wrong field. {"height_mm": 35} sets thickness_mm to 35, and writing that
  // spec gives "thickness_mm": 35, so the alias does not survive a round trip.
  static const auto reader =
      RecordReader<PanelSpec>("PanelSpec")
          .with_default("wp", &PanelSpec::wp, 0.0, spec_number())
          .with_default("voc", &PanelSpec::voc, 0.0, spec_number())
          .with_default("vmp", &PanelSpec::vmp, 0.0, spec_number())
          .with_default("isc", &PanelSpec::isc, 0.0, spec_number())
          .with_default("imp", &PanelSpec::imp, 0.0, spec_number())
          .with_default("temp_coeff_voc", &PanelSpec::temp_coeff_voc, 0.0, spec_number())
          .with_default("temp_coeff_pmax", &PanelSpec::temp_coeff_pmax, std::nullopt, spec_optional_number())
          .with_default("temp_coeff_isc", &PanelSpec::temp_coeff_isc, std::nullopt, spec_optional_number())
          .with_default("efficiency", &PanelSpec::efficiency, std::nullopt, spec_optional_number())
          .with_default("length_mm", &PanelSpec::length_mm, std::nullopt, spec_optional_number())
          .with_default("width_mm", &PanelSpec::width_mm, std::nullopt, spec_optional_number())
          .with_default("thickness_mm", &PanelSpec::thickness_mm, std::nullopt, spec_optional_number())
          .alias("height_mm")
          .with_default("weight_kg", &PanelSpec::weight_kg, std::nullopt, spec_optional_number())
          .with_default("max_system_v", &PanelSpec::max_system_v, std::nullopt, spec_optional_number())
          .with_default("bifacial_factor", &PanelSpec::bifacial_factor, std::nullopt, spec_optional_number())
          .with_default("max_series_fuse", &PanelSpec::max_series_fuse, std::nullopt, spec_optional_number())
          .alias("max_series_fuse_a")
          .keep_last_repeat();
  return reader;
}

const RecordReader<PanelSummaryInput>& PanelSummaryInput::json_reader() {
  // wp takes the plain number reader here, so the text "550" is an error, although the same text
  // in a PanelSpec reads as 550.
  static const auto reader = RecordReader<PanelSummaryInput>("PanelSummaryInput")
                                 .with_default("name", &PanelSummaryInput::name, std::string())
                                 .with_default("wp", &PanelSummaryInput::wp, 0.0)
                                 .keep_last_repeat();
  return reader;
}

const RecordReader<InverterSummaryInput>& InverterSummaryInput::json_reader() {
  static const auto reader = RecordReader<InverterSummaryInput>("InverterSummaryInput")
                                 .with_default("name", &InverterSummaryInput::name, std::string())
                                 .optional("model", &InverterSummaryInput::model)
                                 .with_default("kw", &InverterSummaryInput::kw, 0.0)
                                 .with_default("phase", &InverterSummaryInput::phase, std::string())
                                 .keep_last_repeat();
  return reader;
}

std::expected<InverterSpec, JsonError> read_inverter_spec_record(const Json& value, const ReadContext& ctx) {
  return InverterSpec::json_reader().read(value, ctx);
}

std::expected<PanelSpec, JsonError> read_panel_spec_record(const Json& value, const ReadContext& ctx) {
  return PanelSpec::json_reader().read(value, ctx);
}

std::expected<PanelSummaryInput, JsonError> read_panel_summary_input(const Json& value, const ReadContext& ctx) {
  return PanelSummaryInput::json_reader().read(value, ctx);
}

std::expected<InverterSummaryInput, JsonError> read_inverter_summary_input(const Json& value, const ReadContext& ctx) {
  return InverterSummaryInput::json_reader().read(value, ctx);
}

Json write_inverter_spec(const InverterSpec& s) {
  // The field template takes its writer by non-const reference, so the writer needs a name and
  // cannot be a temporary. The template hands back that same writer, and take() draws the finished
  // object from it before w goes out of scope.
  ValueRecordWriter w;
  return put_inverter_spec_fields(w, s).take();
}

Json write_panel_spec(const PanelSpec& s) {
  ValueRecordWriter w;
  return put_panel_spec_fields(w, s).take();
}

}  // namespace pos::solar
