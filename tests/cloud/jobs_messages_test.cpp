// Stock-hold and message jobs: what each kind sends, how a refused hold reads, and the fake's
// holds as the procedures leave them.
#include "tests/cloud/jobs_fixture.hpp"

namespace pos::test {
namespace {

using StockAndNoticeJobs = JobsTest;

// Each case expects exactly one POST with exactly this JSON, so a field too many fails as surely
// as one missing. The cases also fix how odd payloads are read: an unknown field is dropped, a
// missing text goes out as "", and a reminder is sent as "manual" even when the payload says
// "auto".
TEST_F(StockAndNoticeJobs, EachKindPostsItsBodyToItsPath) {
  struct Case {
    std::string kind;
    Json payload;
    std::string path;
    Json body;
  };
  // Some rows come in pairs to show a choice. An empty deliveryOrderId is left out of an order
  // notice, while a PDF brings a pdfFileName along, even an empty one. A delivery notice goes to
  // the order function when it has an orderId and to the delivery function when that is empty.
  // Missing urls become an empty list, but a urls value that is there passes unchanged, even as
  // plain text.
  const std::vector<Case> cases = {
      // A number is not read as text.
      {"transfer_quote_reservation", Json{{"quoteId", "q1"}, {"invoiceId", 42}}, "/rest/v1/rpc/transfer_quote_reservation",
       Json{{"p_quote_id", "q1"}, {"p_invoice_id", ""}}},
      {"revalue_po_stock", Json{{"purchaseOrderId", "po1"}}, "/rest/v1/rpc/revalue_po_stock", Json{{"p_po_id", "po1"}}},
      {"email_invoice", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"pdfBase64", "JVBE"}, {"extra", 1}},
       "/functions/v1/retail-send-invoice", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"pdfBase64", "JVBE"}}},
      {"email_purchase_order", Json{{"purchaseOrderId", "po1"}}, "/functions/v1/retail-send-purchase-order",
       Json{{"purchaseOrderId", "po1"}, {"businessId", ""}, {"pdfBase64", ""}}},
      {"email_payment_receipt", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"paymentId", "p1"}},
       "/functions/v1/retail-send-payment-receipt", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"paymentId", "p1"}}},
      {"invoice_reminder", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"mode", "auto"}},
       "/functions/v1/zivavavede-send-invoice-reminder", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"mode", "manual"}}},
      {"transaction_email", Json{{"type", "order_placed"}}, "/functions/v1/send-transaction-email",
       Json{{"type", "order_placed"}}},
      {"notify_order", Json{{"businessId", "b1"}, {"orderId", "o1"}, {"eventType", "shipped"}, {"deliveryOrderId", ""}},
       "/functions/v1/retail-send-order-customer-notification",
       Json{{"businessId", "b1"}, {"orderId", "o1"}, {"eventType", "shipped"}}},
      {"notify_order", Json{{"businessId", "b1"}, {"orderId", "o1"}, {"eventType", "paid"}, {"deliveryOrderId", "d1"},
                            {"pdfBase64", "JVBE"}},
       "/functions/v1/retail-send-order-customer-notification",
       Json{{"businessId", "b1"}, {"orderId", "o1"}, {"eventType", "paid"}, {"deliveryOrderId", "d1"},
            {"pdfBase64", "JVBE"}, {"pdfFileName", ""}}},
      {"notify_delivery", Json{{"businessId", "b1"}, {"orderId", "o1"}, {"deliveryOrderId", "d1"}, {"eventType", "out"}},
       "/functions/v1/retail-send-order-customer-notification",
       Json{{"businessId", "b1"}, {"orderId", "o1"}, {"deliveryOrderId", "d1"}, {"eventType", "out"}}},
      {"notify_delivery", Json{{"businessId", "b1"}, {"orderId", ""}, {"deliveryOrderId", "d1"}, {"eventType", "out"}},
       "/functions/v1/retail-send-delivery-notification",
       Json{{"businessId", "b1"}, {"deliveryOrderId", "d1"}, {"eventType", "out"}}},
      {"release_files", Json{{"businessId", "b1"}}, "/functions/v1/retail-storage-cleanup",
       Json{{"action", "release"}, {"businessId", "b1"}, {"urls", Json::array()}}},
      {"release_files", Json{{"businessId", "b1"}, {"urls", "a"}}, "/functions/v1/retail-storage-cleanup",
       Json{{"action", "release"}, {"businessId", "b1"}, {"urls", "a"}}},
  };
  // These answers replace the fake's own procedures, so the cases need no quotes, holds or
  // purchase orders in the cloud: only the request matters here.
  for (auto rpc : {"cancel_invoice", "transfer_quote_reservation", "revalue_po_stock"}) {
    cloud_.on_rpc(rpc, [](const FakeRequest&) { return FakeReply{204, Json(nullptr)}; });
  }
  for (const auto& c : cases) {
    // Several cases share a path, so requests left from an earlier case would break the count of
    // one.
    cloud_.clear_requests();
    EXPECT_EQ(run(c.kind, c.payload), JobOutcome::done()) << c.kind;
    const auto sent = cloud_.requests_to(c.path);  // after the look some kinds take first
    // Must be an ASSERT, as the lines below read sent[0].
    ASSERT_EQ(sent.size(), 1u) << c.kind;
    EXPECT_EQ(sent[0].method, "POST");
    // requests_to matches by the beginning of the path, so the whole path is compared here; a
    // longer one with the same start would otherwise pass.
    EXPECT_EQ(sent[0].path, c.path) << c.kind;
    EXPECT_EQ(sent[0].json(), c.body) << c.kind << " sent " << sent[0].body;
  }
}

// Only a JSON false in "success" refuses the hold: the text "false", an empty object and an empty
// body all end done. The message is the answer's error, a colon and the short lines.
TEST_F(StockAndNoticeJobs, AHoldRefusedByTheCloudFailsNamingTheShortLines) {
  struct Case {
    std::string answer;
    JobOutcome expected;
  };
  // In the second row the first shortage reads "Blue mug (2 of 5)"; the other has no name and no
  // available count, so it becomes "an item ( of 1)". The default text stands in only when "error"
  // is missing: an empty error stays empty, which gives ": an item ( of )", and a shortage that is
  // not an object is still listed, with its figures blank.
  const std::vector<Case> cases = {
      {R"({"success":false})", JobOutcome::failed("the stock could not be held")},
      {R"({"success":false,"error":"Not enough stock","shortages":[{"productName":"Blue mug","available":2,"requested":5},{"requested":1}]})",
       JobOutcome::failed("Not enough stock: Blue mug (2 of 5), an item ( of 1)")},
      {R"({"success":false,"error":"","shortages":["x"]})", JobOutcome::failed(": an item ( of )")},
      {R"({"success":true})", JobOutcome::done()},
      {R"({"success":"false"})", JobOutcome::done()},
      {R"({})", JobOutcome::done()},
      {"", JobOutcome::done()},
  };
  for (const auto& c : cases) {
    // The answer is given as raw text so that an empty body can be sent too. The handler keeps a
    // reference to c, so it must be replaced on each turn before the job runs.
    cloud_.on_rpc("reserve_invoice_inventory", [&](const FakeRequest&) { return FakeReply{200, Json(nullptr), c.answer}; });
    // No hold for i1 is seeded in this test, so the job does not stop at finding one and goes on
    // to ask the procedure.
    EXPECT_EQ(run("reserve_invoice", Json{{"invoiceId", "i1"}}), c.expected) << c.answer;
  }
}

// One stock of five mugs is followed through the whole life of a hold. q1 takes 4 and leaves 1, so
// i2, which wants 2, is refused; once the 4 are given back, i2 gets its mugs and its lid. The
// steps build on each other and cannot be reordered.
TEST_F(StockAndNoticeJobs, HoldsFollowTheInvoiceThroughReserveTransferAndCancel) {
  cloud_.put_rows("cloud_products", {Json{{"id", "p1"}, {"stock", 5}}, Json{{"id", "p2"}, {"stock", 1}}});
  cloud_.put_rows("cloud_invoices",
                  {Json{{"id", "q1"}, {"items", Json::array({Json{{"product_id", "p1"}, {"name", "Mug"}, {"quantity", 4}}})}},
                   Json{{"id", "i1"}, {"status", "open"}},
                   Json{{"id", "i2"}, {"items", Json::array({Json{{"product_id", "p1"}, {"name", "Mug"}, {"quantity", 2}},
                                                             Json{{"product_id", "p2"}, {"name", "Lid"}, {"quantity", 1}}})}}});
  EXPECT_EQ(run("reserve_invoice", Json{{"invoiceId", "q1"}}), JobOutcome::done());
  // Run again: the hold is there, so it is not taken twice.
  EXPECT_EQ(run("reserve_invoice", Json{{"invoiceId", "q1"}}), JobOutcome::done());
  // Counts rows of any status, so a second hold would show even if it were not active.
  EXPECT_EQ(cloud_.rows("cloud_inventory_reservations").size(), 1u);
  // Only one mug is left free.
  EXPECT_EQ(run("reserve_invoice", Json{{"invoiceId", "i2"}}), JobOutcome::failed("Not enough stock: Mug (1.0 of 2.0)"));

  EXPECT_EQ(run("transfer_quote_reservation", Json{{"quoteId", "q1"}, {"invoiceId", "i1"}}), JobOutcome::done());
  // The same single row now names the invoice: the transfer moves the hold and does not leave one
  // behind on the quote.
  EXPECT_EQ(cloud_.rows("cloud_inventory_reservations").at(0)["invoice_id"], "i1");
  // The invoice cancelled on its version, as the till's cancel sends it, and its hold given back.
  cloud_.edit_rows("cloud_invoices", [](std::vector<Json>& rows) {
    // The status has to be set by hand, because with afterCancel the job does not cancel anything
    // itself; with i1 still "open" it would fail and keep the hold.
    for (auto& r : rows) {
      if (r.value("id", "") == "i1") r["status"] = "cancelled";
    }
  });
  EXPECT_EQ(run("cancel_invoice", Json{{"invoiceId", "i1"}, {"afterCancel", true}}), JobOutcome::done());
  // The hold is marked and stays in the table, which is why row 0 can still be read here.
  EXPECT_EQ(cloud_.rows("cloud_inventory_reservations").at(0)["status"], "released");
  // This is the same request that was refused above, so it proves that the released mugs count as
  // free again.
  EXPECT_EQ(run("reserve_invoice", Json{{"invoiceId", "i2"}}), JobOutcome::done());
}

// The cancel's job gives back the holds of an invoice the cloud shows cancelled, and only its
// active ones; an invoice the cloud does not show cancelled keeps its holds, the job failing.
TEST_F(StockAndNoticeJobs, ACancelGivesBackTheHoldsOnlyOfAnInvoiceTheCloudShowsCancelled) {
  struct Case {
    const char* name;
    Json invoices;
    JobOutcome expected;
    std::vector<std::string> released;  // holds left released, in id order
  };
  const std::string not_cancelled = "The invoice is not cancelled in the cloud, so the stock it holds was not given back.";
  // h2 is in every list because it is seeded as already released. The two failing cases therefore
  // expect h2 alone, which shows that h1 and h3 were left active.
  const std::vector<Case> cases = {
      {"cancelled", Json::array({Json{{"id", "i1"}, {"status", "cancelled"}}}), JobOutcome::done(), {"h1", "h2", "h3"}},
      // Paid on another till before this till's cancel reached it.
      {"still open", Json::array({Json{{"id", "i1"}, {"status", "partial"}}}), JobOutcome::failed(not_cancelled),
       {"h2"}},
      {"not there", Json::array(), JobOutcome::failed(not_cancelled), {"h2"}},
  };
  // Requests are not cleared between the cases, so the check after the loop covers all three.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud_.put_rows("cloud_invoices", {});
    // Replaces the whole table, so the last case really has no invoice and nothing remains of the
    // case before.
    cloud_.edit_rows("cloud_invoices", [&](std::vector<Json>& rows) { rows = c.invoices.get<std::vector<Json>>(); });
    // Seeded afresh each turn, since the first case releases holds. h1 and h3 are active and i1's
    // own, h2 was given back earlier for another reason, and h4 belongs to i9: it must never
    // appear among the released, whatever happens to i1.
    cloud_.edit_rows("cloud_inventory_reservations", [](std::vector<Json>& rows) {
      rows = {Json{{"id", "h1"}, {"invoice_id", "i1"}, {"product_id", "p1"}, {"quantity", 2}, {"status", "active"}},
              Json{{"id", "h2"}, {"invoice_id", "i1"}, {"product_id", "p1"}, {"quantity", 1}, {"status", "released"},
                   {"release_reason", "expired"}},
              Json{{"id", "h3"}, {"invoice_id", "i1"}, {"product_id", "p2"}, {"quantity", 1}, {"status", "active"}},
              Json{{"id", "h4"}, {"invoice_id", "i9"}, {"product_id", "p1"}, {"quantity", 3}, {"status", "active"}}};
    });
    EXPECT_EQ(run("cancel_invoice", Json{{"invoiceId", "i1"}, {"afterCancel", true}}), c.expected);
    std::vector<std::string> released;
    for (const auto& h : cloud_.rows("cloud_inventory_reservations")) {
      // Active holds are passed over here; one released wrongly shows up as an extra id in the
      // comparison below.
      if (h.value("status", "") != "released") continue;
      released.push_back(h.value("id", ""));
      // A hold given back earlier keeps why it was.
      EXPECT_EQ(h.value("release_reason", ""), h.value("id", "") == "h2" ? "expired" : "invoice_cancelled");
    }
    // The expected lists are in id order, so the comparison does not depend on the order in which
    // the cloud returns its rows.
    std::ranges::sort(released);
    EXPECT_EQ(released, c.released);
  }
  // The cloud's own cancel procedure is never asked: it would cancel a paid invoice.
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/rpc/cancel_invoice").empty());
}

// A cancel job the earlier version of the program queued sent no cancel of its own: the job is
// that cancel, through the cloud's procedure, as it was then; run again after its answer was lost,
// it finds the invoice cancelled and only gives back what is still held.
TEST_F(StockAndNoticeJobs, ACancelJobQueuedByTheEarlierProgramStillCancelsTheInvoice) {
  // The invoice starts as "sent" and the payloads below carry no afterCancel, which is what makes
  // the job call the procedure instead of failing on an invoice that is not cancelled.
  cloud_.put_rows("cloud_invoices", {Json{{"id", "i1"}, {"status", "sent"}, {"inventory_status", "reserved"}}});
  cloud_.put_rows("cloud_inventory_reservations",
                  {Json{{"id", "h1"}, {"invoice_id", "i1"}, {"product_id", "p1"}, {"quantity", 2}, {"status", "active"}}});
  // The procedure does its work and only the answer is lost, so the second run meets an invoice
  // that is already cancelled.
  cloud_.drop_after_apply("/rest/v1/rpc/cancel_invoice");
  // Only "not done" is asked of the first run: had it ended done, the lost answer would have gone
  // unnoticed and the second run would prove nothing.
  EXPECT_NE(run("cancel_invoice", Json{{"invoiceId", "i1"}}), JobOutcome::done());
  EXPECT_EQ(run("cancel_invoice", Json{{"invoiceId", "i1"}}), JobOutcome::done());
  // One call over both runs: the second must go by the invoice's status and not cancel again.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/cancel_invoice").size(), 1u);
  EXPECT_EQ(cloud_.rows("cloud_invoices").at(0)["status"], "cancelled");
  EXPECT_EQ(cloud_.rows("cloud_inventory_reservations").at(0)["status"], "released");
}

TEST_F(StockAndNoticeJobs, MessagesReachTheirFunctionsAndAnErrorAnswerIsPassedOn) {
  EXPECT_EQ(run("email_invoice", Json{{"invoiceId", "i1"}, {"businessId", "b1"}, {"pdfBase64", "JVBE"}}), JobOutcome::done());
  // Read before the second message is sent, so the list holds the first one alone.
  const auto sent = calls_->messages_copy();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, "retail-send-invoice");
  // Unlike a lost answer, a 422 says clearly that the request was refused, so the job ends failed
  // and is not retried. Its text is the status and the message taken out of the JSON body, not the
  // raw body.
  cloud_.fail_next("/functions/v1/retail-send-invoice", 422, R"({"message":"The invoice has no address."})");
  EXPECT_EQ(run("email_invoice", Json{{"invoiceId", "i1"}}), JobOutcome::failed("422: The invoice has no address."));
}

}  // namespace
}  // namespace pos::test
