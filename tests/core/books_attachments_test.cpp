// Filing an uploaded file on its record: the attachment lists of expenses, bills and bill-inbox
// items, and the receipt address of a sale's or an invoice's payment.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/books/attachments.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

class BooksAttachments : public StoreTest {
 protected:
  void put(const char* table, const Json& row) { UNWRAP(upsert_row(conn(), table, row)); }
  Json stored(const char* table, const std::string& id) {
    return UNWRAP(get_row(conn(), table, id)).value_or(Json(nullptr));
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  static StoredAttachment file(std::string path) { return {std::move(path), "receipt.pdf", 2048, "application/pdf"}; }
  StoreResult<Json> record(const Target& t, const StoredAttachment& f, std::string_view business = "b1") {
    return in_tx([&](Tx& wtx) { return record_attachment(wtx, business, t, f); });
  }

  ManualClock clock_{std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + 9h};
  ScopedClock scoped_{clock_};
};

TEST_F(BooksAttachments, ListsGainTheFileOnceWithAReceiptMarkForABillPayment) {
  put("cloud_expenses", {{"id", "e1"}, {"business_id", "b1"}, {"total", 10}});
  put("cloud_bill_inbox", {{"id", "in1"}, {"business_id", "b1"}, {"attachments", "not a list"}});
  put("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"},
                               {"attachments", Json::array({{{"path", "old.pdf"}, {"name", "old.pdf"}}})}});

  const Json expense = UNWRAP(record(Target::Expense{"e1"}, file("expense-attachments/b1/a.pdf")));
  EXPECT_EQ(expense["attachments"], Json::array({{{"path", "expense-attachments/b1/a.pdf"},
                                                  {"name", "receipt.pdf"},
                                                  {"size", 2048},
                                                  {"mime", "application/pdf"},
                                                  {"uploadedAt", "2024-05-01T09:00:00.000000+00:00"}}}));
  EXPECT_EQ(expense["total"], 10);
  EXPECT_EQ(stored("cloud_expenses", "e1"), expense);

  // The job run again: the same path is already there and nothing is written.
  const auto outbox_before = count("SELECT count(*) FROM outbox");
  clock_.advance(1h);
  EXPECT_EQ(UNWRAP(record(Target::Expense{"e1"}, file("expense-attachments/b1/a.pdf"))), expense);
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), outbox_before);

  const Json inbox = UNWRAP(record(Target::BillInbox{"in1"}, file("k/in.pdf")));
  ASSERT_EQ(inbox["attachments"].size(), 1u);
  EXPECT_FALSE(inbox["attachments"][0].contains("kind"));

  const Json bill = UNWRAP(record(Target::Bill{"bill1", std::string("pay-7")}, file("k/paid.pdf")));
  ASSERT_EQ(bill["attachments"].size(), 2u);
  EXPECT_EQ(bill["attachments"][0]["path"], "old.pdf");
  EXPECT_EQ(bill["attachments"][1]["kind"], "receipt");
  EXPECT_EQ(bill["attachments"][1]["paymentId"], "pay-7");
  const Json plain = UNWRAP(record(Target::Bill{"bill1", std::nullopt}, file("k/bill.pdf")));
  EXPECT_FALSE(plain["attachments"][2].contains("kind"));
  EXPECT_FALSE(plain["attachments"][2].contains("paymentId"));

  // Each write is its own change of the business, by nobody in particular, with no label.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE business_id = 'b1' AND user_id IS NULL AND label IS NULL "
                  "AND op = 'UPDATE'"),
            4);
}

TEST_F(BooksAttachments, ASalePaymentIsFoundByIndexElseByItsTime) {
  const Json payments = Json::array({{{"method", "cash"}, {"paid_at", "T1"}, {"receipt_url", nullptr}},
                                     {{"method", "card"}, {"paid_at", "T2"}},
                                     {{"method", "card"}, {"paid_at", "T2"}}});
  put("cloud_transactions", {{"id", "s1"}, {"business_id", "b1"}, {"payments", payments}});

  const Json by_time = UNWRAP(record(Target::SalePayment{"s1", "T2", std::nullopt}, file("https://cdn/r1.jpg")));
  EXPECT_EQ(by_time["payments"][1]["receipt_url"], "https://cdn/r1.jpg");
  EXPECT_FALSE(by_time["payments"][2].contains("receipt_url"));  // only the first with that time
  const Json by_index = UNWRAP(record(Target::SalePayment{"s1", "T2", 0}, file("https://cdn/r0.jpg")));
  EXPECT_EQ(by_index["payments"][0]["receipt_url"], "https://cdn/r0.jpg");
  EXPECT_EQ(by_index["payments"][1]["receipt_url"], "https://cdn/r1.jpg");
  EXPECT_EQ(by_index["payments"].size(), 3u);

  // An index past the end is refused even where the time would match.
  put("cloud_transactions", {{"id", "s2"}, {"business_id", "b1"}, {"payments", Json::array({{{"paid_at", "T1"}}})}});
  struct Gone {
    const char* what;
    Target::SalePayment target;
  };
  for (const Gone& g : {Gone{"index past the end", {"s2", "T1", 1}}, Gone{"no payment at that time", {"s2", "T9", std::nullopt}},
                        Gone{"no payments at all", {"s3", "T1", std::nullopt}}}) {
    SCOPED_TRACE(g.what);
    put("cloud_transactions", {{"id", "s3"}, {"business_id", "b1"}, {"payments", nullptr}});
    auto r = record(g.target, file("https://cdn/x.jpg"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "That payment is no longer on the sale.");
  }
  EXPECT_FALSE(stored("cloud_transactions", "s2")["payments"][0].contains("receipt_url"));
}

TEST_F(BooksAttachments, AnInvoicePaymentAndTheInvoicesCopyGetTheReceipt) {
  put("cloud_invoice_payments", {{"id", "ip1"}, {"business_id", "b1"}, {"invoice_id", "inv1"}, {"amount", 50}});
  put("cloud_invoices", {{"id", "inv1"}, {"business_id", "b1"},
                         {"payments", Json::array({{{"id", "other"}}, {{"id", "ip1"}, {"amount", 50}}})}});
  const Json payment = UNWRAP(record(Target::InvoicePayment{"ip1", "inv1"}, file("https://cdn/inv.pdf")));
  EXPECT_EQ(payment["receipt_url"], "https://cdn/inv.pdf");
  EXPECT_EQ(payment["amount"], 50);
  const Json invoice = stored("cloud_invoices", "inv1");
  EXPECT_FALSE(invoice["payments"][0].contains("receipt_url"));
  EXPECT_EQ(invoice["payments"][1]["receipt_url"], "https://cdn/inv.pdf");

  // An invoice that no longer lists it, or is gone: the payment row still takes the receipt.
  put("cloud_invoice_payments", {{"id", "ip2"}, {"business_id", "b1"}, {"invoice_id", "inv1"}});
  put("cloud_invoice_payments", {{"id", "ip3"}, {"business_id", "b1"}, {"invoice_id", "gone"}});
  EXPECT_EQ(UNWRAP(record(Target::InvoicePayment{"ip2", "inv1"}, file("u2")))["receipt_url"], "u2");
  EXPECT_EQ(UNWRAP(record(Target::InvoicePayment{"ip3", "gone"}, file("u3")))["receipt_url"], "u3");
  EXPECT_EQ(stored("cloud_invoices", "inv1"), invoice);
}

TEST_F(BooksAttachments, ARecordThatIsGoneOrAnotherBusinesssTakesNothing) {
  put("cloud_expenses", {{"id", "theirs"}, {"business_id", "b2"}});
  put("cloud_transactions", {{"id", "their-sale"}, {"business_id", "b2"}, {"payments", Json::array({{{"paid_at", "T"}}})}});
  put("cloud_invoice_payments", {{"id", "their-pay"}, {"business_id", "b2"}});
  const Target targets[] = {Target::Expense{"missing"},
                            Target::BillInbox{"missing"},
                            Target::Bill{"missing", std::nullopt},
                            Target::SalePayment{"missing", "T", std::nullopt},
                            Target::InvoicePayment{"missing", "inv"},
                            Target::Expense{"theirs"},
                            Target::SalePayment{"their-sale", "T", 0},
                            Target::InvoicePayment{"their-pay", "inv"}};
  for (const Target& t : targets) {
    SCOPED_TRACE(write_target(t).dump());
    auto r = record(t, file("x"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text, "The record this file belongs to is not here.");
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 0);
  EXPECT_FALSE(stored("cloud_expenses", "theirs").contains("attachments"));
}

TEST_F(BooksAttachments, TakingAFileOffRemovesEveryListingOfItsPath) {
  const Json a = {{"path", "k/a.pdf"}, {"name", "a.pdf"}};
  const Json b = {{"path", "k/b.pdf"}, {"name", "b.pdf"}};
  put("cloud_expenses", {{"id", "e1"}, {"business_id", "b1"}, {"attachments", Json::array({a, "loose", b, a, {{"path", 5}}})}});
  put("cloud_supplier_bills", {{"id", "bill1"}, {"business_id", "b1"}, {"attachments", Json::array({b})}});
  const auto detach = [&](const Target& t, std::string_view path) {
    return in_tx([&](Tx& c) { return detach_attachment(c, "b1", t, path); });
  };

  const Json expense = UNWRAP(detach(Target::Expense{"e1"}, "k/a.pdf"));
  EXPECT_EQ(expense["attachments"], Json::array({"loose", b, {{"path", 5}}}));
  EXPECT_EQ(stored("cloud_expenses", "e1"), expense);
  // A bill's payment plays no part; the last file taken off leaves an empty list.
  EXPECT_EQ(UNWRAP(detach(Target::Bill{"bill1", std::string("pay-1")}, "k/b.pdf"))["attachments"], Json::array());
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE op = 'UPDATE' AND label IS NULL AND user_id IS NULL"), 2);

  put("cloud_bill_inbox", {{"id", "theirs"}, {"business_id", "b2"}, {"attachments", Json::array({a})}});
  struct Refusal {
    Target target;
    const char* path;
    const char* sentence;
  };
  const Refusal refusals[] = {
      {Target::Expense{"e1"}, "k/a.pdf", "That file is not on this record."},
      {Target::Expense{"e1"}, "", "That file is not on this record."},
      {Target::BillInbox{"missing"}, "k/a.pdf", "That record is not here."},
      {Target::BillInbox{"theirs"}, "k/a.pdf", "That record is not here."},
      {Target::SalePayment{"s1", "T", 0}, "k/a.pdf", "Only an expense's or a bill's papers are taken off this way."},
      {Target::InvoicePayment{"ip1", "inv1"}, "k/a.pdf", "Only an expense's or a bill's papers are taken off this way."},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(write_target(r.target).dump());
    auto got = detach(r.target, r.path);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text, r.sentence);
  }
  EXPECT_EQ(count("SELECT count(*) FROM outbox"), 2);
  EXPECT_EQ(stored("cloud_bill_inbox", "theirs")["attachments"], Json::array({a}));
}

TEST(BooksAttachmentTypes, ByExtensionInAnyAsciiCase) {
  const std::pair<const char*, std::optional<std::string_view>> cases[] = {
      {"PNG", "image/png"},  {"Jpg", "image/jpeg"},  {"JPEG", "image/jpeg"}, {"heic", "image/heic"},
      {"HeIf", "image/heif"}, {"webp", "image/webp"}, {"pdf", "application/pdf"}, {"gif", std::nullopt},
      {"txt", std::nullopt}, {"", std::nullopt},      {".pdf", std::nullopt},   {"pdf ", std::nullopt},
  };
  for (const auto& [ext, mime] : cases) EXPECT_EQ(attachment_mime(ext), mime) << ext;
}

}  // namespace
}  // namespace pos::test
