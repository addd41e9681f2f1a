#pragma once
// The figures a customer proposal shows, condensed from a stored project and the catalogue: the
// system offered (size, panels, inverter, phase, battery, roof area, strings), where it stands
// (island, atoll, coordinates, sun hours, distance from Malé), the monthly bill with and without
// it, its yield, the air-conditioned rooms its generation serves, and the cash price. Pure: the
// project is computed here, nothing is stored or fetched.
//   auto content = build_proposal(req);  // none when the design does not compute
#include <optional>
#include <string_view>

#include "solar/bridge.hpp"
#include "solar/records/design_results.hpp"
#include "solar/records/design_requests.hpp"

namespace pos::solar {

using ProposalContent = ProposalSummary;

// Great-circle distance in km from Malé (4.1755 N, 73.5093 E), with the proposal's fixed
// cosine of Malé's latitude and Earth diameter.
double distance_from_male_km(double lat, double lng);

std::optional<ProposalContent> build_proposal(const BuildProposalReq& request);

// "solar_build_proposal": the content as compact JSON text, null when the design does not compute.
SolarOutcome run_build_proposal(std::string_view op, Json request);

}  // namespace pos::solar
