#pragma once
// The requests of the utility's net-metering papers: the form filled as a PDF
// ("solar_net_metering", NetMeteringFormReq) and the prefill of that form and of the quota request
// letter for one project ("solar_autofill_net_metering", AutofillReq). A request that does not
// read fails its operation with "Invalid {op} request: {error}"; one that reads goes on unchanged.
//
// The two differ on keys given twice and on numbers: the form refuses a repeated key (pass the
// RepeatedKeys of parse_json_doc) and takes only texts as its values, while the prefill request
// keeps a repeated key's last value.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "solar/records/enums.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/solar_project.hpp"

namespace pos::solar {

// `utility` is required (the empty array: "invalid length 0, expected struct NetMeteringFormReq
// with 3 elements"); `values` maps a field key of the form to its text, a key the chosen form
// lacks is never looked up. With `without_engineer` the paper writes the installer section empty
// whatever `values` holds for it.
struct NetMeteringFormReq {
  ElectricUtility utility = ElectricUtility::stelco;
  std::map<std::string, std::string> values;
  bool without_engineer = false;  // "withoutEngineer"

  bool operator==(const NetMeteringFormReq&) const = default;
  static const RecordReader<NetMeteringFormReq>& json_reader();  // "struct NetMeteringFormReq", 3 elements
};

// Eleven fields in this order, every one defaulted. The six texts take null as none (the empty
// text is a present value); `todayIso` refuses null and is not checked as a date here.
struct AutofillReq {
  std::optional<SolarProject> project;  // null or missing: none; only the customer is known then
  std::vector<SolarMaterial> materials;  // where the design's panel and inverter are found
  std::optional<std::string> customer_name;    // "customerName"
  std::optional<std::string> customer_mobile;  // "customerMobile"
  std::optional<std::string> customer_email;   // "customerEmail"
  std::string today_iso;                       // "todayIso"
  std::optional<ElectricUtility> utility;
  std::optional<std::string> island;
  std::optional<std::string> meter_number;         // "meterNumber"
  std::optional<std::string> subscription_number;  // "subscriptionNumber"
  bool without_engineer = false;                   // "withoutEngineer"

  // The utility whose form is filled: the one asked for, STELCO when none is.
  ElectricUtility form_utility() const { return utility.value_or(ElectricUtility::stelco); }

  bool operator==(const AutofillReq&) const = default;
  static const RecordReader<AutofillReq>& json_reader();  // "struct AutofillReq"
};

std::expected<NetMeteringFormReq, JsonError> read_net_metering_form_req(const Json& value, std::string_view op,
                                                                        const ReadContext& ctx = {});
std::expected<AutofillReq, JsonError> read_autofill_req(const Json& value, std::string_view op,
                                                        const ReadContext& ctx = {});

}  // namespace pos::solar
