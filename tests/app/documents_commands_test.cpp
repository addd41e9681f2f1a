// The quote and invoice commands through the dispatch, on a real store with FakeCloud: numbers from
// the cloud or the local series, the lists and detail, state changes, options, payments, reminders
// and recurrence; refusals leave nothing behind and only a success wakes the sync loop.
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/store/jobs.hpp"
#include "core/store/meta.hpp"
#include "core/util/log.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/fake_cloud_documents.hpp"

namespace pos::test {
namespace {

// Shared ground for these tests: an owner, with the commands answering for b1, and a second
// business b2 whose rows serve as the foreign ones. The helpers fall into two groups: save goes
// through the dispatch as the page would, while query, footprint and stored read the store
// directly, so a command's answer can be checked against what was really written.
class DocumentCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    put_row("businesses", {{"id", "b2"}, {"name", "Other"}, {"currency", "MVR"}});
  }

  // The base is one line of 2 x 50, so a document saved without other lines comes to 100. update()
  // replaces whole top-level keys and keeps a null as a null: an extra "lines" takes the place of
  // the base lines instead of joining them, and {"discount", nullptr} reaches the command as an
  // explicit null.
  static Json invoice_input(Json extra = Json::object()) {
    Json in = {{"businessId", "b1"},
               {"kind", "invoice"},
               {"lines", Json::array({{{"name", "Tea"}, {"quantity", 2}, {"unitPrice", 50}}})}};
    in.update(extra);
    return in;
  }
  Json save(Json extra = Json::object()) { return ok_json("save_document", {{"input", invoice_input(std::move(extra))}}); }

  // Takes the database lock itself and gives it back on return, so the tests call it outside their
  // own lock_db blocks. A failed read is recorded and answered as -1, which no count can equal.
  // EXPECT is used because gtest's ASSERT macros need a function that returns void.
  std::int64_t query(std::string_view sql, const SqlParams& params = {}) {
    auto g = lock_db(*app_->store);
    auto n = g->query_int(sql, params);
    EXPECT_TRUE(n.has_value());
    return n ? *n : -1;
  }
  // Rows, outbox entries, jobs and meta values: whatever a command may leave behind.
  std::int64_t footprint() {
    // The counts catch added or removed rows; the summed length of the invoice data catches an
    // edit in place that changes its size, which no count would show. The coalesce matters when
    // there are no invoices: sum() over no rows is NULL, and one NULL would turn the whole
    // addition into NULL.
    return query("SELECT (SELECT count(*) FROM cloud_invoices) + (SELECT count(*) FROM cloud_invoice_payments) + "
                 "(SELECT count(*) FROM outbox) + (SELECT count(*) FROM jobs) + (SELECT count(*) FROM meta) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_invoices)");
  }
  // Reads the row by id with no regard to business or deletion, so a test can still look at a
  // document after delete_document. A missing row and a failed read both come back as a null Json.
  Json stored(const std::string& id) {
    auto g = lock_db(*app_->store);
    auto r = get_row(*g, "cloud_invoices", id);
    return r && *r ? **r : Json();
  }
  std::size_t rpc_calls(const std::string& name) { return cloud_.requests_to("/rest/v1/rpc/" + name).size(); }
};

TEST_F(DocumentCommands, NewDocumentsTakeTheCloudsNumberElseTheLocalSeries) {
  serve_document_numbers(cloud_);
  // What the page sends as the number and the business never reaches the store.
  Json online = save({{"number", "X-1"}, {"businessId", "b2"}, {"userId", "someone-else"}});
  // The number is the cloud's, not the X-1 the page sent, and the business is the open one, not
  // b2. The request checked below names b1 too, so the page's businessId does not reach the cloud
  // either.
  EXPECT_EQ(online["invoice_number"], "INV-0001");
  EXPECT_EQ(online["business_id"], "b1");
  auto asked = cloud_.requests_to("/rest/v1/rpc/next_invoice_document_number");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json(), (Json{{"p_business_id", "b1"}, {"p_prefix", "INV"}}));
  // The entry is filed under the signed-in user, although the input named someone-else.
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE user_id = ?1", {user_}), 1);
  EXPECT_EQ(save({{"kind", "quote"}})["invoice_number"], "QUO-0001");

  // An edit asks the cloud nothing and keeps its number; the code job is queued once.
  const std::string id = online["id"];
  // This save makes the third call for a number: the first invoice, the quote and this draft took
  // one each. The count is still 3 after the edit below, which shows that the edit made no call.
  Json draft = save({{"saveAs", "draft"}});
  Json edited = ok_json("save_document", {{"input", invoice_input({{"id", draft["id"]}, {"number", "X-2"}})}});
  EXPECT_EQ(edited["invoice_number"], draft["invoice_number"]);
  EXPECT_EQ(rpc_calls("next_invoice_document_number"), 3u);
  ok_json("save_document", {{"input", invoice_input({{"id", draft["id"]}})}});
  // Three saves have gone through for this draft by now, the first one and two edits, and they
  // leave a single issue_code job. The payload's refId ties a job to its document, so the jobs of
  // the other documents are not counted.
  EXPECT_EQ(query("SELECT count(*) FROM jobs WHERE kind = 'issue_code' AND json_extract(payload, '$.refId') = ?1",
                  {draft["id"].get<std::string>()}),
            1);

  // Answers that are no number give the local series and one log line each.
  std::mutex mutex;
  // The log callback holds references to this vector and its mutex, so both must outlive the
  // destination. The lock is there because log lines may come from other threads, and each line is
  // copied since a string_view need not stay valid after the call.
  std::vector<std::string> lines;
  const int capture = add_log_destination(LogFilter::parse("warn"), [&](LogLevel, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  // The reply is a 200, so the call itself succeeds; it is the body, 42 instead of a string, that
  // sends the save to the local series.
  cloud_.on_rpc("next_invoice_document_number", [](const FakeRequest&) { return FakeReply{200, Json(42)}; });
  EXPECT_EQ(save()["invoice_number"], "INV-T1-0001");
  cloud_.on_rpc("next_invoice_document_number", [](const FakeRequest&) { return FakeReply{200, Json("")}; });
  EXPECT_EQ(save()["invoice_number"], "INV-T1-0002");
  // Removed before the lines are read without the lock, and before the vector and mutex go out of
  // scope.
  remove_log_destination(capture);
  std::size_t unexpected = 0;
  // Counts only the lines with this text, as other warnings may be captured too. Each comparison
  // adds 0 or 1.
  for (const auto& l : lines) unexpected += l.find("unexpected number from the cloud") != std::string::npos;
  EXPECT_EQ(unexpected, 2u);

  // Offline: no call at all.
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  // Taken after the two bad answers, since those saves did call the cloud. Only the difference
  // from here on tells whether the offline save made a call.
  const auto calls = rpc_calls("next_invoice_document_number");
  EXPECT_EQ(save()["invoice_number"], "INV-T1-0003");
  EXPECT_EQ(rpc_calls("next_invoice_document_number"), calls);
  {
    auto g = lock_db(*app_->store);
    // Three numbers came from the local series: two after unusable answers and one offline. They
    // share one counter per business, prefix and T1, and the numbers the cloud gave did not move
    // it.
    EXPECT_EQ(UNWRAP(meta_get(*g, "counter:b1:INV:T1")), "3");
  }
}

TEST_F(DocumentCommands, RefusalsLeaveNothingAndWakeNothing) {
  put_row("cloud_invoices", {{"id", "paid"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "paid"},
                             {"invoice_number", "INV-1"}, {"total", 100}, {"amount_paid", 100}});
  put_row("cloud_invoices", {{"id", "draft-quote"}, {"business_id", "b1"}, {"type", "quotation"}, {"status", "draft"},
                             {"invoice_number", "QUO-1"}});
  // This row serves several cases: its balance of 50 makes a payment of 60 too much, its missing
  // customer email blocks the receipt and the reminder, and its status blocks editing, deleting
  // and archiving.
  put_row("cloud_invoices", {{"id", "sent"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                             {"invoice_number", "INV-2"}, {"total", 50}, {"currency", "MVR"}});
  // Total, status and email are all in order here, so a payment of 5 or a reminder has nothing
  // against it but the business. Without them a refusal could come from another check and prove
  // nothing about ownership.
  put_row("cloud_invoices", {{"id", "foreign"}, {"business_id", "b2"}, {"type", "invoice"}, {"status", "sent"},
                             {"invoice_number", "INV-3"}, {"total", 50}, {"customer_email", "x@y.z"}});
  struct Case {
    std::string cmd;
    Json args;
    std::string error;
  };
  // The texts are compared whole, and some also fix which check comes first. set_document_options
  // on "nowhere" answers "Nothing to save.", so the empty change is noticed before the document is
  // looked up; save_document_profit on "nowhere" answers that the document is not here, so there
  // the lookup comes first. The "invalid args" texts come from reading the arguments, the others
  // from the rules of the commands.
  const std::vector<Case> cases = {
      {"save_document", {{"input", invoice_input({{"lines", Json::array()}})}}, "Add at least one line."},
      {"save_document", {{"input", invoice_input({{"id", "sent"}})}},
       "An invoice is edited only while it is a draft. Once sent, cancel it and make a new one."},
      {"save_document", {{"input", invoice_input({{"discount", nullptr}})}},
       "invalid args `input` for command `save_document`: invalid type: null, expected f64"},
      {"record_payment", {{"input", {{"invoiceId", "sent"}, {"amount", 60}, {"method", "cash"}}}},
       "That is more than the balance. The most it can take is MVR 50.00."},
      {"record_payment", {{"input", {{"invoiceId", "foreign"}, {"amount", 5}, {"method", "cash"}}}},
       "That invoice is not here."},
      {"record_payment", {{"input", {{"invoiceId", "sent"}, {"amount", 5}, {"method", "cash"}, {"emailReceipt", true}}}},
       "The invoice has no customer email to send the receipt to."},
      {"cancel_document", {{"id", "paid"}}, "A paid invoice cannot be cancelled. Refund or void its payments first."},
      {"delete_document", {{"id", "sent"}}, "Only a draft, or a cancelled document with no payments on it, can be deleted."},
      {"archive_document", {{"id", "sent"}, {"archived", true}}, "Only a cancelled document is archived; cancel it first."},
      {"archive_document", {{"id", "sent"}, {"archived", "yes"}},
       "invalid args `archived` for command `archive_document`: invalid type: string \"yes\", expected a boolean"},
      {"convert_quote", {{"id", "draft-quote"}}, "Send or mark the quote as sent before turning it into an invoice."},
      {"mark_document_sent", {{"id", "draft-quote"}, {"method", "sms"}}, "Say how it was sent."},
      {"set_document_options", {{"id", "nowhere"}, {"signatoryId", nullptr}}, "Nothing to save."},
      {"set_document_email", {{"id", "sent"}, {"email", "a@b"}}, "That is not an email address."},
      {"save_document_profit", {{"id", "nowhere"}}, "That document is not here."},
      {"save_document_profit", {{"id", "sent"}, {"profitData", nullptr}}, "Nothing to save."},
      {"send_invoice_reminder", {{"id", "sent"}}, "The invoice has no customer email."},
      {"send_invoice_reminder", {{"id", "foreign"}}, "That invoice is not here."},
      {"set_invoice_reminders", {{"id", "sent"}, {"options", {{"after_due_frequency", "Weekly"}}}},
       "Choose how often to remind after the due date."},
      {"set_invoice_reminders", {{"id", "sent"}, {"options", {{"before_due_days", {3}}}}},
       "invalid args `options` for command `set_invoice_reminders`: missing field `after_due_frequency`"},
      {"stop_recurring_invoice", {{"id", "foreign"}}, "That invoice is not here."},
      // Another business's document is not here for any command that reads one by id.
      {"save_document", {{"input", invoice_input({{"id", "foreign"}})}}, "That document is not here."},
      {"cancel_document", {{"id", "foreign"}}, "That document is not here."},
      {"convert_quote", {{"id", "foreign"}}, "That quote is not here."},
      {"set_document_email", {{"id", "foreign"}, {"email", "a@b.c"}}, "That document is not here."},
      {"save_document_profit", {{"id", "foreign"}, {"profitData", 1}}, "That document is not here."},
      {"set_invoice_reminders", {{"id", "foreign"}}, "That invoice is not here."},
  };
  for (const auto& c : cases) {
    // Measured anew for each case, so a command that does leave something behind fails under its
    // own name and does not spoil the cases after it.
    const auto before = footprint();
    const int rounds = sync_->full_rounds;
    EXPECT_EQ(error_of(c.cmd, c.args), c.error) << c.cmd << " " << c.args;
    EXPECT_EQ(footprint(), before) << c.cmd;
    EXPECT_EQ(sync_->full_rounds, rounds) << c.cmd;
  }

  // A role without invoices is turned away by every command that changes one.
  member("b1", user_, "godown_staff");
  // The role changes only now, because the cases above need an owner to get as far as their own
  // refusals. The save, the cancel and the payment of 5 against a balance of 50 are sound
  // requests, so the role is what stops them.
  const std::string denied = "Your role does not have access to invoices and quotes. Ask the business owner to "
                             "allow it on the web app (Settings → Team).";
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"save_document", {{"input", invoice_input()}}},
           {"cancel_document", {{"id", "sent"}}},
           {"record_payment", {{"input", {{"invoiceId", "sent"}, {"amount", 5}, {"method", "cash"}}}}},
           {"stop_recurring_invoice", {{"id", "sent"}}}}) {
    EXPECT_EQ(error_of(cmd, args), denied) << cmd;
  }
  // Covers the whole test, including the commands refused for the role, which the loop above does
  // not compare one by one.
  EXPECT_EQ(sync_->full_rounds, 0);
}

TEST_F(DocumentCommands, Lists) {
  struct Doc {
    std::string id;
    Json keys;
  };
  // The rows are picked so that a wrong filter shows. q2 has the type invoice but the status
  // accepted, and belongs with the quotes. i3 is overdue by status and partial by payment. INV_1,
  // INV-2 and INVX1 differ just where a "_" wildcard would match them all. i6 is deleted and must
  // be in no list.
  const std::vector<Doc> docs = {
      {"q1", {{"type", "quotation"}, {"status", "quoted"}, {"invoice_number", "QUO-1"}, {"customer_name", "Hawwa"}}},
      {"q2", {{"type", "invoice"}, {"status", "accepted"}, {"invoice_number", "QUO-2"}}},
      {"i1", {{"type", "invoice"}, {"status", "sent"}, {"payment_status", "unpaid"}, {"invoice_number", "INV_1"},
              {"customer_id", "c1"}, {"customer_name", "50% Off Ltd"}}},
      {"i2", {{"type", "invoice"}, {"status", "partial"}, {"payment_status", "partial"}, {"invoice_number", "INV-2"}}},
      {"i3", {{"type", "invoice"}, {"status", "overdue"}, {"payment_status", "partial"}, {"invoice_number", "INVX1"}}},
      {"i4", {{"type", "invoice"}, {"status", "paid"}, {"payment_status", "paid"}, {"invoice_number", "INV-4"}}},
      {"i5", {{"invoice_number", "INV-5"}}},  // neither type nor status: an invoice
      {"i6", {{"type", "invoice"}, {"status", "draft"}, {"invoice_number", "INV-6"}, {"deleted_at", "2025-03-01"}}},
  };
  int minute = 0;
  for (const auto& d : docs) {
    Json row = d.keys;
    row["id"] = d.id;
    row["business_id"] = "b1";
    // One minute apart in the order above, so newest first is the reverse of that order: i5 at
    // 10:06 comes before i4 at 10:05. The padding keeps the text order the same as the time order.
    row["created_at"] = "2025-03-01T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00Z";
    ++minute;
    put_row("cloud_invoices", row);
  }
  // Without a created_at: last, whichever index reads the list.
  put_row("cloud_invoices", {{"id", "i7"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                             {"payment_status", "unpaid"}, {"invoice_number", "INV-7"}, {"customer_id", "c1"}});
  put_row("cloud_invoices", {{"id", "x1"}, {"business_id", "b2"}, {"type", "invoice"}, {"status", "sent"}});
  // Keeps the order of the answer, so the comparisons below check the sorting as well as the
  // choice of rows.
  auto ids = [&](Json args) {
    std::vector<std::string> out;
    for (const auto& r : ok_json("documents", std::move(args))) out.push_back(r["id"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(ids({{"kind", "quote"}}), (V{"q2", "q1"}));
  EXPECT_EQ(ids({{"kind", "invoice"}}), (V{"i5", "i4", "i3", "i2", "i1", "i7"}));
  EXPECT_EQ(ids({{"kind", "invoice"}, {"status", "all"}}), ids({{"kind", "invoice"}, {"status", ""}}));
  EXPECT_EQ(ids({{"kind", "quote"}, {"status", "quoted"}}), (V{"q1"}));
  // The filters unpaid, partial and paid go by payment_status: i1 and i7 have the status sent, and
  // i3 is found under partial although its status is overdue. i5 has no payment_status and is not
  // taken for unpaid.
  EXPECT_EQ(ids({{"kind", "invoice"}, {"status", "unpaid"}}), (V{"i1", "i7"}));
  EXPECT_EQ(ids({{"kind", "invoice"}, {"status", "partial"}}), (V{"i3", "i2"}));
  EXPECT_EQ(ids({{"kind", "invoice"}, {"status", "paid"}}), (V{"i4"}));
  // The spaces are trimmed and case is ignored, so " inv_ " finds INV_1.
  EXPECT_EQ(ids({{"kind", "invoice"}, {"search", " inv_ "}}), (V{"i1"}));   // "_" is only an underscore
  // What is left after the drop is "50", which finds the customer "50% Off Ltd". Taken literally,
  // "5%0" would find nothing.
  EXPECT_EQ(ids({{"kind", "invoice"}, {"search", "5%0"}}), (V{"i1"}));      // "%" is dropped, not a wildcard
  EXPECT_EQ(ids({{"kind", "invoice"}, {"search", "   "}}).size(), 6u);
  EXPECT_EQ(ids({{"kind", "invoice"}, {"customerId", "c1"}}), (V{"i1", "i7"}));
  EXPECT_EQ(ids({{"kind", "invoice"}, {"customerId", "c1"}, {"status", "sent"}}), (V{"i1", "i7"}));
  EXPECT_EQ(ids({{"kind", "invoice"}, {"status", "sent"}}), (V{"i1", "i7"}));
  EXPECT_EQ(ids({{"kind", "invoice"}, {"customerId", ""}}).size(), 6u);
  // Zero means no rows, not no limit. A negative limit is refused below while the arguments are
  // read.
  EXPECT_EQ(ids({{"kind", "invoice"}, {"limit", 0}}), V{});
  EXPECT_EQ(ids({{"kind", "invoice"}, {"limit", 2}}), (V{"i5", "i4"}));
  EXPECT_EQ(error_of("documents", {{"kind", "invoice"}, {"limit", -1}}),
            "invalid args `limit` for command `documents`: invalid value: integer `-1`, expected a count up to "
            "9223372036854775807");

  // One document: of the open business only, deleted or not.
  EXPECT_EQ(ok_json("document", {{"id", "i6"}})["invoice_number"], "INV-6");
  // A document of b2 gets the same null as an id that does not exist, not an error.
  EXPECT_EQ(ok_json("document", {{"id", "x1"}}), Json(nullptr));
  EXPECT_EQ(ok_json("document", {{"id", "none"}}), Json(nullptr));

  // Its payments, oldest first, reversed ones too; another business's never.
  put_row("cloud_invoice_payments", {{"id", "p2"}, {"business_id", "b1"}, {"invoice_id", "i2"}, {"paid_at", "2025-03-05"}});
  // The rows go in as p2, p1, p0, so the order expected below cannot come from insertion. p0 has
  // no paid_at and comes first, whereas an invoice without a created_at comes last: SQLite sorts
  // NULL lowest, which is first going up and last going down.
  put_row("cloud_invoice_payments", {{"id", "p1"}, {"business_id", "b1"}, {"invoice_id", "i2"}, {"paid_at", "2025-03-02"},
                                     {"reversed_at", "2025-03-03"}});
  put_row("cloud_invoice_payments", {{"id", "p0"}, {"business_id", "b1"}, {"invoice_id", "i2"}});
  put_row("cloud_invoice_payments", {{"id", "px"}, {"business_id", "b2"}, {"invoice_id", "i2"}, {"paid_at", "2025-03-01"}});
  std::vector<std::string> paid;
  for (const auto& p : ok_json("document_payments", {{"id", "i2"}})) paid.push_back(p["id"]);
  EXPECT_EQ(paid, (V{"p0", "p1", "p2"}));
  EXPECT_EQ(ok_json("document_payments", {{"id", "i1"}}), Json::array());

  // Invoices a recurring invoice has made.
  put_row("cloud_invoices", {{"id", "m1"}, {"business_id", "b1"}, {"recurring_parent_id", "i1"}, {"created_at", "2025-02-01"}});
  // These rows have no type, so they would count as invoices in the lists; adding them only now
  // keeps the expectations above intact. The answer is newest first, m2 before m1, and leaves out
  // the deleted m3 and m4 of the other business.
  put_row("cloud_invoices", {{"id", "m2"}, {"business_id", "b1"}, {"recurring_parent_id", "i1"}, {"created_at", "2025-03-01"}});
  put_row("cloud_invoices", {{"id", "m3"}, {"business_id", "b1"}, {"recurring_parent_id", "i1"}, {"deleted_at", "2025-03-02"}});
  put_row("cloud_invoices", {{"id", "m4"}, {"business_id", "b2"}, {"recurring_parent_id", "i1"}});
  std::vector<std::string> made;
  for (const auto& m : ok_json("recurring_invoices_made", {{"id", "i1"}})) made.push_back(m["id"]);
  EXPECT_EQ(made, (V{"m2", "m1"}));

  // Comes last, because the commands above need an open business.
  app_->set_business_id(std::nullopt);
  EXPECT_EQ(error_of("documents", {{"kind", "quote"}}), "No business is open.");
}

TEST_F(DocumentCommands, NumberPreview) {
  put_row("cloud_invoices", {{"id", "i1"}, {"business_id", "b1"}, {"invoice_number", "INV-0041"}});
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  struct Case {
    Json args;
    std::string number;
  };
  // INV-0041 is in the store, so the next invoice is 42. A start of 1000 lifts that, a start of 0
  // changes nothing. Only the exact word "quote" means a quote; "Quote" is taken as an invoice. A
  // prefix keeps its letters and digits, so "Q-2 5" becomes Q25, and "--" leaves nothing and falls
  // back to QUO.
  const std::vector<Case> offline = {
      {{{"kind", "invoice"}}, "INV-0042"},
      {{{"kind", "quote"}}, "QUO-0001"},
      {{{"kind", "Quote"}}, "INV-0042"},
      {{{"kind", "invoice"}, {"start", 1000}}, "INV-1000"},
      {{{"kind", "invoice"}, {"start", 0}}, "INV-0042"},
      {{{"kind", "quote"}, {"prefix", "Q-2 5"}}, "Q25-0001"},
      {{{"kind", "quote"}, {"prefix", "--"}}, "QUO-0001"},
  };
  for (const auto& c : offline) EXPECT_EQ(ok_json("document_number_preview", c.args), c.number) << c.args;
  EXPECT_EQ(ok_json("document_number_preview", {{"kind", "invoice"}}), "INV-0042");  // nothing was counted
  EXPECT_EQ(cloud_.requests_to("/rest/v1/rpc/").size(), 0u);

  sync_->online = true;
  serve_document_numbers(cloud_);
  // The arguments are tidied before they are sent: "Quote" goes out as invoice, and "%%" leaves no
  // prefix and goes out as null. The start of 7 is passed on as it is, and the cloud's answer is
  // returned although INV-0041 is in the store.
  EXPECT_EQ(ok_json("document_number_preview", {{"kind", "Quote"}, {"prefix", "%%"}, {"start", 7}}), "INV-0007");
  auto asked = cloud_.requests_to("/rest/v1/rpc/preview_document_number");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json(), (Json{{"p_business_id", "b1"}, {"p_kind", "invoice"}, {"p_prefix", nullptr}, {"p_start", 7}}));
  // A null answer is no number, so the preview falls back to the local count and gives 42 again.
  cloud_.on_rpc("preview_document_number", [](const FakeRequest&) { return FakeReply{200, Json(nullptr)}; });
  EXPECT_EQ(ok_json("document_number_preview", {{"kind", "invoice"}}), "INV-0042");
}

TEST_F(DocumentCommands, StateChanges) {
  serve_document_numbers(cloud_);
  // This prefix shows in the local series only: the online conversion below asks the cloud with
  // INV, while the offline one gives SHOP-T1-0001.
  put_row("cloud_settings", {{"id", "s1"}, {"business_id", "b1"}, {"key", "document_numbering"},
                             {"value", {{"invoice", {{"prefix", "SHOP"}}}}}});
  put_row("cloud_invoices", {{"id", "q1"}, {"business_id", "b1"}, {"type", "quotation"}, {"status", "quoted"},
                             {"invoice_number", "QUO-1"}, {"total", 80}});
  put_row("cloud_invoices", {{"id", "q2"}, {"business_id", "b1"}, {"type", "quotation"}, {"status", "accepted"},
                             {"invoice_number", "QUO-2"}, {"total", 30}});
  Json online = ok_json("convert_quote", {{"id", "q1"}, {"dueDate", " 2025-04-01 "}});
  EXPECT_EQ(online["invoice_number"], "INV-0001");
  EXPECT_EQ(online["due_date"], "2025-04-01");
  auto asked = cloud_.requests_to("/rest/v1/rpc/next_invoice_document_number");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].json()["p_prefix"], "INV");
  // The first conversion closed q1, so a second one is refused. The count further down confirms
  // that q1 has only one invoice made from it.
  EXPECT_EQ(error_of("convert_quote", {{"id", "q1"}}), "Only an open quote can be converted.");
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  EXPECT_EQ(ok_json("convert_quote", {{"id", "q2"}})["invoice_number"], "SHOP-T1-0001");
  EXPECT_EQ(query("SELECT count(*) FROM cloud_invoices WHERE json_extract(data, '$.converted_from') = 'q1'"), 1);

  // Cancelling answers the document, whether a job was queued, and the live parent quote, in order.
  const std::string made = online["id"];
  // Read with load() because auto would otherwise try to copy the atomic itself, which does not
  // compile.
  const auto rounds = sync_->full_rounds.load();
  // Uses call and not ok_json because the order of the keys is checked on the raw text. The 12
  // characters compared are the brace, the quoted word document and the colon.
  auto cancelled = call("cancel_document", {{"id", made}, {"reason", nullptr}});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(cancelled->substr(0, 12), "{\"document\":");
  const Json answer = Json::parse(*cancelled);
  EXPECT_EQ(answer["queued"], false);
  EXPECT_EQ(answer["parentQuote"]["id"], "q1");  // a converted quote is still live
  EXPECT_EQ(answer["document"]["status"], "cancelled");
  EXPECT_EQ(sync_->full_rounds, rounds + 1);
  // Allowed because the invoice is now cancelled and has no payments. The row stays in the store
  // with a deleted_at, and it can still be archived afterwards.
  EXPECT_EQ(ok_json("delete_document", {{"id", made}}), Json(nullptr));
  EXPECT_TRUE(stored(made).contains("deleted_at"));
  EXPECT_EQ(ok_json("archive_document", {{"id", made}, {"archived", true}})["archived_at"].is_string(), true);

  // Stock held in the cloud: the cancel goes as the invoice's own change and the job gives the
  // holds back there; here the holds are only marked, with no outbox entry of their own.
  put_row("cloud_invoices", {{"id", "held"}, {"business_id", "b1"}, {"type", "invoice"}, {"status", "sent"},
                             {"invoice_number", "INV-9"}, {"inventory_status", "reserved"}});
  put_row("cloud_inventory_reservations", {{"id", "r1"}, {"business_id", "b1"}, {"invoice_id", "held"}, {"status", "active"}});
  // Earlier steps have already filled the outbox, so the cancel is measured as a difference: one
  // entry more, for the invoice, and none for the reservation table.
  const auto outbox = query("SELECT count(*) FROM outbox");
  Json held = ok_json("cancel_document", {{"id", "held"}});
  EXPECT_EQ(held["queued"], true);
  EXPECT_EQ(held["parentQuote"], nullptr);
  EXPECT_EQ(held["document"]["status"], "cancelled");
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), outbox + 1);
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE table_name = 'cloud_inventory_reservations'"), 0);
  EXPECT_EQ(query("SELECT count(*) FROM jobs WHERE kind = 'cancel_invoice'"), 1);
  EXPECT_EQ(query("SELECT count(*) FROM cloud_inventory_reservations WHERE json_extract(data, '$.status') = 'released'"), 1);

  Json draft = save({{"saveAs", "draft"}});
  // "viber" is an accepted way of sending, while the refusals above show "sms" turned down. The
  // method is kept on the document along with the new status.
  Json sent = ok_json("mark_document_sent", {{"id", draft["id"]}, {"method", "viber"}});
  EXPECT_EQ(sent["status"], "sent");
  EXPECT_EQ(sent["sent_method"], "viber");
}

// The row and its outbox entry land together or not at all: with the outbox refusing the entry,
// each command answers the error and the document is as it was, so no change is kept here that
// would never reach the cloud.
TEST_F(DocumentCommands, AKeyChangeWhoseOutboxEntryFailsLeavesTheDocumentAsItWas) {
  // Saved before the trigger exists, because this save needs an outbox entry of its own.
  const std::string id = save({{"customerEmail", "hawwa@reef.test"}})["id"];
  const Json before = stored(id);
  {
    auto g = lock_db(*app_->store);
    // RAISE(ABORT) undoes only the insert that fired the trigger and leaves an open transaction
    // open. The change to the document, made by another statement, therefore goes away only if the
    // command rolls back the whole transaction.
    ASSERT_TRUE(g->execute_batch("CREATE TRIGGER refuse_entries BEFORE INSERT ON outbox "
                                 "BEGIN SELECT RAISE(ABORT, 'the outbox is full'); END;"));
  }
  const std::int64_t entries = query("SELECT count(*) FROM outbox");
  const std::vector<std::pair<std::string, Json>> cases = {
      {"set_document_email", {{"id", id}, {"email", "other@reef.test"}}},
      {"set_document_options", {{"id", id}, {"includeProductImages", true}}},
      {"save_document_profit", {{"id", id}, {"profitData", {{"margin", 30}}}}},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_NE(error_of(command, args).find("the outbox is full"), std::string::npos) << command;
    // Compares the whole stored document, so a field the command touches in passing would show up
    // as well as the one it was asked to change.
    EXPECT_EQ(stored(id), before) << command;
  }
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), entries);
}

TEST_F(DocumentCommands, OptionsPaymentsRemindersAndRecurrence) {
  Json invoice = save({{"customerEmail", "  hawwa@reef.test "}, {"recurring", {{"enabled", true}, {"day", 5}}}});
  const std::string id = invoice["id"];

  // A blank signatory clears the field and counts as a change, whereas the refusals above show
  // that a null alone is "Nothing to save." The false is a value to store as well, not a missing
  // option.
  Json options = ok_json("set_document_options", {{"id", id}, {"signatoryId", "   "}, {"includeProductImages", false}});
  EXPECT_EQ(options["signatory_id"], nullptr);
  EXPECT_EQ(options["include_product_images"], false);
  EXPECT_EQ(ok_json("set_document_email", {{"id", id}, {"email", " A@B@Reef.Test "}})["customer_email"], "a@b@reef.test");
  for (const auto& bad : {"", "a.b", "a@b", "a@b.c d", "a@x.y@b"}) {
    EXPECT_EQ(error_of("set_document_email", {{"id", id}, {"email", bad}}), "That is not an email address.") << bad;
  }
  Json profit = ok_json("save_document_profit", {{"id", id}, {"profitData", {{"margin", 12}}}});
  EXPECT_EQ(profit["profit_data"], (Json{{"margin", 12}}));
  // Sending only customLines leaves the stored profit_data alone: a key that is not sent is not
  // cleared.
  EXPECT_EQ(ok_json("save_document_profit", {{"id", id}, {"customLines", Json::array()}})["profit_data"], (Json{{"margin", 12}}));
  // Four entries: one for the options, one for the email and two for the profit workings. The
  // refused addresses added none.
  EXPECT_EQ(query("SELECT count(*) FROM outbox WHERE label IN ('Document settings', 'Customer email', 'Profit workings')"), 4);

  // The payment is recorded by the signed-in user, whoever the page names.
  Json paid = ok_json("record_payment", {{"input", {{"invoiceId", id}, {"amount", 40}, {"method", "cash"},
                                                     {"userId", "someone-else"}, {"emailReceipt", true}}}});
  // The invoice is for 2 x 50 = 100, so 40 leaves 60 open and the status becomes partial. The
  // receipt is accepted here because the invoice has a customer email.
  EXPECT_EQ(paid["status"], "partial");
  EXPECT_EQ(paid["amount_paid"], 40);
  Json payments = ok_json("document_payments", {{"id", id}});
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(payments[0]["created_by"], user_);
  EXPECT_EQ(query("SELECT count(*) FROM jobs WHERE kind = 'email_payment_receipt'"), 1);

  // A reminder now, twice: two jobs, the address trimmed.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok_json("send_invoice_reminder", {{"id", id}}), "a@b@reef.test");
  // The second reminder is not folded into the first, unlike the issue_code job, which is queued
  // once per document. The label carries the address as it was tidied when it was set.
  EXPECT_EQ(query("SELECT count(*) FROM jobs WHERE kind = 'invoice_reminder' AND label = ?1",
                  {"Remind a@b@reef.test about " + invoice["invoice_number"].get<std::string>()}),
            2);
  Json reminders = ok_json("set_invoice_reminders",
                           {{"id", id}, {"options", {{"before_due_days", {14, 1, 3, 3, 30, -7, 7}}, {"after_due_frequency", "weekly"}}}});
  // The days come back sorted and without repeats. Of 14, 1, 3, 3, 30, -7 and 7 only 3, 7 and 14
  // remain; 1, 30 and -7 are dropped without an error.
  EXPECT_EQ(reminders["reminder_options"]["before_due_days"], (Json{3, 7, 14}));
  // Null options switch the reminders off but keep the last choice on the document, so it is still
  // there afterwards.
  Json off = ok_json("set_invoice_reminders", {{"id", id}, {"options", nullptr}});
  EXPECT_EQ(off["reminders_enabled"], false);
  EXPECT_EQ(off["reminder_options"], reminders["reminder_options"]);

  // Stopping twice gives the same answer both times, but only the first call changes the document,
  // so the outbox grows by one and not by two.
  const auto outbox = query("SELECT count(*) FROM outbox");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(ok_json("stop_recurring_invoice", {{"id", id}})["recurring_enabled"], false);
  EXPECT_EQ(query("SELECT count(*) FROM outbox"), outbox + 1);
}

}  // namespace
}  // namespace pos::test
