// Stock holds and stock values kept in step with documents changed on this computer: one
// procedure call a kind; only the hold of an invoice reads its answer.
#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"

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
  auto shortages = answer.find("shortages");
  if (shortages == answer.end() || !shortages->is_array() || shortages->empty()) return text;
  std::string items;
  for (const auto& s : *shortages) {
    std::string name = "an item", available, requested;
    if (s.is_object()) {
      if (auto n = s.find("productName"); n != s.end() && n->is_string()) name = n->get<std::string>();
      if (auto a = s.find("available"); a != s.end()) available = dump_json(*a);
      if (auto q = s.find("requested"); q != s.end()) requested = dump_json(*q);
    }
    if (!items.empty()) items += ", ";
    items += name + " (" + available + " of " + requested + ")";
  }
  return text + ": " + items;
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
