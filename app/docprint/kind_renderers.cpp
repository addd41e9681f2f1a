/*
 * Turns the name of a kind and an id into a finished PDF. pdf_for_kind tests the name against the
 * printable list, passes the business gate with the right that kind needs and hands the business
 * id to the kind's renderer. The plan statement, schedule and quotation start from kind_plan_in,
 * which loads the business, its current day and the plan together. The supply agreement goes its
 * own way, because it needs the cloud before anything else. The list, the rights and the branches
 * name the same kinds and have to be kept in step.
 */
#include "app/docprint/kind_renderers.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "app/agreements/agreement_services.hpp"
#include "app/docprint/delivery_renderers.hpp"
#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/docprint/plan_agreement_pdf.hpp"
#include "app/docprint/purchase_order_renderers.hpp"
#include "app/docprint/statement_renderers.hpp"
#include "app/papers/document_papers.hpp"
#include "app/papers/paper_blocks.hpp"
#include "app/papers/plan_papers.hpp"
#include "app/support/cloud_access.hpp"
#include "cloud/client/cloud_error.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "core/documents/plan_detail.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "print/papers/document_style.hpp"
#include "print/pdf/dhivehi_page.hpp"
#include "print/pdf/draw_document.hpp"
#include "print/pdf/statement.hpp"

namespace pos {
namespace {

// The day follows the business's own timezone; without one, none is passed and today_in_zone
// decides.
std::string kind_today(const Json& business) {
  const auto zone = json_string(business, "timezone");
  return today_in_zone(zone ? std::optional<std::string_view>(*zone) : std::nullopt);
}

// The business, today in its zone and the plan in its JSON form, for every plan paper.
struct KindPlan {
  Json business;
  // Read once and used for the plan's figures and the paper alike, so the two agree even when
  // midnight passes while drawing.
  std::string today;
  Json detail;
};

// The order is fixed by what each step needs: the day needs the business's timezone, and
// load_plan_detail needs the day.
Gate<KindPlan> kind_plan_in(const App& app, std::string_view business_id, std::string_view plan_id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  KindPlan loaded{std::move(*business), {}, {}};
  loaded.today = kind_today(loaded.business);
  auto plan = [&] {
    auto guard = read_db(*app.store);
    return load_plan_detail(*guard, business_id, plan_id, loaded.today);
  }();
  // Two separate outcomes: the outer check is a failed read, the inner one a read that found no
  // such plan.
  if (!plan) return std::unexpected(plan.error().text);
  if (!*plan) return std::unexpected(std::string("That plan is not here."));
  // Going through text turns whatever type write_plan_detail returns into the Json the papers
  // read.
  loaded.detail = Json::parse(write_plan_detail(**plan).dump());
  // Runs before the detail is returned, so each paper built from it gets the result of this step.
  drop_other_business_customer(loaded.detail, business_id);
  return loaded;
}

// Starts from the same stored paper as the ordinary invoice, ungrouped, and draws it on another
// page. The names come from the dated identity and the row, not from the current business record.
Gate<NamedPdf> render_thaana_document_pdf_in(const App& app, std::string_view business_id, std::string_view id) {
  auto stored = stored_document_paper_in(app, business_id, id, false);
  if (!stored) return std::unexpected(stored.error());
  const print::DhivehiNames names = business_names_dv(stored->identity, stored->row);
  std::string name = dhivehi_file_name(stored->paper);
  auto bytes = print::dhivehi_document_pdf(stored->paper, names);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_plan_statement_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id) {
  auto plan = kind_plan_in(app, business_id, plan_id);
  if (!plan) return std::unexpected(plan.error());
  print::StatementPaper paper = plan_statement_paper(plan->business, plan->detail, plan->today);
  // plan_statement_paper is given no logo, so it is added before drawing.
  paper.logo = document_logo(app, plan->business);
  std::string name = plan_file_name(plan->detail, plan->today);
  auto bytes = print::render_statement_pdf(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

// The schedule is a report rather than a document, so it is drawn by render_report_pdf_in. That
// call reads the business again for the letterhead; both reads use the same business_id, so plan
// and letterhead belong together.
Gate<NamedPdf> render_plan_schedule_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id) {
  auto plan = kind_plan_in(app, business_id, plan_id);
  if (!plan) return std::unexpected(plan.error());
  auto report = plan_schedule_paper(plan->detail, plan->today);
  if (!report) return std::unexpected(report.error());
  auto bytes = render_report_pdf_in(app, business_id, *report);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), plan_schedule_file_name(plan->detail)};
}

// The order passes through two shapes: webshop_order_paper takes the stored order, and
// invoice_paper makes the invoice of its result. Both work from the identity dated by the order's
// created_at, so the order has to be read before the business is moved into it.
Gate<NamedPdf> render_order_invoice_pdf_in(const App& app, std::string_view business_id, std::string_view id) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  auto order = document_row(app, *business, "cloud_webshop_orders", id, "That order is not here.");
  if (!order) return std::unexpected(order.error());
  Json identity = business_as_of(app, std::move(*business), json_str(*order, "created_at"));
  print::DocumentPaper paper = invoice_paper(identity, webshop_order_paper(identity, *order));
  paper.logo = document_logo(app, identity);
  const DocumentBundle bundle = document_settings_bundle(app, identity, nullptr, false);
  // Only settings_value of the bundle is used here; the style goes onto a paper that already has
  // its content.
  print::read_document_style(bundle.settings_value, "invoice", paper);
  std::string name = "Invoice " + paper_file_base(paper.number) + ".pdf";
  auto bytes = print::draw_document(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

// The supply agreement of a quotation or invoice with the signatures given through its signing
// links. Everything comes from the cloud; offline it answers before the local store is read.
Gate<NamedPdf> render_supply_agreement_pdf(const App& app, std::string_view id) {
  auto token = cloud_access_token(app);
  if (!token) return std::unexpected(token.error());
  auto business_id = permitted_business_id(app, PermissionArea::Invoices);
  if (!business_id) return std::unexpected(business_id.error());
  auto document = fetch_cloud_document(app, *token, *business_id, id);
  if (!document) return std::unexpected(document.error());
  // The links come first because the signatures are asked for by their ids. Failures of these two
  // calls are cloud errors and need cloud_error_message, while the earlier steps already fail with
  // text.
  auto links = active_agreement_links(*app.cloud, *token, AgreementSubject{*business_id, "invoice", std::string(id)});
  if (!links) return std::unexpected(cloud_error_message(links.error()));
  auto signatures = signatures_of_links(*app.cloud, *token, row_ids(*links));
  if (!signatures) return std::unexpected(cloud_error_message(signatures.error()));
  return document_agreement_paper(app, *business_id, *token, *document, *signatures);
}

// The right a kind's documents need, when they belong to an area.
std::optional<PermissionArea> kind_permission_area(std::string_view kind) {
  if (kind == "invoice" || kind == "quotation" || kind == "invoice_thaana") return PermissionArea::Invoices;
  if (kind == "sale_invoice" || kind == "sale_receipt") return PermissionArea::Pos;
  if (kind == "purchase_order") return PermissionArea::PurchaseOrders;
  // The kinds left over, such as delivery notes, statements and plan papers, name no area, so
  // business_gate gets none to check. The supply agreement also falls here but checks its right in
  // its own renderer.
  return std::nullopt;
}

// The size must equal the number of names: a larger one would fill the rest with empty names, and
// an empty kind would then pass as printable. A new kind needs an entry here, a branch in
// pdf_for_kind and, when it belongs to an area, a line in kind_permission_area.
constexpr std::array<std::string_view, 16> kPrintableKinds = {
    "invoice",          "quotation",         "invoice_thaana",  "order_invoice",      "purchase_order",
    "delivery_note",    "customer_statement", "supplier_statement", "sale_invoice",   "sale_receipt",
    "plan_quote",       "plan_quote_margin", "plan_agreement",  "installment_plan",   "plan_schedule",
    "supply_agreement",
};

}  // namespace

// margin goes into both the paper and the file name, so the two forms of one quotation are told
// apart by the same flag.
Gate<NamedPdf> render_plan_quote_pdf_in(const App& app, std::string_view business_id, std::string_view plan_id,
                                        bool margin) {
  auto plan = kind_plan_in(app, business_id, plan_id);
  if (!plan) return std::unexpected(plan.error());
  print::DocumentPaper paper = plan_quotation_paper(plan->business, plan->detail, plan->today, margin);
  paper.logo = document_logo(app, plan->business);
  {
    // contains is asked first because [] on a missing key would add a null to the detail. The
    // reference keeps the chosen value alive to the end of the block, also when it is the empty
    // object.
    const Json& source = plan->detail.contains("plan") ? plan->detail["plan"] : Json::object();
    auto guard = read_db(*app.store);
    // Needs the paper's currency, so it can run only after the paper is built.
    paper.payment_methods = payment_methods_for_documents(*guard, business_id, source, paper.currency);
  }
  const DocumentBundle bundle = document_settings_bundle(app, plan->business, nullptr, false);
  print::read_document_style(bundle.settings_value, "quotation", paper);
  std::string name = plan_quote_file_name(paper, margin);
  auto bytes = print::draw_document(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(name)};
}

Gate<NamedPdf> render_plan_quote_pdf(const App& app, std::string_view plan_id, bool margin) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_plan_quote_pdf_in(app, *business, plan_id, margin);
}

// The name must match exactly, and an unknown one is refused before any business or cloud is
// asked. The id is not checked here; each renderer looks it up under its business and gives its
// own refusal.
Gate<NamedPdf> pdf_for_kind(const App& app, std::string_view kind, std::string_view id) {
  if (std::find(kPrintableKinds.begin(), kPrintableKinds.end(), kind) == kPrintableKinds.end()) {
    return std::unexpected(fmt::format("Nothing prints as {}.", kind));
  }
  // Its right is checked once the connection is known, so offline answers first.
  if (kind == "supply_agreement") return render_supply_agreement_pdf(app, id);
  // One reading of the business (its right checked for a kind of an area), drawn from throughout.
  auto gated = business_gate(app, kind_permission_area(kind));
  if (!gated) return std::unexpected(gated.error());
  const std::string_view business = *gated;
  // One renderer serves both, because the row tells its own kind: asking for a "quotation" with an
  // invoice's id still draws the invoice.
  if (kind == "invoice" || kind == "quotation") return render_document_pdf_in(app, business, id, false);
  if (kind == "invoice_thaana") return render_thaana_document_pdf_in(app, business, id);
  if (kind == "order_invoice") return render_order_invoice_pdf_in(app, business, id);
  if (kind == "purchase_order") return render_purchase_order_pdf_in(app, business, id);
  if (kind == "delivery_note") return render_delivery_note_pdf_in(app, business, id);
  if (kind == "customer_statement") return render_customer_statement_pdf_in(app, business, id, std::nullopt,
      std::nullopt);
  if (kind == "supplier_statement") return render_supplier_statement_pdf_in(app, business, id, std::nullopt,
      std::nullopt);
  if (kind == "sale_invoice") return render_sale_invoice_pdf_in(app, business, id);
  if (kind == "sale_receipt") return render_sale_receipt_pdf_in(app, business, id);
  if (kind == "plan_quote") return render_plan_quote_pdf_in(app, business, id, false);
  if (kind == "plan_quote_margin") return render_plan_quote_pdf_in(app, business, id, true);
  if (kind == "installment_plan") return render_plan_statement_pdf_in(app, business, id);
  if (kind == "plan_schedule") return render_plan_schedule_pdf_in(app, business, id);
  if (kind == "plan_agreement") return render_plan_agreement_pdf_in(app, business, id);
  // Each listed kind has a branch above, so this is reached only if a name is added to the list
  // without one.
  return std::unexpected(fmt::format("Nothing prints as {}.", kind));
}

// Folds names into three and takes anything unknown, even an empty name, as "invoice". The result
// is not always a kind for pdf_for_kind: "quotation" becomes "quote", which is not in the
// printable list.
std::string normalize_document_kind(std::string_view kind) {
  if (kind == "plan" || kind == "installment_plan") return "installment_plan";
  if (kind == "quote" || kind == "quotation") return "quote";
  return "invoice";
}

}  // namespace pos
