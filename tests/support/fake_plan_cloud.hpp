#pragma once
// The instalment plan tables and procedures of the cloud on a FakeCloud, with small real effects
// so that a refresh after a call brings changed rows back: activation and steps set the plan's
// status, a schedule start makes one instalment a month, a payment pays the advance first and
// then the instalments in due order (with allocation rows, the advance's naming no instalment),
// a settlement pays every instalment, an update replaces the plan's fields and goods lines.
#include <string>

#include "tests/support/fake_cloud.hpp"

namespace pos::test {

inline constexpr const char* kPlanCloudTables[] = {
    "cloud_installment_plans",       "cloud_installment_plan_items", "cloud_installment_schedules",
    "cloud_installment_bills",       "cloud_installment_allocations", "cloud_installment_guarantors",
    "cloud_installment_reminders",   "cloud_installment_settings",   "cloud_payment_links",
    "cloud_payment_link_payments"};

// Makes the tables (empty) and answers the plan procedures and the storage cleanup function.
void serve_instalment_plans(FakeCloud& cloud);

// What `apply_installment_payment` does with `args` (its procedure arguments), and its answer: a
// test's stand-in handler records another till's payment beside the one under test with it. The
// payment keeps the caller's `p_payment_id` as its id when one is sent.
FakeReply pay_instalment_plan(FakeCloud& cloud, const Json& args);

// Fines every open instalment of the plan due before `today` by the plan's late fine percentage
// of its amount, as the cloud's nightly run does.
void fine_late_instalments(FakeCloud& cloud, const std::string& plan_id, const std::string& today);

}  // namespace pos::test
