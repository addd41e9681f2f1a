#pragma once
// Datasheet values of a PV inverter and a PV panel (snake_case keys, as on specification sheets),
// and the short summaries of both that the papers print. The datasheet values are read leniently
// (a number may come as text typed or pasted from a datasheet; what cannot be read is 0 or none,
// never a failure) and every field is defaulted, so an empty object or a short array reads. The
// summaries are strict.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace pos::solar {

struct InverterSpec {
  double kw = 0;                         // lenient number
  std::optional<double> kva;             // lenient optional number: 0 stays 0
  std::string phase;                     // strict text; "single" or "three" by use
  std::uint64_t mppt_count = 0;          // lenient count: cut toward zero (2.9 gives 2)
  std::uint64_t strings_per_mppt = 0;    // lenient count
  double mppt_v_min = 0;
  double mppt_v_max = 0;
  double max_dc_v = 0;
  double isc_per_mppt = 0;
  double idc_per_mppt = 0;
  double max_pv_w = 0;
  double ac_max_a = 0;
  std::optional<double> ac_nominal_a;
  std::optional<double> startup_v;

  bool operator==(const InverterSpec&) const = default;
  static const RecordReader<InverterSpec>& json_reader();  // "struct InverterSpec", 14 fields
};

struct PanelSpec {
  double wp = 0;
  double voc = 0;
  double vmp = 0;
  double isc = 0;
  double imp = 0;
  double temp_coeff_voc = 0;
  std::optional<double> temp_coeff_pmax;
  std::optional<double> temp_coeff_isc;
  std::optional<double> efficiency;
  std::optional<double> length_mm;
  std::optional<double> width_mm;
  std::optional<double> thickness_mm;     // also read from "height_mm"
  std::optional<double> weight_kg;
  std::optional<double> max_system_v;
  std::optional<double> bifacial_factor;
  std::optional<double> max_series_fuse;  // also read from "max_series_fuse_a"

  bool operator==(const PanelSpec&) const = default;
  static const RecordReader<PanelSpec>& json_reader();  // "struct PanelSpec", 16 fields
};

struct PanelSummaryInput {
  std::string name;  // strict text, default ""
  double wp = 0;     // strict number ("f64"), default 0

  bool operator==(const PanelSummaryInput&) const = default;
  static const RecordReader<PanelSummaryInput>& json_reader();
};

struct InverterSummaryInput {
  std::string name;
  std::optional<std::string> model;
  double kw = 0;
  std::string phase;

  bool operator==(const InverterSummaryInput&) const = default;
  static const RecordReader<InverterSummaryInput>& json_reader();
};

std::expected<InverterSpec, JsonError> read_inverter_spec_record(const Json& value, const ReadContext& ctx = {});
std::expected<PanelSpec, JsonError> read_panel_spec_record(const Json& value, const ReadContext& ctx = {});
std::expected<PanelSummaryInput, JsonError> read_panel_summary_input(const Json& value, const ReadContext& ctx = {});
std::expected<InverterSummaryInput, JsonError> read_inverter_summary_input(const Json& value,
                                                                           const ReadContext& ctx = {});

// As JSON values: every field under its declared key (never an alias), none and numbers that
// are not finite as null; the caller puts the object under its own key ("spec", "inverter").
Json write_inverter_spec(const InverterSpec& spec);
Json write_panel_spec(const PanelSpec& spec);

// The datasheet values under their keys in declaration order, into any writer with
// `put(key, value)`: the JSON value writer above and the compact text of results alike.
template <class Writer>
Writer& put_inverter_spec_fields(Writer& w, const InverterSpec& s) {
  w.put("kw", s.kw)
      .put("kva", s.kva)
      .put("phase", s.phase)
      .put("mppt_count", s.mppt_count)
      .put("strings_per_mppt", s.strings_per_mppt)
      .put("mppt_v_min", s.mppt_v_min)
      .put("mppt_v_max", s.mppt_v_max)
      .put("max_dc_v", s.max_dc_v)
      .put("isc_per_mppt", s.isc_per_mppt)
      .put("idc_per_mppt", s.idc_per_mppt)
      .put("max_pv_w", s.max_pv_w)
      .put("ac_max_a", s.ac_max_a)
      .put("ac_nominal_a", s.ac_nominal_a)
      .put("startup_v", s.startup_v);
  return w;
}

template <class Writer>
Writer& put_panel_spec_fields(Writer& w, const PanelSpec& s) {
  w.put("wp", s.wp)
      .put("voc", s.voc)
      .put("vmp", s.vmp)
      .put("isc", s.isc)
      .put("imp", s.imp)
      .put("temp_coeff_voc", s.temp_coeff_voc)
      .put("temp_coeff_pmax", s.temp_coeff_pmax)
      .put("temp_coeff_isc", s.temp_coeff_isc)
      .put("efficiency", s.efficiency)
      .put("length_mm", s.length_mm)
      .put("width_mm", s.width_mm)
      .put("thickness_mm", s.thickness_mm)
      .put("weight_kg", s.weight_kg)
      .put("max_system_v", s.max_system_v)
      .put("bifacial_factor", s.bifacial_factor)
      .put("max_series_fuse", s.max_series_fuse);
  return w;
}

}  // namespace pos::solar
