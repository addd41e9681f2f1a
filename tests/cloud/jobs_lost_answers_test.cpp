// A job whose request the cloud carried out but whose answer never arrived runs again. Against a
// cloud whose procedures do not guard against a second call, the kinds that can look for their
// effect first do their work once; those with nothing to look for are not called again but left
// for a person, so they too are done once.
#include "core/store/meta.hpp"
#include "tests/cloud/jobs_fixture.hpp"
#include "tests/support/cut_off_http.hpp"

namespace pos::test {
namespace {

class LostAnswers : public JobsTest {
 protected:
  void SetUp() override {
    JobsTest::SetUp();
    seed();
  }
  // The cloud's rows as every case starts from.
  void seed() {
    for (const char* table : {"cloud_products", "cloud_invoices", "cloud_inventory_reservations", "cloud_purchase_orders",
                              "cloud_coupons", "cloud_coupon_redemptions", "cloud_document_codes"}) {
      cloud_.edit_rows(table, [](std::vector<Json>& rows) { rows.clear(); });
    }
    cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"stock", 10}}});
    const Json mug = Json::array({Json{{"product_id", "p1"}, {"name", "Mug"}, {"quantity", 2}}});
    cloud_.put_rows("cloud_invoices", {Json{{"id", "i-hold"}, {"status", "sent"}, {"items", mug}},
                                       // Cancelled here on its version; its hold waits to be given back.
                                       Json{{"id", "i-cancel"}, {"status", "cancelled"}, {"inventory_status", "released"}},
                                       Json{{"id", "q1"}, {"status", "converted"}},
                                       Json{{"id", "i-from-q1"}, {"status", "draft"}}});
    cloud_.put_rows("cloud_inventory_reservations",
                    {Json{{"id", "h1"}, {"invoice_id", "i-cancel"}, {"product_id", "p1"}, {"quantity", 1}, {"status", "active"}},
                     Json{{"id", "h2"}, {"invoice_id", "q1"}, {"product_id", "p1"}, {"quantity", 3}, {"status", "active"}}});
    cloud_.put_rows("cloud_purchase_orders", {Json{{"id", "po1"}}});
    cloud_.put_rows("cloud_coupons", {Json{{"id", "c1"}, {"business_id", "b1"}, {"code", "TEN"}}});
  }
  // Rows of `table` for which `pred` holds.
  std::size_t count(const std::string& table, const std::function<bool(const Json&)>& pred) {
    std::size_t n = 0;
    for (const auto& r : cloud_.rows(table)) n += pred(r) ? 1 : 0;
    return n;
  }
};

TEST_F(LostAnswers, KindsThatCanLookFirstDoTheirWorkOnceTheOthersWaitForAPerson) {
  auto holds_of = [this](const std::string& doc) {
    return count("cloud_inventory_reservations",
                 [&](const Json& r) { return r.value("invoice_id", "") == doc && r.value("status", "") == "active"; });
  };
  struct Case {
    std::string kind;
    Json payload;
    std::string procedure;
    std::size_t calls;                     // of the procedure, over both runs
    std::function<std::size_t()> effect;  // what the cloud holds afterwards
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"reserve_invoice", Json{{"invoiceId", "i-hold"}}, "/rest/v1/rpc/reserve_invoice_inventory", 1,
       [&] { return holds_of("i-hold"); }, 1},
      {"transfer_quote_reservation", Json{{"quoteId", "q1"}, {"invoiceId", "i-from-q1"}},
       "/rest/v1/rpc/transfer_quote_reservation", 1, [&] { return holds_of("i-from-q1") + holds_of("q1"); }, 1},
      {"redeem_coupon", Json{{"businessId", "b1"}, {"transactionId", "s1"}, {"code", "TEN"}, {"amount", 10}},
       "/rest/v1/rpc/redeem_coupon", 1, [&] { return cloud_.rows("cloud_coupon_redemptions").size(); }, 1},
      // Gives back only the holds still active: the second write finds none.
      {"cancel_invoice", Json{{"invoiceId", "i-cancel"}, {"afterCancel", true}}, "/rest/v1/cloud_inventory_reservations", 2,
       [&] { return holds_of("i-cancel"); }, 0},
  };
  // Every way an answer says nothing of the outcome once the cloud applied the call: dropped, a
  // gateway's 504 page, a 500, the client's time running out (the job waits for the cloud then).
  auto late = std::make_shared<CutOffHttp>(client_->http);
  client_->http = late;
  using Cut = FakeCloud::AnswerCut;
  const struct {
    const char* name;
    std::function<void(const std::string&)> cut;
    JobOutcome first;
  } ways[] = {
      {"dropped", [&](const std::string& path) { cloud_.cut_answer(path, Cut::Dropped); }, lost_answer()},
      {"a 504 page", [&](const std::string& path) { cloud_.cut_answer(path, Cut::GatewayPage); }, lost_answer()},
      {"a 500", [&](const std::string& path) { cloud_.cut_answer(path, Cut::ServerError); }, lost_answer()},
      {"timed out", [&](const std::string& path) { late->time_out_after_send(path); }, JobOutcome::offline()},
  };
  for (const auto& w : ways) {
    {
      auto g = lock_db(*store_);
      ASSERT_TRUE(g->execute("DELETE FROM meta WHERE key LIKE 'doc_code:%'").has_value());
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + ", " + w.name);
      seed();
      cloud_.clear_requests();
      w.cut(c.procedure);
      EXPECT_EQ(run(c.kind, c.payload), w.first);
      EXPECT_EQ(run(c.kind, c.payload), JobOutcome::done());
      EXPECT_EQ(cloud_.requests_to(c.procedure).size(), c.calls);
      EXPECT_EQ(c.effect(), c.expected);
    }
  }
  // No mark of these in the cloud to look for, and the procedure does its work again on every
  // call: whatever the way, it is called once and the job waits for a person, saying so.
  const struct {
    std::string kind;
    Json payload;
    std::string procedure;
    std::function<std::size_t()> effect;
  } unmarked[] = {
      {"revalue_po_stock", Json{{"purchaseOrderId", "po1"}}, "/rest/v1/rpc/revalue_po_stock",
       [&] { return cloud_.rows("cloud_purchase_orders").at(0).value("stock_revaluations", std::size_t{0}); }},
      {"issue_code", Json{{"kind", "invoice"}, {"refId", "d1"}}, "/rest/v1/rpc/issue_document_code",
       [&] { return cloud_.rows("cloud_document_codes").size(); }},
  };
  for (const auto& w : ways) {
    for (const auto& c : unmarked) {
      SCOPED_TRACE(c.kind + ", " + w.name);
      seed();
      cloud_.clear_requests();
      w.cut(c.procedure);
      EXPECT_EQ(run(c.kind, c.payload), JobOutcome::failed(std::string(kCloudNotConfirmed)));
      EXPECT_EQ(cloud_.requests_to(c.procedure).size(), 1u);
      EXPECT_EQ(c.effect(), 1u);
    }
    // The code whose answer was lost is not one kept here.
    auto g = lock_db(*store_);
    EXPECT_EQ(meta_get(*g, "doc_code:invoice:d1").value(), std::nullopt);
  }
}

// The look stands in for the work only when the work is all there: a quote that still holds stock
// is moved even though the invoice already holds some of its own.
TEST_F(LostAnswers, ATransferRunsWhileTheQuoteStillHoldsStock) {
  cloud_.put_rows("cloud_inventory_reservations",
                  {Json{{"id", "h3"}, {"invoice_id", "i-from-q1"}, {"product_id", "p1"}, {"quantity", 1}, {"status", "active"}}});
  EXPECT_EQ(run("transfer_quote_reservation", Json{{"quoteId", "q1"}, {"invoiceId", "i-from-q1"}}), JobOutcome::done());
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/transfer_quote_reservation").size(), 1u);
  EXPECT_EQ(count("cloud_inventory_reservations", [](const Json& r) { return r.value("invoice_id", "") == "q1"; }), 0u);
  EXPECT_EQ(count("cloud_inventory_reservations", [](const Json& r) { return r.value("invoice_id", "") == "i-from-q1"; }), 2u);
}

}  // namespace
}  // namespace pos::test
