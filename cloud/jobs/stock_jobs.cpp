// Stock holds and stock values kept in step with documents changed on this computer: one
// procedure call a kind; only the hold of an invoice reads its answer.
#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"
#include "core/pickers/text_pickers.hpp"

namespace pos::jobs {
namespace {

JobOutcome done_unless(CallResult r) {
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

// "Not enough stock: Blue mug (2 of 5), an item ( of 1)".
std::string refusal_text(const Json& answer) {
  std::string text = "the stock could not be held";
  if (auto e = answer.find("error"); e != answer.end() && e->is_string()) text = e->get<std::string>();
  const auto shortages = collect(shortage_texts(json_array_under(answer, "shortages")));
  for (std::size_t i = 0; i < shortages.size(); ++i) text += (i == 0 ? ": " : ", ") + shortages[i];
  return text;
}

JobOutcome reserve_invoice(const JobContext& ctx, const JobRow& job) {
  auto r = post(ctx, RestQuery::rpc("reserve_invoice_inventory"),
                Json{{"p_invoice_id", payload_str(job.payload, "invoiceId")}});
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  const Json& answer = std::get<Json>(r);
  if (!answer.is_object()) return JobOutcome::done();
  auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || success->get<bool>()) return JobOutcome::done();
  return JobOutcome::failed(refusal_text(answer));
}

}  // namespace

void register_stock_jobs() {
  register_job_handler("reserve_invoice", reserve_invoice);
  register_job_handler("cancel_invoice", [](const JobContext& ctx, const JobRow& job) {
    return done_unless(
        post(ctx, RestQuery::rpc("cancel_invoice"), Json{{"p_invoice_id", payload_str(job.payload, "invoiceId")}}));
  });
  register_job_handler("transfer_quote_reservation", [](const JobContext& ctx, const JobRow& job) {
    return done_unless(post(ctx, RestQuery::rpc("transfer_quote_reservation"),
                            Json{{"p_quote_id", payload_str(job.payload, "quoteId")},
                                 {"p_invoice_id", payload_str(job.payload, "invoiceId")}}));
  });
  register_job_handler("revalue_po_stock", [](const JobContext& ctx, const JobRow& job) {
    return done_unless(post(ctx, RestQuery::rpc("revalue_po_stock"),
                            Json{{"p_po_id", payload_str(job.payload, "purchaseOrderId")}}));
  });
}

}  // namespace pos::jobs
