// The bridge's arms for the design of one array: its strings laid out or a hand-made layout
// checked, and the yield of a system.
#include "solar/bridge_arms.hpp"
#include "solar/design/strings.hpp"
#include "solar/design/yield.hpp"
#include "solar/records/design_requests.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/plan_inputs.hpp"
#include "solar/request_checks.hpp"

namespace pos::solar {

// The lambda holds op as a view, so the characters behind it must stay alive until the lambda has
// run.
SolarOutcome run_design_array(std::string_view op, Json request) {
  return solar_with_request(read_design_array_req(op, request), [op](DesignArrayReq req) {
    if (auto fault = site_fault(req.site)) return refused_request(op, *fault);
    // The defaults replace the site as a whole, only when none was given; they never fill single
    // fields of a given site.
    const SiteConditions site = req.site.value_or(SiteConditions{.min_ambient_c = 18.0, .max_cell_c = 70.0,
                                                                  .peak_sun_hours = 5.6});
    // The presence of manual_trackers alone decides whether a layout is checked or arranged.
    const DesignResult design =
        req.manual_trackers
            ? check_string_layout(req.panel, req.inverter, req.panel_count, *req.manual_trackers, site, false)
            : arrange_strings(req.panel, req.inverter, req.panel_count, site);
    return solar_answer(write_design_result_text(design));
  });
}

SolarOutcome run_calculate_yield(std::string_view op, Json request) {
  return solar_with_request(read_yield_input(request, op), [op](YieldInput input) {
    // This check must come first: calculate_yield reports no errors and would compute with
    // whatever losses or tariff it is handed.
    if (auto fault = yield_input_fault(input)) return refused_request(op, *fault);
    return solar_answer(write_yield_text(calculate_yield(input)));
  });
}

}  // namespace pos::solar
