// Quotes and invoices moved from state to state: cancelled (with and without reserved stock),
// deleted, marked sent, converted into invoices, archived, given reminders and stopped from
// recurring; every refusal with its sentence and nothing written.
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/document_changes.hpp"
#include "core/documents/customer_payments.hpp"
#include "core/documents/document_marks.hpp"
#include "core/documents/invoice_kinds.hpp"
#include "core/documents/link_records.hpp"
#include "core/documents/quote_conversion.hpp"
#include "core/json/row_read.hpp"
#include "core/store/jobs.hpp"
#include "tests/core/documents_fixture.hpp"

namespace pos::test {
namespace {

using DocumentStates = DocumentsStore;

struct Refusal {
  std::string what;
  std::function<StoreResult<Json>(Tx&)> call;
  std::string error;
};

// Seeds every row first, then runs the calls one by one against the same store. That works because
// a refused call leaves nothing behind: footprint is compared around each one.
TEST_F(DocumentStates, RefusalsWriteNothing) {
  setting("books_lock", {{"lock_date", "2025-02-28"}});
  document("cancelled-inv", "INV-1", {{"status", "cancelled"}});
  document("cancelled-quote", "QUO-1", {{"type", "quotation"}, {"status", "cancelled"}});
  document("paid", "INV-2", {{"status", "paid"}});
  document("converted", "QUO-2", {{"type", "quotation"}, {"status", "converted"}});
  // A draft made from the converted quote. Draft or not, it is live, and that is what keeps the
  // quote from being cancelled; its number goes into the sentence.
  document("made", "INV-3", {{"status", "draft"}, {"converted_from", "converted"}});
  // Live too but with a null number, so the sentence says "an invoice" in place of naming it.
  document("made-no-number", "", {{"status", "sent"}, {"converted_from", "converted-2"}, {"invoice_number", nullptr},
                                   {"created_at", "2025-03-02T08:00:00.000000+00:00"}});
  document("converted-2", "QUO-3", {{"type", "quotation"}, {"status", "converted"}});
  document("sent", "INV-4");
  document("reserved-draft", "INV-5", {{"status", "draft"}, {"inventory_status", "reserved"}});
  // Dated 1 February, inside the books closed up to 28 February. It can therefore not be deleted,
  // and it also serves the cases that need a plain draft invoice.
  document("old-draft", "INV-6", {{"status", "draft"}, {"issue_date", "2025-02-01"}});
  document("draft-quote", "QUO-4", {{"type", "quotation"}, {"status", "draft"}});
  // Kept by another business. The answers for it are the same as for an id with no row, so nothing
  // tells the caller that it exists.
  document("foreign", "INV-7", {{"business_id", "biz-2"}, {"status", "draft"}});
  document("expired", "QUO-5", {{"type", "quotation"}, {"status", "expired"}});
  document("typed-quote", "QUO-6", {{"type", "quotation"}, {"status", "sent"}});
  // The id is captured by value because the inner lambda outlives this call. cancel_document_row
  // gives back more than a row, so only its document is passed on, and an error is handed over as
  // it is.
  auto cancel = [](std::string id) {
    return [id](Tx& c) -> StoreResult<Json> {
      auto r = cancel_document_row(c, kShop, id, std::nullopt, std::nullopt);
      if (!r) return std::unexpected(r.error());
      return r->document;
    };
  };
  auto remove = [](std::string id) { return [id](Tx& c) { return delete_document_row(c, kShop, id, std::nullopt); }; };
  auto mark = [](std::string id, std::string method) {
    return [id, method](Tx& c) { return set_document_sent(c, kShop, id, method, std::nullopt); };
  };
  // The three empty values are the user, the invoice number and the due date.
  auto convert = [](std::string id) {
    return [id](Tx& c) { return convert_quote_row(c, kShop, id, std::nullopt, std::nullopt, std::nullopt); };
  };
  // Which sentence comes shows which check runs first. Marking the sent row by sms says that only
  // a draft is marked, so the state is looked at before the method. Converting a draft invoice
  // gets the sentence about sending, so draft is looked at before whether it is a quote. The
  // method is matched exactly, and Email with a capital is refused.
  const std::vector<Refusal> cases = {
      {"cancel missing", cancel("none"), "That document is not here."},
      {"cancel foreign", cancel("foreign"), "That document is not here."},
      {"cancel cancelled invoice", cancel("cancelled-inv"), "This invoice is already cancelled."},
      {"cancel cancelled quote", cancel("cancelled-quote"), "This quote is already cancelled."},
      {"cancel paid", cancel("paid"), "A paid invoice cannot be cancelled. Refund or void its payments first."},
      {"cancel converted, invoice live", cancel("converted"),
       "It became INV-3, which is still live. Cancel that invoice first, and this can then be cancelled too."},
      {"cancel converted, invoice without number", cancel("converted-2"),
       "It became an invoice, which is still live. Cancel that invoice first, and this can then be cancelled too."},
      {"delete sent", remove("sent"), "Only a draft, or a cancelled document with no payments on it, can be deleted."},
      {"delete reserved draft", remove("reserved-draft"),
       "It holds reserved stock. Cancel it first, which puts the stock back, then delete it."},
      {"delete draft in closed books", remove("old-draft"),
       "The books are closed up to 28 Feb 2025. What is dated in them can't be changed; ask the owner to reopen."},
      {"delete foreign", remove("foreign"), "That document is not here."},
      {"mark sent twice", mark("sent", "sms"), "Only a draft is marked as sent."},
      {"mark with Email", mark("old-draft", "Email"), "Say how it was sent."},
      {"mark with sms", mark("old-draft", "sms"), "Say how it was sent."},
      {"mark foreign", mark("foreign", "email"), "That document is not here."},
      {"convert missing", convert("none"), "That quote is not here."},
      {"convert foreign", convert("foreign"), "That quote is not here."},
      {"convert draft quote", convert("draft-quote"),
       "Send or mark the quote as sent before turning it into an invoice."},
      {"convert draft invoice", convert("old-draft"),
       "Send or mark the quote as sent before turning it into an invoice."},
      {"convert converted", convert("converted"), "Only an open quote can be converted."},
      {"convert expired", convert("expired"), "Only an open quote can be converted."},
      {"convert invoice", convert("sent"), "Only an open quote can be converted."},
      {"archive sent", [](Tx& c) { return archive_document_row(c, kShop, "sent", true, std::nullopt); },
       "Only a cancelled document is archived; cancel it first."},
      {"archive missing", [](Tx& c) { return archive_document_row(c, kShop, "none", false, std::nullopt); },
       "That document is not here."},
      {"reminders on a quote",
       [](Tx& c) { return set_reminders_row(c, kShop, "typed-quote", std::nullopt, std::nullopt); },
       "A quote has no payment reminders."},
      {"reminders weekly",
       [](Tx& c) {
         return set_reminders_row(c, kShop, "sent", ReminderOptions{{3}, "Weekly"}, std::nullopt);
       },
       "Choose how often to remind after the due date."},
      {"reminders foreign", [](Tx& c) { return set_reminders_row(c, kShop, "foreign", std::nullopt, std::nullopt); },
       "That invoice is not here."},
      {"stop foreign",
       [](Tx& c) { return stop_recurring_row(c, make_change_context(std::nullopt, std::string(kShop)), "foreign"); },
       "That invoice is not here."},
  };
  for (const auto& c : cases) {
    const auto before = footprint();
    auto r = in_tx(c.call);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().text, c.error) << c.what;
    EXPECT_EQ(footprint(), before) << c.what;
  }
}

// The live payments of an invoice in the refusal: reversed rows do not count, and the invoice's
// own list counts only when it has no payment rows at all.
TEST_F(DocumentStates, CancelCountsLivePayments) {
  const std::string two = "2 payments are recorded against this invoice. Settle them first — each payment can be "
                          "refunded or voided — and then this can be cancelled.";
  const std::string one = "A payment is recorded against this invoice. Settle it first — each payment can be refunded "
                          "or voided — and then this can be cancelled.";
  auto pay = [&](const std::string& id, const std::string& invoice, bool reversed) {
    Json p = {{"id", id}, {"business_id", kShop}, {"invoice_id", invoice}, {"amount", 5}};
    if (reversed) p["reversed_at"] = "2025-03-02T00:00:00Z";
    seed("cloud_invoice_payments", p);
  };
  document("two", "INV-1", {{"status", "partial"}});
  pay("p1", "two", false);
  pay("p2", "two", false);
  document("one", "INV-2", {{"status", "partial"}});
  pay("p3", "one", false);
  pay("p4", "one", true);
  // No payment rows are seeded for this invoice, so the two entries of its own list are counted.
  document("listed", "INV-3", {{"status", "partial"}, {"payments", Json::array({{{"id", "x"}}, {{"id", "y"}}})}});
  // Has one entry in its list and one payment row, which is reversed. The row is enough to set the
  // list aside, so the count is 0 and the cancel goes through.
  document("reversed", "INV-4", {{"status", "sent"}, {"payments", Json::array({{{"id", "x"}}})}});
  pay("p5", "reversed", true);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"two", two}, {"one", one}, {"listed", two}, {"reversed", ""}};
  for (const auto& [id, error] : cases) {
    auto r = in_tx([&](Tx& c) { return cancel_document_row(c, kShop, id, std::nullopt, std::nullopt); });
    EXPECT_EQ(r ? std::string() : r.error().text, error) << id;
  }
}

TEST_F(DocumentStates, CancelWithReasonAndParentQuote) {
  document("quote", "QUO-1", {{"type", "quotation"}, {"status", "accepted"}});
  document("inv", "INV-1", {{"converted_from", "quote"}, {"notes", "Deliver Monday"}});
  // The reason is trimmed and put on a line of its own below the notes already there, so the
  // earlier text is kept.
  auto out = UNWRAP(in_tx([&](Tx& c) { return cancel_document_row(c, kShop, "inv", "  Wrong items ", "u1"); }));
  EXPECT_EQ(out.document["status"], "cancelled");
  EXPECT_EQ(out.document["notes"], "Deliver Monday\nCancelled: Wrong items");
  // Nothing is reserved, so no job for the stock is needed; compare the invoice with held stock in
  // CancelWithReservedStock.
  EXPECT_FALSE(out.queued);
  // The quote this invoice came from is still accepted, and it is handed back with the result.
  // ASSERT_TRUE guards the dereference that follows.
  ASSERT_TRUE(out.parent_quote);
  EXPECT_EQ((*out.parent_quote)["id"], "quote");
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Invoice INV-1' AND user_id = 'u1'"), 1);

  // A quote has no parent; blanks alone are no reason.
  auto quote = UNWRAP(in_tx([&](Tx& c) { return cancel_document_row(c, kShop, "quote", "   ", std::nullopt); }));
  EXPECT_FALSE(quote.parent_quote);
  // The key is not even added, so a reason of blanks leaves no empty Cancelled line.
  EXPECT_FALSE(quote.document.contains("notes"));
  // Cancelled now, the quote is no longer the invoice's live parent.
  document("inv2", "INV-2", {{"converted_from", "quote"}});
  EXPECT_FALSE(UNWRAP(in_tx([&](Tx& c) { return cancel_document_row(c, kShop, "inv2", "Late", {}); })).parent_quote);
  EXPECT_EQ(row("cloud_invoices", "inv2")["notes"], "Cancelled: Late");

  // A converted quote whose invoice is cancelled, or deleted, may be cancelled itself.
  document("converted", "QUO-2", {{"type", "quotation"}, {"status", "converted"}});
  // Its status is draft, but deleted_at is set, so it is not live and no longer holds the quote.
  document("made", "INV-3", {{"converted_from", "converted"}, {"status", "draft"}, {"deleted_at", "2025-03-09"}});
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& c) { return cancel_document_row(c, kShop, "converted", {}, {}); })).document["status"],
            "cancelled");
}

// Stock held in the cloud: the cancel goes on the invoice's version, and the job that gives the
// holds back in the cloud falls with it when the cloud refuses it; here the holds are only marked.
TEST_F(DocumentStates, CancelWithReservedStock) {
  // updated_at is the version the cancel is tied to; the same text is looked for in
  // outbox_conditions further down.
  document("held", "INV-9", {{"inventory_status", "reserved"}, {"reserve_inventory", true},
                             {"updated_at", "2025-03-01T09:00:00.000000+00:00"}});
  // Three holds that must be treated differently: r1 is active for this invoice, r2 was released
  // earlier for a reason of its own, and r3 belongs to another invoice.
  seed("cloud_inventory_reservations", {{"id", "r1"}, {"business_id", kShop}, {"invoice_id", "held"}, {"status", "active"}});
  seed("cloud_inventory_reservations", {{"id", "r2"}, {"business_id", kShop}, {"invoice_id", "held"}, {"status", "released"},
                                        {"release_reason", "expired"}});
  seed("cloud_inventory_reservations", {{"id", "r3"}, {"business_id", kShop}, {"invoice_id", "other"}, {"status", "active"}});
  auto out = UNWRAP(in_tx([&](Tx& c) { return cancel_document_row(c, kShop, "held", std::nullopt, std::nullopt); }));
  EXPECT_TRUE(out.queued);
  EXPECT_EQ(out.document["status"], "cancelled");
  EXPECT_EQ(out.document["inventory_status"], "released");
  EXPECT_EQ(row("cloud_invoices", "held")["status"], "cancelled");
  // One entry, the invoice's; marking r1 as released adds none.
  EXPECT_EQ(outbox_rows(), 1);
  // The status and the inventory status have to travel in the same entry, under one version
  // condition, so that they are taken or refused together.
  EXPECT_EQ(count("SELECT count(*) FROM outbox o JOIN outbox_conditions k ON k.entry_id = o.id "
                  "WHERE o.table_name = 'cloud_invoices' AND o.row_id = 'held' AND k.kind = 'version' "
                  "AND k.value = '2025-03-01T09:00:00.000000+00:00' "
                  "AND json_extract(o.data, '$.status') = 'cancelled' "
                  "AND json_extract(o.data, '$.inventory_status') = 'released'"),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM jobs WHERE kind = 'cancel_invoice' AND falls_with IS NOT NULL"), 1);
  auto waiting = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].kind, "cancel_invoice");
  EXPECT_EQ(waiting[0].payload, (Json{{"invoiceId", "held"}, {"afterCancel", true}}));
  EXPECT_EQ(waiting[0].label, "Cancel INV-9 and release its reserved stock");
  EXPECT_EQ(row("cloud_inventory_reservations", "r1")["status"], "released");
  EXPECT_EQ(row("cloud_inventory_reservations", "r1")["release_reason"], "invoice_cancelled");
  EXPECT_EQ(row("cloud_inventory_reservations", "r2")["release_reason"], "expired");
  EXPECT_EQ(row("cloud_inventory_reservations", "r3")["status"], "active");
  // A second cancel is refused by the status already written here, without waiting for the cloud
  // to answer, so no second job is made.
  auto again = in_tx([&](Tx& c) { return cancel_document_row(c, kShop, "held", std::nullopt, std::nullopt); });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "This invoice is already cancelled.");
  EXPECT_EQ(jobs("cancel_invoice"), 1);
}

TEST_F(DocumentStates, DeleteAndMarkSent) {
  setting("books_lock", {{"lock_date", "2025-02-28"}});
  // Dated inside the closed books and still deleted, since this is a quote; the draft invoice
  // old-draft with the same date is refused in RefusalsWriteNothing.
  document("old-quote", "QUO-1", {{"type", "quotation"}, {"status", "draft"}, {"issue_date", "2025-02-01"}});
  auto deleted = UNWRAP(in_tx([&](Tx& c) { return delete_document_row(c, kShop, "old-quote", "u1"); }));
  // A delete only marks the row: deleted_at gets the time, and the status stays as it was.
  EXPECT_EQ(deleted["deleted_at"], "2025-03-10T12:00:00.000000+00:00");
  EXPECT_EQ(deleted["status"], "draft");
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'QUO-1 deleted'"), 1);

  document("draft", "INV-2", {{"status", "draft"}, {"reserve_inventory", true}, {"issue_date", "2025-03-01"}});
  // Sending sets the date: issue_date moves from 1 March to the moment of sending. As the draft
  // asks for its stock to be reserved, a reserve_invoice job is queued with it.
  auto sent = UNWRAP(in_tx([&](Tx& c) { return set_document_sent(c, kShop, "draft", "whatsapp", std::nullopt); }));
  EXPECT_EQ(sent["status"], "sent");
  EXPECT_EQ(sent["sent_method"], "whatsapp");
  EXPECT_EQ(sent["issue_date"], "2025-03-10T12:00:00.000000+00:00");
  EXPECT_EQ(jobs("reserve_invoice"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Invoice INV-2 marked sent'"), 1);
  document("quote", "QUO-2", {{"type", "quotation"}, {"status", "draft"}});
  // A quote becomes quoted where an invoice becomes sent.
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& c) { return set_document_sent(c, kShop, "quote", "other", {}); }))["status"],
            "quoted");
}

TEST_F(DocumentStates, ConvertQuote) {
  // The figures belong together: 250 at a rate of 15.42 is 3855. The due date, the footer, the
  // recurrence and the reservation are there to show which fields cross over to the invoice and
  // which do not.
  document("quote", "QUO-1",
           {{"type", "quotation"}, {"status", "quoted"}, {"total", 250}, {"reserve_inventory", true},
            {"currency", "USD"}, {"exchange_rate", 15.42}, {"base_currency_total", 3855}, {"tax_exclusive", true},
            {"show_base_currency_total", true}, {"footer", "Thanks"}, {"due_date", "2025-04-01"},
            {"recurring_enabled", true}, {"customer_name", "Hawwa"}});
  // No number is given, so the next one is made. The due date is blanks alone, which counts as
  // none given, and the quote's own date is kept.
  auto invoice = UNWRAP(
      in_tx([&](Tx& c) { return convert_quote_row(c, kShop, "quote", "u1", std::nullopt, std::string("   ")); }));
  EXPECT_EQ(invoice["invoice_number"], "INV-T1-0001");
  EXPECT_EQ(invoice["type"], "invoice");
  EXPECT_EQ(invoice["status"], "draft");
  EXPECT_EQ(invoice["balance_due"], 250);
  EXPECT_EQ(invoice["amount_paid"], 0);
  EXPECT_EQ(invoice["payment_status"], "unpaid");
  EXPECT_EQ(invoice["converted_from"], "quote");
  EXPECT_EQ(invoice["due_date"], "2025-04-01");
  EXPECT_EQ(invoice["customer_name"], "Hawwa");
  // The rate, base total and tax mode come with the figures they were worked out with.
  EXPECT_EQ(invoice["currency"], "USD");
  EXPECT_EQ(invoice["exchange_rate"], 15.42);
  EXPECT_EQ(invoice["base_currency_total"], 3855);
  EXPECT_EQ(invoice["tax_exclusive"], true);
  EXPECT_EQ(invoice["show_base_currency_total"], true);
  // These stay behind with the quote. In particular the invoice does not ask for stock itself; the
  // hold is moved by the transfer_quote_reservation job.
  EXPECT_FALSE(invoice.contains("footer") || invoice.contains("recurring_enabled") || invoice.contains("reserve_inventory"));
  EXPECT_EQ(row("cloud_invoices", "quote")["status"], "converted");
  auto waiting = UNWRAP(jobs_by_status(conn(), "pending"));
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].kind, "transfer_quote_reservation");
  EXPECT_EQ(waiting[0].label, "Move the stock held for the quote to INV-T1-0001");
  EXPECT_EQ(waiting[0].depends_on,
            (std::vector<JobDependency>{{"cloud_invoices", "quote"}, {"cloud_invoices", invoice["id"].get<std::string>()}}));
  // The first conversion set the quote to converted, which is what refuses a second invoice for
  // it.
  auto again = in_tx([&](Tx& c) { return convert_quote_row(c, kShop, "quote", {}, {}, {}); });
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text, "Only an open quote can be converted.");

  // An accepted quote converts with the given number and due date; nothing held, no job.
  document("accepted", "QUO-2", {{"type", nullptr}, {"status", "accepted"}, {"due_date", "2025-04-01"}});
  // The type is null here, so the status accepted alone makes it a quote. The due date is trimmed
  // before it is stored.
  auto second = UNWRAP(in_tx([&](Tx& c) {
    return convert_quote_row(c, kShop, "accepted", {}, std::string("INV-0100"), std::string(" 2025-05-01 "));
  }));
  EXPECT_EQ(second["invoice_number"], "INV-0100");
  EXPECT_EQ(second["due_date"], "2025-05-01");
  EXPECT_EQ(jobs("transfer_quote_reservation"), 1);

  auto newest = UNWRAP(newest_conversion(conn(), "quote"));
  ASSERT_TRUE(newest);
  EXPECT_EQ((*newest)["id"], invoice["id"]);
  EXPECT_FALSE(UNWRAP(newest_conversion(conn(), "never")));
  // Values of the wrong type are read as absent: the text 12 is no total and the number 5 no date.
  // A null deleted_at means not deleted.
  const DocumentLink header = invoice_header_row({{"id", "i"}, {"total", "12"}, {"deleted_at", nullptr}, {"issue_date", 5}});
  EXPECT_EQ(header, (DocumentLink{"i", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}));
}

TEST_F(DocumentStates, ArchiveRemindersAndRecurrence) {
  document("cancelled", "INV-0007", {{"status", "cancelled"}});
  auto archived = UNWRAP(in_tx([&](Tx& c) { return archive_document_row(c, kShop, "cancelled", true, "u1"); }));
  EXPECT_EQ(archived["archived_at"], "2025-03-10T12:00:00.000000+00:00");
  EXPECT_EQ(archived["status"], "cancelled");
  // Not cancelled, and still it can be taken out of the archive: the cancelled status is asked for
  // only when putting a document in.
  document("sent", "INV-0008", {{"archived_at", "2025-01-01"}});
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& c) { return archive_document_row(c, kShop, "sent", false, {}); }))["archived_at"],
            nullptr);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label IN ('INV-0007 archived', 'INV-0008 taken out of the archive')"),
            2);

  // The days come out sorted and without repeats. From 14, 1, 3, 3, 30, -7 and 7 the values 3, 7
  // and 14 are left; 1, 30 and -7 are dropped without an error.
  auto on = UNWRAP(in_tx([&](Tx& c) {
    return set_reminders_row(c, kShop, "sent", ReminderOptions{{14, 1, 3, 3, 30, -7, 7}, "once_after"}, {});
  }));
  EXPECT_EQ(on["reminders_enabled"], true);
  EXPECT_EQ(on["reminder_options"], (Json{{"before_due_days", {3, 7, 14}}, {"after_due_frequency", "once_after"}}));
  // No options means off. The stored options are left in place, so turning reminders off does not
  // lose the earlier choice.
  auto off = UNWRAP(in_tx([&](Tx& c) { return set_reminders_row(c, kShop, "sent", std::nullopt, {}); }));
  EXPECT_EQ(off["reminders_enabled"], false);
  EXPECT_EQ(off["reminder_options"], on["reminder_options"]);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'INV-0008 reminders off'"), 1);
  document("untyped", "INV-0009", {{"type", nullptr}, {"status", "quoted"}});  // only `type` says quote here
  EXPECT_TRUE(in_tx([&](Tx& c) { return set_reminders_row(c, kShop, "untyped", std::nullopt, {}); }).has_value());

  document("monthly", "INV-0010", {{"recurring_enabled", true}, {"recurring_day_of_month", 5},
                                   {"recurring_next_run_at", "2025-04-05"}});
  // The text true is not the boolean true, so this invoice does not count as recurring: the call
  // succeeds, changes nothing and queues nothing.
  document("text-true", "INV-0011", {{"recurring_enabled", "true"}});
  const auto ctx = make_change_context("u1", std::string(kShop));
  const auto before = outbox_rows();
  // The second round finds the recurrence already off. It gives the same values back and writes
  // nothing, so the two calls and the one on text-true add a single entry.
  for (int i = 0; i < 2; ++i) {
    auto stopped = UNWRAP(in_tx([&](Tx& c) { return stop_recurring_row(c, ctx, "monthly"); }));
    EXPECT_EQ(stopped["recurring_enabled"], false);
    EXPECT_EQ(stopped["recurring_next_run_at"], nullptr);
    // The day is kept; only the switch and the next run are cleared.
    EXPECT_EQ(stopped["recurring_day_of_month"], 5);
  }
  EXPECT_EQ(UNWRAP(in_tx([&](Tx& c) { return stop_recurring_row(c, ctx, "text-true"); }))["recurring_enabled"], "true");
  EXPECT_EQ(outbox_rows(), before + 1);
  EXPECT_EQ(count("SELECT count(*) FROM outbox WHERE label = 'Invoice INV-0010 stops recurring'"), 1);
}

// What a PDF preview draws: the built row numbered as stored, or "DRAFT", and nothing written.
TEST_F(DocumentStates, PreviewRow) {
  // Both the number and the paid amount come from this row, though the preview itself says draft
  // and not sent.
  document("stored", "INV-0031", {{"status", "sent"}, {"amount_paid", 150}});
  document("elsewhere", "INV-0032", {{"business_id", "biz-2"}, {"amount_paid", 10}});
  // The paid amount is a text, which counts as 0, and without a stored number the preview shows
  // DRAFT.
  document("no-number", "", {{"invoice_number", nullptr}, {"amount_paid", "40"}});
  struct Case {
    Json in;
    std::string id, number;
    double paid, due;
  };
  // The total is 100 in every case. For stored, 150 paid would leave -50, and what is due stops at
  // 0. A missing or foreign row is no error: its id is kept, and the number and the amount fall
  // back to DRAFT and 0. With no id at all, the id is preview.
  const std::vector<Case> cases = {
      {Json::object(), "preview", "DRAFT", 0, 100},
      {{{"id", "stored"}}, "stored", "INV-0031", 150, 0},  // more paid than the total: nothing due
      {{{"id", "elsewhere"}}, "elsewhere", "DRAFT", 0, 100},  // another business's number stays there
      {{{"id", "no-number"}}, "no-number", "DRAFT", 0, 100},
      {{{"id", "missing"}}, "missing", "DRAFT", 0, 100},
  };
  for (const auto& c : cases) {
    const auto before = footprint();
    const Json row = UNWRAP(preview_document_row(conn(), input(c.in)));
    EXPECT_EQ(row["id"], c.id) << c.in;
    EXPECT_EQ(row["invoice_number"], c.number) << c.in;
    EXPECT_EQ(row["business_id"], kShop);
    EXPECT_EQ(row["status"], "draft");
    EXPECT_EQ(row["amount_paid"], c.paid) << c.in;
    EXPECT_EQ(row["balance_due"], c.due) << c.in;
    EXPECT_EQ(row["payments"], Json::array());
    EXPECT_EQ(row["total"], 100);
    EXPECT_EQ(footprint(), before);
  }
  auto refused = preview_document_row(conn(), input({{"lines", Json::array()}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "Add at least one line.");
}

TEST_F(DocumentStates, LinksOfADocument) {
  document("quote", "QUO-1", {{"type", "quotation"}, {"status", "converted"}, {"total", 80}});
  document("older", "INV-1", {{"converted_from", "quote"}, {"status", "cancelled"}, {"deleted_at", "2025-03-05"},
                              {"created_at", "2025-03-02T08:00:00.000000+00:00"}});
  document("newer", "INV-2", {{"converted_from", "quote"}, {"installment_plan_id", "plan-1"},
                              {"transaction_id", "sale-1"}, {"created_at", "2025-03-04T08:00:00.000000+00:00"}});
  document("foreign-made", "INV-3", {{"business_id", "biz-2"}, {"converted_from", "quote"}});
  document("foreign-links", "INV-4", {{"converted_from", "other-quote"}, {"installment_plan_id", "plan-2"}});
  document("other-quote", "QUO-2", {{"business_id", "biz-2"}, {"type", "quotation"}, {"status", "quoted"}});
  seed("cloud_installment_plans", {{"id", "plan-1"}, {"business_id", kShop}, {"plan_code", "PLN-7"}, {"status", "active"}});
  seed("cloud_installment_plans", {{"id", "plan-2"}, {"business_id", "biz-2"}, {"plan_code", "PLN-8"}});
  seed("cloud_transactions", {{"id", "sale-1"}, {"business_id", kShop}, {"transaction_number", "P-T1-0004"}, {"total", 80}});

  // From the quote's side, conversions are the invoices whose converted_from is this id. A
  // cancelled and deleted one is still listed, with its deleted mark set.
  const DocumentLinks of_quote = UNWRAP(load_document_links(conn(), kShop, "quote"));
  ASSERT_EQ(of_quote.conversions.size(), 2u);  // newest first; another business's invoice not among them
  EXPECT_EQ(of_quote.conversions[0].id, "newer");
  EXPECT_EQ(of_quote.conversions[1].number, "INV-1");
  EXPECT_TRUE(of_quote.conversions[1].deleted);
  EXPECT_FALSE(of_quote.source_quote || of_quote.plan || of_quote.sale);

  // From the invoice's side the same relation shows as source_quote. The plan and the sale are
  // found through the ids stored on the invoice, and each must belong to this business.
  const DocumentLinks of_invoice = UNWRAP(load_document_links(conn(), kShop, "newer"));
  ASSERT_TRUE(of_invoice.source_quote && of_invoice.plan && of_invoice.sale);
  EXPECT_EQ(of_invoice.source_quote->number, "QUO-1");
  EXPECT_EQ(of_invoice.source_quote->total, 80);
  EXPECT_EQ(of_invoice.plan->number, "PLN-7");
  EXPECT_EQ(of_invoice.sale->number, "P-T1-0004");
  EXPECT_TRUE(of_invoice.conversions.empty());

  // Rows of another business are not linked, and another business's document has no links here.
  for (const std::string id : {"foreign-links", "foreign-made", "missing"}) {
    const DocumentLinks none = UNWRAP(load_document_links(conn(), kShop, id));
    EXPECT_FALSE(none.source_quote || none.plan || none.sale) << id;
    EXPECT_TRUE(none.conversions.empty()) << id;
  }
}

TEST(DocumentLinkRecords, KeysInOrderAndAbsentValuesAsNull) {
  // JSON has no infinity, so the total becomes null, like the values that are not set. No key is
  // left out for want of a value, so a reader finds the same keys in the same order.
  const DocumentLink bare{"d1", std::nullopt, "sent", std::numeric_limits<double>::infinity(), std::nullopt,
                          std::nullopt, true};
  EXPECT_EQ(dump_json(write_document_link(bare)),
            R"({"id":"d1","number":null,"status":"sent","total":null,"currency":null,"date":null,"deleted":true})");
  // Its total is a plain number that starts at 0.0, so an unset one is written as 0.0 and not as
  // null.
  PurchaseOrderLink order;
  order.id = "po1";
  order.number = "PO-T1-0001";
  order.supplier = "Atoll Traders";
  EXPECT_EQ(dump_json(write_purchase_order_link(order)),
            R"({"id":"po1","number":"PO-T1-0001","status":null,"total":0.0,"currency":null,"orderDate":null,)"
            R"("supplier":"Atoll Traders","importOf":null})");
  EXPECT_EQ(dump_json(write_document_links({})), "[]");
  const std::vector<DocumentLink> two = {bare, DocumentLink{"d2", "INV-2", std::nullopt, 12.5, "MVR", "2025-03-01", false}};
  EXPECT_EQ(dump_json(write_document_links(two)).substr(0, 8), R"([{"id":")");
  EXPECT_EQ(Json::parse(dump_json(write_document_links(two)))[1]["total"], 12.5);
}

TEST(DocumentRules, KindsBalancesAndNextRun) {
  EXPECT_TRUE(is_quotation({{"type", "quotation"}, {"status", "draft"}}));
  EXPECT_TRUE(is_quotation({{"status", "accepted"}}));
  EXPECT_FALSE(is_quotation({{"status", "sent"}}));
  // A negative balance counts as 0. A null balance is worked out from the rest, 100 - 40 = 60, and
  // a row with nothing in it owes 0.
  const std::vector<std::pair<Json, double>> balances = {
      {{{"balance_due", -5}}, 0}, {{{"balance_due", nullptr}, {"total", 100}, {"amount_paid", 40}}, 60}, {Json::object(), 0}};
  for (const auto& [row, due] : balances) EXPECT_EQ(invoice_balance_due(row), due) << row;
  // The next run is strictly after today, so on the 15th with day 15 it is a month later. The day
  // is held between 1 and 28, which exist in every month: 31 becomes 28, and 0 becomes the 1st,
  // already past on 10 January and so 1 February. A date with a time behind it gives no result,
  // and neither does 20 December 9999, since the next run would fall in the year 10000.
  const std::vector<std::tuple<std::string, std::uint32_t, std::optional<std::string>>> runs = {
      {"2025-01-10", 15, "2025-01-15"}, {"2025-01-15", 15, "2025-02-15"}, {"2025-12-20", 5, "2026-01-05"},
      {"2025-01-10", 31, "2025-01-28"}, {"2025-01-10", 0, "2025-02-01"}, {"2025-01-10T00:00:00Z", 5, std::nullopt},
      {"9999-12-20", 5, std::nullopt}};
  for (const auto& [today, day, next] : runs) EXPECT_EQ(recurring_next_run_date(today, day), next) << today << " " << day;
}

}  // namespace
}  // namespace pos::test
