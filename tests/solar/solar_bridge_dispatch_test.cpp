// The solar bridge's dispatch: which names are operations, the error sentences of names and
// requests, the answer writing shared by the arms, and calls running at the same time.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "solar/bridge.hpp"
#include "solar/records/tariff_requests.hpp"
#include "tests/solar/solar_json.hpp"

namespace pos::solar {
namespace {

using test::solar_json;

constexpr std::string_view kUnknownSolar = "Unknown Razed Uziro paper or calculation: ";

TEST(SolarBridgeDispatch, NamesThatAreNoOperation) {
  struct Case {
    std::string name;
    SolarOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"", solar_not_an_operation()},
      {"solar", solar_not_an_operation()},
      {"Solar_bom_pdf", solar_not_an_operation()},  // case matters, also in the prefix
      {"print_receipt", solar_not_an_operation()},
      {"solar_", solar_error("Unknown Razed Uziro paper or calculation: solar_")},
      {"solar_bom", solar_error(std::string(kUnknownSolar) + "solar_bom")},
      // 14 bytes: no operation has that length, and nothing is trimmed
      {"solar_bom_pdf ", solar_error(std::string(kUnknownSolar) + "solar_bom_pdf ")},
      {"solar_BOM_PDF", solar_error(std::string(kUnknownSolar) + "solar_BOM_PDF")},
      // 30 bytes, one more than the longest operation, which it begins with
      {"solar_supply_agreement_sources", solar_error(std::string(kUnknownSolar) + "solar_supply_agreement_sources")},
      // a right length but no row of it
      {"solar_bom_pdx", solar_error(std::string(kUnknownSolar) + "solar_bom_pdx")},
      {std::string("solar_bom_pdf\0", 14), solar_error(std::string(kUnknownSolar) + std::string("solar_bom_pdf\0", 14))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(solar_suite_call(c.name, solar_json(R"({"text":"x"})")), c.outcome) << "name: " << c.name;
    EXPECT_EQ(find_solar_operation(c.name), nullptr) << c.name;
  }
}

TEST(SolarBridgeDispatch, TableOfOperations) {
  const auto ops = solar_operations();
  ASSERT_EQ(ops.size(), 37u);
  std::set<std::string_view> names;
  std::size_t papers = 0;
  for (const auto& op : ops) {
    EXPECT_TRUE(op.name.starts_with("solar_")) << op.name;
    EXPECT_GE(op.name.size(), 13u) << op.name;
    EXPECT_LE(op.name.size(), 29u) << op.name;
    EXPECT_NE(op.name.size(), 14u) << op.name;
    EXPECT_NE(op.name.size(), 26u) << op.name;
    EXPECT_TRUE(names.insert(op.name).second) << "twice: " << op.name;
    // Every row is found by its own name, and only that row.
    EXPECT_EQ(find_solar_operation(op.name), &op) << op.name;
    if (op.answer == SolarAnswerKind::pdf) ++papers;
  }
  EXPECT_EQ(papers, 10u);
  for (std::string_view paper : {"solar_bom_pdf", "solar_quota_letter", "solar_net_metering", "solar_supply_agreement",
                                 "solar_net_metering_bundle", "solar_elevations_pdf"})
    EXPECT_EQ(find_solar_operation(paper)->answer, SolarAnswerKind::pdf) << paper;
  for (std::string_view calc : {"solar_design_array", "solar_calculate_yield", "solar_supply_agreement_source",
                                "solar_catalog_data", "solar_bom_quote"})
    EXPECT_EQ(find_solar_operation(calc)->answer, SolarAnswerKind::json) << calc;
}

TEST(SolarBridgeDispatch, OperationsWithoutTheirArmSayNotAvailable) {
  std::size_t unbuilt = 0;
  std::size_t awaiting = 0;  // papers that read their request, then say the same (their own test)
  for (const auto& op : solar_operations()) {
    if (op.awaits_builder) ++awaiting;
    if (op.arm) continue;
    ++unbuilt;
    const auto sentence = "The solar operation " + std::string(op.name) + " is not available in this build.";
    EXPECT_EQ(solar_suite_call(op.name, Json()), solar_error(sentence));
    EXPECT_EQ(solar_suite_call(op.name, solar_json(R"({"text":"x","more":[1,2]})")), solar_error(sentence));
  }
  EXPECT_EQ(unbuilt + awaiting + solar_operations_built(), solar_operations().size());
  std::cout << "solar operations built: " << solar_operations_built() << " of " << solar_operations().size() << "\n";
}

TEST(SolarBridgeDispatch, RequestAndAnswerRulesOfTheArms) {
  // An unreadable request ends the operation with the reader's sentence; the worker never runs.
  bool worked = false;
  const auto refused = solar_with_request(read_text_req(Json("a bill"), "solar_parse_bill"), [&](TextReq) {
    worked = true;
    return solar_answer("{}");
  });
  ASSERT_EQ(refused.kind, SolarOutcomeKind::error);
  EXPECT_TRUE(refused.text.starts_with("Invalid solar_parse_bill request: invalid type: ")) << refused.text;
  EXPECT_NE(refused.text.find("struct TextReq"), std::string::npos) << refused.text;
  EXPECT_FALSE(worked);

  // Object and array forms read the same record; a key the record lacks changes nothing.
  std::vector<std::string> seen;
  for (const char* request : {R"({"text":"units 120"})", R"(["units 120"])", R"({"text":"units 120","extra":5})"}) {
    const auto out = solar_with_request(read_text_req(solar_json(request), "solar_parse_bill"), [&](TextReq req) {
      seen.push_back(req.text);
      return solar_answer(req.text);
    });
    EXPECT_EQ(out, solar_answer("units 120")) << request;
  }
  EXPECT_EQ(seen.size(), 3u);

  EXPECT_EQ(solar_written(std::string(R"({"a":1})")), solar_answer(R"({"a":1})"));
  EXPECT_EQ(solar_written(std::unexpected(JsonError{"bad number"})), solar_error("JSON encode failed: bad number"));
  const auto write = [](int v) { return std::expected<std::string, JsonError>(std::to_string(v)); };
  EXPECT_EQ(solar_written_optional(std::optional<int>(), write), solar_answer("null"));
  EXPECT_EQ(solar_written_optional(std::optional<int>(7), write), solar_answer("7"));
}

// An outcome as two calls can agree on it: a PDF is stamped with the second it was made, which
// two calls need not share.
SolarOutcome without_pdf_times(SolarOutcome out) {
  if (out.text.starts_with("%PDF")) {
    static const std::regex stamp(R"(/(CreationDate|ModDate) \(D:[^)]*\))");
    out.text = std::regex_replace(out.text, stamp, "/$1 ()");
  }
  return out;
}

TEST(SolarBridgeDispatch, CallsAtTheSameTimeGiveWhatEachGivesAlone) {
  const std::vector<std::string> names = {"solar_design_array", "solar_bom_pdf", "solar_nope", "print_receipt",
                                          "solar_supply_agreement_source"};
  std::vector<SolarOutcome> alone;
  for (const auto& n : names) alone.push_back(without_pdf_times(solar_suite_call(n, solar_json(R"({"text":"x"})"))));
  std::vector<std::vector<SolarOutcome>> got(2);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round)
        for (std::size_t i = 0; i < names.size(); ++i) {
          // The two threads walk the names in opposite orders, so different operations overlap.
          const auto k = t == 0 ? i : names.size() - 1 - i;
          auto out = without_pdf_times(solar_suite_call(names[k], solar_json(R"({"text":"x"})")));
          if (round == 0) got[t].push_back(out);
          else if (out != alone[k]) got[t].push_back(solar_error("differs: " + names[k]));
        }
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < 2; ++t) {
    ASSERT_EQ(got[t].size(), names.size()) << "thread " << t;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto k = t == 0 ? i : names.size() - 1 - i;
      EXPECT_EQ(got[t][i], alone[k]) << names[k];
    }
  }
}

}  // namespace
}  // namespace pos::solar
