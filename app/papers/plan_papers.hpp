#pragma once
// The papers of an instalment plan (its statement, repayment schedule and quotation) and of a
// web-shop order in invoice form, with the names they are saved under. The plan papers read the
// plan in the JSON form of write_plan_detail: {plan, customer, items, schedules, ..., summary}.
#include <expected>
#include <string>
#include <string_view>

#include "core/json/json.hpp"
#include "print/papers/document_paper.hpp"
#include "print/papers/statement_paper.hpp"
#include "print/workbook.hpp"

namespace pos {

// The order as a cloud_invoices-shaped invoice: its number, day, customer and delivery address,
// items (a variant's name after the product's), amounts, payment status and payments.
Json webshop_order_paper(const Json& business, const Json& order);

// The paper of an invoice-form document in the business's default look; the caller adds the
// logo and the look of its kind.
print::DocumentPaper invoice_paper(const Json& business, const Json& document);

// The plan's statement of account on `today`: the advance, then each instalment with what was paid
// and its fine, a running balance, and what is left to pay as the amount due.
print::StatementPaper plan_statement_paper(const Json& business, const Json& detail, std::string_view today);

// The repayment schedule as a report: one row per instalment, the day of the month it falls due
// and the late-payment fine. "This plan has no repayment schedule yet." before one is made.
std::expected<print::ReportDocument, std::string> plan_schedule_paper(const Json& detail, std::string_view today);

// Drops the plan's customer when that row is another business's (kept on this computer for a
// business the user also works in): it is not this plan's party on any paper.
void drop_other_business_customer(Json& detail, std::string_view business_id);

// The plan's "plan_code", else "plan_number", else "Plan", every "/" made "-".
std::string plan_paper_name(const Json& detail);
// "{plan name} {second}.pdf".
std::string plan_file_name(const Json& detail, std::string_view second);
// "{plan name} Schedule.pdf".
std::string plan_schedule_file_name(const Json& detail);

// What the plan would cost, as a quotation of the business. With `margin` the plan's whole interest
// or markup ("total_interest_amount") is folded into the item prices in proportion and shown on no
// line of its own (on a line of its own when there are no item amounts to fold it into); without
// it, it is a line of its own when above 0.005.
print::DocumentPaper plan_quotation_paper(const Json& business, const Json& detail, std::string_view today,
                                          bool margin);

// Margin off: "{number} Plan Quote.pdf"; on: "{number} {customer name}.pdf"; "/" made "-".
std::string plan_quote_file_name(const print::DocumentPaper& paper, bool margin);

}  // namespace pos
