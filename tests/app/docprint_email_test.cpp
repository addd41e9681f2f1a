// Quotes, invoices, till sale invoices and purchase orders e-mailed through queued jobs: what each
// command changes, the job it queues and the PDF inside it, online and offline.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "app/update/minisign.hpp"  // decode_base64
#include "core/util/base64.hpp"
#include "tests/app/printing_fixture.hpp"
#include "tests/print/pdf_readers.hpp"

namespace pos::test {
namespace {

using print::testing::run_tool;
using print::testing::tool_installed;

// Seeds one business with its customers and suppliers, runs the e-mail commands against it and
// checks what each leaves in the store. A test writes its rows straight into the tables, calls a
// command through shell_value or shell_error, then reads back the changed row and the pending
// jobs. The job row is where a successful call ends here: its label, dependencies and payload are
// compared, and its attachment is decoded. Jobs accumulate within a test, so the closing counts
// also prove that the refused calls queued nothing.
class EmailCommands : public PrintingTest {
 protected:
  void SetUp() override {
    PrintingTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("cloud_customers", {{"id", "cu1"}, {"business_id", "b1"}, {"name", "Island Hardware"}, {"email", " shop@island.test "}});
    // This row carries a usable address on purpose, so a refused walk-in sale can't be put down to
    // a missing e-mail.
    put_row("cloud_customers", {{"id", "walk-in"}, {"business_id", "b1"}, {"name", "Walk-in"}, {"email", "walk@in.test"}});
    put_row("cloud_suppliers", {{"id", "s1"}, {"business_id", "b1"}, {"name", "Atoll Traders"}, {"email", "po@atoll.test"}});
    // Blank text counts as no address for a supplier, whereas a document's own customer_email of
    // spaces is accepted.
    put_row("cloud_suppliers", {{"id", "s-blank"}, {"business_id", "b1"}, {"name", "Quiet Supplier"}, {"email", "   "}});
  }

  // Writes a complete document of one line, 2 x 20 = 40, straight to the table without going
  // through a command. Keys in extra replace the defaults, so a test names only what differs.
  void document(const std::string& id, const std::string& type, const std::string& status, const Json& extra = {}) {
    Json row = {{"id", id},
                {"business_id", "b1"},
                {"type", type},
                {"status", status},
                {"invoice_number", type == "quotation" ? "QUO-0001" : "INV-0001"},
                {"issue_date", "2025-01-02"},
                {"customer_id", "cu1"},
                {"customer_name", "Island Hardware"},
                {"customer_email", "shop@island.test"},
                {"currency", "MVR"},
                {"items", Json::array({{{"name", "Rice"}, {"quantity", 2}, {"unitPrice", 20}, {"total", 40}}})},
                {"subtotal", 40},
                {"total", 40},
                {"balance_due", 40}};
    // With no extra given, the default {} is a JSON null, and update would throw on it. The merge
    // is shallow: an "items" key in extra replaces the whole list, while subtotal and total stay
    // at 40.
    if (extra.is_object()) row.update(extra);
    put_row("cloud_invoices", row);
  }
  // The result has two layers, whether the read worked and whether the row exists, and both must
  // hold. Otherwise the failure is recorded and null returned, so the test runs on. The lock ends
  // with the call, so none is held when the next command runs.
  Json stored(const std::string& table, const std::string& id) {
    auto guard = lock_db(*app_->store);
    auto row = get_row(*guard, table, id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : Json();
  }
  // Reads by status alone, so a job still waiting on its dependencies is included, unlike in
  // pending_jobs. A failed read records a failure and yields an empty list.
  std::vector<JobRow> jobs_of(const std::string& kind) {
    auto guard = lock_db(*app_->store);
    auto all = jobs_by_status(*guard, "pending");
    EXPECT_TRUE(all.has_value());
    std::vector<JobRow> out;
    // value_or copies the list here, so moving jobs out of it leaves the original result
    // untouched.
    for (auto& job : all.value_or(std::vector<JobRow>{}))
      if (job.kind == kind) out.push_back(std::move(job));
    return out;
  }
  // The job's PDF is whole: qpdf finds it sound.
  void expect_sound_attachment(const JobRow& job, const std::string& name) {
    // A payload without the key gives an empty string, which can't pass the prefix check below. A
    // failed ASSERT leaves only this helper, and the calling test goes on.
    const auto bytes = decode_base64(job.payload.value("pdfBase64", std::string()));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->substr(0, 5), "%PDF-");
    // On a machine without qpdf only the "%PDF-" prefix is checked.
    if (!tool_installed("qpdf")) return;
    const std::string path = (dir_.path() / name).string();
    print::testing::write_bytes(path, *bytes);
    EXPECT_EQ(run_tool({"qpdf", "--check", path}).status, 0);
  }
};

TEST_F(EmailCommands, DraftInvoiceIsMarkedSentAndMailedOncePerCall) {
  document("inv1", "invoice", "draft");
  sync_->online = false;
  const Json first = shell_value("email_document", {{"id", "inv1"}});
  // The flag reports being offline, not whether a job exists: the online call further down answers
  // false and still adds one.
  EXPECT_EQ(first["queued"], true);
  ASSERT_TRUE(first["jobId"].is_number_integer());
  const Json row = stored("cloud_invoices", "inv1");
  EXPECT_EQ(row["status"], "sent");
  EXPECT_EQ(row["sent_method"], "email");
  // The row started with 2025-01-02, so sending restamps the date, and by UTC rather than the
  // business's zone. At 20:00 UTC it is already 01:00 the next day in the Maldives, yet the UTC
  // day is expected. Only the start is compared, which leaves room for a time after it.
  EXPECT_TRUE(row["issue_date"].get<std::string>().starts_with(today_in_zone("UTC"))) << row["issue_date"];
  // The new status, sending method and date travel together as one entry.
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE row_id = 'inv1'"), 1) << "its outbox entry";

  auto jobs = jobs_of("email_invoice");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].id, first["jobId"].get<std::int64_t>());
  EXPECT_EQ(jobs[0].business_id, "b1");
  EXPECT_EQ(jobs[0].label, "Email INV-0001 to shop@island.test");
  EXPECT_EQ(jobs[0].depends_on, (std::vector<JobDependency>{{"cloud_invoices", "inv1"}}));
  EXPECT_EQ(jobs[0].payload["invoiceId"], "inv1");
  EXPECT_EQ(jobs[0].payload["businessId"], "b1");
  expect_sound_attachment(jobs[0], "invoice.pdf");
  {
    // The job waits for the document's own row to reach the cloud.
    auto guard = lock_db(*app_->store);
    // The same job was just found as pending, so this shows that its dependency holds it back.
    // Jobs of other kinds may be runnable, hence the check by kind instead of for an empty list.
    auto runnable = pending_jobs(*guard, 10);
    ASSERT_TRUE(runnable.has_value());
    for (const auto& job : *runnable) EXPECT_NE(job.kind, "email_invoice");
  }

  // Again, online: a second job, nothing else changes.
  sync_->online = true;
  // Taken after the first send, so comparing the whole row later shows that a repeat doesn't
  // restamp the date or touch any other field.
  const Json sent_row = stored("cloud_invoices", "inv1");
  const Json second = shell_value("email_document", {{"id", "inv1"}});
  EXPECT_EQ(second["queued"], false);
  EXPECT_NE(second["jobId"], first["jobId"]);
  EXPECT_EQ(jobs_of("email_invoice").size(), 2u);
  EXPECT_EQ(stored("cloud_invoices", "inv1"), sent_row);
}

TEST_F(EmailCommands, QuotationsSentDocumentsAndMissingAddresses) {
  // A draft quotation moves to "quoted", where a draft invoice moves to "sent".
  document("quo1", "quotation", "draft");
  EXPECT_TRUE(shell_value("email_document", {{"id", "quo1"}})["jobId"].is_number_integer());
  EXPECT_EQ(stored("cloud_invoices", "quo1")["status"], "quoted");

  document("inv2", "invoice", "sent", {{"sent_at", "2025-01-02T00:00:00Z"}});
  const Json before = stored("cloud_invoices", "inv2");
  shell_value("email_document", {{"id", "inv2"}});
  EXPECT_EQ(stored("cloud_invoices", "inv2"), before);

  // No address: refused before the draft changes; spaces are an address here.
  for (const Json& email : {Json(nullptr), Json(""), Json(5)}) {
    // Null, empty text and a number all count as no address; a value of the wrong type gets the
    // same refusal rather than another error.
    document("inv3", "invoice", "draft", {{"customer_email", email}});
    EXPECT_EQ(shell_error("email_document", {{"id", "inv3"}}),
              "The document has no customer email. Add one and save it first.");
    EXPECT_EQ(stored("cloud_invoices", "inv3")["status"], "draft");
  }
  document("inv4", "invoice", "sent", {{"customer_email", "  "}});
  shell_value("email_document", {{"id", "inv4"}});

  // It has an address and is a draft, so only its business stands in the way. The answer is the
  // same as for an unknown id, so a caller can't tell the two apart.
  put_row("cloud_invoices", {{"id", "theirs"}, {"business_id", "b2"}, {"status", "draft"}, {"customer_email", "x@y.test"}});
  EXPECT_EQ(shell_error("email_document", {{"id", "theirs"}}), "That document is not here.");
  EXPECT_EQ(shell_error("email_document", {{"id", "nope"}}), "That document is not here.");
  EXPECT_EQ(stored("cloud_invoices", "theirs")["status"], "draft");
  // One each from quo1, inv2 and inv4; the five refused calls add none.
  EXPECT_EQ(jobs_of("email_invoice").size(), 3u);
}

TEST_F(EmailCommands, SaleInvoicesGoToTheCustomerOfTheSale) {
  put_row("cloud_transactions", {{"id", "t1"}, {"business_id", "b1"}, {"transaction_number", "P-0001"},
                                 {"customer_id", "cu1"}, {"created_at", "2025-01-02T10:00:00Z"}, {"total", 25},
                                 {"items", Json::array({{{"name", "Tuna can"}, {"quantity", 1}, {"price", 25}}})}});
  put_row("cloud_transactions", {{"id", "t-walk"}, {"business_id", "b1"}, {"transaction_number", "P-0002"},
                                 {"customer_id", "walk-in"}, {"total", 5}});
  put_row("cloud_transactions", {{"id", "t-none"}, {"business_id", "b1"}, {"transaction_number", "P-0003"}, {"total", 5}});
  // Its customer belongs to the open business and has an address, so the refusal must come from
  // the sale's own business_id.
  put_row("cloud_transactions", {{"id", "t-theirs"}, {"business_id", "b2"}, {"customer_id", "cu1"}});

  sync_->online = false;
  const Json answer = shell_value("email_sale_invoice", {{"id", "t1"}});
  EXPECT_EQ(answer["queued"], true);
  auto jobs = jobs_of("notify_order");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].label, "Email invoice P-0001 to shop@island.test");
  EXPECT_EQ(jobs[0].depends_on, (std::vector<JobDependency>{{"cloud_transactions", "t1"}}));
  EXPECT_EQ(jobs[0].payload["orderId"], "t1");
  EXPECT_EQ(jobs[0].payload["eventType"], "order_created");
  EXPECT_EQ(jobs[0].payload["pdfFileName"], "P-0001.pdf");
  expect_sound_attachment(jobs[0], "sale.pdf");

  const std::string nobody = "The customer has no email. Add one on the customer to email the invoice.";
  EXPECT_EQ(shell_error("email_sale_invoice", {{"id", "t-walk"}}), nobody) << "even with a walk-in customer row";
  EXPECT_EQ(shell_error("email_sale_invoice", {{"id", "t-none"}}), nobody);
  EXPECT_EQ(shell_error("email_sale_invoice", {{"id", "t-theirs"}}), "That sale is not here.");
  // Only the job for t1 remains after the three refusals.
  EXPECT_EQ(jobs_of("notify_order").size(), 1u);
}

TEST_F(EmailCommands, CommittedSaleWithItsInvoiceEmailed) {
  open_register();
  Json sale = cash_sale();
  // The address comes from the sale's customer, so the invoice can be mailed only once one is set.
  sale["customerId"] = "cu1";
  const Json args = {{"input", sale}, {"emailInvoice", true}};
  const Json result = shell_value("commit_sale", args);
  ASSERT_TRUE(result["transaction"].is_object()) << result.dump();
  auto jobs = jobs_of("notify_order");
  ASSERT_EQ(jobs.size(), 1u);
  // The sale's id is known only from the commit's answer, so the job is matched against that.
  EXPECT_EQ(jobs[0].payload["orderId"], result["transaction"]["id"]);
  EXPECT_FALSE(result.contains("emailNotice"));
}

TEST_F(EmailCommands, PurchaseOrdersGoToTheirSupplier) {
  const Json items = Json::array({{{"productName", "Bolt"}, {"orderedQuantity", 4}, {"costPerUnit", 12.5}}});
  put_row("cloud_purchase_orders", {{"id", "po1"}, {"business_id", "b1"}, {"order_number", "PO-0001"},
                                    {"status", "draft"}, {"supplier_id", "s1"}, {"items", items}, {"total", 50}});
  put_row("cloud_purchase_orders", {{"id", "po2"}, {"business_id", "b1"}, {"order_number", "PO-0002"},
                                    {"status", "draft"}, {"supplier_id", "s-blank"}, {"items", items}});
  // This order names no supplier at all, and is refused in the same words as po2, whose supplier
  // has a blank address.
  put_row("cloud_purchase_orders", {{"id", "po3"}, {"business_id", "b1"}, {"order_number", "PO-0003"}, {"status", "draft"}});

  shell_value("email_purchase_order", {{"id", "po1"}});
  shell_value("email_purchase_order", {{"id", "po1"}});
  auto jobs = jobs_of("email_purchase_order");
  ASSERT_EQ(jobs.size(), 2u) << "every call its own job";
  EXPECT_EQ(jobs[0].label, "Email PO-0001 to po@atoll.test");
  EXPECT_EQ(jobs[0].payload["purchaseOrderId"], "po1");
  EXPECT_EQ(jobs[0].depends_on, (std::vector<JobDependency>{{"cloud_purchase_orders", "po1"}}));
  expect_sound_attachment(jobs[0], "po.pdf");

  const std::string no_address = "The supplier has no email. Add one on the supplier to email it.";
  EXPECT_EQ(shell_error("email_purchase_order", {{"id", "po2"}}), no_address);
  EXPECT_EQ(shell_error("email_purchase_order", {{"id", "po3"}}), no_address);
  EXPECT_EQ(shell_error("email_purchase_order", {{"id", "nope"}}), "That order is not here.");
  EXPECT_EQ(jobs_of("email_purchase_order").size(), 2u);
}

// The party of a sale or an order is read as the open business's own: another business's customer
// or supplier, whatever address it carries, is no party to mail, and nothing is queued.
TEST_F(EmailCommands, PartiesOfAnotherBusinessAreNobodyToMail) {
  // Both parties exist and have good addresses, so only their business_id can cause the refusals
  // below.
  put_row("cloud_customers", {{"id", "cu-theirs"}, {"business_id", "b2"}, {"name", "Their Customer"}, {"email", "them@b2.test"}});
  put_row("cloud_suppliers", {{"id", "s-theirs"}, {"business_id", "b2"}, {"name", "Their Supplier"}, {"email", "po@b2.test"}});
  put_row("cloud_transactions", {{"id", "t-x"}, {"business_id", "b1"}, {"transaction_number", "P-0009"},
                                 {"customer_id", "cu-theirs"}, {"total", 5},
                                 {"items", Json::array({{{"name", "Tuna can"}, {"quantity", 1}, {"price", 5}}})}});
  put_row("cloud_purchase_orders", {{"id", "po-x"}, {"business_id", "b1"}, {"order_number", "PO-0009"}, {"status", "draft"},
                                    {"supplier_id", "s-theirs"},
                                    {"items", Json::array({{{"productName", "Bolt"}, {"orderedQuantity", 1}}})}});
  // Counts jobs of every kind and status, which jobs_of can't do, as it sees one kind and only
  // pending ones.
  const auto jobs_before = count("SELECT count(*) FROM jobs");
  EXPECT_EQ(shell_error("email_sale_invoice", {{"id", "t-x"}}),
            "The customer has no email. Add one on the customer to email the invoice.");
  EXPECT_EQ(shell_error("email_purchase_order", {{"id", "po-x"}}),
            "The supplier has no email. Add one on the supplier to email it.");
  EXPECT_TRUE(jobs_of("notify_order").empty());
  EXPECT_TRUE(jobs_of("email_purchase_order").empty());
  EXPECT_EQ(count("SELECT count(*) FROM jobs"), jobs_before) << "not even the order's verification code";
  // Nor is their customer drawn on the sale's invoice.
  EXPECT_EQ(shell_error("pdf_base64", {{"kind", "sale_invoice"}, {"id", "t-x"}}),
            "An invoice needs a customer. Put one on the sale first.");
}

TEST_F(EmailCommands, PriceRequestMailedWhenMade) {
  // The line has a quantity but no price, and a request can still be made and drawn from it.
  document("q", "quotation", "quoted", {{"items", Json::array({{{"name", "Bolt"}, {"quantity", 3}}})}});
  // One call both creates the request and queues its mail, with the same job kind as an ordinary
  // purchase order; the job carries the new row's id.
  const Json made = shell_value("create_price_request", {{"supplierId", "s1"}, {"sourceId", "q"}, {"email", true}});
  EXPECT_EQ(made["status"], "enquiry");
  auto jobs = jobs_of("email_purchase_order");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].payload["purchaseOrderId"], made["id"]);
  expect_sound_attachment(jobs[0], "request.pdf");
}

}  // namespace
}  // namespace pos::test
