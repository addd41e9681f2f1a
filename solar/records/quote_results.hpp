#pragma once
// The results the solar bridge assembles as JSON values before turning them into compact text:
// the priced parts list (BomQuote: its rows, resolved rows, quote plan, purchase lines and
// summary), a design's size figures (ArrayEstimate) with their display figures, the home load
// scenarios and capacity of a proposal, and the defaults of a quota request letter. Objects come
// out with their members in byte order of their keys; a none and a number that is not finite are
// null, nothing is left out.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "solar/records/bom_records.hpp"
#include "solar/records/materials.hpp"
#include "solar/records/resolved_rows.hpp"

namespace pos::solar {

struct PurchaseLine {
  std::string id;
  ComponentKind kind = ComponentKind::other;
  std::string name;
  std::optional<std::string> product_id;  // "productId"
  std::uint64_t qty = 0;
  std::string spec;
  std::string unit;
};

struct QuotePlanLine {
  bool custom = false;  // the price came from the request's custom prices
  std::string description;
  std::string id;
  ComponentKind kind = ComponentKind::other;
  std::string name;
  double price = 0;
  std::optional<std::string> product_id;  // "productId"
  std::uint64_t qty = 0;
  std::string unit;
};

struct QuotePlan {
  std::vector<QuotePlanLine> lines;
  std::vector<ResolvedRow> missing;  // the resolved rows that have no catalogue product
};

// One priced line of a parts-list summary.
struct BomSummaryLine {
  std::string id;
  ComponentKind kind = ComponentKind::other;
  std::string name;
  std::uint64_t qty = 0;
  std::string unit;
  double price = 0;
  double line_total = 0;  // "lineTotal"
  bool unpriced = false;  // a line whose price is not above 0 keeps that price and is marked
};

struct BomSummaryGroup {
  ComponentKind kind = ComponentKind::other;
  std::string title;
  std::vector<BomSummaryLine> rows;
  double total = 0;
};

// The summary of a parts-list quote: every line, the lines by kind, the total, the unpriced lines.
struct BomSummary {
  std::vector<BomSummaryLine> rows;
  std::vector<BomSummaryGroup> groups;
  double total = 0;
  std::vector<BomSummaryLine> unpriced;
};

struct BomQuote {
  std::vector<BomRow> rows;
  std::vector<ResolvedRow> resolved;
  QuotePlan quote_plan;  // "quotePlan"
  std::vector<PurchaseLine> purchase_lines;  // "purchaseLines"
  BomSummary summary;
};

// The size figures of one design.
struct ArrayEstimate {
  std::uint64_t panel_count = 0;
  std::optional<double> kwp;
  bool estimated = false;  // the kWp rests on an assumed panel wattage
  std::optional<double> inverter_kw;

  bool operator==(const ArrayEstimate&) const = default;
};

// One display figure of a design: its value and its caption.
struct DesignFigure {
  std::string label;
  std::string value;
};

struct Appliance {
  double hours = 0;
  std::string icon;
  std::string key;
  std::string name;
  std::string use;
  double watts = 0;
};

struct ProposalCapacityItem {
  Appliance appliance;
  std::uint64_t count = 0;
  double kwh = 0;
  std::optional<std::string> note;
};

struct ProposalCapacityScenario {
  std::string description;
  std::vector<ProposalCapacityItem> items;
  double kwh = 0;
  double share = 0;
  std::string title;
};

struct ProposalCapacity {
  std::uint64_t at_once = 0;  // "atOnce"
  double daily_kwh = 0;       // "dailyKwh"
  std::optional<double> inverter_kw;  // "inverterKw"
  std::uint64_t rooms = 0;
  std::vector<ProposalCapacityScenario> scenarios;
};

struct QuotaRequestValues {
  std::string address;
  std::string addressee;
  std::string date;
  std::string island;
  std::string meter_number;  // "meterNumber"
  std::string name;
  std::string office_island;  // "officeIsland"
  std::string office_name;    // "officeName"
  std::string phone;
  std::string salutation;
  std::string subscription_number;  // "subscriptionNumber"
  std::optional<ElectricUtility> utility;
};

Json write_purchase_lines(const std::vector<PurchaseLine>& lines);
Json write_quote_plan(const QuotePlan& plan);
// The priced lines of a summary (its "rows", each group's "rows", its "unpriced").
Json write_quote_lines(const std::vector<BomSummaryLine>& lines);
Json write_quote_summary(const BomSummary& summary);
Json write_bom_quote(const BomQuote& quote);
Json write_array_estimate(const ArrayEstimate& figures);
Json write_design_figures(const std::vector<DesignFigure>& figures);
Json write_proposal_capacity_scenarios(const std::vector<ProposalCapacityScenario>& scenarios);
Json write_proposal_capacity(const ProposalCapacity& capacity);
Json write_quota_request_values(const QuotaRequestValues& values);

// A JSON value as compact text: objects in byte order of their keys, the records' number form.
std::string write_json_value_text(const Json& value);

}  // namespace pos::solar
