/*
 * Reads the two net-metering requests, each through its own static table handed to `read_request`
 * with the operation's name. The form's table insists on a utility, while the prefill's lets every
 * field be missing.
 */
#include "solar/records/utility_requests.hpp"

#include <nlohmann/json.hpp>

#include "solar/records/record_lists.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {

const RecordReader<NetMeteringFormReq>& NetMeteringFormReq::json_reader() {
  using N = NetMeteringFormReq;
  // Only `utility` has no fallback: {"utility": ...} alone gives an empty `values` map and keeps
  // the engineer.
  static const auto reader = RecordReader<N>("NetMeteringFormReq")
                                 .required("utility", &N::utility, &read_electric_utility)
                                 .with_default("values", &N::values, {}, read_on_its_own(&read_text_map))
                                 .with_default("withoutEngineer", &N::without_engineer, false);
  return reader;
}

const RecordReader<AutofillReq>& AutofillReq::json_reader() {
  using A = AutofillReq;
  // The fields are declared `required`, yet `defaulted_as_whole` at the end lets a missing one
  // take its value from a default AutofillReq, so {} reads, with an empty `todayIso`. `or_null`
  // lets null through as none for the two members whose named readers expect a real value.
  // Dropping `keep_last_repeat` would change what a repeated key does.
  static const auto reader =
      RecordReader<A>("AutofillReq")
          .required("project", &A::project, or_null<SolarProject>(read_on_its_own(&read_solar_project)))
          .required("materials", &A::materials, read_on_its_own(&read_solar_materials))
          .required("customerName", &A::customer_name)
          .required("customerMobile", &A::customer_mobile)
          .required("customerEmail", &A::customer_email)
          .required("todayIso", &A::today_iso)
          .required("utility", &A::utility, or_null<ElectricUtility>(&read_electric_utility))
          .required("island", &A::island)
          .required("meterNumber", &A::meter_number)
          .required("subscriptionNumber", &A::subscription_number)
          .required("withoutEngineer", &A::without_engineer)
          .defaulted_as_whole()
          .keep_last_repeat();
  return reader;
}

std::expected<NetMeteringFormReq, JsonError> read_net_metering_form_req(const Json& value, std::string_view op,
                                                                        const ReadContext& ctx) {
  return read_request(op, value, NetMeteringFormReq::json_reader(), ctx);
}

std::expected<AutofillReq, JsonError> read_autofill_req(const Json& value, std::string_view op,
                                                        const ReadContext& ctx) {
  return read_request(op, value, AutofillReq::json_reader(), ctx);
}

}  // namespace pos::solar
