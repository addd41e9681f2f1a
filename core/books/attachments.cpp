#include "core/books/attachments.hpp"

#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/json/row_read.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text_case.hpp"

namespace pos {
namespace {

struct TableOf {
  std::string_view operator()(const Target::Expense&) const { return "cloud_expenses"; }
  std::string_view operator()(const Target::BillInbox&) const { return "cloud_bill_inbox"; }
  std::string_view operator()(const Target::Bill&) const { return "cloud_supplier_bills"; }
  std::string_view operator()(const Target::SalePayment&) const { return "cloud_transactions"; }
  std::string_view operator()(const Target::InvoicePayment&) const { return "cloud_invoice_payments"; }
};

// A row that names another business is not this job's to write on.
bool belongs(const Json& row, std::string_view business_id) {
  const auto owner = json_str(row, "business_id");
  return !owner || *owner == business_id;
}

Json array_of(const Json& row, std::string_view key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_array() ? *it : Json::array();
}

bool text_equals(const Json& element, std::string_view key, std::string_view value) {
  return element.is_object() && json_str(element, key) == std::optional<std::string_view>(value);
}

StoreError record_gone() { return store_error("The record this file belongs to is not here."); }

// The list goes whole from this copy, so on the version `row` was read at.
StoreResult<Json> write_file_list(Tx& c, const ChangeContext& group, std::string_view table, const Json& row,
                                  Json list, std::string_view refusal) {
  const std::string id(json_str(row, "id").value_or(""));
  const Json version = row.value("updated_at", Json(nullptr));
  auto written = update_row(c, group, table, id, Json{{"attachments", std::move(list)}});
  if (!written) return written;
  if (auto r = push_if_unchanged(c, table, id, version, refusal); !r) return std::unexpected(r.error());
  return written;
}

}  // namespace

std::string_view attachment_record_table(const Target& target) { return std::visit(TableOf{}, target.kind); }

StoreResult<Json> record_attachment(Tx& c, std::string_view business_id, const Target& target,
                                    const StoredAttachment& file) {
  const std::string_view table = attachment_record_table(target);
  auto found = get_row(c, table, target.id());
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found || !belongs(**found, business_id)) return std::unexpected(record_gone());
  Json row = std::move(**found);
  const ChangeContext group = make_change_context(std::nullopt, std::string(business_id));

  if (const auto* sale = std::get_if<Target::SalePayment>(&target.kind)) {
    Json payments = array_of(row, "payments");
    Json* payment = nullptr;
    if (sale->index) {
      // A stated index decides alone: the time is not tried when the index is out of range.
      if (*sale->index < payments.size() && payments[*sale->index].is_object()) payment = &payments[*sale->index];
    } else {
      for (Json& p : payments) {
        if (text_equals(p, "paid_at", sale->paid_at)) {
          payment = &p;
          break;
        }
      }
    }
    if (!payment) return std::unexpected(err_payment_gone());
    (*payment)["receipt_url"] = file.path;
    const Json version = row.value("updated_at", Json(nullptr));
    auto written = update_row(c, group, table, sale->id, Json{{"payments", std::move(payments)}});
    if (!written) return written;
    // The payments are written whole from this copy: a payment the other till took first refuses it.
    if (auto r = push_if_unchanged(c, table, sale->id, version, kSaleChangedElsewhere); !r) {
      return std::unexpected(r.error());
    }
    return written;
  }

  if (const auto* paid = std::get_if<Target::InvoicePayment>(&target.kind)) {
    auto invoice = get_row(c, "cloud_invoices", paid->invoice_id);
    if (!invoice) return std::unexpected(std::move(invoice.error()));
    // The invoice's copy of the payment follows when it still lists it; the payment row always does.
    // The list goes whole from this copy, so on the invoice's version, first in the change: a payment
    // the other till took or moved on it first refuses it, and the payment row's receipt with it.
    if (*invoice && belongs(**invoice, business_id)) {
      const Json version = (**invoice).value("updated_at", Json(nullptr));
      Json payments = array_of(**invoice, "payments");
      for (Json& p : payments) {
        if (!text_equals(p, "id", paid->id)) continue;
        p["receipt_url"] = file.path;
        auto updated = update_row(c, group, "cloud_invoices", paid->invoice_id, Json{{"payments", std::move(payments)}});
        if (!updated) return std::unexpected(std::move(updated.error()));
        if (auto r = push_if_unchanged(c, "cloud_invoices", paid->invoice_id, version, kFileAttachedElsewhere); !r) {
          return std::unexpected(r.error());
        }
        break;
      }
    }
    // The receipt on the payment row, while it still holds the one this till read: another
    // receipt attached on the other till first is not written over.
    const Json read = {{"receipt_url", row.value("receipt_url", Json(nullptr))}};
    auto written = update_row(c, group, "cloud_invoice_payments", paid->id, Json{{"receipt_url", file.path}});
    if (!written) return written;
    if (auto r = push_if_still(c, "cloud_invoice_payments", paid->id, read, kFileAttachedElsewhere); !r) {
      return std::unexpected(r.error());
    }
    return written;
  }

  Json list = array_of(row, "attachments");
  for (const Json& a : list) {
    if (text_equals(a, "path", file.path)) return row;
  }
  Json entry = Json::object();
  entry["path"] = file.path;
  entry["name"] = file.name;
  entry["size"] = file.size;
  entry["mime"] = file.mime;
  entry["uploadedAt"] = now_text();
  if (const auto* bill = std::get_if<Target::Bill>(&target.kind); bill && bill->payment_id) {
    entry["kind"] = "receipt";
    entry["paymentId"] = *bill->payment_id;
  }
  list.push_back(std::move(entry));
  return write_file_list(c, group, table, row, std::move(list), kFileAttachedElsewhere);
}

std::optional<std::string_view> attachment_mime(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"png", "image/png"},   {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},     {"webp", "image/webp"},
      {"heic", "image/heic"}, {"heif", "image/heif"}, {"pdf", "application/pdf"}};
  for (const auto& [ext, mime] : kTypes) {
    if (ascii_iequal(extension, ext)) return mime;
  }
  return std::nullopt;
}

StoreResult<Json> detach_attachment(Tx& c, std::string_view business_id, const Target& target,
                                    std::string_view path) {
  if (std::holds_alternative<Target::SalePayment>(target.kind) || std::holds_alternative<Target::InvoicePayment>(target.kind)) {
    return std::unexpected(store_error("Only an expense's or a bill's papers are taken off this way."));
  }
  const std::string_view table = attachment_record_table(target);
  auto found = get_row(c, table, target.id());
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found || !belongs(**found, business_id)) return std::unexpected(store_error("That record is not here."));
  Json rest = Json::array();
  bool removed = false;
  for (const Json& a : array_of(**found, "attachments")) {
    if (text_equals(a, "path", path)) {
      removed = true;
      continue;
    }
    rest.push_back(a);
  }
  if (!removed) return std::unexpected(store_error("That file is not on this record."));
  const ChangeContext group = make_change_context(std::nullopt, std::string(business_id));
  return write_file_list(c, group, table, **found, std::move(rest), kFileDetachedElsewhere);
}

}  // namespace pos
