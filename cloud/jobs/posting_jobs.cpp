// Supplier bill and expense payments posted to the cloud journal, then linked to their record.
// The lookup by the payment's id comes first, so a run after a lost answer only links.
#include "cloud/jobs/posting_jobs.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"
#include "core/util/money.hpp"

namespace pos {

// Works on running totals: the share is what should be settled after this payment less what was
// settled before it, each rounded to cents. With subtotal 100, tax 18 and total 118, a first
// payment of 50 gives (42.37, 7.63). A second of 30 brings the running total to 80, whose parts
// are 67.80 and 12.20, so it gets (25.43, 4.57). A last one of 38 takes what is left, (32.20,
// 5.80).
std::pair<double, double> payment_share(double amount, double already_paid, double total, double subtotal,
                                        double tax) {
  // Keeps the divisions below from a zero total; written as a negation so that NaN ends here too.
  if (!(total > 0)) return {0, 0};
  const double prior = std::max(already_paid, 0.0);
  const double prior_net = round_cents(prior * subtotal / total);
  const double prior_tax = round_cents(prior * tax / total);
  const double upto = amount + prior;
  // An amount that goes past the total also lands here and gets no more than the rest.
  if (upto + 0.005 >= total) return {round_cents(subtotal - prior_net), round_cents(tax - prior_tax)};
  return {round_cents(round_cents(subtotal * upto / total) - prior_net),
          round_cents(round_cents(tax * upto / total) - prior_tax)};
}

namespace jobs {
namespace {

// One journal line with the amount on a single side; callers pass 0 for the other. A negative
// amount is written as 0 as well, so the sign never picks the side.
Json line(std::string_view account, double debit, double credit, const std::string& description) {
  // An untouched side is the whole number 0, as the procedure's callers always wrote it.
  return Json{{"account_code", std::string(account)},
              {"debit", debit > 0 ? Json(debit) : Json(0)},
              {"credit", credit > 0 ? Json(credit) : Json(0)},
              {"description", description}};
}

// Exactly "cash" selects 1010; any other text, an empty one included, selects 1100.
std::string_view paying_account(const Json& payload) {
  return payload_str(payload, "method") == "cash" ? "1010" : "1100";
}

// An earlier run's entry for this payment, if the cloud has one.
std::variant<std::optional<std::string>, JobOutcome> entry_of_payment(const JobContext& ctx,
                                                                      const std::string& payment_id) {
  // Only payment postings count: a reversal carries the same source id.
  auto r = get(ctx, RestQuery::table("cloud_journal_entries")
                        .select("id")
                        .eq("source_id", payment_id)
                        .eq("source_type", "expense_payment")
                        .limit(1));
  // A lookup that failed must stay distinct from one that found nothing: taken for "no entry", it
  // would let the caller post the same payment again.
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return first_id(std::get<Json>(r));
}

// Posts the entry; its id, or the outcome that ends the job.
std::variant<std::string, JobOutcome> create_entry(const JobContext& ctx, const Json& payload,
                                                   const std::string& number, const std::string& payment_id,
                                                   Json lines) {
  // The source type and source id written here are the pair `entry_of_payment` searches by. Change
  // one without the other and a repeated run no longer finds its entry and posts a second.
  auto r = post(ctx, RestQuery::rpc("create_auto_journal_entry"),
                Json{{"p_business_id", payload_str(payload, "businessId")},
                     {"p_entry_date", payload_str(payload, "date")},
                     {"p_description", "Expense " + number},
                     {"p_source_type", "expense_payment"},
                     {"p_source_id", payment_id},
                     {"p_reference", number},
                     {"p_lines", std::move(lines)}});
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  const Json& answer = std::get<Json>(r);
  // The procedure answers with the new entry's id as plain JSON text; without it there is nothing
  // to link, so any other shape ends the job with the answer in the message.
  if (!answer.is_string()) return JobOutcome::failed("no journal entry came back: " + dump_json(answer));
  return answer.get<std::string>();
}

// `target` must already carry its filter, since the PATCH applies to the rows it selects.
JobOutcome patch_link(const JobContext& ctx, RestQuery target, const std::string& entry_id) {
  auto r = call(ctx, "PATCH", target, Json{{"journal_entry_id", entry_id}}, true);
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

// Order matters: look for an earlier entry, work out the amounts, post, then link. The figures
// come from the payload alone, so nothing about the bill is read from the cloud.
JobOutcome post_bill_payment(const JobContext& ctx, const JobRow& job) {
  const Json& p = job.payload;
  const std::string payment_id = payload_str(p, "paymentId");
  const std::string number = payload_str(p, "billNumber");
  auto link = [&](const std::string& entry) {
    return patch_link(ctx, RestQuery::table("cloud_supplier_bill_payments").eq("id", payment_id), entry);
  };

  auto existing = entry_of_payment(ctx, payment_id);
  if (auto* o = std::get_if<JobOutcome>(&existing)) return *o;
  if (auto& id = std::get<std::optional<std::string>>(existing)) {
    // No row is named besides the payload's accounts, hence the nullopt, here and when posting
    // below.
    return confirm_found_posted(ctx, job, std::nullopt, [&] { return link(*id); });
  }

  const auto [net, tax] = payment_share(payload_number(p, "amount"), payload_number(p, "alreadyPaid"),
                                        payload_number(p, "total"), payload_number(p, "subtotal"),
                                        payload_number(p, "tax"));
  const double given_rate = payload_number(p, "exchangeRate");
  // A missing, zero or negative rate counts as 1, leaving the amounts as they are.
  const double rate = given_rate > 0 ? given_rate : 1.0;
  const double net_posted = round_cents(rate * net);
  const double tax_posted = round_cents(rate * tax);
  // Bank charges are paid in the business currency already.
  const double bank = round_cents(std::max(payload_number(p, "bankCharges"), 0.0));
  // The credit is the sum of the debits already rounded, not a conversion of the whole payment, so
  // the entry balances to the cent. At rate 1.1, shares of 42.37 and 7.63 become 46.61 and 8.39;
  // with 2.50 of bank charges the credit is 57.50.
  const double paid = round_cents((tax_posted + net_posted) + bank);
  if (!(paid > 0)) return JobOutcome::done();

  std::string expense_account = payload_str(p, "accountCode");
  // An account named in the payload wins over both defaults. Whichever is chosen also takes the
  // bank charges line.
  if (expense_account.empty()) expense_account = payload_bool(p, "againstOrder") ? "1300" : "5900";
  Json lines = Json::array();
  // Parts that come to zero get no line; the credit line is always there, as `paid` is above zero
  // by now.
  if (net_posted > 0) lines.push_back(line(expense_account, net_posted, 0, "Expense — " + number));
  if (tax_posted > 0) lines.push_back(line("2200", tax_posted, 0, "Input tax — " + number));
  if (bank > 0) lines.push_back(line(expense_account, bank, 0, "Bank charges — " + number));
  lines.push_back(line(paying_account(p), 0, paid, "Paid — " + number));

  // Creating and linking run as one step, so the accounts are named again only after both. `lines`
  // is moved out inside, which makes this callback good for a single call.
  return post_resting_on_named(ctx, job, std::nullopt, [&]() -> JobOutcome {
    auto entry = create_entry(ctx, p, number, payment_id, std::move(lines));
    if (auto* o = std::get_if<JobOutcome>(&entry)) return *o;
    // If linking ends the job here, the entry already exists; a later run finds it by payment id
    // and only links.
    return link(std::get<std::string>(entry));
  });
}

// Unlike a bill payment, this reads the expense first, for its number and whether it is linked,
// and applies neither an exchange rate nor bank charges.
JobOutcome post_expense_payment(const JobContext& ctx, const JobRow& job) {
  const Json& p = job.payload;
  const std::string expense_id = payload_str(p, "expenseId");
  const std::string payment_id = payload_str(p, "paymentId");

  auto expense = get(ctx, RestQuery::table("cloud_expenses").select("expense_number,journal_entry_id").eq("id", expense_id));
  if (auto* o = std::get_if<JobOutcome>(&expense)) return *o;
  const Json& rows = std::get<Json>(expense);
  // The entry's texts and reference need the number held by the cloud row, so the job waits for
  // that row instead of posting without it.
  if (!rows.is_array() || rows.empty()) return JobOutcome::retry("the expense is not in the cloud yet");
  std::string number;
  bool linked = false;
  if (rows[0].is_object()) {
    if (auto n = rows[0].find("expense_number"); n != rows[0].end() && n->is_string()) number = n->get<std::string>();
    // A JSON null means not linked yet; only a text id counts.
    if (auto j = rows[0].find("journal_entry_id"); j != rows[0].end() && j->is_string()) linked = true;
  }
  // Only an expense still without an entry is linked; one that gained an entry meanwhile keeps it.
  auto link = [&](const std::string& entry) {
    // Skips a PATCH that could match nothing. The null filter below covers an entry linked after
    // the read above.
    if (linked) return JobOutcome::done();
    return patch_link(ctx, RestQuery::table("cloud_expenses").eq("id", expense_id).is_null("journal_entry_id"), entry);
  };

  // Searched by payment, not by the expense's link: an expense linked to its first payment's entry
  // still gets an entry for the second.
  auto existing = entry_of_payment(ctx, payment_id);
  if (auto* o = std::get_if<JobOutcome>(&existing)) return *o;
  if (auto& id = std::get<std::optional<std::string>>(existing)) {
    return confirm_found_posted(ctx, job, std::nullopt, [&] { return link(*id); });
  }

  const auto [net, tax] = payment_share(payload_number(p, "amount"), payload_number(p, "alreadyPaid"),
                                        payload_number(p, "total"), payload_number(p, "subtotal"),
                                        payload_number(p, "tax"));
  // Summed from the rounded shares, so the credit equals the two debits below.
  const double paid = round_cents(tax + net);
  if (!(paid > 0)) return JobOutcome::done();

  std::string expense_account = payload_str(p, "accountCode");
  if (expense_account.empty()) expense_account = "5900";
  Json lines = Json::array();
  if (net > 0) lines.push_back(line(expense_account, net, 0, "Expense — " + number));
  if (tax > 0) lines.push_back(line("2200", tax, 0, "Input tax — " + number));
  lines.push_back(line(paying_account(p), 0, paid, "Paid — " + number));

  return post_resting_on_named(ctx, job, std::nullopt, [&]() -> JobOutcome {
    auto entry = create_entry(ctx, p, number, payment_id, std::move(lines));
    if (auto* o = std::get_if<JobOutcome>(&entry)) return *o;
    return link(std::get<std::string>(entry));
  });
}

}  // namespace

void register_posting_jobs() {
  register_job_handler("post_bill_payment", post_bill_payment);
  register_job_handler("post_expense_payment", post_expense_payment);
}

}  // namespace jobs
}  // namespace pos
