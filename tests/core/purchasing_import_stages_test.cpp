// An import's stage move against its orders, and the dates it writes on the shipment: tables of
// cases, the orders and dates written as JSON text.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/purchasing/import_readiness.hpp"

namespace pos::test {
namespace {

using Ids = std::vector<std::string>;

// "A:draft", "B:sent" ...: ready orders (supplier and lines) unless the text says otherwise:
// "-supplier" drops the supplier, "-lines" the lines.
PurchaseOrderBrief order(std::string text) {
  // Both flags are looked for in the full text, so they must be read before the text is cut at its
  // first space.
  PurchaseOrderBrief b;
  b.has_supplier = text.find("-supplier") == std::string::npos;
  b.has_items = text.find("-lines") == std::string::npos;
  // With no space, find gives npos and the whole text is kept. "PO-1:draft -supplier" is cut to
  // "PO-1:draft", which then splits into the id PO-1 and the status draft.
  text = text.substr(0, text.find(' '));
  const auto colon = text.find(':');
  b.id = text.substr(0, colon);
  // The number repeats the id, so a refusal that names an order can be written in the table with
  // the same word, such as "PO-1 has no supplier".
  b.order_number = b.id;
  b.status = text.substr(colon + 1);
  return b;
}

struct ReadinessCase {
  const char* target;
  std::vector<const char*> orders;
  // Order ids in the sequence expected back. They are compared when the move is accepted; a row
  // with a refusal leaves them empty.
  Ids to_send, to_transit;
  const char* refusal;  // null when accepted
};

TEST(ImportReadiness, TheOrdersDecideWhetherAndWhatMoves) {
  // For shipped, draft A must be both sent and put in transit, sent B needs transit alone, and C
  // is there already, so it is in neither list. Cancelled orders do not block: PO-3 has no
  // supplier, yet the sentence leaves it out. Sent and received orders alone refuse a return to
  // draft, while one more that is still approved lets it through.
  const std::vector<ReadinessCase> cases = {
      {"Shipped", {}, {}, {}, "Shipped is not a stage of an import."},
      {"in_transit", {"A:draft"}, {}, {}, "in_transit is not a stage of an import."},
      {"ordered",
       {"PO-1:draft -supplier", "PO-2:pending_approval", "PO-3:cancelled -supplier"},
       {},
       {},
       "PO-1 has no supplier; PO-2 is waiting for approval. Sort that out on the order first."},
      {"ordered", {"E:enquiry", "F:approved -lines"}, {}, {}, "E is still a price request; F has no lines. Sort that out on the order first."},
      {"shipped", {"A:draft", "B:sent", "C:in_transit"}, {"A"}, {"A", "B"}, nullptr},
      {"ordered", {"A:draft", "B:sent", "C:in_transit"}, {"A"}, {}, nullptr},
      {"received", {"A:approved", "B:sent"}, {"A"}, {}, nullptr},
      {"draft", {"A:sent", "B:received"}, {}, {}, "Its orders have gone to the supplier, so it is not a draft any more."},
      {"draft", {"A:sent", "B:received", "C:approved"}, {}, {}, nullptr},
      {"draft", {"A:cancelled"}, {}, {}, nullptr},
      {"cancelled", {"A:draft -supplier", "B:enquiry"}, {}, {}, nullptr},
      {"cleared", {"X:cancelled -supplier -lines", "B:sent"}, {}, {"B"}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<PurchaseOrderBrief> orders;
    for (const char* o : c.orders) orders.push_back(order(o));
    const auto got = po_import_readiness(c.target, orders);
    if (c.refusal) {
      ASSERT_FALSE(got.has_value()) << c.target;
      EXPECT_EQ(got.error().text, c.refusal);
    } else {
      // The assertion stops the test here on a refusal, because the lines below dereference the
      // result.
      ASSERT_TRUE(got.has_value()) << c.target << ": " << got.error().text;
      EXPECT_EQ(got->orders_to_send, c.to_send) << c.target;
      EXPECT_EQ(got->orders_to_transit, c.to_transit) << c.target;
    }
  }
}

struct DatesCase {
  const char* shipment;
  const char* target;
  const char* patch;
};

TEST(ImportStageDates, StagesUpToTheTargetAreDatedAndLaterOnesDropped) {
  // The patch holds a full new status_dates, so going back to ordered leaves shipped and cleared
  // out of it. Stages with a key keep their value, even a null one, and missing ones up to the
  // target get "T"; draft is not filled in when the target is later. A date beside the map, such
  // as departed_on, is written when it is absent or null: "D0" stays out of the patch, null
  // becomes "T".
  const std::vector<DatesCase> cases = {
      {R"({"status_dates":{"draft":"D1","ordered":"D2","shipped":"D3"},"arrived_on":null})", "arrived",
       R"({"status":"arrived","arrived_on":"T","status_dates":{"draft":"D1","ordered":"D2","deposit_paid":"T",
           "in_production":"T","shipped":"D3","arrived":"T"}})"},
      {R"({"status_dates":{"draft":"D1","ordered":"D2","shipped":"D3","cleared":"D4"},"departed_on":"D3",
          "arrived_on":"D3","cleared_on":"D4"})",
       "ordered", R"({"status":"ordered","status_dates":{"draft":"D1","ordered":"D2"}})"},
      {R"({"status_dates":{"draft":"D1","ordered":"D2","shipped":"D3"}})", "cancelled",
       R"({"status":"cancelled","status_dates":{"draft":"D1","ordered":"D2","shipped":"D3","cancelled":"T"}})"},
      {R"({"status_dates":{"draft":"D1","cancelled":"C1"}})", "cancelled",
       R"({"status":"cancelled","status_dates":{"draft":"D1","cancelled":"C1"}})"},
      {R"({"status_dates":{"ordered":"D2","cancelled":"C1"},"departed_on":"D0"})", "shipped",
       R"({"status":"shipped","status_dates":{"ordered":"D2","deposit_paid":"T","in_production":"T","shipped":"T"}})"},
      {R"({"status_dates":{"ordered":null},"departed_on":null})", "shipped",
       R"({"status":"shipped","departed_on":"T","status_dates":{"ordered":null,"deposit_paid":"T",
           "in_production":"T","shipped":"T"}})"},
      {R"({})", "ordered", R"({"status":"ordered","status_dates":{"ordered":"T"}})"},
      {R"(null)", "draft", R"({"status":"draft","status_dates":{"draft":"T"}})"},
      {R"({"status_dates":"broken"})", "cleared",
       R"({"status":"cleared","cleared_on":"T","status_dates":{"ordered":"T","deposit_paid":"T","in_production":"T",
           "shipped":"T","arrived":"T","cleared":"T"}})"},
  };
  for (const auto& c : cases) {
    // The whole patch is compared, so a key too many fails as surely as a missing one. "T" stands
    // for the day of the move, which keeps new dates apart from the stored D1 to D4.
    EXPECT_EQ(import_stage_dates(Json::parse(c.shipment), c.target, "T"), Json::parse(c.patch))
        << c.shipment << " -> " << c.target;
  }
}

}  // namespace
}  // namespace pos::test
