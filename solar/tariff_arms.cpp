// The bridge's arms of the tariff calculations: each reads its request and answers the worker's
// result as compact JSON text.
#include "solar/bridge_arms.hpp"
#include "solar/records/tariff_requests.hpp"
#include "solar/tariff.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {

// Answers tariff questions put as JSON: a read function turns the request into a typed record,
// solar_with_request hands that record to the lambda, and a write function turns the calculated
// result into the answer's text.
SolarOutcome run_charge_for(std::string_view op, Json request) {
  return solar_with_request(read_charge_req(request, op), [](const ChargeReq& r) {
    return solar_answer(write_tariff_charge_json(charge_for_units(r.units, r.days, r.category)));
  });
}

SolarOutcome run_saving_for(std::string_view op, Json request) {
  return solar_with_request(read_saving_req(request, op), [op](const SavingReq& r) {
    // The values are checked before anything is calculated. A refusal names op, which is why this
    // lambda captures it and the others capture nothing.
    if (auto fault = saving_fault(r)) return refused_request(op, *fault);
    return solar_answer(
        write_saving_text(saving_for_usage(r.units_per_month, r.generated_kwh, r.used_kwh, r.category, r.export_credit)));
  });
}

SolarOutcome run_units_for_amount(std::string_view op, Json request) {
  return solar_with_request(read_units_for_amount_req(request, op), [](const UnitsForAmountReq& r) {
    // Only an absent days becomes 30; a given number, zero included, goes to the calculation as it
    // stands.
    return solar_answer(write_number_text(units_for_amount(r.amount, r.days.value_or(30.0), r.category)));
  });
}

SolarOutcome run_combine_bills(std::string_view op, Json request) {
  return solar_with_request(read_bills_req(request, op), [](const BillsReq& r) {
    return solar_answer(write_combined_bills_json(combine_bills(r.bills)));
  });
}

}  // namespace pos::solar
