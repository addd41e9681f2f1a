// A key the JSON text gives twice, read with the text's repeated keys as the bridge hands them on:
// the catalogue, parts-list, package, class, string design and datasheet records and the quote,
// package match, quotation check and material import requests keep the later value, as the
// parsed value does; only the bill, tariff, form, yield, sizing and plan requests refuse it. The
// two values given differ in kind, so the message tells which of them was read.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json/json_doc.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/equipment_classes.hpp"
#include "solar/records/equipment_specs.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/packages.hpp"
#include "solar/records/plan_inputs.hpp"
#include "solar/records/quote_requests.hpp"
#include "solar/records/resolved_rows.hpp"
#include "solar/records/string_design.hpp"
#include "solar/records/tariff_requests.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::read_ok;
using test::refusal_of;

using TextReading = std::function<std::string(std::string_view)>;

// The value of `text` with the keys its text repeats; a failed test and null when it is no JSON.
JsonDoc repeated_doc_of(std::string_view text) {
  auto doc = parse_json_doc(text);
  if (!doc) {
    ADD_FAILURE() << "bad JSON in the test: " << doc.error().message << "\n" << text;
    return {};
  }
  return std::move(*doc);
}

template <class T>
TextReading refusal_of_text_by() {
  return [](std::string_view text) {
    const JsonDoc doc = repeated_doc_of(text);
    return refusal_of(T::json_reader().read(doc.value, ReadContext{&doc.repeated}));
  };
}

TEST(SolarRepeatedKeys, LaterValueKeptOrTheKeyRefusedAsEachRecordSays) {
  struct Case {
    const char* record;
    TextReading read;
    std::string text;
    std::string expected;
  };
  const std::string later_text = "invalid type: integer `5`, expected a string";
  const std::vector<Case> cases = {
      {"SolarMaterial", refusal_of_text_by<SolarMaterial>(), R"({"id": true, "id": 5})", later_text},
      {"BomBattery", refusal_of_text_by<BomBattery>(), R"({"name": true, "name": 5})", later_text},
      {"PanelClass", refusal_of_text_by<PanelClass>(), R"({"key": true, "key": 5})", later_text},
      {"BatteryClass", refusal_of_text_by<BatteryClass>(), R"({"kwh": true, "kwh": "zz"})",
       "invalid type: string \"zz\", expected f64"},
      {"InverterClass", refusal_of_text_by<InverterClass>(), R"({"hybrid": 1, "hybrid": 5})",
       "invalid type: integer `5`, expected a boolean"},
      {"ResolvedRow", refusal_of_text_by<ResolvedRow>(), R"({"row": true, "row": 5})",
       "invalid type: integer `5`, expected struct BomRow"},
      {"ResolvedComponent", refusal_of_text_by<ResolvedComponent>(), R"({"productId": true, "productId": 5})", later_text},
      {"BomBlock", refusal_of_text_by<BomBlock>(), R"({"panels": true, "panels": 5})",
       "invalid type: integer `5`, expected a sequence"},
      {"BomPanel", refusal_of_text_by<BomPanel>(), R"({"wp": true, "wp": "zz"})", "invalid type: string \"zz\", expected f64"},
      {"BomBlockInverter", refusal_of_text_by<BomBlockInverter>(), R"({"phase": true, "phase": 5})", later_text},
      {"BosLine", refusal_of_text_by<BosLine>(), R"({"quantity": true, "quantity": -5})",
       "invalid value: integer `-5`, expected usize"},
      {"BomRow", refusal_of_text_by<BomRow>(), R"({"kind": "cable", "kind": 5})",
       "invalid type: integer `5`, expected string or map"},
      {"BomComponent", refusal_of_text_by<BomComponent>(), R"({"qty": true, "qty": 2.0})",
       "invalid type: floating point `2.0`, expected usize"},
      {"SystemPackage", refusal_of_text_by<SystemPackage>(), R"({"variantId": true, "variantId": 5})", later_text},
      {"PackageComponent", refusal_of_text_by<PackageComponent>(), R"({"quantity": true, "quantity": "zz"})",
       "invalid type: string \"zz\", expected f64"},
      {"QuoteLineIn", refusal_of_text_by<QuoteLineIn>(), R"({"productId": true, "productId": 5})", later_text},
      {"IdDesign", refusal_of_text_by<IdDesign>(), R"({"id": true, "id": 5})", later_text},
      {"DesignIssue", refusal_of_text_by<DesignIssue>(), R"({"level": true, "level": 5})", later_text},
      {"StringGroup", refusal_of_text_by<StringGroup>(), R"({"mppt": true, "mppt": -5})",
       "invalid value: integer `-5`, expected usize"},
      {"SldStringNode", refusal_of_text_by<SldStringNode>(), R"({"ref": true, "ref": 5})", later_text},
      {"ProposalTrackerCheck", refusal_of_text_by<ProposalTrackerCheck>(), R"({"status": true, "status": 5})", later_text},
      {"DesignResult", refusal_of_text_by<DesignResult>(), R"({"ok": 1, "ok": 5})",
       "invalid type: integer `5`, expected a boolean"},
      {"InverterSpec", refusal_of_text_by<InverterSpec>(), R"({"phase": true, "phase": 5})", later_text},
      {"PanelSummaryInput", refusal_of_text_by<PanelSummaryInput>(), R"({"name": true, "name": 5})", later_text},
      {"InverterSummaryInput", refusal_of_text_by<InverterSummaryInput>(), R"({"model": true, "model": 5})", later_text},
      // The requests that hold each key once.
      {"BomQuoteReq", refusal_of_text_by<BomQuoteReq>(), R"({"blocks": true, "blocks": 5})",
       "invalid type: integer `5`, expected a sequence"},
      {"MatchPackageReq", refusal_of_text_by<MatchPackageReq>(), R"({"kwp": true, "kwp": "zz"})",
       "invalid type: string \"zz\", expected f64"},
      {"CheckQuotationReq", refusal_of_text_by<CheckQuotationReq>(), R"({"lines": true, "lines": 5})",
       "invalid type: integer `5`, expected a sequence"},
      {"ImportMaterialReq", refusal_of_text_by<ImportMaterialReq>(), R"({"name": true, "name": 5})", later_text},
      // A material repeating a key inside a quote request keeps its later value too.
      {"BomQuoteReq's material", refusal_of_text_by<BomQuoteReq>(), R"({"blocks": [], "materials": [{"id": true, "id": 5}]})",
       later_text},
      // The requests that refuse a key given twice, and a record inside one of them that keeps it.
      {"SavingReq", refusal_of_text_by<SavingReq>(), R"({"unitsPerMonth": 300, "unitsPerMonth": 5})",
       "duplicate field `unitsPerMonth`"},
      {"PlanInput", refusal_of_text_by<PlanInput>(), R"({"targetKw": 1, "targetKw": 2})", "duplicate field `targetKw`"},
      {"PlanInput's panel class", refusal_of_text_by<PlanInput>(), R"({"panelChoices": [{"key": true, "key": 5}]})",
       later_text},
      // A key and its second spelling stay refused in a record that keeps a repeated key's last value.
      {"PanelSpec alias", refusal_of_text_by<PanelSpec>(), R"({"thickness_mm": 35, "height_mm": 40, "height_mm": 41})",
       "duplicate field `thickness_mm`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.read(c.text), c.expected) << c.record << ": " << c.text;
  }
}

TEST(SolarRepeatedKeys, RecordsReadWithTheLaterValue) {
  const JsonDoc material = repeated_doc_of(R"({"id": "m1", "kind": "panel", "name": "First", "name": "Second"})");
  EXPECT_EQ(read_ok(read_solar_material(material.value, ReadContext{&material.repeated})).name, "Second");

  const JsonDoc panel = repeated_doc_of(R"({"wp": 540, "voc": 49.5, "wp": 550})");
  const auto spec = read_ok(PanelSpec::json_reader().read(panel.value, ReadContext{&panel.repeated}));
  EXPECT_EQ(spec.wp, 550.0);
  EXPECT_EQ(spec.voc, 49.5);

  const JsonDoc line = repeated_doc_of(R"({"name": "Panel", "qty": 2, "price": 10, "qty": 3})");
  EXPECT_EQ(read_ok(QuoteLineIn::json_reader().read(line.value, ReadContext{&line.repeated})).qty, 3.0);
}

}  // namespace
}  // namespace pos::solar
