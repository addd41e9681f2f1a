/*
 * Reads the layout of a paper from JSON and brings it to a form that can be compared with the
 * default one. Each part has its own reader, and Layout's reader combines them. Empty column and
 * section lists stand for the standard ones, so normalize_layout clears a list that merely spells
 * the standard out, and layout_is_default then needs a plain comparison. layout_section_order
 * turns the section list back into the keys to print.
 */
#include "print/pdf/layout.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "print/print_text.hpp"

namespace pos::print {
namespace {

// The order here is the standard printing order, and a key's position is its index in the `met`
// flags of layout_section_order. A key missing here is ignored there.
constexpr std::array<std::string_view, 5> kLayoutSectionKeys = {"payment", "notes", "terms", "signature", "footer"};

// The columns an empty list stands for, in order; "sku" and "discount" are present but hidden.
const std::vector<ColumnItem>& default_layout_columns() {
  static const std::vector<ColumnItem> columns = {
      {"no", "", true},   {"item", "", true},     {"sku", "", false}, {"qty", "", true},
      {"price", "", true}, {"discount", "", false}, {"tax", "", true},  {"amount", "", true},
  };
  return columns;
}

}  // namespace

// Built on the first call and shared afterwards, as are the readers below. The defaults given here
// should agree with the struct's own initialisers: default_layout() uses those, and a difference
// would make an empty JSON object read as a customised layout.
const RecordReader<LetterheadLayout>& LetterheadLayout::json_reader() {
  static const auto reader = RecordReader<LetterheadLayout>("LetterheadLayout")
                                 .with_default("logo", &LetterheadLayout::logo, "left")
                                 .with_default("logoSize", &LetterheadLayout::logo_size, "normal")
                                 .with_default("name", &LetterheadLayout::name, "beside")
                                 .with_default("details", &LetterheadLayout::details, "beside")
                                 .with_default("showAddress", &LetterheadLayout::show_address, true)
                                 .with_default("showPhone", &LetterheadLayout::show_phone, true)
                                 .with_default("showEmail", &LetterheadLayout::show_email, true)
                                 .with_default("showTin", &LetterheadLayout::show_tin, true);
  return reader;
}

const RecordReader<TitleLayout>& TitleLayout::json_reader() {
  static const auto reader = RecordReader<TitleLayout>("TitleLayout")
                                 .with_default("text", &TitleLayout::text, "")
                                 .with_default("size", &TitleLayout::size, "normal")
                                 .with_default("showDate", &TitleLayout::show_date, true)
                                 .with_default("showDue", &TitleLayout::show_due, true)
                                 .with_default("showReference", &TitleLayout::show_reference, true);
  return reader;
}

const RecordReader<CustomerLayout>& CustomerLayout::json_reader() {
  static const auto reader = RecordReader<CustomerLayout>("CustomerLayout")
                                 .with_default("label", &CustomerLayout::label, "")
                                 .with_default("side", &CustomerLayout::side, "left")
                                 .with_default("showDelivery", &CustomerLayout::show_delivery, true);
  return reader;
}

const RecordReader<ColumnItem>& ColumnItem::json_reader() {
  static const auto reader = RecordReader<ColumnItem>("ColumnItem")
                                 .with_default("key", &ColumnItem::key, "")
                                 .with_default("label", &ColumnItem::label, "")
                                 .with_default("visible", &ColumnItem::visible, true);
  return reader;
}

const RecordReader<TableLayout>& TableLayout::json_reader() {
  // The last four settings are given no default value here, unlike `columns` and `rows`, so a
  // setting that was left out need not look like one switched off.
  static const auto reader = RecordReader<TableLayout>("TableLayout")
                                 .with_default("columns", &TableLayout::columns, {})
                                 .with_default("rows", &TableLayout::rows, "zebra")
                                 .optional("showDescriptions", &TableLayout::show_descriptions)
                                 .optional("skuUnder", &TableLayout::sku_under)
                                 .optional("showUnit", &TableLayout::show_unit)
                                 .optional("struckPrice", &TableLayout::struck_price);
  return reader;
}

const RecordReader<TotalsLayout>& TotalsLayout::json_reader() {
  static const auto reader = RecordReader<TotalsLayout>("TotalsLayout")
                                 .with_default("style", &TotalsLayout::style, "classic")
                                 .with_default("showSubtotal", &TotalsLayout::show_subtotal, true);
  return reader;
}

const RecordReader<SectionItem>& SectionItem::json_reader() {
  static const auto reader = RecordReader<SectionItem>("SectionItem")
                                 .with_default("key", &SectionItem::key, "")
                                 .with_default("visible", &SectionItem::visible, true);
  return reader;
}

const RecordReader<LookLayout>& LookLayout::json_reader() {
  static const auto reader = RecordReader<LookLayout>("LookLayout")
                                 .with_default("accent", &LookLayout::accent, "")
                                 .with_default("margins", &LookLayout::margins, "normal")
                                 .with_default("size", &LookLayout::size, "normal");
  return reader;
}

const RecordReader<Layout>& Layout::json_reader() {
  // The {} defaults give a part its struct's own initial values, and `sections` an empty list,
  // which means the standard order.
  static const auto reader = RecordReader<Layout>("Layout")
                                 .with_default("v", &Layout::v, 1u)
                                 .with_default("letterhead", &Layout::letterhead, {})
                                 .with_default("title", &Layout::title, {})
                                 .with_default("customer", &Layout::customer, {})
                                 .with_default("table", &Layout::table, {})
                                 .with_default("totals", &Layout::totals, {})
                                 .with_default("sections", &Layout::sections, {})
                                 .with_default("look", &Layout::look, {})
                                 .optional("footerText", &Layout::footer_text);
  return reader;
}

// One failure discards the whole value: the caller gets the default layout and no error, never a
// half-read one.
Layout read_layout(const Json& value, const ReadContext& ctx) {
  auto read = Layout::json_reader().read(value, ctx);
  return read ? std::move(*read) : default_layout();
}

Layout default_layout() { return Layout{}; }

// Works on a copy and trims the title, customer label and accent, so stray spaces do not count as
// a change. Column labels and the footer text are copied as they are.
Layout normalize_layout(const Layout& layout) {
  Layout out = layout;
  out.title.text = trim_unicode(out.title.text);
  out.customer.label = trim_unicode(out.customer.label);
  out.look.accent = trim_unicode(out.look.accent);

  const auto& defaults = default_layout_columns();
  const auto& columns = out.table.columns;
  // The sizes are compared first because std::equal takes its length from `columns` alone and
  // would read past a shorter `defaults`. A blank label counts as none, while a single hidden,
  // moved or renamed column keeps the whole list.
  const bool default_columns =
      columns.size() == defaults.size() &&
      std::equal(columns.begin(), columns.end(), defaults.begin(), [](const ColumnItem& a, const ColumnItem& b) {
        return is_blank_text(a.label) && a.key == b.key && a.visible == b.visible;
      });
  if (default_columns) out.table.columns.clear();

  const auto& sections = out.sections;
  // Standard means all five keys, in order and visible; hiding just "terms" keeps the list.
  const bool default_sections =
      sections.size() == kLayoutSectionKeys.size() &&
      std::equal(sections.begin(), sections.end(), kLayoutSectionKeys.begin(),
                 [](const SectionItem& s, std::string_view key) { return s.key == key && s.visible; });
  if (default_sections) out.sections.clear();
  return out;
}

// Both sides must be in the cleared form: a layout listing all eight standard columns would
// otherwise differ from the default, whose list is empty.
bool layout_is_default(const Layout& layout) { return normalize_layout(layout) == default_layout(); }

// Listed sections come first in their own order, then the ones not listed, in standard order.
// Footer, hidden notes and a second footer give footer, payment, terms, signature. An empty list
// gives all five, which is why normalize_layout may clear a standard one.
std::vector<std::string> layout_section_order(const std::vector<SectionItem>& sections) {
  std::vector<std::string> order;
  std::array<bool, kLayoutSectionKeys.size()> met{};
  for (const auto& section : sections) {
    const auto at = std::find(kLayoutSectionKeys.begin(), kLayoutSectionKeys.end(), section.key);
    if (at == kLayoutSectionKeys.end()) continue;
    const auto index = static_cast<std::size_t>(at - kLayoutSectionKeys.begin());
    // The first entry of a key decides; a later duplicate changes neither place nor visibility.
    if (met[index]) continue;
    // Marked before visibility is tested, or the loop at the end would add a hidden section back.
    met[index] = true;
    if (section.visible) order.emplace_back(*at);
  }
  // Sections the list does not mention are shown, so a layout saved without some key still prints
  // that section.
  for (std::size_t i = 0; i < kLayoutSectionKeys.size(); ++i)
    if (!met[i]) order.emplace_back(kLayoutSectionKeys[i]);
  return order;
}

}  // namespace pos::print
