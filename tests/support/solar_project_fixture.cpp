/*
 * Builds the JSON text of one solar project, with the caller choosing its id and how many strings
 * its system holds. One loop writes two lists side by side, the strings themselves and the runs
 * that refer to them by id, and a large template then takes in both along with the project id.
 * Records of one kind appear now as objects, now as arrays, and some numbers come as text, so a
 * reader of the document meets more than one form. The rest is fixed, whatever the count.
 */
#include "tests/support/solar_project_fixture.hpp"

#include <fmt/format.h>

namespace pos::test {
namespace {

// String k of the system: three inverters share the strings in turn of fourteen, four trackers
// each. Every fifth string names its series count "panels"; the last is written as an array.
std::string fixture_string(std::size_t k, std::size_t count) {
  // Counting from 0, k / 14 picks the inverter, and % 3 starts over at i-1 from k = 42. The
  // template below lists the same i-1 to i-3, so a further inverter needs a change in both places.
  const std::size_t inverter = k / 14 % 3 + 1;
  // Within a block of fourteen the trackers take four, four, four and two strings. For k = 26 the
  // inverter is 26 / 14 % 3 + 1 = 2 and the tracker 12 / 4 + 1 = 4.
  const std::size_t mppt = k % 14 / 4 + 1;
  // Handed to the formatter as an argument, not as a format string, so its braces stay single.
  const std::string panel = R"({"materialId":"m-panel-550","label":"550 W mono","spec":{"wp":550,"voc":49.6,"vmp":41.8,"isc":14.0,"imp":13.2,"temp_coeff_voc":-0.27}})";
  // Tested before the series key is chosen, so the last string is an array even where it is also a
  // fifth one: of ten strings, k = 9 is an array and only k = 4 says "panels".
  if (k + 1 == count) {
    return fmt::format(R"(["s-{:02}","i-{}",{},{},"series",10,1,"S{}"])", k + 1, inverter, mppt, panel, k + 1);
  }
  const char* series_key = k % 5 == 4 ? "panels" : "panelsInSeries";
  return fmt::format(R"({{"id":"s-{:02}","inverterId":"i-{}","mppt":{},"panel":{},"wiring":"series","{}":10,"label":"S{}"}})",
                     k + 1, inverter, mppt, panel, series_key, k + 1);
}

}  // namespace

std::string solar_project_fixture_text(std::string_view id, std::size_t strings) {
  std::string string_list;
  std::string string_runs;
  for (std::size_t k = 0; k < strings; ++k) {
    if (k > 0) {
      string_list += ',';
      string_runs += ',';
    }
    string_list += fixture_string(k, strings);
    // The id must be formatted as in fixture_string, or a run would name no string. The lengths
    // repeat every seven strings, the negative one always one more: k = 8 gives s-09 with 21 and
    // 22.
    string_runs += fmt::format(R"({{"stringId":"s-{:02}","positiveM":{},"negativeM":{}}})", k + 1, 20 + k % 7, 21 + k % 7);
  }
  // Doubled braces come out single, while the two lists are arguments whose own braces are left
  // alone. The id goes in as it is, at the top and in both documents' project_id, so it must hold
  // nothing JSON needs escaped. With no strings both lists are empty arrays. The panel counts do
  // not follow the number of strings: 400 fits 40 strings of 10.
  return fmt::format(R"({{
  "id": "{id}", "business_id": "b-1", "reference": "SP-0042", "name": "Hulhumale warehouse roof",
  "status": "design", "source_type": "quote", "source_id": "q-9", "customer_id": "c-3",
  "updated_at": "2026-12-02T09:00:00Z",
  "site": {{"address": "H. Blue Lagoon", "atoll": "Kaafu", "island": "Hulhumale", "street": "Nirolhu Magu",
           "minAmbientC": 24, "maxCellC": 68.5, "peakSunHours": 5.6, "lat": 4.2105, "lng": 73.5401,
           "zoom": 18, "shadingLoss": 0.03, "tariff": 3.2, "dailyUseKwh": 610.5}},
  "design": {{
    "panelMaterialId": "m-panel-550", "inverterMaterialId": "m-inv-50k", "panelCount": 400,
    "layout": {{"trackers": [[4, 10], {{"strings": 3, "panelsPerString": 10}}]}},
    "runs": {{"dcRunM": 18.5, "acRunM": "12"}},
    "packageVariantId": "pv-220", "packageLabel": "220 kWp hybrid",
    "system": {{
      "inverters": [
        {{"id": "i-1", "label": "Inverter 1", "materialId": "m-inv-50k", "spec": {{"kw": 50, "mppt_count": 4}},
         "plan": {{"key": "hybrid-50", "label": "50 kW hybrid", "spec": {{"kw": 50}}}}}},
        {{"id": "i-2", "label": "Inverter 2", "materialId": "m-inv-50k", "spec": {{"kw": 50, "mppt_count": 4}}}},
        ["i-3", "Inverter 3", "m-inv-50k", {{"kw": 50, "mppt_count": 4}}, null]
      ],
      "strings": [{string_list}],
      "combiners": [
        {{"id": "c-1", "inverterId": "i-1", "name": "DCB-1", "mppts": [1, 2], "ways": 4}},
        {{"id": "c-2", "inverterId": "i-1", "label": "DCB-2", "mppts": [3, 4], "ways": 4, "protection": "breaker", "spd": false, "ip": "IP66"}},
        {{"id": "c-3", "inverterId": "i-2", "name": "DCB-3", "mppts": [1, 2, 3, 4], "ways": 8}},
        ["c-4", "i-3", "DCB-4", [1, 2, 3], 6, "fuse", true, "IP65"]
      ]
    }},
    "inverters": [
      {{"id": "b-1", "materialId": "m-inv-50k", "plan": {{"key": "hybrid-50", "label": "50 kW hybrid"}}, "panelCount": 140}},
      {{"id": "b-2", "materialId": "m-inv-50k", "panelCount": "130",
        "layout": {{"trackers": [[3, 10], [3, 10], {{"strings": "4", "panelsPerString": 10}}, [3, 10.4]]}}}},
      ["b-3", "m-inv-50k", null, 130]
    ],
    "plan": {{"targetKw": "220", "panel": {{"key": "mono-550", "label": "550 W mono", "spec": {{"wp": 550}}}},
             "inverter": ["hybrid-50", "50 kW hybrid", {{"kw": 50}}], "panelCount": 400,
             "battery": {{"key": "lfp-5", "label": "5 kWh LFP", "kwh": 5.12, "count": 8}}}},
    "assignments": {{"dc-cable": "m-cable-6", "string-fuse": "m-fuse-15"}},
    "customPrices": {{"dc-cable": "12.5", "mounting": 950, "labour": " 4000 "}},
    "discount": {{"amount": "5000", "label": "Launch offer"}},
    "battery": {{"materialId": 42, "count": 8}},
    "netMetering": {{
      "utility": "stelco",
      "values": {{"consumerNo": "12345", "connectedLoadKw": 75.5, "meterCount": 2}},
      "documents": {{
        "idCard": {{"path": "solar/p-1/id-card.pdf", "name": "ID card.pdf", "size": 182044, "mime": "application/pdf", "uploadedAt": "2026-12-03T10:00:00Z"}},
        "sitePlan": ["solar/p-1/site-plan.png", "Site plan.png", 0, "image/png", "2026-12-03T10:05:00Z"]
      }}
    }},
    "quotaRequest": {{"letterDate": "2026-12-05", "kw": 220, "notes": null}},
    "supplyAgreement": {{"signedAt": null, "marks": []}},
    "stringProtection": "fuse",
    "systemType": "net-metering",
    "yConnectors": false,
    "billReading": {{
      "utility": "stelco", "units": 18200, "days": 31, "category": "B", "phase": "three",
      "meter": "M-778812", "account": "A-55120", "customerName": "Blue Lagoon Trading", "phone": "7771234",
      "addressLine": "H. Blue Lagoon", "island": "Hulhumale", "atoll": "Kaafu", "amount": 67340.0,
      "period": "Nov 2026", "meterReadings": [410220, 428420], "charge": 67340.0, "typed": "",
      "home": {{"kind": "warehouse", "bedrooms": 0, "kitchens": 1, "people": 12, "hotWater": true,
               "acUnits": [{{"btu": 24000, "count": 6}}, [18000, 2, false]], "utility": "stelco",
               "acHoursPerDay": 10, "acSetpointC": 24}},
      "readAt": "2026-12-01T08:30:00Z"
    }},
    "category": "business",
    "batteryMaterialId": "m-bat-5", "batteryCount": 8,
    "ravelund": {{"runs": {{"dcRunM": 21.4, "acRunM": 9, "earthRunM": "15", "perString": [{string_runs}]}}}}
  }},
  "drawings": {{"sheets": [{{"title": "Roof plan", "orientation": "landscape"}}], "traced": null}},
  "notes": "Roof access from the stairwell.",
  "created_at": "2026-12-01T08:00:00Z",
  "documents": [
    {{"id": "d-1", "project_id": "{id}", "source_type": "quote", "source_id": "q-9", "created_at": "2026-12-01T08:01:00Z", "business_id": "b-1"}},
    {{"id": "d-2", "project_id": "{id}", "source_type": "invoice", "source_id": "inv-31", "business_id": "b-1"}}
  ]
}})",
                     fmt::arg("id", id), fmt::arg("string_list", string_list), fmt::arg("string_runs", string_runs));
}

}  // namespace pos::test
