// The placeholders of word templates, their conditions and repeat groups, and table columns.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

#include "print/amount_words.hpp"
#include "print/pdf/item_table.hpp"
#include "print/pdf/text_format.hpp"
#include "print/pdf/word.hpp"
#include "print/print_services.hpp"
#include "print/print_text.hpp"
#include "print/verification.hpp"

namespace pos::print {
namespace {

// Maps an empty text to "no value", which keeps FieldText's promise of never being empty and lets
// a condition on the name fail.
FieldValue word_text_value(std::string text) {
  if (text.empty()) return std::monostate{};
  return FieldText{std::move(text)};
}

// One line with a rate or an amount of 0.005 or more keeps the tax placeholders visible even when
// the document's tax total is zero. A document without items is judged by its total alone.
bool word_tax_hidden(const DocumentPaper& doc) {
  if (std::fabs(doc.tax_total) >= 0.005) return false;
  return std::all_of(doc.items.begin(), doc.items.end(), [](const DocumentLine& l) {
    return std::fabs(l.tax_rate) < 0.005 && std::fabs(l.tax_amount) < 0.005;
  });
}

// The amounts are worked out for the whole document and then picked by position, so a position
// past the list gives 0 rather than reading outside it.
double word_item_tax_share(const FieldScope& scope) {
  const auto shares = item_tax_amounts(*scope.document);
  return scope.position < shares.size() ? shares[scope.position] : 0;
}

// The rate written in a tax label: "GST (8%)" gives 8; 0 when it holds none.
double word_label_rate(const std::optional<std::string>& label) {
  if (!label) return 0;
  // The last bracket counts: "VAT (local) (8%)" leaves "8%)" in rest, and stripping brackets,
  // percent signs and blanks from both ends leaves "8".
  const auto open = label->rfind('(');
  if (open == std::string::npos) return 0;
  std::string_view rest = std::string_view(*label).substr(open + 1);
  auto strip = [](char c) { return c == ')' || c == '%' || c == ' ' || c == '\t'; };
  while (!rest.empty() && strip(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && strip(rest.back())) rest.remove_suffix(1);
  const std::string text = trim_unicode(rest);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text, so "8 pct" gives 0 because parsing stops early.
  // from_chars also accepts "inf" and "nan", which is why the value is checked for being finite.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return 0;
  return value;
}

// Needs scope.item to be set. The line's own positive rate wins; a line without one that still
// carries a share of the tax takes the rate from the label. With rate 0, a share of 5.00 and the
// label "GST (8%)" the result is 8.
double word_item_tax_rate(const FieldScope& scope) {
  const DocumentLine& item = *scope.item;
  if (item.tax_rate > 0) return item.tax_rate;
  // Written as a negation so that a NaN share also falls back to the line's own rate.
  if (!(word_item_tax_share(scope) > 0)) return item.tax_rate;
  return word_label_rate(scope.document->tax_name);
}

// Each method gives its name and then its non-blank details, one to a line, with an empty line
// between methods. No methods gives an empty text, which the caller turns into "no value".
std::string word_payment_instructions(const PaymentMethodsBlock& block) {
  std::string out;
  for (const auto& method : block.methods) {
    if (!out.empty()) out += "\n\n";
    out += method.name;
    for (const auto* value : {&method.bank_name, &method.account_name, &method.account_number})
      if (*value && !is_blank_text(**value)) out += "\n" + **value;
  }
  return out;
}

}  // namespace

std::string trimmed_or_empty(const std::optional<std::string>& text) { return text ? trim_unicode(*text) : std::string(); }

// Needs scope.document to be set. A number is returned even when it is zero; whether zero counts
// as present is decided by word_conditions_hold, not here.
std::optional<double> numeric_field_value(const FieldScope& scope, std::string_view name) {
  const DocumentPaper& doc = *scope.document;
  if (name == "totals.subtotal") return doc.subtotal;
  if (name == "totals.discount") return doc.discount_total;
  if (name == "totals.tax") return doc.tax_total;
  if (name == "totals.shipping") return doc.shipping;
  if (name == "totals.charges")
    return std::accumulate(doc.extra_charges.begin(), doc.extra_charges.end(), 0.0,
                           [](double sum, const LabelledAmount& c) { return sum + c.amount; });
  if (name == "totals.total") return doc.total;
  if (name == "totals.paid") return doc.paid;
  if (name == "totals.balance") return doc.balance_due;
  // Outside a repeat group the item names have no number. The lookup in template_field_value then
  // runs on to its own item check and gives no value.
  if (!scope.item) return std::nullopt;
  if (name == "item.unit_price") return scope.item->unit_price;
  if (name == "item.discount") return scope.item->discount;
  if (name == "item.amount") return scope.item->line_total;
  if (name == "item.tax" || name == "item.tax_amount") return word_item_tax_share(scope);
  if (name == "item.tax_rate") return word_item_tax_rate(scope);
  return std::nullopt;
}

FieldValue template_field_value(const FieldScope& scope, std::string_view name) {
  const DocumentPaper& doc = *scope.document;
  // Has to come before the numeric lookup, which would otherwise print a zero amount or rate for a
  // document without tax.
  if ((name == "item.tax" || name == "item.tax_rate" || name == "item.tax_amount" || name == "tax.name") &&
      word_tax_hidden(doc))
    return std::monostate{};
  // Any numeric name ends here, zero included, so a zero discount prints as an amount unless a
  // condition leaves its block or row out.
  if (auto number = numeric_field_value(scope, name)) {
    if (name == "item.tax_rate") return FieldText{format_quantity_unit(*number, std::nullopt) + "%"};
    return FieldText{format_money(*number, "")};
  }

  if (name == "doc.title") return word_text_value(doc.title);
  if (name == "doc.number") return word_text_value(doc.number);
  if (name == "doc.date") return word_text_value(format_doc_date(doc.date));
  if (name == "doc.due_date") return doc.due_date ? word_text_value(format_doc_date(*doc.due_date)) : FieldValue{};
  if (name == "doc.reference") return word_text_value(trimmed_or_empty(doc.reference));
  if (name == "doc.status") return word_text_value(trimmed_or_empty(doc.stamp));
  if (name == "doc.footer") return word_text_value(trimmed_or_empty(doc.footer));
  if (name == "doc.currency") return word_text_value(doc.currency);
  if (name == "doc.verification_code") {
    // A code without digits counts as absent, so its text is not printed.
    if (!doc.verification_code || verification_digits(*doc.verification_code).empty()) return std::monostate{};
    return word_text_value(verification_code_text(*doc.verification_code));
  }
  if (name == "business.name") return word_text_value(doc.business.name);
  if (name == "business.address") return word_text_value(trimmed_or_empty(doc.business.address));
  if (name == "business.phone") return word_text_value(trimmed_or_empty(doc.business.phone));
  if (name == "business.email") return word_text_value(trimmed_or_empty(doc.business.email));
  if (name == "business.tin") return word_text_value(trimmed_or_empty(doc.business.tin));
  if (name == "business.registration") return word_text_value(trimmed_or_empty(doc.business.registration));
  if (name.starts_with("customer.")) {
    if (!doc.customer) return std::monostate{};
    const PartyContact& c = *doc.customer;
    if (name == "customer.name") return word_text_value(c.name);
    if (name == "customer.address") return word_text_value(trimmed_or_empty(c.address));
    if (name == "customer.phone") return word_text_value(trimmed_or_empty(c.phone));
    if (name == "customer.email") return word_text_value(trimmed_or_empty(c.email));
    if (name == "customer.tin") return word_text_value(trimmed_or_empty(c.tin));
    return std::monostate{};
  }
  if (name == "signatory.name") return word_text_value(trimmed_or_empty(doc.signatory_name));
  if (name == "signatory.designation") return word_text_value(trimmed_or_empty(doc.signatory_designation));
  if (name == "notes") return word_text_value(trimmed_or_empty(doc.notes));
  if (name == "tax.name") {
    std::string label = doc.tax_name.value_or("");
    // Cuts at the first " (", so "GST (8%)" becomes "GST". If nothing is left after trimming, the
    // word "Tax" stands in, as it does for a missing label.
    if (const auto at = label.find(" ("); at != std::string::npos) label.resize(at);
    label = trim_unicode(label);
    return FieldText{label.empty() ? "Tax" : label};
  }
  // Unlike "tax.name", the label is kept whole, with any rate in brackets.
  if (name == "totals.tax_label")
    return FieldText{doc.tax_name && !is_blank_text(*doc.tax_name) ? *doc.tax_name : std::string("Tax")};
  if (name == "totals.total_words") return word_text_value(amount_in_words(doc.total, doc.currency));
  if (name == "payment.instructions") return word_text_value(word_payment_instructions(doc.payment_methods));

  // Pictures are only named here; the renderer fetches and decodes them by that name.
  if (name == "logo") return doc.logo ? FieldValue{FieldImage{"logo"}} : FieldValue{};
  if (name == "stamp") return doc.stamp_picture ? FieldValue{FieldImage{"stamp"}} : FieldValue{};
  if (name == "signature") return doc.signature_picture ? FieldValue{FieldImage{"signature"}} : FieldValue{};
  if (name == "qr") return verification_code_or_none(doc.verification_code) ? FieldValue{FieldImage{"qr"}} : FieldValue{};

  if (!scope.item) return std::monostate{};
  const DocumentLine& item = *scope.item;
  // Positions count from 0, printed numbers from 1.
  if (name == "item.no") return FieldText{std::to_string(scope.position + 1)};
  if (name == "item.name") return word_text_value(item.name);
  if (name == "item.sku") return word_text_value(trimmed_or_empty(item.sku));
  if (name == "item.description") return word_text_value(trimmed_or_empty(item.description));
  if (name == "item.unit") return word_text_value(trimmed_or_empty(item.unit));
  if (name == "item.qty") return word_text_value(format_quantity_unit(item.quantity, std::nullopt));
  return std::monostate{};
}

// An empty list holds. Numbers are tested by size before the text lookup, because a zero amount
// has a text ("0.00" is not empty) and would otherwise pass; a discount of -5 counts as present. A
// name that is not known gives no value and so fails the condition.
bool word_conditions_hold(const std::vector<std::string>& when, const FieldScope& scope) {
  return std::all_of(when.begin(), when.end(), [&](const std::string& name) {
    if (auto number = numeric_field_value(scope, name)) return std::fabs(*number) >= 0.005;
    return !std::holds_alternative<std::monostate>(template_field_value(scope, name));
  });
}

namespace {

// The repeat number and conditions of an entry; a page break has neither.
struct WordEntryRules {
  std::optional<std::uint32_t> items;
  // Null means the entry has no conditions to check and is drawn whenever it is reached.
  const std::vector<std::string>* when = nullptr;
};
WordEntryRules word_entry_rules(const WordBlock& block) {
  if (const auto* p = std::get_if<WordPara>(&block.value)) return {p->items, &p->when};
  if (const auto* t = std::get_if<WordTable>(&block.value)) return {t->items, &t->when};
  return {};
}
WordEntryRules word_entry_rules(const WordRow& row) { return {row.items, &row.when}; }

// Shared by blocks and rows. The result points into `entries`, which must outlive it. With rows A
// and B both numbered 1, a plain row C and two document items, the order is A, B for the first
// item, A, B for the second, then C.
template <class T>
Resolved<T> resolve_word_entries(const std::vector<T>& entries, const FieldScope& scope) {
  Resolved<T> out;
  auto emit = [&](const T& entry, const FieldScope& in) {
    // Conditions are checked in the scope of the copy being made, so a repeated row can be drawn
    // for one item and left out for another.
    const WordEntryRules rules = word_entry_rules(entry);
    if (!rules.when || word_conditions_hold(*rules.when, in)) out.emplace_back(&entry, in);
  };
  for (std::size_t i = 0; i < entries.size();) {
    const WordEntryRules rules = word_entry_rules(entries[i]);
    // Inside a repeat group an entry's own repeat number is ignored: it is drawn once, for the
    // item already in scope, instead of multiplying the items by themselves.
    if (!rules.items || scope.item) {
      emit(entries[i], scope);
      ++i;
      continue;
    }
    // A group is an unbroken run of entries with the same number. The same number after a
    // different entry starts a new group, and a document without items makes the group vanish.
    std::size_t end = i;
    while (end < entries.size() && word_entry_rules(entries[end]).items == rules.items) ++end;
    const auto& items = scope.document->items;
    for (std::size_t p = 0; p < items.size(); ++p)
      for (std::size_t k = i; k < end; ++k) emit(entries[k], FieldScope{scope.document, p, &items[p]});
    i = end;
  }
  return out;
}

}  // namespace

Resolved<WordBlock> resolve_blocks(const std::vector<WordBlock>& blocks, const FieldScope& scope) {
  return resolve_word_entries(blocks, scope);
}

Resolved<WordRow> resolve_rows(const std::vector<WordRow>& rows, const FieldScope& scope) {
  return resolve_word_entries(rows, scope);
}

// The column count comes from the row with the largest sum of spans, where a span of 0 counts as
// 1; a table without rows still has one column, so the division below is never by zero.
WordColumnWidths word_column_widths(const WordTable& table, float width) {
  std::size_t count = 1;
  for (const auto& row : table.rows) {
    std::size_t spans = 0;
    for (const auto& cell : row.cells) spans += std::max<std::uint32_t>(cell.span, 1);
    count = std::max(count, spans);
  }
  // A hostile span must not make a column list of billions.
  count = std::min<std::size_t>(count, 512);
  WordColumnWidths out;
  const double listed = std::accumulate(table.widths.begin(), table.widths.end(), 0.0);
  // Without usable widths, a NaN sum included, the columns share the available width equally.
  if (table.widths.empty() || !(listed > 0)) {
    out.widths.assign(count, width / static_cast<float>(count));
  } else {
    // Listed widths are all kept, even when there are more than the rows use; columns missing from
    // the list get 10 each.
    for (const double w : table.widths) out.widths.push_back(static_cast<float>(w));
    while (out.widths.size() < count) out.widths.push_back(10);
  }
  out.total = std::accumulate(out.widths.begin(), out.widths.end(), 0.0f);
  // Columns are only ever shrunk to fit. Widths of 100, 100 and 40 in 180 add up to 240, so the
  // scale of 0.75 gives 75, 75 and 30; a narrower table keeps its size and is moved by the offset.
  if (out.total > width && out.total > 0) {
    const float scale = width / out.total;
    for (auto& w : out.widths) w *= scale;
    out.total = width;
  }
  if (table.align == "right")
    out.offset = width - out.total;
  else if (table.align == "center")
    out.offset = (width - out.total) / 2;
  return out;
}

}  // namespace pos::print
