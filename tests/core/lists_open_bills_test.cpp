// The bills a customer still owes on, and the calendar of the analytics: the business's zone and
// the period before the one asked for.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/lists/analytics_period.hpp"
#include "core/lists/customer_bills.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos {
namespace {

using test::DocumentsStore;
using test::kShop;

// Stores bills with chosen fields and reads them back through the query for what a customer still
// owes. bill() writes one document and listed() returns the ids in the order the query gives them,
// so a test states stored fields on one side and ids on the other. The last test uses the same
// store for the analytics period and the business's zone.
class OpenBills : public DocumentsStore {
 protected:
  // A bill of customer c1 with no dates; `extra` replaces the defaults.
  void bill(const std::string& id, Json extra) {
    // A case that names a customer keeps it, and the rest fall to c1. The lookup throws on JSON
    // that is not an object, so a bill without extras must pass Json::object(), not a null value.
    extra["customer_id"] = extra.value("customer_id", Json("c1"));
    if (!extra.contains("created_at")) extra["created_at"] = nullptr;
    document(id, "INV-" + id, std::move(extra));
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& r : UNWRAP(query_customer_open_bills(conn(), kShop, "c1"))) out.push_back(r["id"]);
    return out;
  }
};

TEST_F(OpenBills, WhichBillsAreOpen) {
  struct Case {
    std::string id;
    Json extra;
    bool open;
  };
  // 0.004 and 0.006 stand on either side of half a cent. Without a balance the debt is total less
  // paid, 50 - 20 = 30, while a numeric -5 is taken as it stands although 50 - 0 would be owed.
  // The text "12" beside a total of 30 is open by either figure.
  const std::vector<Case> cases = {
      {"owes-0004", {{"balance_due", 0.004}}, false},
      {"owes-0006", {{"balance_due", 0.006}}, true},
      {"no-balance", {{"balance_due", nullptr}, {"total", 50}, {"amount_paid", 20}}, true},
      {"negative-balance", {{"balance_due", -5}, {"total", 50}, {"amount_paid", 0}}, false},
      {"text-balance", {{"balance_due", "12"}, {"total", 30}, {"amount_paid", 0}}, true},
      {"partial", {{"status", "partial"}}, true},
      {"overdue", {{"status", "overdue"}}, true},
      {"no-status", {{"status", nullptr}}, true},
      {"paid", {{"status", "paid"}}, false},
      {"void", {{"status", "void"}}, false},
      {"cancelled", {{"status", "cancelled"}}, false},
      {"converted", {{"status", "converted"}}, false},
      {"draft", {{"status", "draft"}}, false},
      {"quote", {{"type", "quotation"}}, false},
      {"quoted-status", {{"status", "quoted"}, {"type", nullptr}}, false},
      {"credit-note", {{"type", "credit_note"}}, false},
      {"numeric-type", {{"type", 3}}, true},
      {"deleted", {{"deleted_at", "2025-03-01T00:00:00Z"}}, false},
      {"other-customer", {{"customer_id", "c2"}}, false},
      {"other-business", {{"business_id", "biz-2"}}, false},
  };
  std::vector<std::string> expected;
  // The expected ids come from the flags of the same table that is stored, so a new case needs one
  // row and nothing else.
  for (const auto& c : cases) {
    bill(c.id, c.extra);
    if (c.open) expected.push_back(c.id);
  }
  std::sort(expected.begin(), expected.end());  // all undated and numbered alike: number order
  EXPECT_EQ(listed(), expected);
  // Listed as stored: the owed amount is not added to a bill without one.
  const auto rows = UNWRAP(query_customer_open_bills(conn(), kShop, "c1"));
  const auto it = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["id"] == "no-balance"; });
  // Must stop the test here, since the next check dereferences the iterator.
  ASSERT_NE(it, rows.end());
  EXPECT_EQ(*it, row("cloud_invoices", "no-balance"));
  EXPECT_TRUE(UNWRAP(query_customer_open_bills(conn(), kShop, "nobody")).empty());
}

// The day is the due date, else the issue date, else the creation time, and bills with none of
// them come last. On 15 March the bill without a number leads, then INV-0002 and INV-0009. The
// undated pair goes by number too: INV-0001 before INV-undated.
TEST_F(OpenBills, EarliestDueFirstThenByNumber) {
  bill("late", {{"due_date", "2025-04-01"}});
  bill("b", {{"due_date", "2025-03-15"}, {"invoice_number", "INV-0009"}});
  bill("a", {{"due_date", "2025-03-15"}, {"invoice_number", "INV-0002"}});
  bill("nameless", {{"due_date", "2025-03-15"}, {"invoice_number", nullptr}});
  bill("issued", {{"issue_date", "2025-03-20"}});
  bill("created", {{"created_at", "2025-03-18T08:00:00Z"}});
  bill("empty-due", {{"due_date", ""}, {"issue_date", "2025-01-01"}});  // an empty text is a key too
  bill("undated", Json::object());
  bill("undated-2", {{"invoice_number", "INV-0001"}});
  EXPECT_EQ(listed(), (std::vector<std::string>{"empty-due", "nameless", "a", "b", "created", "issued", "late",
                                                "undated-2", "undated"}));
}

TEST_F(OpenBills, AnalyticsPeriodAndZone) {
  struct Case {
    std::string from, to, prev_from, prev_to, cut_from;
  };
  // With n days counted inclusively, the period before ends the day before `from` and starts n
  // days before it. For 1 to 31 May n is 31, giving 31 March to 30 April. Backwards, 31 May to 1
  // May makes n = -29, so the start moves forward to 29 June. A time is cut to its day, and text
  // that is no date stays as given with an empty period before.
  const std::vector<Case> cases = {
      {"2024-05-01", "2024-05-31", "2024-03-31", "2024-04-30", "2024-05-01"},
      {"2024-05-10", "2024-05-10", "2024-05-09", "2024-05-09", "2024-05-10"},
      {"2024-03-01T00:00:00Z", "2024-03-01", "2024-02-29", "2024-02-29", "2024-03-01"},
      {"2024-05-31", "2024-05-01", "2024-06-29", "2024-05-30", "2024-05-31"},  // backwards: n is negative
      {"May 2024", "2024-05-31", "", "", "May 2024"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + ".." + c.to);
    const auto p = analytics_period(conn(), kShop, c.from, c.to);
    EXPECT_EQ(p.from, c.cut_from);
    EXPECT_EQ(p.prev_from, c.prev_from);
    EXPECT_EQ(p.prev_to, c.prev_to);
    EXPECT_EQ(p.zone, std::optional<std::string>("Indian/Maldives"));
  }

  struct ZoneCase {
    Json timezone;
    std::optional<std::string> zone;
  };
  // The zone's name must match in exact spelling. Another case, a number, an unknown place, an
  // empty text or no member at all gives no zone.
  const std::vector<ZoneCase> zones = {
      {"Indian/Maldives", "Indian/Maldives"}, {"indian/maldives", std::nullopt}, {5, std::nullopt},
      {nullptr, std::nullopt},                {"Mars/Base", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& z : zones) {
    SCOPED_TRACE(z.timezone.dump());
    Json biz = {{"id", "z"}, {"currency", "MVR"}};
    if (!z.timezone.is_null()) biz["timezone"] = z.timezone;
    // Every round writes the id "z" again, so the expected values hold only when the new row takes
    // the place of the last.
    seed("businesses", biz);
    EXPECT_EQ(business_tz(conn(), "z"), z.zone);
  }
  EXPECT_EQ(business_tz(conn(), "no-such-business"), std::nullopt);
}

}  // namespace
}  // namespace pos
