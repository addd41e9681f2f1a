#pragma once
// The project the proposal and supply agreement tests share: the 20-panel design (the built-in
// 550 W panel and 10 kW three-phase inverter as catalogue materials, one string of 10 on each
// tracker), at a site in atoll "K" without coordinates, with a domestic bill reading of 900 units
// over 31 days. The panel is priced 1,500 and the inverter 25,000; a 5 kWh battery is listed too.
// Tests change the request as a JSON value before sending it through the bridge.
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/solar/solar_bos_fixture.hpp"

namespace pos::solar::test {

inline Json priced_catalogue() {
  return solar_json(fmt::format(
      R"([{{"id":"pnl","kind":"panel","name":"Mono 550","unit_price":1500,"spec":{}}},
          {{"id":"inv","kind":"inverter","name":"Three 10","unit_price":25000,"spec":{}}},
          {{"id":"bat","kind":"battery","name":"LFP 5","unit_price":9000,"spec":{{"kwh":5}}}}])",
      kMono550Spec, kThreePhase10Spec));
}

inline Json priced_project() {
  return solar_json(R"({"id":"p-1","name":"Maafushi roof","site":{"atoll":"K","island":"Maafushi"},
      "design":{"panelMaterialId":"pnl","inverterMaterialId":"inv","panelCount":20,
                "billReading":{"utility":"stelco","units":900,"days":31,"category":"D"}}})");
}

// {"project": ..., "materials": ...}
inline Json priced_request() { return Json{{"project", priced_project()}, {"materials", priced_catalogue()}}; }

}  // namespace pos::solar::test
