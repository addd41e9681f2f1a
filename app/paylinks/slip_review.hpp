#pragma once
// The records of the review of link payments: the kinds a slip belongs to, one waiting payment as
// the front end gets it, the metadata a plan review writes back, and the waiting payments of the
// business's plans counted by plan.
#include <optional>
#include <string>
#include <string_view>

#include "app/support/command_context.hpp"
#include "core/json/json.hpp"

namespace pos {

// The column of the link that names the record, and the area that guards it.
struct SlipTarget {
  std::string_view column;
  PermissionArea area;
};
// "invoice", "order" or "plan", exactly; else "Slips are for invoices, orders and plans, not {kind}.".
Gate<SlipTarget> slip_target_kind(std::string_view kind);

struct SlipToReview {
  std::string id;
  double amount = 0;
  std::optional<std::string> currency, method, payer_name, payer_email, payer_phone, slip_url, reference, created_at;
};
// Never fails: texts only when non-empty (the slip address also from the metadata's
// "receiptUrl", the reference also from "reference"); an amount only when it is a number.
SlipToReview read_slip_row(const Json& row);
// {"id","amount","currency","method","payerName","payerEmail","payerPhone","slipUrl","reference","createdAt"}.
OrderedJson write_slip_to_review(const SlipToReview& slip);

// The payment's own metadata (a new object when it has none) with "reviewed_by" "admin", and
// "bankAccountId" when accepting or "rejected" true when turning down.
Json review_metadata(const Json& payment, bool approve, const std::optional<std::string>& bank_account_id);

// By plan id {"count","amount"} over the elements whose embedded "cloud_payment_links" is an
// object with a text "installment_plan_id"; an amount that is not a number adds 0 but counts.
OrderedJson plans_waiting(const Json& answer);

}  // namespace pos
