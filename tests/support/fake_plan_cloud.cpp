/*
 * Plays the cloud's instalment plan procedures on in-memory tables, so that a test can call them
 * and then read the changed rows back. Each handler takes the plan's id from the arguments, edits
 * the plan row through one shared helper, and refuses with a message when no row matches.
 * Schedules, allocations, goods lines and information requests are tied to the plan by its
 * "plan_id". Rows are edited inside the cloud's lock, so stamps and other reads of the cloud are
 * taken before an edit starts.
 */
#include <nlohmann/json.hpp>

#include "tests/support/fake_plan_cloud.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/util/ids.hpp"

namespace pos::test {
namespace {

// A missing, null or non-numeric column counts as 0, so rows with gaps can go through the sums
// below without throwing.
double plan_cloud_number(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_number() ? it->get<double>() : 0.0;
}

// The same leniency for text: anything but a string reads as empty.
std::string plan_cloud_text(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

FakeReply plan_refusal(const std::string& message) { return FakeReply{400, Json{{"message", message}}}; }

// Applies `change` to the plan row; false when the cloud has no such plan.
bool change_plan(FakeCloud& cloud, const std::string& id, const std::function<void(Json&)>& change) {
  // `change` runs while the table is locked, so it must work on the row alone and not call the
  // cloud again.
  bool found = false;
  cloud.edit_rows("cloud_installment_plans", [&](std::vector<Json>& rows) {
    for (auto& row : rows) {
      if (plan_cloud_text(row, "id") != id) continue;
      change(row);
      found = true;
    }
  });
  return found;
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 and 2000 are leap years, 1900 is not. The month has to be 1 to 12 already, as it indexes
  // the table.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

std::string plan_day_text(int year, int month, int day) {
  char text[16];
  // The zero padding makes text order equal date order, which the payment sort and the late check
  // rely on.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

double schedule_owed(const Json& s) {
  // A total of 100 with a fine of 5 and 40 paid leaves 65 owed.
  return plan_cloud_number(s, "total_amount") + plan_cloud_number(s, "fine_amount") - plan_cloud_number(s, "paid_amount");
}

FakeReply start_schedule(FakeCloud& cloud, const FakeRequest& r) {
  const Json args = r.json();
  const std::string id = plan_cloud_text(args, "p_plan_id");
  const std::string start = plan_cloud_text(args, "p_start_date");
  int year = 0, month = 0, day = 0;
  // The month is checked here because it later indexes the table of month lengths.
  if (std::sscanf(start.c_str(), "%d-%d-%d", &year, &month, &day) != 3 || month < 1 || month > 12) {
    return plan_refusal("The schedule needs a start date.");
  }
  Json plan;
  for (const auto& row : cloud.rows("cloud_installment_plans")) {
    if (plan_cloud_text(row, "id") == id) plan = row;
  }
  if (plan.is_null()) return plan_refusal("No such plan.");
  // A missing or zero duration becomes one instalment, which also keeps the division below from
  // dividing by zero.
  const auto months = static_cast<int>(plan_cloud_number(plan, "duration_months")) > 0
                          ? static_cast<int>(plan_cloud_number(plan, "duration_months"))
                          : 1;
  // The advance is taken off before the split: 1300 with an advance of 100 over 12 months gives
  // 100 each. The shares are not rounded.
  const double each =
      (plan_cloud_number(plan, "grand_total") - plan_cloud_number(plan, "advance_payment_amount")) / months;
  const int due_day = std::max(1, static_cast<int>(plan_cloud_number(plan, "payment_due_day")));
  // The first due day on or after the start.
  if (std::min(due_day, days_in_month(year, month)) < day) {
    if (++month > 12) month = 1, ++year;
  }
  std::vector<Json> made;
  for (int k = 1; k <= months; ++k) {
    // The ids come from the plan's id and the number, so starting the schedule again gives the
    // same ids. Each date is cut from the original due day, not from the date before it: day 31
    // gives 2024-01-31, 2024-02-29, 2024-03-31.
    made.push_back(Json{{"id", id + "-s" + std::to_string(k)},
                        {"plan_id", id},
                        {"business_id", plan["business_id"]},
                        {"installment_number", k},
                        {"due_date", plan_day_text(year, month, std::min(due_day, days_in_month(year, month)))},
                        {"total_amount", each},
                        {"paid_amount", 0},
                        {"fine_amount", 0},
                        {"status", "pending"},
                        {"updated_at", cloud.stamp()}});
    if (++month > 12) month = 1, ++year;
  }
  cloud.edit_rows("cloud_installment_schedules", [&](std::vector<Json>& rows) {
    // A restart replaces the plan's old instalments, along with whatever was paid on them; other
    // plans' rows stay.
    std::erase_if(rows, [&](const Json& row) { return plan_cloud_text(row, "plan_id") == id; });
    for (auto& row : made) rows.push_back(row);
  });
  change_plan(cloud, id, [&](Json& row) {
    row["status"] = "active";
    row["schedule_start_date"] = start;
  });
  return FakeReply{200, Json{{"installments", months}}};
}

}  // namespace

// `left` carries the money through the steps: the advance takes its share, then each open
// instalment, and the remainder is answered as "unapplied". With an advance of 100 and two
// instalments of 50, a payment of 120 pays the advance, puts 20 on the first instalment as
// "partial" and leaves 0.
FakeReply pay_instalment_plan(FakeCloud& cloud, const Json& args) {
  const std::string id = plan_cloud_text(args, "p_plan_id");
  double left = plan_cloud_number(args, "p_amount");
  if (left <= 0) return plan_refusal("The amount must be above zero.");
  // The caller's id for the payment when it sends one, else one made here.
  std::string payment_id = plan_cloud_text(args, "p_payment_id");
  if (payment_id.empty()) payment_id = new_id();
  std::string business;
  double to_advance = 0;
  // The advance moves first, in its own hold of the lock, before any allocation is written: what
  // a plan shows between the two is a pending plan with money on its row.
  const bool found = change_plan(cloud, id, [&](Json& plan) {
    business = plan_cloud_text(plan, "business_id");
    const double due = plan_cloud_number(plan, "advance_payment_amount") - plan_cloud_number(plan, "advance_paid_amount");
    // Anything up to half a hundredth counts as settled, so floating-point remains do not keep an
    // amount open. Returning here still counts the plan as found.
    if (due <= 0.005) return;
    const double paid = std::min(due, left);
    left -= paid;
    to_advance = paid;
    plan["advance_paid_amount"] = plan_cloud_number(plan, "advance_paid_amount") + paid;
    if (paid >= due - 0.005) {
      plan["advance_payment_status"] = "paid";
      // Only a pending plan is activated by its advance; any other status is kept.
      if (plan_cloud_text(plan, "status") == "pending") plan["status"] = "active";
    }
  });
  if (!found) return plan_refusal("No such plan.");
  std::vector<Json> allocations;
  // Taken before the rows are locked: the stamp reads the cloud's clock under the same lock.
  const std::string stamp = cloud.stamp();
  if (to_advance > 0) {
    allocations.push_back(Json{{"id", new_id()}, {"plan_id", id}, {"business_id", business}, {"payment_id", payment_id},
                               {"schedule_id", nullptr}, {"amount", to_advance}, {"applied_at", stamp}});
  }
  // Optional: with no id, or that of an instalment already paid, the money simply follows the due
  // order.
  const std::string wanted = plan_cloud_text(args, "p_schedule_id");
  cloud.edit_rows("cloud_installment_schedules", [&](std::vector<Json>& rows) {
    // These point into `rows`, so no row may be added or removed while they are in use.
    std::vector<Json*> open;
    for (auto& row : rows) {
      if (plan_cloud_text(row, "plan_id") == id && schedule_owed(row) > 0.005) open.push_back(&row);
    }
    // Being stable, the sort keeps instalments with the same due date in table order.
    std::ranges::stable_sort(open, [](const Json* a, const Json* b) {
      return plan_cloud_text(*a, "due_date") < plan_cloud_text(*b, "due_date");
    });
    // The instalment asked for first, then the rest in due order.
    std::ranges::stable_partition(open, [&](const Json* row) { return plan_cloud_text(*row, "id") == wanted; });
    for (Json* row : open) {
      if (left <= 0.005) break;
      // The paid amount has to be written before the status, because the status is worked out from
      // what is still owed after this payment.
      const double paid = std::min(schedule_owed(*row), left);
      left -= paid;
      (*row)["paid_amount"] = plan_cloud_number(*row, "paid_amount") + paid;
      (*row)["status"] = schedule_owed(*row) <= 0.005 ? "paid" : "partial";
      (*row)["updated_at"] = stamp;
      allocations.push_back(Json{{"id", new_id()},
                                 {"plan_id", id},
                                 {"business_id", business},
                                 {"payment_id", payment_id},
                                 {"schedule_id", (*row)["id"]},
                                 {"amount", paid},
                                 {"applied_at", stamp}});
    }
  });
  // Written once the schedule edit has let go of its table. All rows of one payment share its
  // payment id and stamp, and together they add up to what was applied.
  cloud.put_rows("cloud_installment_allocations", allocations);
  return FakeReply{200, Json{{"payment_id", payment_id}, {"unapplied", left}}};
}

namespace {

// Merges `fields` into the plan row: the named columns are overwritten and the rest stay. An
// unknown plan is refused with nothing changed.
FakeReply set_plan_fields(FakeCloud& cloud, const FakeRequest& r, const Json& fields) {
  const std::string id = plan_cloud_text(r.json(), "p_plan_id");
  if (!change_plan(cloud, id, [&](Json& row) { row.update(fields); })) return plan_refusal("No such plan.");
  return FakeReply{200, Json{{"id", id}}};
}

}  // namespace

// The handlers hold `cloud` by reference and belong to that same cloud, so it must stay where it
// is while they can be called.
void serve_instalment_plans(FakeCloud& cloud) {
  for (const char* table : kPlanCloudTables) cloud.put_rows(table, {});
  cloud.on_rpc("activate_installment_plan",
               [&cloud](const FakeRequest& r) { return set_plan_fields(cloud, r, {{"status", "active"}}); });
  cloud.on_rpc("start_installment_schedule", [&cloud](const FakeRequest& r) { return start_schedule(cloud, r); });
  cloud.on_rpc("apply_installment_payment", [&cloud](const FakeRequest& r) { return pay_instalment_plan(cloud, r.json()); });
  cloud.on_rpc("record_installment_delivery", [&cloud](const FakeRequest& r) {
    const Json a = r.json();
    // `a` is const, and a const Json may be indexed only by keys it has, so both arguments must be
    // sent, if only as null.
    return set_plan_fields(cloud, r, {{"delivered_at", a["p_delivered_at"]}, {"delivery_note_reference", a["p_note_reference"]}});
  });
  cloud.on_rpc("clear_installment_delivery",
               [&cloud](const FakeRequest& r) { return set_plan_fields(cloud, r, {{"delivered_at", nullptr}}); });
  cloud.on_rpc("accept_installment_plan", [&cloud](const FakeRequest& r) {
    // A call without "p_accepted" counts as not accepted and puts the plan back to pending.
    return set_plan_fields(cloud, r, {{"status", r.json().value("p_accepted", false) ? "accepted" : "pending"}});
  });
  cloud.on_rpc("close_installment_plan", [&cloud](const FakeRequest& r) {
    const Json a = r.json();
    return set_plan_fields(cloud, r, {{"status", a["p_status"]}, {"closed_reason", a["p_reason"]}});
  });
  cloud.on_rpc("reopen_installment_plan",
               [&cloud](const FakeRequest& r) { return set_plan_fields(cloud, r, {{"status", "active"}}); });
  cloud.on_rpc("settle_installment_plan", [&cloud](const FakeRequest& r) {
    const std::string id = plan_cloud_text(r.json(), "p_plan_id");
    cloud.edit_rows("cloud_installment_schedules", [&](std::vector<Json>& rows) {
      for (auto& row : rows) {
        if (plan_cloud_text(row, "plan_id") != id) continue;
        // Paying the total and the fine brings what is owed to exactly zero, so a later payment
        // skips these rows. The settlement writes no allocations.
        row["paid_amount"] = plan_cloud_number(row, "total_amount") + plan_cloud_number(row, "fine_amount");
        row["status"] = "paid";
      }
    });
    return set_plan_fields(cloud, r, {{"status", "completed"}});
  });
  cloud.on_rpc("installment_plan_refundable", [&cloud](const FakeRequest& r) {
    const std::string id = plan_cloud_text(r.json(), "p_plan_id");
    // Adds the advance paid to what was paid on every instalment: 100 with 50 and 20 gives 170.
    double paid = 0;
    for (const auto& row : cloud.rows("cloud_installment_plans")) {
      if (plan_cloud_text(row, "id") == id) paid += plan_cloud_number(row, "advance_paid_amount");
    }
    for (const auto& row : cloud.rows("cloud_installment_schedules")) {
      if (plan_cloud_text(row, "plan_id") == id) paid += plan_cloud_number(row, "paid_amount");
    }
    return FakeReply{200, Json{{"refundable", paid}}};
  });
  cloud.on_rpc("refund_installment_plan", [&cloud](const FakeRequest& r) {
    const Json a = r.json();
    // Checked before the plan is touched, so a refused refund leaves the row as it was.
    if (!a["p_amount"].is_number()) return plan_refusal("Give the amount to refund.");
    return set_plan_fields(cloud, r, {{"refunded_amount", a["p_amount"]}});
  });
  cloud.on_rpc("update_installment_plan", [&cloud](const FakeRequest& r) {
    const Json a = r.json();
    const std::string id = plan_cloud_text(a, "p_plan_id");
    Json fields = a["p_plan"];
    // The plan is found by "p_plan_id"; an id among the new fields must not rename the row.
    fields.erase("id");
    // The plan comes first, so that an unknown one is refused before any goods line is removed.
    if (!change_plan(cloud, id, [&](Json& row) { row.update(fields); })) return plan_refusal("No such plan.");
    cloud.edit_rows("cloud_installment_plan_items", [&](std::vector<Json>& rows) {
      std::erase_if(rows, [&](const Json& row) { return plan_cloud_text(row, "plan_id") == id; });
      for (Json item : a["p_items"]) {
        // Every line gets a fresh id, so line ids do not survive an update. Its "plan_id" is kept
        // as sent, and the next update finds the lines to replace by it.
        item["id"] = new_id();
        rows.push_back(item);
      }
    });
    return FakeReply{200, Json(nullptr)};
  });
  // Information requests: a new one is open for its days with a random slug; a cancelled one stays.
  cloud.put_rows("cloud_installment_info_requests", {});
  cloud.on_rpc("create_installment_info_request", [&cloud](const FakeRequest& r) {
    const Json a = r.json();
    const std::string plan_id = plan_cloud_text(a, "p_plan_id");
    bool known = false;
    for (const auto& row : cloud.rows("cloud_installment_plans")) known = known || plan_cloud_text(row, "id") == plan_id;
    if (!known) return plan_refusal("No such plan.");
    std::string slug = new_id();
    // Dashes go first so that none ends up among the slug's twelve characters.
    std::erase(slug, '-');
    // Completed before the edit below, as stamp() needs the lock that the edit holds.
    const Json row = {{"id", new_id()},
                      {"plan_id", plan_id},
                      {"slug", slug.substr(0, 12)},
                      {"status", "open"},
                      {"valid_days", a["p_valid_days"]},
                      {"min_guarantors", a["p_min_guarantors"]},
                      {"expires_at", nullptr},
                      {"submitted_at", nullptr},
                      {"created_at", cloud.stamp()}};
    cloud.edit_rows("cloud_installment_info_requests", [&](std::vector<Json>& rows) { rows.push_back(row); });
    return FakeReply{200, Json{{"id", row["id"]}, {"slug", row["slug"]}}};
  });
  cloud.on_rpc("cancel_installment_info_request", [&cloud](const FakeRequest& r) {
    const std::string id = plan_cloud_text(r.json(), "p_request_id");
    bool found = false;
    cloud.edit_rows("cloud_installment_info_requests", [&](std::vector<Json>& rows) {
      for (auto& row : rows) {
        if (plan_cloud_text(row, "id") != id) continue;
        row["status"] = "cancelled";
        found = true;
      }
    });
    if (!found) return plan_refusal("No such request.");
    return FakeReply{200, Json(nullptr)};
  });
  // Only counts the addresses it was sent; no stored object is removed.
  cloud.on_function("retail-storage-cleanup",
                    [](const FakeRequest& r) { return FakeReply{200, Json{{"released", r.json()["urls"].size()}}}; });
}

void fine_late_instalments(FakeCloud& cloud, const std::string& plan_id, const std::string& today) {
  // Stays 0 for an unknown plan.
  double percent = 0;
  for (const auto& row : cloud.rows("cloud_installment_plans")) {
    if (plan_cloud_text(row, "id") == plan_id) percent = plan_cloud_number(row, "late_payment_fine_percentage");
  }
  cloud.edit_rows("cloud_installment_schedules", [&](std::vector<Json>& rows) {
    for (auto& row : rows) {
      // An instalment due today is not late yet. Both dates must be written as YYYY-MM-DD for the
      // text comparison to hold.
      if (plan_cloud_text(row, "plan_id") != plan_id || plan_cloud_text(row, "due_date") >= today) continue;
      // An instalment with any payment or an earlier fine is passed over, so a second run does not
      // fine twice. At 2 percent, an untouched 250 is fined 5.
      if (plan_cloud_number(row, "paid_amount") > 0 || plan_cloud_number(row, "fine_amount") > 0) continue;
      row["fine_amount"] = plan_cloud_number(row, "total_amount") * percent / 100;
    }
  });
}

}  // namespace pos::test
