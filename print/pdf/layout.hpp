#pragma once
// A business's own page design of a document kind, as the front end's layout designer writes it,
// with its defaults, its canonical form and the order of the sections after the totals. A layout
// that equals the default once normalised is never used: such documents print in the fixed layout.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/record.hpp"

namespace pos::print {

struct LetterheadLayout {
  std::string logo = "left";  // "left", "right", "center"
  std::string logo_size = "normal";
  std::string name = "beside";  // "beside", "below", "hidden"
  std::string details = "beside";
  bool show_address = true;
  bool show_phone = true;
  bool show_email = true;
  bool show_tin = true;
  bool operator==(const LetterheadLayout&) const = default;
  static const RecordReader<LetterheadLayout>& json_reader();
};

struct TitleLayout {
  std::string text;  // blank keeps the document's title
  std::string size = "normal";
  bool show_date = true;
  bool show_due = true;
  bool show_reference = true;
  bool operator==(const TitleLayout&) const = default;
  static const RecordReader<TitleLayout>& json_reader();
};

struct CustomerLayout {
  std::string label;  // blank keeps the document's own heading
  std::string side = "left";
  bool show_delivery = true;
  bool operator==(const CustomerLayout&) const = default;
  static const RecordReader<CustomerLayout>& json_reader();
};

struct ColumnItem {
  std::string key;
  std::string label;
  bool visible = true;
  bool operator==(const ColumnItem&) const = default;
  static const RecordReader<ColumnItem>& json_reader();
};

struct TableLayout {
  std::vector<ColumnItem> columns;
  std::string rows = "zebra";
  // When set, each replaces the document style's switch of the same meaning.
  std::optional<bool> show_descriptions;
  std::optional<bool> sku_under;
  std::optional<bool> show_unit;
  std::optional<bool> struck_price;
  bool operator==(const TableLayout&) const = default;
  static const RecordReader<TableLayout>& json_reader();
};

struct TotalsLayout {
  std::string style = "classic";  // "classic", "plain", "accent"
  bool show_subtotal = true;
  bool operator==(const TotalsLayout&) const = default;
  static const RecordReader<TotalsLayout>& json_reader();
};

struct SectionItem {
  std::string key;
  bool visible = true;
  bool operator==(const SectionItem&) const = default;
  static const RecordReader<SectionItem>& json_reader();
};

struct LookLayout {
  std::string accent;  // "#RRGGBB"; anything else leaves the style's accent
  std::string margins = "normal";
  std::string size = "normal";
  bool operator==(const LookLayout&) const = default;
  static const RecordReader<LookLayout>& json_reader();
};

struct Layout {
  std::uint32_t v = 1;
  LetterheadLayout letterhead;
  TitleLayout title;
  CustomerLayout customer;
  TableLayout table;
  TotalsLayout totals;
  std::vector<SectionItem> sections;
  LookLayout look;
  std::optional<std::string> footer_text;
  bool operator==(const Layout&) const = default;
  static const RecordReader<Layout>& json_reader();
};

// The record in `value`; anything that cannot be read (a wrong type anywhere, a key twice when
// `ctx` knows the repeats) gives the whole default record.
Layout read_layout(const Json& value, const ReadContext& ctx = {});
Layout default_layout();
// Title text, customer label and accent trimmed; a column or section list equal to the default
// set becomes empty.
Layout normalize_layout(const Layout& layout);
bool layout_is_default(const Layout& layout);
// The keys to draw after the totals: the first occurrence of each known key decides (a hidden one
// leaves it out), then the keys not met in their default order.
std::vector<std::string> layout_section_order(const std::vector<SectionItem>& sections);

}  // namespace pos::print
