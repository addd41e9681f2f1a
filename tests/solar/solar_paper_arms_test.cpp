// The bridge's paper operations: each request read into its record, refused with the reader's
// sentence, or handed unchanged to its document builder (a double here), whose bytes or sentence
// are the answer; without a builder a good request answers the "not available" sentence.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/paper_arms.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

SolarOutcome call(std::string_view op, std::string_view request) { return solar_suite_call(op, solar_json(request)); }

// Every paper has its builder in this build; a request of the wrong kind is refused before the
// paper is drawn.
TEST(SolarPaperArms, EveryPaperIsBuiltAndRefusesARequestOfTheWrongKind) {
  std::size_t papers = 0;
  for (const auto& op : solar_operations()) {
    EXPECT_TRUE(op.arm && !op.awaits_builder) << op.name;
    if (op.answer != SolarAnswerKind::pdf) continue;
    ++papers;
    const auto refused = call(op.name, R"("a letter")");
    EXPECT_EQ(refused.kind, SolarOutcomeKind::error) << op.name;
    EXPECT_TRUE(refused.text.starts_with("Invalid " + std::string(op.name) + " request: invalid type: string \"a letter\""))
        << refused.text;
  }
  EXPECT_EQ(papers, 10u);
}

TEST(SolarPaperArms, BuildersGetTheRecordUnchanged) {
  std::optional<BomPdfRequest> bom;
  std::optional<YieldPdfRequest> yield;
  std::optional<QuotaRequestValues> quota;
  std::optional<NetMeteringBundleRequest> bundle;
  std::optional<NetMeteringFormReq> form;
  std::vector<std::string> drawn;  // which of the two drawing papers ran, with its sheets' count
  SolarPaperBuilders builders;
  builders.bom_pdf = [&](BomPdfRequest r) -> SolarPaper { bom = std::move(r); return "%PDF-bom"; };
  builders.yield_pdf = [&](YieldPdfRequest r) -> SolarPaper { yield = std::move(r); return "%PDF-yield"; };
  builders.quota_letter = [&](QuotaRequestValues r) -> SolarPaper { quota = std::move(r); return "%PDF-quota"; };
  builders.net_metering_bundle = [&](NetMeteringBundleRequest r) -> SolarPaper { bundle = std::move(r); return "%PDF-pack"; };
  builders.net_metering = [&](ElectricUtility u, std::map<std::string, std::string> v, bool without) -> SolarPaper {
    form = NetMeteringFormReq{u, std::move(v), without};
    return "%PDF-form";
  };
  builders.drawings_pdf = [&](DrawingsPdfRequest r) -> SolarPaper {
    drawn.push_back("drawings " + std::to_string(r.drawings.size()));
    return "%PDF-d";
  };
  builders.elevations_pdf = [&](DrawingsPdfRequest r) -> SolarPaper {
    drawn.push_back("elevations " + std::to_string(r.drawings.size()));
    return "%PDF-e";
  };
  builders.supply_agreement = [](SolarSupplyAgreementRequest) -> SolarPaper {
    return std::unexpected(std::string("The agreement has no supplier."));
  };
  const ScopedSolarPaperBuilders scoped(std::move(builders));

  // "{}" is the all-default record for the three records the arms read themselves.
  EXPECT_EQ(call("solar_bom_pdf", "{}"), solar_answer("%PDF-bom"));
  EXPECT_EQ(bom, BomPdfRequest{});
  EXPECT_EQ(call("solar_yield_pdf", "{}"), solar_answer("%PDF-yield"));
  EXPECT_EQ(yield, YieldPdfRequest{});
  EXPECT_FALSE(yield->zero_export);
  EXPECT_EQ(call("solar_quota_letter", "{}"), solar_answer("%PDF-quota"));
  ASSERT_TRUE(quota.has_value());
  EXPECT_EQ(write_quota_request_values(*quota), write_quota_request_values(QuotaRequestValues{}));
  EXPECT_EQ(quota->utility, std::nullopt);

  // Keys a record does not declare change nothing; null battery and absent resolved rows are none,
  // [] an empty list.
  call("solar_bom_pdf", R"({"panelCount":20,"battery":null,"colour":"red"})");
  EXPECT_EQ(bom->panel_count, 20u);
  EXPECT_EQ(bom->battery, std::nullopt);
  EXPECT_EQ(bom->resolved, std::nullopt);
  call("solar_bom_pdf", R"({"resolved":[]})");
  EXPECT_EQ(bom->resolved, std::vector<ResolvedRow>{});

  call("solar_yield_pdf", R"({"kwp":11,"currency":"USD","zeroExport":true})");
  EXPECT_DOUBLE_EQ(yield->kwp, 11);
  EXPECT_EQ(yield->currency, "USD");
  EXPECT_TRUE(yield->zero_export);

  // The letter's object form by key, its array form in the declared order (utility first).
  call("solar_quota_letter", R"({"utility":"fenaka","name":"Ahmed Ali","phone":"7771234","officeIsland":"Male"})");
  EXPECT_EQ(quota->utility, ElectricUtility::fenaka);
  EXPECT_EQ(quota->name, "Ahmed Ali");
  EXPECT_EQ(quota->phone, "7771234");
  EXPECT_EQ(quota->office_island, "Male");
  call("solar_quota_letter", R"(["stelco","The Manager","H. Blue","Male","M-1","S-2"])");
  EXPECT_EQ(quota->utility, ElectricUtility::stelco);
  EXPECT_EQ(quota->addressee, "The Manager");
  EXPECT_EQ(quota->address, "H. Blue");
  EXPECT_EQ(quota->island, "Male");
  EXPECT_EQ(quota->meter_number, "M-1");
  EXPECT_EQ(quota->subscription_number, "S-2");
  EXPECT_EQ(quota->phone, "");

  // The form gets the utility, the values and the flag.
  EXPECT_EQ(call("solar_net_metering", R"({"utility":"fenaka","values":{"pvCapacity":"11,000W"},"withoutEngineer":true})"),
            solar_answer("%PDF-form"));
  EXPECT_EQ(form, (NetMeteringFormReq{ElectricUtility::fenaka, {{"pvCapacity", "11,000W"}}, true}));

  // The package: STELCO when no utility is named.
  call("solar_net_metering_bundle", R"({"values":{"a":"b"}})");
  EXPECT_EQ(bundle, (NetMeteringBundleRequest{ElectricUtility::stelco, {{"a", "b"}}, false, {}}));

  // The same drawings request goes to the builder of the paper asked for.
  EXPECT_EQ(call("solar_drawings_pdf", "{}"), solar_answer("%PDF-d"));
  EXPECT_EQ(call("solar_elevations_pdf", "{}"), solar_answer("%PDF-e"));
  EXPECT_EQ(drawn, (std::vector<std::string>{"drawings 0", "elevations 0"}));

  // A builder's sentence is the operation's error unchanged; a paper without its double still says
  // it is not available.
  EXPECT_EQ(call("solar_supply_agreement", "{}"), solar_error("The agreement has no supplier."));
  EXPECT_EQ(call("solar_proposal_pdf", "{}"), solar_error(solar_operation_unavailable("solar_proposal_pdf")));
}

TEST(SolarPaperArms, UnreadableRequestsNeverReachTheBuilder) {
  bool built = false;
  SolarPaperBuilders builders;
  builders.bom_pdf = [&](BomPdfRequest) -> SolarPaper { built = true; return "x"; };
  builders.yield_pdf = [&](YieldPdfRequest) -> SolarPaper { built = true; return "x"; };
  builders.quota_letter = [&](QuotaRequestValues) -> SolarPaper { built = true; return "x"; };
  builders.net_metering = [&](ElectricUtility, std::map<std::string, std::string>, bool) -> SolarPaper {
    built = true;
    return "x";
  };
  builders.net_metering_bundle = [&](NetMeteringBundleRequest) -> SolarPaper { built = true; return "x"; };
  const ScopedSolarPaperBuilders scoped(std::move(builders));

  struct Case {
    const char* op;
    const char* request;
    const char* sentence;  // its beginning
  };
  const Case cases[] = {
      {"solar_bom_pdf", R"({"panelCount":-1})", "Invalid solar_bom_pdf request: invalid value: integer `-1`"},
      {"solar_bom_pdf", R"({"panelCount":2.5})", "Invalid solar_bom_pdf request: invalid type: floating point `2.5`"},
      {"solar_yield_pdf", R"({"kwp":"11"})", "Invalid solar_yield_pdf request: invalid type: string \"11\""},
      {"solar_quota_letter", R"({"utility":"STELCO"})", "Invalid solar_quota_letter request: unknown variant `STELCO`"},
      {"solar_quota_letter", R"({"phone":null})", "Invalid solar_quota_letter request: invalid type: null"},
      {"solar_quota_letter", R"({"meterNumber":42})", "Invalid solar_quota_letter request: invalid type: integer `42`"},
      {"solar_net_metering", R"({"values":{}})", "Invalid solar_net_metering request: missing field `utility`"},
      {"solar_net_metering_bundle", R"(["stelco",{},false,[],1])", "Invalid solar_net_metering_bundle request: invalid length"},
      {"solar_net_metering_bundle", R"({"utility":"Fenaka"})", "Invalid solar_net_metering_bundle request: unknown variant"},
  };
  for (const auto& c : cases) {
    const auto out = call(c.op, c.request);
    EXPECT_EQ(out.kind, SolarOutcomeKind::error) << c.op << " " << c.request;
    EXPECT_TRUE(out.text.starts_with(c.sentence)) << c.request << ": " << out.text;
  }
  EXPECT_EQ(call("solar_net_metering", R"({"values":{}})").text,
            "Invalid solar_net_metering request: missing field `utility`");
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace pos::solar
