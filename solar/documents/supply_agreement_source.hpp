#pragma once
// The technical facts of a solar supply agreement's annex, from a stored project and the
// catalogue: the goods of the design's quote plan with their total, and what the DC combiner box
// and AC protection box arrangements are drawn from (is there a combiner, strings in, outputs,
// the cold string voltage, the AC breaker's rating and poles). Pure: nothing is stored.
//   auto source = supply_agreement_source(project, materials);  // none when it does not compute
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "solar/bridge.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/solar_project.hpp"

namespace pos::solar {

struct SupplyAgreementItem {
  std::string description;  // the quote line's name
  std::string spec;         // the quote line's description
  std::uint64_t qty = 0;
  std::string unit;

  bool operator==(const SupplyAgreementItem&) const = default;
};

struct SupplyAgreementSource {
  std::vector<SupplyAgreementItem> items;  // the first inverter block's goods, no battery
  double total_price = 0;                  // "totalPrice": qty × price over the quote plan
  bool has_combiner = false;               // "hasCombiner"
  std::uint64_t strings_in = 1;            // "stringsIn", at least 1
  std::uint64_t combiner_outputs = 1;      // "combinerOutputs", one per string group, at least 1
  double system_voc_v = 0;                 // "systemVocV": the string's Voc on the coldest morning
  double breaker_amps = 32;                // "breakerAmps"
  std::uint64_t ac_poles = 2;              // "acPoles": 4 for a three-phase inverter

  bool operator==(const SupplyAgreementSource&) const = default;
};

// The request of "solar_supply_agreement_source": the array form is one or two values.
struct ProjectMaterialsReq {
  SolarProject project;  // required
  std::vector<SolarMaterial> materials;

  bool operator==(const ProjectMaterialsReq&) const = default;
  static const RecordReader<ProjectMaterialsReq>& json_reader();  // "struct ProjectMaterialsReq"
};

// The rating of the first "ac-breaker" line when its needs give "rating_a" as a JSON number; 32 A
// otherwise (no such line, no rating, a rating written as text). Later breaker lines never count.
double agreement_breaker_amps(const std::vector<BosLine>& bos);
// 4 when the phase, lower-cased, begins with "three"; 2 for anything else ("3-phase" included).
std::uint64_t agreement_ac_poles(std::string_view phase);

std::optional<SupplyAgreementSource> supply_agreement_source(const SolarProject& project,
                                                             const std::vector<SolarMaterial>& materials);

// Keys in the record's order (not byte order); "null" when there is no source.
std::string write_supply_agreement_source_json(const std::optional<SupplyAgreementSource>& source);

SolarOutcome run_supply_agreement_source(std::string_view op, Json request);

}  // namespace pos::solar
