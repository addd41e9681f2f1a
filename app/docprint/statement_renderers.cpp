/*
 * Renders customer and supplier statements of account by the same route: load the business, read
 * the figures under the lock, pass them through their JSON form into the paper's data, then draw.
 * Today's date is worked out before the read because the figures depend on it. The customer paper
 * also gets a verification code and payment methods, which the supplier paper is not given here.
 */
#include "app/docprint/statement_renderers.hpp"

#include <nlohmann/json.hpp>

#include "app/docprint/document_bundle.hpp"
#include "app/docprint/document_business.hpp"
#include "app/papers/statement_papers.hpp"
#include "core/books/statement_records.hpp"
#include "core/customers/customer_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/purchasing/suppliers.hpp"
#include "core/store/rows.hpp"
#include "core/time/zones.hpp"
#include "print/pdf/statement.hpp"

namespace pos {
namespace {

// Today is the date in the business's zone, so a statement made near midnight follows the
// business's calendar and not the machine's. A missing zone is passed on as none.
std::string statement_today(const Json& business) {
  const auto zone = json_string(business, "timezone");
  return today_in_zone(zone ? std::optional<std::string_view>(*zone) : std::nullopt);
}

// The view points into the caller's string, which must outlive its use; an empty string stays an
// empty view and does not become none.
std::optional<std::string_view> bound_view(const std::optional<std::string>& bound) {
  return bound ? std::optional<std::string_view>(*bound) : std::nullopt;
}

// Shared last step of both statements: a drawing error is passed on, otherwise the bytes are
// paired with the name.
Gate<NamedPdf> drawn_statement(const print::StatementPaper& paper, std::string file_name) {
  auto bytes = print::render_statement_pdf(paper);
  if (!bytes) return std::unexpected(bytes.error());
  return NamedPdf{std::move(*bytes), std::move(file_name)};
}

}  // namespace

Gate<NamedPdf> render_customer_statement_pdf_in(const App& app, std::string_view business_id,
                                                std::string_view customer_id, const std::optional<std::string>& from,
                                                const std::optional<std::string>& to) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  const std::string today = statement_today(*business);
  // The lambda limits the lock to this read: the guard is released when it returns, before the
  // logo, the code and the drawing.
  auto statement = [&]() -> StoreResult<StatementData> {
    auto guard = read_db(*app.store);
    return business_customer_ledger_rows(*guard, json_str(*business, "id").value_or(""), customer_id,
                                         bound_view(from), bound_view(to), today);
  }();
  if (!statement) return std::unexpected(statement.error().text);
  // The rows are written as a JSON value and read back as the data the paper is built from; a
  // value that cannot be read ends the render with its message.
  auto data = read_statement_data(write_statement_value(*statement));
  if (!data) return std::unexpected(data.error().message);

  auto logo = document_logo(app, *business);
  auto code = document_verify_code(app, *business, "customer_statement", "cloud_customers", customer_id);
  print::StatementPaper paper = statement_customer_block(*data, *business, std::move(logo), std::move(code));
  const DocumentBundle bundle = document_settings_bundle(app, *business, nullptr, false);
  // The choice depends on the paper's currency, so it can only be made once the paper has been
  // built.
  paper.payment_methods = statement_shows_payment_methods(bundle, paper.currency);
  return drawn_statement(paper, statement_file_name(paper));
}

// Looks up the open business and hands over to the version above; without one, its error is
// returned before any customer is read.
Gate<NamedPdf> render_customer_statement_pdf(const App& app, std::string_view customer_id,
                                             const std::optional<std::string>& from,
                                             const std::optional<std::string>& to) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_customer_statement_pdf_in(app, *business, customer_id, from, to);
}

// Unlike the customer version, the ownership check is made here, before the statement is built.
Gate<NamedPdf> render_supplier_statement_pdf_in(const App& app, std::string_view business_id, std::string_view supplier_id, const std::optional<std::string>& from, const std::optional<std::string>& to) {
  auto business = document_business_of(app, business_id);
  if (!business) return std::unexpected(business.error());
  const std::string today = statement_today(*business);
  auto statement = [&]() -> StoreResult<SupplierStatementData> {
    auto guard = read_db(*app.store);
    // A failed read and an absent row are separate outcomes: the first keeps the store's error,
    // the second gets the sentence below.
    auto supplier = get_row(*guard, "cloud_suppliers", supplier_id);
    if (!supplier) return std::unexpected(supplier.error());
    // The row must exist before its business is compared. A supplier of another business gets the
    // same answer as a missing one.
    if (!*supplier || json_str(**supplier, "business_id") != json_str(*business, "id"))
      return std::unexpected(store_error("That supplier is not here."));
    // Built under the same guard as the check, so no lock is released between checking the
    // supplier and reading its figures.
    return build_supplier_statement(*guard, supplier_id, today, bound_view(from), bound_view(to));
  }();
  if (!statement) return std::unexpected(statement.error().text);
  auto data = read_supplier_statement_data(write_supplier_statement_value(*statement));
  if (!data) return std::unexpected(data.error().message);

  print::StatementPaper paper = supplier_statement_paper(*business, *data, document_logo(app, *business));
  // This name needs the statement data as well as the paper, so it is made here before drawing.
  std::string name = supplier_statement_file_name(paper, *data);
  return drawn_statement(paper, std::move(name));
}

Gate<NamedPdf> render_supplier_statement_pdf(const App& app, std::string_view supplier_id,
                                             const std::optional<std::string>& from,
                                             const std::optional<std::string>& to) {
  auto business = open_business_id(app);
  if (!business) return std::unexpected(business.error());
  return render_supplier_statement_pdf_in(app, *business, supplier_id, from, to);
}

}  // namespace pos
