/*
 * Turns the free spec object of a material into typed inverter and panel records. Both readers
 * fetch their numbers one key at a time through json_get, which takes a JSON number as it is and
 * sends a text through spec_decimal, where the whole shape is checked before anything is
 * converted. A value that fails on the way comes back as none, and each reader then decides
 * whether none becomes a default or stays none in the record. No state is kept between calls.
 */
#include "solar/design/material_specs.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/util/float_text.hpp"
#include "core/util/text.hpp"

namespace pos::solar {
namespace {

// A decimal number and nothing else: sign, digits, an optional point and exponent, or the words
// for infinity and not-a-number (dropped by the caller as not finite). strtod alone would also
// take hexadecimal and stop early at a comma.
std::optional<double> spec_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t i = 0;
  // A sign on its own passes here and is refused further down, where no digit is counted.
  if (text[i] == '+' || text[i] == '-') ++i;
  const auto rest = text.substr(i);
  bool word = false;
  for (std::string_view w : {"inf", "infinity", "nan"}) {
    // Equal length keeps rest[k] in range and makes the whole rest match, so "information" is not
    // taken for "inf".
    if (rest.size() != w.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < w.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(rest[k])) != w[k]) same = false;
    word = word || same;
  }
  if (!word) {
    // Digits are counted across the point, so "5." and ".5" are numbers while "." alone is not.
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
      ++i;
      if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
      std::size_t exp_digits = 0;
      while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    // Anything left over refuses the whole text: "400 V" stops at the space and gives none, not
    // 400.
    if (i != text.size()) return std::nullopt;
  }
  // The view need not end in a zero byte, which the C-style conversion relies on, hence the copy.
  const std::string copy(text);
  return locale_free_strtod(copy.c_str(), nullptr);
}

// Clamping comes before the cast because converting a negative or oversized double to an unsigned
// integer is undefined. With a most of 16, 2.5 gives 3, -4 gives 0 and 40 gives 16; absent is
// returned untouched.
std::uint64_t spec_whole_count(std::optional<double> value, double most, std::uint64_t absent) {
  if (!value) return absent;
  return static_cast<std::uint64_t>(std::clamp(std::round(*value), 0.0, most));
}

}  // namespace

std::optional<double> json_get(const Json& spec, std::string_view key) {
  if (!spec.is_object()) return std::nullopt;
  const auto it = spec.find(key);
  if (it == spec.end()) return std::nullopt;
  std::optional<double> value;
  if (it->is_number()) value = it->get<double>();
  else if (it->is_string()) value = spec_decimal(trim_ws(it->get_ref<const std::string&>()));
  // Also catches a well-formed text too large for a double, such as "1e999".
  if (value && !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Fields filled with value_or(0) cannot tell a missing figure from a typed 0, so readers of the
// record test them with "> 0"; those assigned directly keep the difference.
InverterSpec read_inverter_spec(const Json& spec) {
  InverterSpec s;
  s.kw = json_get(spec, "kw").value_or(0);
  s.kva = json_get(spec, "kva");
  s.phase = "single";
  if (spec.is_object()) {
    const auto it = spec.find("phase");
    if (it != spec.end() && it->is_string()) {
      const auto phase = trim_ws(it->get_ref<const std::string&>());
      if (!phase.empty()) s.phase = std::string(phase);
    }
  }
  s.mppt_count = spec_whole_count(json_get(spec, "mppt_count"), 32, 0);
  s.strings_per_mppt = spec_whole_count(json_get(spec, "strings_per_mppt"), 16, 1);
  s.mppt_v_min = json_get(spec, "mppt_v_min").value_or(0);
  s.mppt_v_max = json_get(spec, "mppt_v_max").value_or(0);
  s.max_dc_v = json_get(spec, "max_dc_v").value_or(0);
  s.isc_per_mppt = json_get(spec, "isc_per_mppt").value_or(0);
  s.idc_per_mppt = json_get(spec, "idc_per_mppt").value_or(0);
  s.max_pv_w = json_get(spec, "max_pv_w").value_or(0);
  s.ac_max_a = json_get(spec, "ac_max_a").value_or(0);
  s.ac_nominal_a = json_get(spec, "ac_nominal_a");
  s.startup_v = json_get(spec, "startup_v");
  return s;
}

PanelSpec read_panel_spec(const Json& spec) {
  PanelSpec s;
  s.wp = json_get(spec, "wp").value_or(0);
  s.voc = json_get(spec, "voc").value_or(0);
  s.vmp = json_get(spec, "vmp").value_or(0);
  s.isc = json_get(spec, "isc").value_or(0);
  s.imp = json_get(spec, "imp").value_or(0);
  s.temp_coeff_voc = json_get(spec, "temp_coeff_voc").value_or(0);
  s.temp_coeff_pmax = json_get(spec, "temp_coeff_pmax");
  s.temp_coeff_isc = json_get(spec, "temp_coeff_isc");
  s.efficiency = json_get(spec, "efficiency");
  s.length_mm = json_get(spec, "length_mm");
  s.width_mm = json_get(spec, "width_mm");
  s.thickness_mm = json_get(spec, "thickness_mm");
  // Only a thickness that gives no number falls through; a thickness of 0 is kept.
  if (!s.thickness_mm) s.thickness_mm = json_get(spec, "height_mm");
  s.weight_kg = json_get(spec, "weight_kg");
  s.max_system_v = json_get(spec, "max_system_v");
  s.bifacial_factor = json_get(spec, "bifacial_factor");
  // The first key that gives a number decides, even a rating of 0 that is then dropped.
  for (std::string_view key : {"max_series_fuse", "max_series_fuse_a", "max_fuse_a"}) {
    if (const auto fuse = json_get(spec, key)) {
      if (*fuse > 0) s.max_series_fuse = fuse;
      break;
    }
  }
  return s;
}

}  // namespace pos::solar
