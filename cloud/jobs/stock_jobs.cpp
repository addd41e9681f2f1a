// Stock holds and stock values kept in step with documents changed on this computer: one
// procedure call a kind, but the holds of a cancelled invoice, given back by a REST write; only the
// hold of an invoice reads its answer. The procedures do not guard
// against a second call, so a kind whose effect the cloud shows looks for it first: a run after a
// lost answer then finds its work done instead of holding, or refusing, a second time.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "cloud/jobs/job_support.hpp"
#include "core/json/row_read.hpp"
#include "core/pickers/text_pickers.hpp"

namespace pos::jobs {
namespace {

JobOutcome done_unless(CallResult r) {
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

// "Not enough stock: Blue mug (2 of 5), an item ( of 1)".
std::string refusal_text(const Json& answer) {
  std::string text = json_string(answer, "error").value_or("the stock could not be held");
  const auto shortages = collect(shortage_texts(json_array_under(answer, "shortages")));
  for (std::size_t i = 0; i < shortages.size(); ++i) text += (i == 0 ? ": " : ", ") + shortages[i];
  return text;
}

// The document id of each active hold of these documents, or the outcome that ends the job.
std::variant<std::vector<std::string>, JobOutcome> active_holds(const JobContext& ctx,
                                                                const std::vector<std::string>& documents) {
  // Every active hold, past the cloud's row cap, a hundred documents a read.
  std::vector<std::string> ids = documents;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto r = get_all(
      ctx,
      [](const std::vector<std::string>& some) {
        return RestQuery::table("cloud_inventory_reservations")
            .select("id,invoice_id")
            .in("invoice_id", some)
            .eq("status", "active");
      },
      ids);
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  std::vector<std::string> out;
  if (const Json& rows = std::get<Json>(r); rows.is_array()) {
    for (const auto& row : rows) {
      if (auto id = json_str(row, "invoice_id")) out.emplace_back(*id);
    }
  }
  return out;
}

JobOutcome reserve_invoice(const JobContext& ctx, const JobRow& job) {
  const std::string invoice = payload_str(job.payload, "invoiceId");
  auto held = active_holds(ctx, {invoice});
  if (auto* o = std::get_if<JobOutcome>(&held)) return *o;
  if (!std::get<std::vector<std::string>>(held).empty()) return JobOutcome::done();
  auto r = post(ctx, RestQuery::rpc("reserve_invoice_inventory"), Json{{"p_invoice_id", invoice}});
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  const Json& answer = std::get<Json>(r);
  if (!answer.is_object()) return JobOutcome::done();
  auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || success->get<bool>()) return JobOutcome::done();
  return JobOutcome::failed(refusal_text(answer));
}

// The cancel itself reached the cloud on the invoice's version, so a payment another till landed
// first refused it there; this job runs after it landed and gives back the stock the invoice still
// holds, also holds this till never pulled. Never the cloud's own cancel procedure, which would
// cancel whatever the invoice holds by then. Giving back only active holds makes a second run
// after a lost answer harmless.
JobOutcome cancel_invoice(const JobContext& ctx, const JobRow& job) {
  const std::string invoice = payload_str(job.payload, "invoiceId");
  // A job an earlier version of the program queued (without "afterCancel") sent no cancel of its
  // own: the procedure is the cancel it was queued to make, as that version made it.
  const bool after_cancel = job.payload.is_object() && job.payload.value("afterCancel", Json(false)) == true;
  auto seen = get(ctx, RestQuery::table("cloud_invoices").select("status").eq("id", invoice).limit(1));
  if (auto* o = std::get_if<JobOutcome>(&seen)) return *o;
  const Json& rows = std::get<Json>(seen);
  if (!rows.is_array() || rows.empty() || json_str(rows[0], "status") != "cancelled") {
    if (!after_cancel && rows.is_array() && !rows.empty()) {
      return done_unless(post(ctx, RestQuery::rpc("cancel_invoice"), Json{{"p_invoice_id", invoice}}));
    }
    return JobOutcome::failed("The invoice is not cancelled in the cloud, so the stock it holds was not given back.");
  }
  return done_unless(call(ctx, "PATCH",
                          RestQuery::table("cloud_inventory_reservations").eq("invoice_id", invoice).eq("status", "active"),
                          Json{{"status", "released"}, {"release_reason", "invoice_cancelled"}}, true));
}

// Moved already when the quote holds nothing any more and the invoice holds stock.
JobOutcome transfer_quote_reservation(const JobContext& ctx, const JobRow& job) {
  const std::string quote = payload_str(job.payload, "quoteId");
  const std::string invoice = payload_str(job.payload, "invoiceId");
  auto held = active_holds(ctx, {quote, invoice});
  if (auto* o = std::get_if<JobOutcome>(&held)) return *o;
  const auto& holders = std::get<std::vector<std::string>>(held);
  const bool quote_holds = std::find(holders.begin(), holders.end(), quote) != holders.end();
  const bool invoice_holds = std::find(holders.begin(), holders.end(), invoice) != holders.end();
  if (!quote_holds && invoice_holds) return JobOutcome::done();
  return done_unless(post(ctx, RestQuery::rpc("transfer_quote_reservation"),
                          Json{{"p_quote_id", quote}, {"p_invoice_id", invoice}}));
}

}  // namespace

void register_stock_jobs() {
  register_job_handler("reserve_invoice", reserve_invoice);
  register_job_handler("cancel_invoice", cancel_invoice);
  register_job_handler("transfer_quote_reservation", transfer_quote_reservation);
  // The cloud keeps no mark of a revaluation to look for, and nothing says a second call changes
  // nothing: one whose outcome is unknown is left for a person, never sent again blindly.
  register_job_handler("revalue_po_stock", [](const JobContext& ctx, const JobRow& job) {
    return done_unless(post_once(ctx, RestQuery::rpc("revalue_po_stock"),
                                 Json{{"p_po_id", payload_str(job.payload, "purchaseOrderId")}}, kCloudNotConfirmed));
  });
}

}  // namespace pos::jobs
