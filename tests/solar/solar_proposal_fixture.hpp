/*
 * Test data and page state for the proposal drawing tests. JSON text becomes a typed request
 * through read_proposal_request, state_for binds that request to the inherited canvas, and the
 * page kit then draws through the state while texts and page_count read the document back. The
 * request, the canvas and the state have to stay alive together, so a test keeps the request in a
 * named variable. A test that runs SetUp again on another document calls state_for again before
 * drawing.
 */
#pragma once
// A proposal request of fourteen pages, and a page state over a fresh canvas for drawing single
// proposal pages and reading back what they recorded.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/util/base64.hpp"
#include "solar/pdf/proposal_kit.hpp"
#include "solar/records/paper_requests.hpp"
#include "tests/print/pdf_ops.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar::test {

// Cover, at a glance, bill, system, how it works, electrical design, energy, upgrade, capacity,
// included, investment, next steps, application pack and one drawing: 14 pages.
inline std::string fourteen_page_proposal_json(const std::string& extra_members = "") {
  // Base64 text has no quotes or backslashes, so it can be spliced into the JSON literal below
  // without escaping.
  const std::string drawing = base64_encode(print::testing::ppm_picture(200, 100, 30));
  // extra_members lands after "assumptions", inside the "proposal" object, so it must be empty or
  // start with a comma, such as `, "key": 1`. Several figures are tied together and should change
  // together: the twelve months add up to 16560, or 1380 on average; the bill falls from 3400 to
  // 800, which gives 2600 a month and 31200 a year; the installation is 1500 × 10.8 = 16200; the
  // first plan is 14500 + 12 × 12500 = 164500.
  return R"({"code": "1234567890", "accent": "#e0262f", "quotationNumber": "Q-1",
    "drawings": [{"imageBase64": ")" + drawing + R"(", "width": 0, "height": 0}],
    "included": {"sections": [{"title": "Generation", "items": [{"name": "Panel 550 W", "qty": 20, "unit": "pcs"},
        {"name": "Inverter", "qty": 1, "unit": "pcs"}]},
      {"title": "Labour", "items": [{"name": "Installation", "qty": 1, "unit": "job"}]}],
      "installation": {"ratePerKw": 1500, "kw": 10.8, "amount": 16200}},
    "proposal": {"reference": "P-2025-014", "projectName": "Villa", "customerName": "Ali Ahmed",
      "businessName": "Sun Isles", "dateLabel": "28 Dec 2026", "currency": "MVR",
      "system": {"label": "10 kW net metering", "kwp": 10.8, "kw": 10, "panelCount": 20, "panelWatts": 545.6,
        "panelLabel": "JA 545 W", "inverterLabel": "Deye SUN-10K", "inverterKw": 10, "phase": "Three",
        "batteryKwh": 0, "roofM2": 52.5, "systemType": "net-metering", "price": 145000, "installationFee": 16200},
      "site": {"address": "Ma. Orchid", "island": "Hulhumale'", "atoll": "Kaafu", "sunHours": 5.6, "sunBasis": "atoll"},
      "bill": {"category": "D", "utility": "stelco", "unitsPerMonth": 1200, "billBefore": 3400, "billAfter": 800,
        "coverage": 0.62},
      "generation": {"annualKwh": 16560, "monthlyAverageKwh": 1380, "specificYield": 1533, "performanceRatio": 0.8,
        "monthly": [["Jan", 1380], ["Feb", 1300], ["Mar", 1500], ["Apr", 1420], ["May", 1390], ["Jun", 1280],
          ["Jul", 1300], ["Aug", 1320], ["Sep", 1350], ["Oct", 1400], ["Nov", 1420], ["Dec", 1500]]},
      "savings": {"monthly": 2600, "annual": 31200, "lifetime": 780000, "paybackYear": 5},
      "years": [[1, 16500, 31200, 31200], [2, 16400, 31200, 62400], [3, 16300, 31200, 93600], [4, 16200, 31200, 124800],
        [5, 16100, 31200, 156000], [6, 16000, 31200, 187200]],
      "impact": {"dieselLitresYear": 4600, "co2TonnesYear": 12.4, "treesYear": 560},
      "electrical": {"status": "pass", "strings": 2, "maxCellC": 62.5, "minAmbientC": 24,
        "inverters": [{"name": "SUN-10K", "kw": 10, "kwp": 10.8, "trackers": [
          {"mppt": 1, "status": "pass", "strings": [{"ref": "S1", "mppt": 1, "panels": 10, "kwp": 5.4}], "portsUsed": 1,
           "portsMax": 2, "vmpMin": 120, "vocMax": 600, "vmpHot": 300, "vocCold": 480, "isc": 13.94, "iscMax": 25},
          {"mppt": 2, "status": "warn", "strings": [], "portsUsed": 1, "portsMax": 1, "vmpMin": 120, "vocMax": 600,
           "vmpHot": 310, "vocCold": 490, "isc": 13.94, "iscMax": 0}]}]},
      "upgrade": {"requiredKw": 9.84, "extraMonthly": 350.4,
        "today": {"kw": 7.9, "panelCount": 14, "coverage": 0.625, "monthlySaving": 1900, "monthlyKwh": 1000, "lifetime": 61000},
        "full": {"kw": 12.4, "panelCount": 22, "coverage": 1.0, "monthlySaving": 2250, "monthlyKwh": 1500,
          "paybackYear": 6, "lifetime": 120500.6}},
      "capacity": {"dailyKwh": 45, "rooms": 3, "atOnce": 3, "inverterKw": 5,
        "scenarios": [{"title": "Evenings", "description": "Cooling after sunset.", "share": 0.5,
          "items": [{"name": "Fan, ceiling", "count": 2}]}]},
      "plans": [[12, 12500, 14500, 164500], [24, 6400, 14500, 168100]],
      "timeline": [{"title": "Site survey", "detail": "We measure the roof.", "needs": ["ID card", "Bill"]},
        {"title": "Installation", "detail": "Two days on the roof."}],
      "applicationPack": {"weProvide": ["Single line diagram", "Layout"], "youProvide": [{"item": "ID card"}]},
      "contact": {"phone": "7771234", "email": "sales@sunisles.mv"},
      "assumptions": ["Tariffs as of today.", "No shading."])" + extra_members + R"(}})";
}

// A test can write just the members it cares about, since even "{}" reads as a request.
inline ProposalPdfRequest read_proposal_request(const std::string& text) {
  return read_ok(read_proposal_pdf_request(solar_json(text), "solar_proposal_pdf"), "proposal request");
}

// A canvas on a fresh document with the faces loaded, and a page state drawing a request on it.
class ProposalPageTest : public print::testing::CanvasTest {
 protected:
  // The state for `req` (kept by the test), the proposal's default accent and its tint.
  ProposalPageState& state_for(const ProposalPdfRequest& req, std::optional<std::string> logo = std::nullopt) {
    // The fallback covers an absent accent only. Text that is present but not a colour goes to
    // hex_colour as it is.
    const print::Rgb accent = print::hex_colour(req.accent.value_or("#e0262f"));
    // The values are positional, so their order must follow the struct's fields. The included
    // pointer leads into req itself and is null when the request has no such section. Page
    // numbering starts at 1 because the canvas already has its first page: one proposal_new_page
    // makes it 2. The total starts at 0, and a test that checks "2  of  14" sets it first.
    state = std::make_unique<ProposalPageState>(ProposalPageState{*canvas, req, std::move(logo), req.code,
                                                                  req.quotation_number,
                                                                  req.included ? &*req.included : nullptr, 1, 0,
                                                                  accent, proposal_tint(accent)});
    // The reference holds until the next state_for call, which destroys this state.
    return *state;
  }
  // Pages count from 0 here, so the page numbered 2 is texts(1). The list is a snapshot: call
  // again after drawing more.
  std::vector<print::testing::DrawnText> texts(std::size_t page) const {
    return print::testing::drawn_texts(*document, page);
  }
  // Includes the page the canvas starts on, so one proposal_new_page gives 2.
  std::size_t page_count() const { return document->pages().size(); }

  // Held by pointer because the state can only be built once a request exists. As a member of the
  // derived class it is destroyed before the inherited canvas and document.
  std::unique_ptr<ProposalPageState> state;
};

}  // namespace pos::solar::test
