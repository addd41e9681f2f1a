#pragma once
// One instalment plan loaded with everything that hangs off it, and the small builders the plan
// commands apply before they write: a reminder's log row, a plan or guarantor document's change
// and stored file name, the goods' fulfilment change, and one payment's allocations.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/documents/plan_figures.hpp"
#include "core/json/json.hpp"
#include "core/json/record.hpp"
#include "core/store/store.hpp"

namespace pos {

struct PlanDetail {
  Json plan;
  std::optional<Json> customer;
  std::vector<Json> items;       // oldest first
  std::vector<Json> schedules;   // by instalment number
  std::vector<Json> bills;       // latest billing month first
  std::vector<Json> payments;    // allocations, latest first
  std::vector<Json> guarantors;  // by sort order
  std::vector<Json> reminders;   // newest first
  PlanSummary summary;
};

// The rows of a plan's child table (`plan_id` equal), in `order`, at most 10000. `table` must be
// one of the plan tables.
StoreResult<std::vector<Json>> plan_child_rows(Connection& c, std::string_view table, std::string_view plan_id,
                                               std::string_view order);

// The plan of `business_id` with its parts and figures as of `today`; none when no plan of that
// business has the id (another business's plan is as absent as a missing one).
StoreResult<std::optional<PlanDetail>> load_plan_detail(Connection& c, std::string_view business_id,
                                                        std::string_view plan_id, std::string_view today);

// {plan, customer, items, schedules, bills, payments, guarantors, reminders, summary}
OrderedJson write_plan_detail(const PlanDetail& detail);

// A reminder given by hand, as the front end records it.
struct ManualReminder {
  std::string plan_id;
  std::optional<std::string> schedule_id;
  std::string method;  // "sms", "call", "viber", "email" or "whatsapp"
  std::string status;  // "sent", "failed" or "delivered"
  std::optional<std::string> message;
  static const RecordReader<ManualReminder>& json_reader();
};

// The reminder's log row, or the sentence of the first field it fails.
std::expected<Json, std::string> reminder_row(const ManualReminder& reminder, std::string_view business_id,
                                              const std::optional<std::string>& user_id);

// The column holding a plan document's address: on the plan, or on a guarantor's row.
std::expected<std::string, std::string> plan_document_kind(std::string_view kind, bool guarantor);

// {column: address or null}; the contract also stamps or clears `contract_signed_at`.
std::expected<Json, std::string> plan_document_change(std::string_view kind, bool guarantor,
                                                      const std::optional<std::string>& address,
                                                      std::string_view signed_at);

// The slot text that names a document's stored file. It goes into a file path, so only the kinds
// of the table are taken, and a guarantor id only of ASCII letters, digits, "-" and "_".
std::expected<std::string, std::string> plan_document_file_name(std::string_view kind,
                                                                const std::optional<std::string>& guarantor_id);

// How the goods reach the borrower, as the front end sends it.
struct Fulfilment {
  std::optional<std::string> method;  // "delivery" or "collection"
  std::optional<std::string> expected_date;
  std::optional<bool> starts_on_delivery;
  static const RecordReader<Fulfilment>& json_reader();
};

// The plan row's change, or the sentence of the first field that fails.
std::expected<Json, std::string> plan_fulfilment_change(const Fulfilment& fulfilment, bool schedule_made);

// The allocations of one payment on one plan, oldest first.
StoreResult<std::vector<Json>> plan_allocations(Connection& c, std::string_view plan_id, std::string_view payment_id);

// Exactly the seven tables of instalment plans.
bool is_plan_table(std::string_view table);

}  // namespace pos
