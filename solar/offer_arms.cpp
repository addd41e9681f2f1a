// The bridge's arms for the offers made around a design: the nearest package, a pasted datasheet
// read into a material's spec, an attached quotation checked, instalment figures and the priced
// bill of materials.
#include <cstdint>
#include <optional>
#include <string>

#include "solar/bridge_arms.hpp"
#include "solar/design/bill_of_materials.hpp"
#include "solar/design/datasheet.hpp"
#include "solar/design/offers.hpp"
#include "solar/records/quote_requests.hpp"
#include "solar/records/request.hpp"

namespace pos::solar {
namespace {

// Read by the operation itself: "monthlyRatePercent" is the rate's second name.
struct InstallmentReq {
  double cash_total = 0;
  double down_payment_percent = 0;
  std::uint32_t months = 0;
  double rate_percent = 0;
  std::optional<std::string> interest_method;

  static const RecordReader<InstallmentReq>& json_reader() {
    // Built on the first call and shared from then on. alias() applies to the field added just
    // before it, so it has to stay directly behind ratePercent. With neither name given the rate
    // is 0, while an absent interestMethod stays empty and is passed on that way.
    static const auto reader = RecordReader<InstallmentReq>("InstallmentReq")
                                   .required("cashTotal", &InstallmentReq::cash_total)
                                   .required("downPaymentPercent", &InstallmentReq::down_payment_percent)
                                   .required("months", &InstallmentReq::months)
                                   .with_default("ratePercent", &InstallmentReq::rate_percent, 0.0)
                                   .alias("monthlyRatePercent")
                                   .optional("interestMethod", &InstallmentReq::interest_method);
    return reader;
  }
};

}  // namespace

SolarOutcome run_match_package(std::string_view op, Json request) {
  // The reading's result goes in first, so the lambda works only on a finished record and needs no
  // checks of its own.
  return solar_with_request(read_match_package_req(op, request), [](MatchPackageReq req) {
    return solar_answer(write_package_match_json(match_package(req.kwp, req.phase, req.packages)));
  });
}

SolarOutcome run_import_material(std::string_view op, Json request) {
  return solar_with_request(read_import_material_req(op, request), [](ImportMaterialReq req) {
    return solar_answer(write_material_import_json(import_material(req.name, req.specifications, req.kind)));
  });
}

SolarOutcome run_check_quotation(std::string_view op, Json request) {
  return solar_with_request(read_check_quotation_req(op, request), [](CheckQuotationReq req) {
    return solar_answer(
        write_quotation_check_json(check_quotation(req.attached, req.lines, req.discount, req.customer_id)));
  });
}

// The figures go by position and number types convert silently, so a swapped pair would still
// compile. With cashTotal 1000, downPaymentPercent 20, months 12 and nothing else, the call is
// installment_quote(1000, 20, 12, 0, no method).
SolarOutcome run_installment_quote(std::string_view op, Json request) {
  return solar_with_request(read_request(op, request, InstallmentReq::json_reader()), [](InstallmentReq req) {
    return solar_answer(write_installment_quote_json(installment_quote(
        req.cash_total, req.down_payment_percent, req.months, req.rate_percent, req.interest_method)));
  });
}

// Unlike the other arms here, this one gives its request up to the reader, which is also told
// which member receives the materials; request must not be used after that.
SolarOutcome run_bom_quote(std::string_view op, Json request) {
  return solar_with_request(
      read_request_taking_materials(op, std::move(request), BomQuoteReq::json_reader(), &BomQuoteReq::materials),
      [](BomQuoteReq req) {
    const auto quote = bom_quote(req.blocks, req.battery, req.assignments, req.materials, req.custom_prices,
                                 req.overrides, req.quantities);
    // write_bom_quote gives a JSON value, not text, so a second step writes it out.
    return solar_answer(write_json_value_text(write_bom_quote(quote)));
  });
}

}  // namespace pos::solar
