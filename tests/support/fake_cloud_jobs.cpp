/*
 * Scripts the procedures and functions that background jobs call, so that a test can read their
 * effects back from the fake cloud. serve_sync_jobs creates the tables and registers the handlers;
 * the procedures then work on rows, with change_where as the shared path for editing rows found by
 * a column. The procedures keep no state outside those tables, so one call sees what earlier calls
 * left: a hold made by reserve lowers what the next reserve finds free. The file and message
 * handlers store objects or note what they received in a JobCalls shared with the caller and
 * guarded by its mutex.
 */
#include "tests/support/fake_cloud_jobs.hpp"

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "core/store/registry.hpp"
#include "core/util/ids.hpp"

namespace pos::test {
namespace {

// A missing key, a null and a value of another type all read as empty, so rows with gaps can be
// compared without throwing.
std::string text(const Json& j, const std::string& key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Text such as "5" is not converted; it reads as 0, like a missing value.
double number(const Json& j, const std::string& key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A storage key with its "." and ".." steps folded away, as the upload function stores it.
std::string jobs_folded_path(const std::string& path) {
  // Works on the text alone, so nothing has to exist on disk: "a/./b/../c.png" becomes "a/c.png".
  // generic_string keeps forward slashes on every platform.
  return std::filesystem::path(path).lexically_normal().generic_string();
}

FakeReply refusal(int status, const std::string& message) { return FakeReply{status, Json{{"message", message}}}; }

// Holds every line of the invoice again on each call: the procedure promises a hold, not a
// guard against holding twice.
FakeReply reserve(FakeCloud& cloud, const FakeRequest& req) {
  const std::string invoice_id = text(req.json(), "p_invoice_id");
  std::optional<Json> invoice;
  for (const auto& r : cloud.rows("cloud_invoices")) {
    if (text(r, "id") == invoice_id) invoice = r;
  }
  // This and the shortage below are answered with status 200, so a caller has to read `success` to
  // notice them.
  if (!invoice) return FakeReply{200, Json{{"success", false}, {"error", "Invoice not found"}}};
  std::map<std::string, double> held;
  // Sums the active holds of all invoices, this one's earlier holds included. With a stock of 10
  // and a line of 4, the first call finds 10 available, the second 6, and the third finds 2 and is
  // refused.
  for (const auto& h : cloud.rows("cloud_inventory_reservations")) {
    if (text(h, "status") == "active") held[text(h, "product_id")] += number(h, "quantity");
  }
  std::map<std::string, double> stock;
  for (const auto& p : cloud.rows("cloud_products")) stock[text(p, "id")] = number(p, "stock");
  Json shortages = Json::array();
  std::vector<Json> holds;
  const std::string stamp = cloud.stamp();
  const Json items = invoice->value("items", Json::array());
  for (const auto& line : items) {
    const std::string product = text(line, "product_id");
    const double wanted = number(line, "quantity");
    // Indexing a map with an unknown product gives 0, so a product without a row counts as out of
    // stock and one without holds as fully free.
    const double available = stock[product] - held[product];
    if (available < wanted) {
      shortages.push_back(Json{{"productName", text(line, "name")}, {"available", available}, {"requested", wanted}});
    }
    // Built for short lines as well, but only kept in memory until all lines have been checked, so
    // a refusal leaves the reservations table as it was.
    holds.push_back(Json{{"id", new_id()},
                         {"business_id", invoice->value("business_id", Json(nullptr))},
                         {"invoice_id", invoice_id},
                         {"product_id", product},
                         {"quantity", wanted},
                         {"status", "active"},
                         {"updated_at", stamp}});
  }
  if (!shortages.empty()) {
    return FakeReply{200, Json{{"success", false}, {"error", "Not enough stock"}, {"shortages", shortages}}};
  }
  cloud.put_rows("cloud_inventory_reservations", std::move(holds));
  return FakeReply{200, Json{{"success", true}}};
}

// Runs `change` on the rows of `table` whose `column` equals `value` (and that `also` accepts),
// stamped as the backend's update trigger would; how many changed.
int change_where(FakeCloud& cloud, const std::string& table, const std::string& column, const std::string& value,
                 const std::function<void(Json&)>& change, const std::function<bool(const Json&)>& also = nullptr) {
  int n = 0;
  // One stamp for the whole call, so rows changed together carry the same `updated_at`.
  const std::string stamp = cloud.stamp();
  cloud.edit_rows(table, [&](std::vector<Json>& rows) {
    for (auto& r : rows) {
      // Because text reads a missing column as empty, an empty `value` matches the rows that lack
      // the column.
      if (text(r, column) != value || (also && !also(r))) continue;
      change(r);
      // Set after `change` has run, so the stamp wins over any `updated_at` the change wrote.
      // Tables that keep no version are left without one.
      if (cloud_keeps_version(table)) r["updated_at"] = stamp;
      ++n;
    }
  });
  return n;
}

// Lays `changes` over each matching row: the keys it names are replaced or added, the others stay.
// A null in `changes` is stored as null and does not remove the key.
int set_where(FakeCloud& cloud, const std::string& table, const std::string& column, const std::string& value,
              const Json& changes, const std::function<bool(const Json&)>& also = nullptr) {
  return change_where(cloud, table, column, value, [&](Json& r) { r.update(changes); }, also);
}

// Adds one to the counter `key` of the row `id`; whether the row was there.
bool count_up(FakeCloud& cloud, const std::string& table, const std::string& id, const std::string& key) {
  // A row without the counter counts from 0, so its first call leaves 1.
  return change_where(cloud, table, "id", id, [&](Json& r) { r[key] = r.value(key, 0) + 1; }) > 0;
}

// Passed by cancel and transfer as the extra filter, so a hold released earlier keeps its invoice
// and its release reason.
bool active(const Json& hold) { return text(hold, "status") == "active"; }

// Cancels once: an invoice already cancelled is refused, as a cancellation cannot be undone twice.
FakeReply cancel(FakeCloud& cloud, const FakeRequest& req) {
  const std::string id = text(req.json(), "p_invoice_id");
  std::optional<std::string> status;
  bool found = false;
  for (const auto& r : cloud.rows("cloud_invoices")) {
    if (text(r, "id") != id) continue;
    found = true;
    status = text(r, "status");
  }
  // Both refusals come before the first write, so a refused call changes neither the invoice nor
  // its holds.
  if (!found) return refusal(400, "invoice not found");
  if (status == "cancelled") return refusal(400, "invoice is already cancelled");
  // `inventory_status` becomes "released" even for an invoice that never held stock.
  set_where(cloud, "cloud_invoices", "id", id, Json{{"status", "cancelled"}, {"inventory_status", "released"}});
  // The hold rows stay in the table, but reserve counts only active ones, so the stock is free
  // again: with 10 in stock and 4 held here, the available amount goes from 6 back to 10.
  set_where(cloud, "cloud_inventory_reservations", "invoice_id", id,
            Json{{"status", "released"}, {"release_reason", "invoice_cancelled"}}, active);
  return FakeReply{200, Json(nullptr)};
}

// Moves the quote's active holds to the invoice; a quote that holds nothing has nothing to move.
FakeReply transfer(FakeCloud& cloud, const FakeRequest& req) {
  const Json b = req.json();
  // A quote's holds are found under the quote's id in `invoice_id`. Once moved they carry the
  // invoice's id, so repeating the same transfer finds none and is refused.
  if (set_where(cloud, "cloud_inventory_reservations", "invoice_id", text(b, "p_quote_id"),
                Json{{"invoice_id", text(b, "p_invoice_id")}}, active) == 0) {
    return refusal(400, "the quote holds no stock");
  }
  return FakeReply{200, Json(nullptr)};
}

// Revalues the order's received stock: each call is one more revaluation.
FakeReply revalue(FakeCloud& cloud, const FakeRequest& req) {
  // The order itself shows how often it was revalued: three calls on a fresh order leave 3. An
  // unknown order matches no row, which is what the refusal rests on.
  if (!count_up(cloud, "cloud_purchase_orders", text(req.json(), "p_po_id"), "stock_revaluations")) {
    return refusal(400, "purchase order not found");
  }
  return FakeReply{200, Json(nullptr)};
}

// Makes the entry posted, numbered per business ("JE-0001" on), with its lines in order, and moves
// each named account's `current_balance` on its normal side, as the cloud keeps balances.
FakeReply journal_entry(FakeCloud& cloud, const FakeRequest& req) {
  const Json b = req.json();
  const std::string business = text(b, "p_business_id");
  const Json lines = b.value("p_lines", Json::array());
  // A missing `p_lines` becomes the empty array, but an explicit null comes back as null, hence
  // the array test beside the empty one.
  if (!lines.is_array() || lines.empty()) return refusal(400, "an entry needs lines");
  double debit = 0, credit = 0;
  for (const auto& l : lines) {
    debit += number(l, "debit");
    credit += number(l, "credit");
  }
  // Half a cent of slack absorbs the rounding of summed doubles, so 0.1 + 0.2 against 0.3 passes
  // while a difference of 0.01 is refused. Nothing has been written at this point.
  if (std::fabs(debit - credit) > 0.005) return refusal(400, "the entry does not balance");
  std::map<std::string, std::string> account_of;  // code -> id
  // Account codes are looked up within the business only, since two businesses can use the same
  // code and a line must not reach the other's account.
  for (const auto& a : cloud.rows("cloud_chart_of_accounts")) {
    if (text(a, "business_id") == business) account_of[text(a, "account_code")] = text(a, "id");
  }
  int of_business = 0;
  // Each comparison adds 0 or 1. A business with two stored entries gets "JE-0003", whatever other
  // businesses have.
  for (const auto& e : cloud.rows("cloud_journal_entries")) of_business += text(e, "business_id") == business;
  char number_text[16];
  // The buffer fits the largest int: "JE-", ten digits and the closing zero take 14 of its 16
  // bytes.
  std::snprintf(number_text, sizeof number_text, "JE-%04d", of_business + 1);
  const std::string id = new_id();
  const std::string stamp = cloud.stamp();
  cloud.put_rows("cloud_journal_entries", {Json{{"id", id},
                                                {"business_id", business},
                                                {"entry_number", number_text},
                                                {"entry_date", b.value("p_entry_date", Json(nullptr))},
                                                {"description", b.value("p_description", Json(nullptr))},
                                                {"source_type", b.value("p_source_type", Json(nullptr))},
                                                {"source_id", b.value("p_source_id", Json(nullptr))},
                                                {"reference", b.value("p_reference", Json(nullptr))},
                                                {"is_posted", true},
                                                {"created_at", stamp},
                                                {"updated_at", stamp}}});
  std::vector<Json> rows;
  // Summed per account first, so an account named on several lines has its balance moved once by
  // the net amount.
  std::map<std::string, std::pair<double, double>> moved;  // account id -> (debits, credits)
  int order = 0;
  for (const auto& l : lines) {
    auto account = account_of.find(text(l, "account_code"));
    if (account != account_of.end()) {
      moved[account->second].first += number(l, "debit");
      moved[account->second].second += number(l, "credit");
    }
    // A line whose code is not in the chart is still written, with a null `account_id`, and moves
    // no balance. `line_order` counts from 1.
    rows.push_back(Json{{"id", new_id()},
                        {"journal_entry_id", id},
                        {"account_id", account == account_of.end() ? Json(nullptr) : Json(account->second)},
                        {"account_code", text(l, "account_code")},
                        {"debit", number(l, "debit")},
                        {"credit", number(l, "credit")},
                        {"description", l.value("description", Json(nullptr))},
                        {"line_order", ++order}});
  }
  cloud.put_rows("cloud_journal_lines", std::move(rows));
  for (const auto& [account, sums] : moved) {
    change_where(cloud, "cloud_chart_of_accounts", "id", account, [&sums](Json& a) {
      // For a sale of 100, cash debited 100 rises by 100, and revenue with normal side "credit",
      // credited 100, rises by 100 too; debiting that revenue 30 later lowers it by 30. An account
      // whose normal side is missing or anything other than "credit" is treated as a debit
      // account.
      const double by = text(a, "normal_balance") == "credit" ? sums.second - sums.first : sums.first - sums.second;
      a["current_balance"] = number(a, "current_balance") + by;
    });
  }
  return FakeReply{200, Json(id)};
}

// A new code on every call: the procedure promises a code, not the same one for the same document.
FakeReply document_code(FakeCloud& cloud, const FakeRequest& req) {
  const Json b = req.json();
  const std::string kind = text(b, "p_kind"), ref = text(b, "p_ref_id");
  // The count goes by the full kind, not by the prefix: with three codes of kind "invoice" stored,
  // the next is "INV-0004".
  int of_kind = 0;
  for (const auto& r : cloud.rows("cloud_document_codes")) {
    if (text(r, "kind") == kind) ++of_kind;
  }
  std::string prefix;
  // A kind shorter than three characters is used whole. The cast to unsigned char matters because
  // toupper is undefined for negative char values.
  for (char c : kind.substr(0, 3)) prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  char number_text[16];
  std::snprintf(number_text, sizeof number_text, "%04d", of_kind + 1);
  const std::string code = prefix + "-" + number_text;
  cloud.put_rows("cloud_document_codes", {Json{{"id", new_id()}, {"kind", kind}, {"ref_id", ref}, {"code", code}}});
  return FakeReply{200, Json(code)};
}

FakeReply redeem(FakeCloud& cloud, const FakeRequest& req) {
  const Json b = req.json();
  const std::string coupon = text(b, "_coupon_id");
  // Raising the counter doubles as the check that the coupon exists, so an unknown coupon is
  // refused before a redemption row is written.
  if (!count_up(cloud, "cloud_coupons", coupon, "used_count")) return refusal(400, "coupon not found");
  cloud.put_rows("cloud_coupon_redemptions", {Json{{"id", new_id()},
                                                   {"coupon_id", coupon},
                                                   {"order_id", b.value("_order_id", Json(nullptr))},
                                                   {"business_id", b.value("_business_id", Json(nullptr))},
                                                   {"customer_email", b.value("_customer_email", Json(nullptr))},
                                                   {"discount_amount", b.value("_discount_amount", Json(nullptr))},
                                                   {"channel", b.value("_channel", Json(nullptr))},
                                                   {"updated_at", cloud.stamp()}}});
  return FakeReply{200, Json(nullptr)};
}

}  // namespace

std::shared_ptr<JobCalls> serve_sync_jobs(FakeCloud& cloud) {
  auto calls = std::make_shared<JobCalls>();
  // The handlers below do not touch `cloud_supplier_bill_payments` or `cloud_expenses`; those two
  // are here for the jobs that read them.
  for (auto t : {"cloud_invoices", "cloud_products", "cloud_inventory_reservations", "cloud_purchase_orders",
                 "cloud_coupons", "cloud_coupon_redemptions", "cloud_journal_entries", "cloud_journal_lines",
                 "cloud_chart_of_accounts", "cloud_supplier_bill_payments", "cloud_expenses",
                 "cloud_document_codes"}) {
    cloud.put_rows(t, {});
  }
  // The handlers copy this plain pointer, so the cloud must stay alive and at the same address for
  // as long as they can run.
  FakeCloud* c = &cloud;
  cloud.on_rpc("reserve_invoice_inventory", [c](const FakeRequest& r) { return reserve(*c, r); });
  cloud.on_rpc("cancel_invoice", [c](const FakeRequest& r) { return cancel(*c, r); });
  cloud.on_rpc("transfer_quote_reservation", [c](const FakeRequest& r) { return transfer(*c, r); });
  cloud.on_rpc("revalue_po_stock", [c](const FakeRequest& r) { return revalue(*c, r); });
  cloud.on_rpc("create_auto_journal_entry", [c](const FakeRequest& r) { return journal_entry(*c, r); });
  cloud.on_rpc("issue_document_code", [c](const FakeRequest& r) { return document_code(*c, r); });
  cloud.on_rpc("redeem_coupon", [c](const FakeRequest& r) { return redeem(*c, r); });

  cloud.on_function("zivavavede-upload-to-r2", [c](const FakeRequest& r) {
    const auto* file = r.part("file");
    const auto* path = r.part("path");
    if (!file || !path) return FakeReply{400, Json{{"error", "file and path are required"}}};
    // The folded key names both the stored object and the public address, so the two agree:
    // "logos/../a.png" is kept as "r2/a.png" and answered as "a.png".
    const std::string key = jobs_folded_path(path->value);
    c->put_object("r2/" + key, StoredObject{file->value, file->content_type, {}});
    return FakeReply{200, Json{{"publicUrl", "https://cdn.test/" + key}}};
  });
  cloud.on_function("retail-private-files", [c, calls](const FakeRequest& r) {
    const Json b = r.json();
    const std::string action = text(b, "action");
    if (action == "upload-url") {
      // The fresh id keeps two uploads of the same file name apart. The caller needs the answered
      // key again for its "complete" call.
      const std::string key = text(b, "folder") + "/" + new_id() + "-" + text(b, "fileName");
      return FakeReply{200, Json{{"uploadUrl", c->upload_url(key)}, {"key", key}}};
    }
    if (action == "complete") {
      // The handlers add to the lists under this mutex, so a test reading `completed` or
      // `released` directly should hold it too, as messages_copy does.
      std::lock_guard lock(calls->mutex);
      calls->completed.push_back(text(b, "key"));
      return FakeReply{200, Json{{"success", true}}};
    }
    return FakeReply{400, Json{{"error", "unknown action"}}};
  });
  cloud.on_function("retail-storage-cleanup", [calls](const FakeRequest& r) {
    std::lock_guard lock(calls->mutex);
    // One entry per call, holding the whole "urls" value or null if absent, so the size of
    // `released` counts calls and not files.
    calls->released.push_back(r.json().value("urls", Json(nullptr)));
    return FakeReply{200, Json{{"success", true}}};
  });
  for (auto f : {"retail-send-invoice", "retail-send-purchase-order", "retail-send-payment-receipt",
                 "zivavavede-send-invoice-reminder", "send-transaction-email",
                 "retail-send-order-customer-notification", "retail-send-delivery-notification"}) {
    // The same handler body serves all these functions; its own copy of the name is what tells
    // their messages apart in the shared list.
    cloud.on_function(f, [calls, name = std::string(f)](const FakeRequest& r) {
      std::lock_guard lock(calls->mutex);
      calls->messages.emplace_back(name, r.json());
      return FakeReply{200, Json{{"success", true}}};
    });
  }
  return calls;
}

}  // namespace pos::test
