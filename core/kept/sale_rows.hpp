#pragma once
// A kept figure's own code, beside its entry in kept_tables.cpp (the way in: kept_tables.hpp).
//
// One uniform sale row per till sale, web-shop order or invoice, every amount in the business
// currency, for the sales report, the tax report and the period sales. The makers read a stored
// document leniently and give no row for one that is not a sale; they never fail.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_pick.hpp"
#include "core/sales/sales_report_records.hpp"
#include "core/util/text.hpp"

namespace pos {

// The sales report writes its rows with `write_sales_list`; one record, one writer.
using SaleRow = SalesListRow;
using SaleRowLine = SalesListLine;
using SaleRowMethod = MethodAmount;

// An id the kept facts hold (a register session's, a customer's, a line's product's): one of the canonical form is kept as
// its 16 bytes (packed_ids.hpp) and read back into the value itself, any other text is a view into
// the blob. A copy holds its own text, so the value may outlive the view it came from, but not the
// blob.
class KeptFactId {
 public:
  static KeptFactId of_text(std::string_view text) {
    KeptFactId id;
    id.view_ = text;
    return id;
  }
  static KeptFactId of_chars(const std::array<char, 36>& chars) {
    KeptFactId id;
    id.chars_ = chars;
    id.unpacked_ = true;
    return id;
  }
  std::string_view text() const { return unpacked_ ? std::string_view(chars_.data(), chars_.size()) : view_; }
  bool operator==(const KeptFactId& other) const { return text() == other.text(); }
  bool operator==(std::string_view other) const { return text() == other; }

 private:
  std::string_view view_;
  std::array<char, 36> chars_{};
  bool unpacked_ = false;
};

// The id's text, a view into `id` itself (or the blob it views): valid while `id` is.
inline std::optional<std::string_view> kept_id_text(const std::optional<KeptFactId>& id) {
  if (!id) return std::nullopt;
  return id->text();
}

// A sale row read in place: its texts point into the row or the kept facts it was read from, which
// outlive it. The reports' figure walks take this form, so a row made from a document and one read
// back from kept facts are counted by the same code. Reading the next row into the same view
// reuses its room.
struct SaleRowLineView {
  // Held packed in a kept row: a copy of the line keeps the id's text with it (KeptFactId), so the
  // readers that keep lines past the next row read into their view take it along.
  std::optional<KeptFactId> product_id;
  std::string_view name;
  std::optional<std::string_view> sku;
  double quantity = 0, gross = 0, tax = 0;
  std::optional<double> tax_rate;
  std::optional<double> cost;
  double base_quantity = 0;
};
struct SaleRowMethodView {
  std::string_view method;
  double amount = 0;
};
struct SaleRowView {
  std::string_view id;
  // A kept row whose fact holds its id apart (sale_facts.hpp): `id` is the fact's own, as its reader
  // gave it.
  bool id_apart = false;
  std::string_view channel;
  std::optional<std::string_view> number;
  std::string_view day;
  std::optional<std::string_view> customer;
  std::optional<std::string_view> staff;
  std::optional<std::string_view> register_name;
  std::vector<SaleRowMethodView> methods;
  double total = 0, tax = 0, discount = 0, fees = 0, service_charge = 0;
  std::vector<TaxedFee> taxed_fees;
  std::vector<SaleRowLineView> lines;
};

// The row as a view of its own texts.
void view_sale_row(const SaleRow& row, SaleRowView& out);
// A row of its own copied from the view.
SaleRow sale_row_of(const SaleRowView& view);

// The members of a stored till transaction, web-shop order or invoice that its row and the sales
// report read, picked in one pass over its JSON text or its parsed value. Both give the same
// row; the text is read without building a tree, for reports over many documents. Reading the
// next document into the same object reuses its room.
class SaleDocument {
 public:
  enum Key : std::size_t {
    kId, kSource, kStatus, kType, kTotal, kBaseTotal, kExchangeRate, kTaxAmount, kDiscountAmount, kDiscount,
    kCouponDiscount, kDeliveryFee, kShippingFee, kFeeLines, kPayments, kPaymentMethod, kTransactionNumber,
    kOrderNumber, kInvoiceNumber, kIssueDate, kCustomerName, kCashierName, kItems, kProfitData,
    kCreatedAt, kRegisterSessionId, kDeletedAt, kChangeGiven, kTransactionType, kInvoiceId, kBalanceDue, kAmountPaid,
    kCustomerId, kBusinessId, kKeyCount
  };

  // False, every member absent, when the text is not JSON; such a document gives no row.
  bool read_text(std::string_view text);
  // The same, and whether one of the keys read stood more than once in the text (SQLite's JSON
  // functions take the first of them, this reading the last).
  bool read_text(std::string_view text, bool& key_repeated);
  void read_value(const Json& document);

  const JsonField& operator[](Key key) const { return fields_[key]; }
  // The scratch room for the texts of the document's own parts read later (its lines, payments).
  JsonScratch& scratch() const { return scratch_; }

 private:
  std::array<JsonField, kKeyCount> fields_{};
  mutable JsonScratch scratch_;
};

// Base units per unit of each line of the sales that till returns point to: sale id, then per line
// index the line's `base_quantity` / `quantity` (none for a line that gives no such figure). A
// return's line keeps its sale line's `base_quantity` beside its own smaller, negative quantity,
// so its base units are counted by this.
using ReturnedSaleUnits = std::unordered_map<std::string, std::vector<std::optional<double>>, TextHash, std::equal_to<>>;

// The ids of the sales that the till returns among the transaction texts point to, each once.
std::vector<std::string> returned_sale_ids(std::span<const std::string> transaction_texts);

// Per line index of a stored sale's `items`: the line's base units per unit.
std::vector<std::optional<double>> sale_line_units(const Json& sale);
std::vector<std::optional<double>> sale_line_units(const SaleDocument& sale);

// A till transaction's row on `day`, with the register label the caller keeps for its session.
// None for a sale that reached the till from the web shop or an invoice, and unless the status
// is exactly "completed", "confirmed" or "delivered". A return's lines count their base units by
// `returned` (the units of the line's selling unit, else one, for a sale not found there).
std::optional<SaleRow> pos_sale_row(const Json& transaction, std::string day, std::optional<std::string> register_label,
                                    const ReturnedSaleUnits* returned = nullptr);

// A web-shop order's row on `day`; none unless it is shipped, processing, confirmed, delivered or
// completed.
std::optional<SaleRow> webshop_sale_row(const Json& order, std::string day);

// An issued invoice's row on the first ten characters of its `issue_date`; none for other
// document types, drafts and the like, and invoices without an issue date.
std::optional<SaleRow> invoice_sale_row(const Json& invoice);

// The same rows of a document already picked.
std::optional<SaleRow> pos_sale_row(const SaleDocument& transaction, std::string day,
                                    std::optional<std::string> register_label,
                                    const ReturnedSaleUnits* returned = nullptr);
std::optional<SaleRow> webshop_sale_row(const SaleDocument& order, std::string day);
std::optional<SaleRow> invoice_sale_row(const SaleDocument& invoice);
double document_rate(const SaleDocument& document);

// Base currency per unit of the document's currency: `base_currency_total` / `total` when both
// are non-zero, else `exchange_rate`, else 1.
double document_rate(const Json& document);

// The item lines of `items` (an array, else none), sharing the sale value and tax by the lines'
// weight; stated item taxes are kept, scaled down only when all lines state one and together
// they pass the sale's tax.
std::vector<SaleRowLine> allocate_sale_lines(const Json* items, double sale_value, double sale_tax, double rate);

// Line costs from a web-shop order's or invoice's `profit_data`, paired with the lines by place.
void apply_profit_costs(std::vector<SaleRowLine>& lines, const Json* profit_data, double rate);

// A till sale's fee lines, still in the document currency.
struct FeeLineTotals {
  std::vector<TaxedFee> taxed;  // the fees that carry tax, in document order
  double total = 0;             // every fee
  double service_charge = 0;    // the fees with id "service_charge"
};
FeeLineTotals summarize_fee_lines(const Json& transaction);

// Money taken by method label: the paid entries of `payments` in order, or, when none is above 0,
// one entry of `payment_method` for the whole `total`.
std::vector<SaleRowMethod> sale_payment_methods(const Json& document, double total, double rate);

// The next row at or after the cursor whose channel is exactly "pos", copied; the cursor moves
// past it (or to the end when there is none).
std::optional<SaleRow> next_till_row(std::span<const SaleRow>& cursor);

// Copies of the till's own sales, in order.
std::vector<SaleRow> pos_rows(std::span<const SaleRow> rows);

}  // namespace pos
