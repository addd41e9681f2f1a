/*
 * Draws stored documents, payment receipts, sale papers and reports to PDF bytes in much the same
 * steps: read the business, read the row that belongs to it, build a paper value, take the file
 * name from that paper and draw. The functions ending in _in do the work for a given business id;
 * their partners look up the open business once and pass its id on. A step that must succeed
 * returns its error text at once, while optional parts are just left out. Each read_db guard lives
 * in a block or lambda of its own, so it is gone before drawing. The last function stands apart
 * and turns a calendar day into a UTC instant.
 */
#include "app/docprint/document_renderers.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/core.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/papers/document_papers.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/papers/receipt_papers.hpp"
#include "app/papers/sale_papers.hpp"
#include "core/books/business_settings.hpp"
#include "core/till/till_settings.hpp"
#include "print/receipt_pdf.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/pdf/report_pdf.hpp"

namespace pos {

// The business record is moved into business_as_of, so from there on only identity may be read.
// Settings, code and paper all take that dated identity, which keeps the whole paper to one state
// of the business. Whether it counts as a quotation or an invoice comes from the row, never from
// the caller.
Gate<StoredDocumentPaper> stored_document_paper_in(const App& app, std::string_view business_id, std::string_view id,
                                                   bool grouped) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  auto row = document_row(app, *business, "cloud_invoices", id, "That document is not here.");
  if (!row) return std::unexpected(row.error());
  // An empty issue date is none, as on the paper, which then shows the day it was made.
  auto dated = json_str(*row, "issue_date");
  // created_at is taken as it stands, so a row with neither date passes none on to business_as_of.
  if (!dated || dated->empty()) dated = json_str(*row, "created_at");
  Json identity = business_as_of(app, std::move(*business), dated);
  const bool quotation = document_kind_status(*row);
  DocumentBundle bundle = document_settings_bundle(app, identity, &*row, grouped);
  bundle.verify_code =
      document_verify_code(app, identity, quotation ? "quotation" : "invoice", "cloud_invoices", id);
  print::DocumentPaper paper = document_paper(identity, *row, bundle, grouped);
  // The moves come last because the lines above still read identity and row.
  return StoredDocumentPaper{std::move(identity), std::move(*row), std::move(paper)};
}

// The open business is read once here; the record, the row and the code are then all looked up
// under that id, even if another business is opened meanwhile.
Gate<StoredDocumentPaper> stored_document_paper(const App& app, std::string_view id, bool grouped) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return stored_document_paper_in(app, *business, id, grouped);
}

// grouped shapes both the paper and its file name, so the two calls must get the same value.
Gate<NamedPdf> render_document_pdf_in(const App& app, std::string_view business_id, std::string_view id, bool grouped) {
  auto stored = stored_document_paper_in(app, business_id, id, grouped);
  if (!stored) return std::unexpected(stored.error());
  std::string name = document_file_name(stored->paper, grouped);
  auto bytes = print::draw_document(stored->paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_document_pdf(const App& app, std::string_view id, bool grouped) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_document_pdf_in(app, *business, id, grouped);
}

// The query takes all payments of the invoice and leaves payment_id out; payment_receipt_paper
// gets the whole list together with payment_id and does the choosing. A record without an id turns
// into an empty string in the query rather than an error.
Gate<print::ReceiptPaper> invoice_payment_receipt(const App& app, const Json& business, const Json& invoice,
                                                  const std::optional<std::string>& payment_id) {
  const std::string invoice_id(json_str(invoice, "id").value_or(""));
  const std::string business_id(json_str(business, "id").value_or(""));
  // Only the business's own payments: a row of another business naming this invoice is none of it.
  auto payments = [&] {
    auto guard = read_db(*app.store);
    // coalesce gives a payment without paid_at an empty string, which sorts ahead of a dated one:
    // '' comes before '2025-01-04'.
    return select_rows(*guard, "cloud_invoice_payments", "business_id = ?1 AND json_extract(data, '$.invoice_id') = ?2",
                       {business_id, invoice_id}, "coalesce(json_extract(data, '$.paid_at'), '')", kEveryRow, 0);
  }();
  if (!payments) return std::unexpected(payments.error().text);
  const auto zone = json_string(business, "timezone");
  return payment_receipt_paper(business, invoice, *payments, payment_id,
                               today_in_zone(zone ? std::optional<std::string_view>(*zone) : std::nullopt));
}

// The invoice row and its payments are both looked up under the one business record read first, so
// the receipt cannot mix two businesses.
Gate<NamedPdf> render_payment_receipt_pdf(const App& app, std::string_view invoice_id,
                                          const std::optional<std::string>& payment_id) {
  auto business = load_document_business(app);
  if (!business) return std::unexpected(business.error());
  auto invoice = document_row(app, *business, "cloud_invoices", invoice_id, "That invoice is not here.");
  if (!invoice) return std::unexpected(invoice.error());
  auto paper = invoice_payment_receipt(app, *business, *invoice, payment_id);
  if (!paper) return std::unexpected(paper.error());
  // invoice_payment_receipt sets no logo, so it has to be added before drawing; without a readable
  // file the field stays empty.
  paper->document.logo = document_logo(app, *business);
  std::string name = paper_file_base(paper->document.number) + ".pdf";
  auto bytes = print::payment_receipt_task(*paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

// The till settings decide the page width and whether the logo is shown, so failing to read them
// ends the receipt. Credit settings matter to the due date text alone, and a failure there does
// not stop it.
Gate<NamedPdf> render_sale_receipt_pdf_in(const App& app, std::string_view business_id, std::string_view sale_id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  auto sale = document_row(app, *business, "cloud_transactions", sale_id, "That sale is not here.");
  if (!sale) return std::unexpected(sale.error());
  auto settings = [&] {
    auto guard = read_db(*app.store);
    return load_till_settings(*guard);
  }();
  if (!settings) return std::unexpected(settings.error().text);
  const std::string width = settings->receipt_printer ? settings->receipt_printer->paper : std::string("80mm");
  // With the logo switched off in the till settings the file is not read at all.
  auto logo = settings->receipt_logo ? document_logo(app, *business) : std::nullopt;
  auto code = document_verify_code(app, *business, "sale", "cloud_transactions", sale_id);
  print::SaleReceiptPaper paper = sale_receipt_paper(*business, *sale, std::move(logo), std::move(code));
  // Unreadable credit settings become JSON null, which format_date_short then receives in their
  // place.
  const Json credit = [&] {
    auto guard = read_db(*app.store);
    auto value = load_business_setting(*guard, json_str(*business, "id").value_or(""), "credit_settings");
    return value ? std::move(*value) : Json(nullptr);
  }();
  paper.due_date_text = format_date_short(*business, *sale, credit);
  std::string name = paper_file_base(paper.transaction_number) + " receipt.pdf";
  auto bytes = print::fit_receipt_pdf(paper, width);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_sale_receipt_pdf(const App& app, std::string_view sale_id) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_sale_receipt_pdf_in(app, *business, sale_id);
}

// Gathers in three stages: customer and delivery under one lock, then the dated identity with its
// settings, then wallets and payment settings under a second lock. Only a failed read of the
// customer ends the work; a failed read of the delivery, the wallets or a setting leaves that part
// out and the invoice is still drawn.
Gate<NamedPdf> render_sale_invoice_pdf_in(const App& app, std::string_view business_id, std::string_view sale_id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  auto sale = document_row(app, *business, "cloud_transactions", sale_id, "That sale is not here.");
  if (!sale) return std::unexpected(sale.error());
  std::optional<Json> customer, delivery;
  {
    auto guard = read_db(*app.store);
    // Taken from the record and hides the parameter of the same name until the block ends.
    const std::string business_id(json_str(*business, "id").value_or(""));
    const auto customer_id = json_str(*sale, "customer_id");
    // An empty id and "walk-in" both stand for no customer, so no row is looked up for them.
    if (customer_id && !customer_id->empty() && *customer_id != "walk-in") {
      auto row = get_row(*guard, "cloud_customers", *customer_id);
      if (!row) return std::unexpected(row.error().text);
      // Another business's customer is none of this sale's.
      if (*row && json_str(**row, "business_id") == std::optional<std::string_view>(business_id)) customer = std::move(*row);
    }
    // Newest first and one row at most: of two deliveries created on 2025-03-01 and 2025-03-05,
    // the second is used.
    auto deliveries = select_rows(*guard, "cloud_delivery_orders",
                                  "business_id = ?1 AND json_extract(data, '$.transaction_id') = ?2",
                                  {business_id, std::string(sale_id)}, "json_extract(data, '$.created_at') DESC", 1, 0);
    if (deliveries && !deliveries->empty()) delivery = std::move(deliveries->front());
  }
  // Reached alike by a walk-in sale, a customer row that is gone and a customer of another
  // business. It stands before the settings and the code are asked for, so a refused sale queues
  // no code job.
  if (!customer) return std::unexpected(std::string("An invoice needs a customer. Put one on the sale first."));
  // business is moved from here; the lines below read identity instead.
  Json identity = business_as_of(app, std::move(*business), json_str(*sale, "created_at"));
  DocumentBundle bundle = document_settings_bundle(app, identity, nullptr, false);
  {
    auto guard = read_db(*app.store);
    const std::string id(json_str(identity, "id").value_or(""));
    // A wallet without is_active counts as active, since coalesce turns the missing value into 1.
    // A stored JSON true is read by SQLite as 1 and false as 0, so the comparison works for both.
    auto wallets = select_rows(*guard, "cloud_mobile_wallets",
                               "business_id = ?1 AND coalesce(json_extract(data, '$.is_active'), 1) = 1", {id},
                               "json_extract(data, '$.provider')", kEveryRow, 0);
    if (wallets) bundle.mobile_wallets = std::move(*wallets);
    auto methods = load_business_setting(*guard, id, "payment_methods");
    // Both settings are replaced even when the read fails, by null, whereas the wallets keep what
    // the bundle already held.
    bundle.payment_methods = methods ? std::move(*methods) : Json(nullptr);
    auto credit = load_business_setting(*guard, id, "credit_settings");
    bundle.credit_settings = credit ? std::move(*credit) : Json(nullptr);
  }
  // The kind, table and id are those the sale receipt uses, so both papers of a sale ask for the
  // same code.
  bundle.verify_code = document_verify_code(app, identity, "sale", "cloud_transactions", sale_id);
  print::DocumentPaper paper = fulfilment_paper(identity, *sale, *customer, delivery, bundle);
  std::string name = paper_file_base(paper.number) + ".pdf";
  auto bytes = print::draw_document(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_sale_invoice_pdf(const App& app, std::string_view sale_id) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_sale_invoice_pdf_in(app, *business, sale_id);
}

// The letterhead comes from the business record as it stands now, not from a dated identity as on
// a stored document.
Gate<std::string> render_report_pdf_in(const App& app, std::string_view business_id, const print::ReportDocument& report) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  const print::BusinessPaperHeader header = business_paper_header(*business, document_logo(app, *business));
  return print::report_document_task(report, header);
}

Gate<std::string> render_report_pdf(const App& app, const print::ReportDocument& report) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_report_pdf_in(app, *business, report);
}

// Checks the day, moves it by days, then finds when that local day starts in UTC. For "2025-03-31"
// with days 1 in a zone five hours ahead, local midnight of 2025-04-01 gives
// "2025-03-31T19:00:00+00:00".
Gate<std::string> gst_return_date(std::string_view zone, std::string_view day, int days) {
  std::string_view part = day;
  // Longer text is judged by its first ten bytes, so "2025-03-31T08:00" passes as "2025-03-31".
  // When the eleventh byte continues a UTF-8 character the cut would split it; part then stays
  // whole and fails the length test.
  if (day.size() > 10 && (static_cast<unsigned char>(day[10]) & 0xC0) != 0x80) part = day.substr(0, 10);
  const auto not_a_day = [&] { return std::unexpected(fmt::format("{} is not a day.", day)); };
  // "%Y-%m-%d" as the whole part: digits and dashes in place, and a real calendar day.
  if (part.size() != 10 || part[4] != '-' || part[7] != '-') return not_a_day();
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (part[i] < '0' || part[i] > '9') return not_a_day();
  }
  // Subtracts '0' without checking, so it may run only after the digit loop.
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (part[i] - '0');
    return v;
  };
  const date::year_month_day ymd{date::year{number(0, 4)}, date::month{static_cast<unsigned>(number(5, 2))},
                                 date::day{static_cast<unsigned>(number(8, 2))}};
  // Refuses days such as 2025-02-30 or a month 13 before any arithmetic is done on them.
  if (!ymd.ok()) return not_a_day();
  // Adding to the day count carries over month and leap year ends: 2024-02-28 plus 2 is
  // 2024-03-01. A negative count goes back.
  const date::local_days local{date::sys_days{ymd}.time_since_epoch() + date::days{days}};
  const date::time_zone* tz = find_zone(zone);
  date::sys_seconds instant;
  // A zone that is not found is treated as UTC, so local midnight is itself the instant.
  if (!tz) {
    instant = date::sys_seconds{local.time_since_epoch()};
  } else {
    // Clocks that jump ahead at 00:00 leave a day without a midnight, and clocks set back over it
    // give two. For an ordinary day first holds the one offset that applies.
    const date::local_info info = tz->get_info(date::local_seconds{local.time_since_epoch()});
    if (info.result == date::local_info::nonexistent) {
      return std::unexpected(std::string("That day has no midnight here."));
    }
    // Twice over midnight: the first, still under the earlier offset.
    instant = date::sys_seconds{local.time_since_epoch()} - info.first.offset;
  }
  return date::format("%Y-%m-%dT%H:%M:%S+00:00", instant);
}

}  // namespace pos
