#include "app/lists/document_list_commands.hpp"

#include <nlohmann/json.hpp>

#include "app/lists/list_frame.hpp"
#include "app/lists/list_queries.hpp"
#include "core/documents/document_changes.hpp"
#include "core/documents/link_records.hpp"
#include "core/json/record_write.hpp"
#include "core/lists/people_pages.hpp"
#include "core/lists/sale_links.hpp"
#include "core/time/zones.hpp"

namespace pos {
namespace {

OrderedJson invoice_month_json(const InvoiceMonth& m) {
  OrderedJson out = OrderedJson::object();
  out["month"] = m.month;
  out["total"] = ordered_finite_or_null(m.total);
  out["settled"] = ordered_finite_or_null(m.settled);
  out["waiting"] = ordered_finite_or_null(m.waiting);
  out["late"] = ordered_finite_or_null(m.late);
  out["sales"] = m.sales;
  return out;
}

OrderedJson optional_link_json(const std::optional<DocumentLink>& link) {
  return link ? write_document_link(*link) : OrderedJson(nullptr);
}

// The purchase-order links know invoices, quotes and plans; any other kind is read as an invoice
// (a supplier bill's screen asks with "bill").
std::string_view po_link_kind(std::string_view kind) {
  if (kind == "installment_plan" || kind == "quote") return kind;
  return "invoice";
}

}  // namespace

// An invoice is late from the business's own midnight after its due day.
CommandResult cmd_documents_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_documents_query("documents_page", *args.payload),
                           [](Connection& c, const std::string& business, const DocumentsQuery& q) {
                             return query_documents_page(c, business, business_list_day(c, business).today, q);
                           });
}

// The instalment bills' page takes today in UTC, whatever the business's zone.

CommandResult cmd_installment_bills_page(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  return paged_list_answer(*app, read_documents_query("installment_bills_page", *args.payload),
                           [](Connection& c, const std::string& business, const DocumentsQuery& q) {
                             return query_installment_bills_page(c, business, today_in_zone(std::nullopt), q);
                           });
}

CommandResult cmd_invoice_months(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const int count = args.has(0) ? args.at(0).get<int>() : 6;
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto months = with_list_store(*app, [&](Connection& c) {
    const ListDay day = business_list_day(c, *business);
    return query_invoice_months(c, *business, day.today, day.zone, count);
  });
  if (!months) return command_error(months.error().text);
  OrderedJson out = OrderedJson::array();
  for (const auto& m : *months) out.push_back(invoice_month_json(m));
  return command_ok(out);
}

// Only a document of the open business is looked up: another business's document kept on this
// computer, or any id while no business is open, answers as a document that is not here.
CommandResult cmd_document_links(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& id = text_arg_at(args, 0);
  DocumentLinks links;
  const auto readable = readable_business_id(*app);
  if (!readable) return command_error(readable.error());
  if (const auto& business = *readable) {
    auto found = with_list_store(*app, [&](Connection& c) { return load_document_links(c, *business, id); });
    if (!found) return command_error(found.error().text);
    links = std::move(*found);
  }
  OrderedJson out = OrderedJson::object();
  out["fromQuote"] = optional_link_json(links.source_quote);
  out["invoicedAs"] = write_document_links(links.conversions);
  out["plan"] = optional_link_json(links.plan);
  out["sale"] = optional_link_json(links.sale);
  return command_ok(out);
}

CommandResult cmd_document_purchase_orders(AppHandle&, const std::shared_ptr<App>& app, const CommandArgs& args) {
  const std::string& kind = text_arg_at(args, 0);
  const std::string& id = text_arg_at(args, 1);
  auto business = list_business_id(*app);
  if (!business) return command_error(business.error());
  auto orders =
      with_list_store(*app, [&](Connection& c) { return document_po_links(c, *business, po_link_kind(kind), id); });
  if (!orders) return command_error(orders.error().text);
  return command_ok(write_purchase_order_links(*orders));
}

}  // namespace pos
