/*
 * Loads one instalment plan with its child rows and builds the small JSON changes that plan
 * commands write later; nothing here writes to the store itself. Loading goes from the plan row to
 * its customer, then the child tables, and last the summary, which needs the schedules already in
 * place. The builders check their input and return either a JSON change, a column or a file name,
 * or the sentence to show the user. One constant table of document kinds decides which column or
 * file slot a document uses, so the change and the file name accept the same kinds.
 */
#include "core/documents/plan_detail.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// The parent plan table is listed along with its six child tables, so is_plan_table accepts it
// too. Together they are the seven tables load_plan_detail reads, besides the customers.
constexpr std::array<std::string_view, 7> kPlanTables = {
    "cloud_installment_plans",      "cloud_installment_bills",      "cloud_installment_schedules",
    "cloud_installment_reminders",  "cloud_installment_plan_items", "cloud_installment_guarantors",
    "cloud_installment_allocations"};

// Where each plan document lives: the borrower's column on the plan, the guarantor's column, and
// the slot that names the plan's stored file. Empty: the side has no such document.
struct PlanDocumentKind {
  std::string_view kind;
  std::string_view plan_column;
  std::string_view guarantor_column;
  std::string_view plan_slot;
};
// An empty column is a refusal and not a default: plan_document_kind turns it into "A plan has no
// such document." So "contract" exists only on the plan and "letter" has a column only on a
// guarantor.
constexpr std::array<PlanDocumentKind, 4> kPlanDocuments = {{
    {"id_front", "customer_id_document_url", "id_document_url", "customer_id_front"},
    {"id_back", "customer_id_back_url", "id_document_back_url", "customer_id_back"},
    {"contract", "contract_document_url", "", "contract"},
    {"letter", "", "employment_letter_url", "letter"},
}};

// The pointer leads into the constant table, so it stays valid after the call. An unknown kind
// gives nullptr, which callers must test before reading a column.
const PlanDocumentKind* find_plan_document(std::string_view kind) {
  for (const auto& d : kPlanDocuments) {
    if (d.kind == kind) return &d;
  }
  return nullptr;
}

// Takes 1 to 128 characters. "g-1" passes, while "a/b", "a.b" and an empty id fail, so the id
// can't add a directory or an extension to the file name it becomes part of.
bool safe_guarantor_id(std::string_view id) {
  if (id.empty() || id.size() > 128) return false;
  for (const char ch : id) {
    if (!ascii_alnum(ch) && ch != '-' && ch != '_') return false;
  }
  return true;
}

// Each row is written to text and parsed again, because the rows are held as Json and the answer
// is an OrderedJson. No rows give an empty array, not null.
OrderedJson plan_ordered_rows(const std::vector<Json>& rows) {
  OrderedJson out = OrderedJson::array();
  for (const auto& row : rows) out.push_back(OrderedJson::parse(dump_json(row)));
  return out;
}

}  // namespace

// Only the plan id goes in as a bound value. The table and order are handed on as given, so
// callers should pass fixed text, as both callers here do.
StoreResult<std::vector<Json>> plan_child_rows(Connection& c, std::string_view table, std::string_view plan_id,
                                               std::string_view order) {
  return select_rows(c, table, "json_extract(data, '$.plan_id') = ?1", {std::string(plan_id)}, order, kEveryRow, 0);
}

StoreResult<std::optional<PlanDetail>> load_plan_detail(Connection& c, std::string_view business_id,
                                                        std::string_view plan_id, std::string_view today) {
  auto plan = get_row(c, "cloud_installment_plans", plan_id);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // A plan whose business_id is missing or different gives the same empty result as no plan at
  // all, not an error. The test for an absent row has to come first, since the second half reads
  // the row.
  if (!*plan || json_str(**plan, "business_id") != business_id) return std::optional<PlanDetail>{};
  PlanDetail d;
  d.plan = std::move(**plan);
  // The id is read from d.plan after the move, as the local plan no longer holds the row. A
  // customer that isn't found leaves the field empty and the load goes on; only a store error
  // stops it.
  if (const auto customer_id = json_str(d.plan, "customer_id")) {
    auto customer = get_row(c, "cloud_customers", *customer_id);
    if (!customer) return std::unexpected(std::move(customer.error()));
    d.customer = std::move(*customer);
  }
  const std::string id = json_string(d.plan, "id").value_or(std::string(plan_id));
  // Pairs each list of d with its table and sort order, so one loop fills them all. The casts make
  // installment_number and sort_order compare as numbers: 10 comes after 9, where text order would
  // put "10" before "9".
  const std::pair<std::vector<Json>*, std::pair<std::string_view, std::string_view>> parts[] = {
      {&d.schedules, {"cloud_installment_schedules", "CAST(json_extract(data, '$.installment_number') AS INTEGER)"}},
      {&d.items, {"cloud_installment_plan_items", "json_extract(data, '$.created_at')"}},
      {&d.bills, {"cloud_installment_bills", "json_extract(data, '$.billing_month') DESC"}},
      {&d.payments, {"cloud_installment_allocations", "json_extract(data, '$.applied_at') DESC"}},
      {&d.guarantors, {"cloud_installment_guarantors", "CAST(json_extract(data, '$.sort_order') AS INTEGER)"}},
      {&d.reminders, {"cloud_installment_reminders", "json_extract(data, '$.created_at') DESC"}},
  };
  // The first failing read ends the whole load, so a caller never gets a plan with some of its
  // lists silently empty.
  for (const auto& [into, source] : parts) {
    auto rows = plan_child_rows(c, source.first, id, source.second);
    if (!rows) return std::unexpected(std::move(rows.error()));
    *into = std::move(*rows);
  }
  // Must follow the loop: with d.schedules still empty, the figures would be worked out as for a
  // plan that has no schedule.
  d.summary = plan_figures(d.plan, d.schedules, today);
  return d;
}

OrderedJson write_plan_detail(const PlanDetail& d) {
  OrderedJson out = OrderedJson::object();
  out["plan"] = OrderedJson::parse(dump_json(d.plan));
  out["customer"] = d.customer ? OrderedJson::parse(dump_json(*d.customer)) : OrderedJson(nullptr);
  out["items"] = plan_ordered_rows(d.items);
  out["schedules"] = plan_ordered_rows(d.schedules);
  out["bills"] = plan_ordered_rows(d.bills);
  out["payments"] = plan_ordered_rows(d.payments);
  out["guarantors"] = plan_ordered_rows(d.guarantors);
  out["reminders"] = plan_ordered_rows(d.reminders);
  write_plan_summary(out, d.summary);
  return out;
}

// The reader is built on the first call and shared afterwards, so the returned reference stays
// valid. It ties the front end's camelCase keys to the fields; the permitted values are checked
// later, in reminder_row.
const RecordReader<ManualReminder>& ManualReminder::json_reader() {
  static const auto reader = RecordReader<ManualReminder>("ManualReminder")
                                 .required("planId", &ManualReminder::plan_id)
                                 .optional("scheduleId", &ManualReminder::schedule_id)
                                 .required("method", &ManualReminder::method)
                                 .required("status", &ManualReminder::status)
                                 .optional("message", &ManualReminder::message);
  return reader;
}

// Method is checked before status, so when both are wrong the user sees the sentence about the
// method. Matching is exact: "SMS" is refused.
std::expected<Json, std::string> reminder_row(const ManualReminder& r, std::string_view business_id,
                                              const std::optional<std::string>& user_id) {
  static constexpr std::array<std::string_view, 5> kMethods = {"sms", "call", "viber", "email", "whatsapp"};
  static constexpr std::array<std::string_view, 3> kStatuses = {"sent", "failed", "delivered"};
  if (std::ranges::find(kMethods, r.method) == kMethods.end()) return std::unexpected("Choose how they were reminded.");
  if (std::ranges::find(kStatuses, r.status) == kStatuses.end()) {
    return std::unexpected("Choose whether it reached them.");
  }
  // A message of only spaces trims to empty and is stored as null, just like one that was not
  // given. An empty schedule id becomes null as well.
  const auto message = r.message ? std::optional<std::string>(trim_ws(*r.message)) : std::nullopt;
  return Json{{"business_id", std::string(business_id)},
              {"plan_id", r.plan_id},
              {"schedule_id", r.schedule_id && !r.schedule_id->empty() ? Json(*r.schedule_id) : Json(nullptr)},
              {"method", r.method},
              {"status", r.status},
              {"message", message && !message->empty() ? Json(*message) : Json(nullptr)},
              {"sent_by", text_or_null(user_id)}};
}

std::expected<std::string, std::string> plan_document_kind(std::string_view kind, bool guarantor) {
  const auto* d = find_plan_document(kind);
  // An unknown kind and a kind the chosen side lacks both end as an empty column, so one test
  // refuses both. For example, "letter" gives employment_letter_url for a guarantor and a refusal
  // for the plan.
  const std::string_view column = d ? (guarantor ? d->guarantor_column : d->plan_column) : std::string_view();
  if (column.empty()) return std::unexpected("A plan has no such document.");
  return std::string(column);
}

std::expected<Json, std::string> plan_document_change(std::string_view kind, bool guarantor,
                                                      const std::optional<std::string>& address,
                                                      std::string_view signed_at) {
  auto column = plan_document_kind(kind, guarantor);
  if (!column) return std::unexpected(std::move(column.error()));
  Json change = {{*column, text_or_null(address)}};
  // The signing time follows the contract's address, so removing the contract also clears
  // contract_signed_at. Other documents leave that key out of the change.
  if (*column == "contract_document_url") change["contract_signed_at"] = address ? Json(signed_at) : Json(nullptr);
  return change;
}

std::expected<std::string, std::string> plan_document_file_name(std::string_view kind,
                                                                const std::optional<std::string>& guarantor_id) {
  const auto* d = find_plan_document(kind);
  if (!d) return std::unexpected("A plan has no such document.");
  if (!guarantor_id) return std::string(d->plan_slot);
  // The id must pass before it is joined into the name below. With it, "id_back" for guarantor
  // "g1" gives "guarantor_g1_id_document_back_url".
  if (!safe_guarantor_id(*guarantor_id)) return std::unexpected("That guarantor is not here.");
  const std::string_view column = kind == "id_front"  ? "id_document_url"
                                  : kind == "id_back" ? "id_document_back_url"
                                                      : "employment_letter_url";
  return "guarantor_" + *guarantor_id + "_" + std::string(column);
}

const RecordReader<Fulfilment>& Fulfilment::json_reader() {
  static const auto reader = RecordReader<Fulfilment>("Fulfilment")
                                 .optional("method", &Fulfilment::method)
                                 .optional("expectedDate", &Fulfilment::expected_date)
                                 .optional("startsOnDelivery", &Fulfilment::starts_on_delivery);
  return reader;
}

// Only fields that were sent enter the change, so an absent one keeps its stored value. The first
// field that fails ends the call with its sentence, and nothing of the change is returned.
std::expected<Json, std::string> plan_fulfilment_change(const Fulfilment& f, bool schedule_made) {
  Json change = Json::object();
  if (f.method) {
    if (*f.method != "delivery" && *f.method != "collection") {
      return std::unexpected("The goods are either delivered or collected.");
    }
    change["fulfilment_method"] = *f.method;
  }
  if (f.expected_date) {
    const std::string date(trim_ws(*f.expected_date));
    // Blank text skips the day check because it is the way to clear the date: "  " trims to empty
    // and is written as null.
    if (!date.empty() && !parse_day(date)) return std::unexpected("Pick the expected date.");
    change["estimated_delivery_date"] = date.empty() ? Json(nullptr) : Json(date);
  }
  if (f.starts_on_delivery) {
    // Once the schedule is made, sending this field at all is refused, whether it is true or
    // false.
    if (schedule_made) {
      return std::unexpected("The schedule is already made, so it can no longer wait for the handover.");
    }
    change["schedule_starts_on_delivery"] = *f.starts_on_delivery;
  }
  if (change.empty()) return std::unexpected("Nothing to change.");
  return change;
}

// A row matches by its payment_id or by its own id, so an allocation can also be asked for
// directly. The order of the query is kept, and no match gives an empty list rather than an error.
StoreResult<std::vector<Json>> plan_allocations(Connection& c, std::string_view plan_id, std::string_view payment_id) {
  auto rows = plan_child_rows(c, "cloud_installment_allocations", plan_id, "json_extract(data, '$.applied_at')");
  if (!rows) return rows;
  std::vector<Json> kept;
  for (auto& row : *rows) {
    if (json_str(row, "payment_id") == payment_id || json_str(row, "id") == payment_id) kept.push_back(std::move(row));
  }
  return kept;
}

bool is_plan_table(std::string_view table) { return std::ranges::find(kPlanTables, table) != kPlanTables.end(); }

}  // namespace pos
