// E-mails and customer notices handed to the cloud's server functions. The cloud keeps no record
// of them to look for, so a send whose outcome is unknown is never sent again blindly: the job
// waits, failed with kMayHaveBeenSent, for a person to decide.
#include <nlohmann/json.hpp>

#include "cloud/jobs/job_support.hpp"

namespace pos::jobs {
namespace {

JobOutcome send_to(const JobContext& ctx, std::string_view function, const Json& body) {
  auto r = post_once(ctx, RestQuery::function(function), body);
  if (auto* o = std::get_if<JobOutcome>(&r)) return *o;
  return JobOutcome::done();
}

// A body of the payload's text members under the same keys.
Json texts(const Json& payload, std::initializer_list<std::string_view> keys) {
  Json body = Json::object();
  for (auto k : keys) body[std::string(k)] = payload_str(payload, k);
  return body;
}

JobOutcome notify_order(const JobContext& ctx, const JobRow& job) {
  const Json& p = job.payload;
  Json body = texts(p, {"businessId", "orderId", "eventType"});
  if (auto d = payload_str(p, "deliveryOrderId"); !d.empty()) body["deliveryOrderId"] = d;
  if (auto pdf = payload_str(p, "pdfBase64"); !pdf.empty()) {
    body["pdfBase64"] = pdf;
    body["pdfFileName"] = payload_str(p, "pdfFileName");
  }
  return send_to(ctx, "retail-send-order-customer-notification", body);
}

JobOutcome notify_delivery(const JobContext& ctx, const JobRow& job) {
  const Json& p = job.payload;
  if (!payload_str(p, "orderId").empty()) {
    return send_to(ctx, "retail-send-order-customer-notification",
                   texts(p, {"businessId", "orderId", "deliveryOrderId", "eventType"}));
  }
  return send_to(ctx, "retail-send-delivery-notification", texts(p, {"businessId", "eventType", "deliveryOrderId"}));
}

}  // namespace

void register_notice_jobs() {
  register_job_handler("email_invoice", [](const JobContext& ctx, const JobRow& job) {
    return send_to(ctx, "retail-send-invoice", texts(job.payload, {"invoiceId", "businessId", "pdfBase64"}));
  });
  register_job_handler("email_purchase_order", [](const JobContext& ctx, const JobRow& job) {
    return send_to(ctx, "retail-send-purchase-order",
                   texts(job.payload, {"purchaseOrderId", "businessId", "pdfBase64"}));
  });
  register_job_handler("email_payment_receipt", [](const JobContext& ctx, const JobRow& job) {
    return send_to(ctx, "retail-send-payment-receipt", texts(job.payload, {"invoiceId", "businessId", "paymentId"}));
  });
  register_job_handler("invoice_reminder", [](const JobContext& ctx, const JobRow& job) {
    Json body = texts(job.payload, {"invoiceId", "businessId"});
    body["mode"] = "manual";
    return send_to(ctx, "zivavavede-send-invoice-reminder", body);
  });
  // The payload is the message itself.
  register_job_handler("transaction_email", [](const JobContext& ctx, const JobRow& job) {
    return send_to(ctx, "send-transaction-email", job.payload);
  });
  register_job_handler("notify_order", notify_order);
  register_job_handler("notify_delivery", notify_delivery);
}

}  // namespace pos::jobs
