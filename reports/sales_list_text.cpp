#include "reports/sales_list_text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"
#include "core/json/json_bytes.hpp"
#include "core/util/money.hpp"
#include "reports/sales_breakdown.hpp"

namespace pos {
namespace {

constexpr std::uint64_t kExponentBits = 0x7FF0'0000'0000'0000ULL;

char* put_literal(char* at, std::string_view text) {
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

}  // namespace

RepeatedNumberText::RepeatedNumberText() : slots_(std::make_unique<Slot[]>(kSlots)) {}

char* RepeatedNumberText::write(char* at, double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  // Infinities and NaNs (every exponent bit set) are null, whatever their other bits.
  if ((bits & kExponentBits) == kExponentBits) return put_literal(at, "null");
  static_assert(kSlots == std::size_t{1} << 12);
  Slot& slot = slots_[(bits * 0x9E37'79B9'7F4A'7C15ULL) >> 52];
  if (slot.size == 0 || slot.bits != bits) {
    char* end = short_decimal_text(slot.text.data(), value);
    if (!end) {
      std::string text;
      append_json_number(text, value);
      if (text.size() > slot.text.size()) return put_literal(at, text);  // never for a double
      end = put_literal(slot.text.data(), text);
    }
    slot.bits = bits;
    slot.size = static_cast<std::uint8_t>(end - slot.text.data());
  }
  std::memcpy(at, slot.text.data(), kNumberTextRoom);
  return at + slot.size;
}

void RepeatedNumberText::append(std::string& out, double value) {
  char text[kNumberTextRoom];
  out.append(text, static_cast<std::size_t>(write(text, value) - text));
}

namespace {

// The row's text written through a cursor into room made for it beforehand.
class RowText {
 public:
  RowText(char* at, RepeatedNumberText& numbers, std::string& scratch)
      : at_(at), numbers_(numbers), scratch_(scratch) {}
  char* end() const { return at_; }

  void raw(std::string_view text) { at_ = put_literal(at_, text); }
  void number(double v) { at_ = numbers_.write(at_, v); }
  void optional_number(const std::optional<double>& v) {
    if (v) number(*v);
    else raw("null");
  }
  // As the library writes a string: most texts need no escape and are copied as they are.
  void text(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if (json_word_needs_look(w)) break;
    }
    for (; i < s.size(); ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
    }
    if (i < s.size()) {
      scratch_.clear();
      append_json_string(scratch_, s);
      raw(scratch_);
      return;
    }
    *at_++ = '"';
    raw(s);
    *at_++ = '"';
  }
  void optional_text(const std::optional<std::string_view>& s) {
    if (s) text(*s);
    else raw("null");
  }
  void count(std::int64_t v) { at_ = std::to_chars(at_, at_ + 24, v).ptr; }

 private:
  char* at_;
  RepeatedNumberText& numbers_;
  std::string& scratch_;
};

// Writes a text of at most `room` bytes at the end of `out` through a `RowText`, which `write`
// fills; the text grows twofold when the room is not there.
template <class Write>
void append_row_text(std::string& out, std::size_t room, RepeatedNumberText& numbers, std::string& scratch,
                     Write write) {
  const std::size_t start = out.size();
  if (out.capacity() - start < room) out.reserve(std::max(2 * out.capacity(), start + room));
  out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
    RowText t(data + start, numbers, scratch);
    write(t);
    return static_cast<std::size_t>(t.end() - data);
  });
}

// Room enough for the row's text: a string takes at most six bytes a byte ("\u0001") and its
// quotes, a number kNumberTextRoom, and the keys and marks of each part a fixed share.
std::size_t row_text_room(const SaleRowView& r) {
  const auto text = [](std::string_view s) { return 6 * s.size() + 8; };
  const auto optional = [&](const std::optional<std::string_view>& s) { return s ? text(*s) : 8; };
  std::size_t room = 256 + 5 * kNumberTextRoom + text(r.id) + text(r.channel) + optional(r.number) + text(r.day) +
                     optional(r.customer) + optional(r.staff) + optional(r.register_name);
  for (const SaleRowMethodView& m : r.methods) room += 32 + text(m.method) + kNumberTextRoom;
  room += r.taxed_fees.size() * (48 + 3 * kNumberTextRoom);
  for (const SaleRowLineView& l : r.lines) {
    room += 160 + 7 * kNumberTextRoom + optional(kept_id_text(l.product_id)) + text(l.name) + optional(l.sku);
  }
  return room;
}

}  // namespace

SalesListWriter::SalesListWriter(std::string& out) : out_(out) {
  if (!out_.empty() && out_.back() != '{') out_ += ',';
  out_ += "\"sales\":[";
}

void SalesListWriter::add(const SaleRowView& r) {
  append_row_text(out_, row_text_room(r), numbers_, scratch_, [&](RowText& t) {
    t.raw(first_ ? "{\"id\":" : ",{\"id\":");
    t.text(r.id);
    t.raw(",\"channel\":");
    t.text(r.channel);
    t.raw(",\"number\":");
    t.optional_text(r.number);
    t.raw(",\"day\":");
    t.text(r.day);
    t.raw(",\"customer\":");
    t.optional_text(r.customer);
    t.raw(",\"staff\":");
    t.optional_text(r.staff);
    t.raw(",\"register\":");
    t.optional_text(r.register_name);
    t.raw(",\"methods\":[");
    for (std::size_t i = 0; i < r.methods.size(); ++i) {
      t.raw(i == 0 ? "{\"method\":" : ",{\"method\":");
      t.text(r.methods[i].method);
      t.raw(",\"amount\":");
      t.number(round_money(r.methods[i].amount));
      t.raw("}");
    }
    // Every money figure of the row is the sale's own converted at its rate, or summed from its
    // payments less the change: shown in cents, as the sale's papers show them.
    t.raw("],\"total\":");
    t.number(round_money(r.total));
    t.raw(",\"tax\":");
    t.number(round_money(r.tax));
    t.raw(",\"discount\":");
    t.number(round_money(r.discount));
    t.raw(",\"fees\":");
    t.number(round_money(r.fees));
    t.raw(",\"serviceCharge\":");
    t.number(round_money(r.service_charge));
    // A sale without taxed fees has no key at all.
    if (!r.taxed_fees.empty()) {
      t.raw(",\"taxedFees\":[");
      for (std::size_t i = 0; i < r.taxed_fees.size(); ++i) {
        const TaxedFee& f = r.taxed_fees[i];
        t.raw(i == 0 ? "{\"rate\":" : ",{\"rate\":");
        t.optional_number(f.rate);
        t.raw(",\"net\":");
        t.number(round_money(f.net));
        t.raw(",\"tax\":");
        t.number(round_money(f.tax));
        t.raw("}");
      }
      t.raw("]");
    }
    t.raw(",\"lines\":[");
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
      const SaleRowLineView& l = r.lines[i];
      t.raw(i == 0 ? "{\"productId\":" : ",{\"productId\":");
      t.optional_text(kept_id_text(l.product_id));
      t.raw(",\"name\":");
      t.text(l.name);
      t.raw(",\"sku\":");
      t.optional_text(l.sku);
      t.raw(",\"quantity\":");
      t.number(l.quantity);
      // A line's figures as the sale keeps them may carry a share of a cent; shown in cents.
      t.raw(",\"gross\":");
      t.number(round_money(l.gross));
      t.raw(",\"tax\":");
      t.number(round_money(l.tax));
      t.raw(",\"taxRate\":");
      t.optional_number(l.tax_rate);
      // A line without a cost has no key at all.
      if (l.cost) {
        t.raw(",\"cost\":");
        t.number(round_money(*l.cost));
      }
      t.raw(",\"baseQuantity\":");
      t.number(l.base_quantity);
      t.raw("}");
    }
    t.raw("]}");
  });
  first_ = false;
}

// Each product's item written through a cursor into room made for it first, as the list's rows are:
// a month of a large catalogue lists tens of thousands of products, and writing them a character
// at a time into the text took longer than their figures.
void append_product_sales_items(std::string& out, std::span<const ProductSalesView> products, bool first) {
  RepeatedNumberText numbers;
  std::string scratch;
  const auto text_room = [](std::string_view s) { return 6 * s.size() + 8; };
  const auto optional_room = [&](const std::optional<std::string_view>& s) { return s ? text_room(*s) : 8; };
  for (const ProductSalesView& r : products) {
    const std::size_t room = 256 + 8 * kNumberTextRoom + 2 * 24 + text_room(r.key) + optional_room(r.product_id) +
                             text_room(r.name) + optional_room(r.sku) + text_room(r.category);
    append_row_text(out, room, numbers, scratch, [&](RowText& t) {
      t.raw(first ? "{\"key\":" : ",{\"key\":");
      t.text(r.key);
      t.raw(",\"productId\":");
      t.optional_text(r.product_id);
      t.raw(",\"name\":");
      t.text(r.name);
      t.raw(",\"sku\":");
      t.optional_text(r.sku);
      t.raw(",\"category\":");
      t.text(r.category);
      t.raw(",\"quantity\":");
      t.number(r.quantity);
      // The product's money, each figure rounded to cents once from its exact sum.
      t.raw(",\"gross\":");
      t.number(round_money(r.gross));
      t.raw(",\"tax\":");
      t.number(round_money(r.tax));
      t.raw(",\"net\":");
      t.number(product_net_in_cents(r.gross, r.tax, r.net));
      t.raw(",\"count\":");
      t.count(r.count);
      t.raw(",\"cost\":");
      t.number(round_money(r.cost));
      t.raw(",\"costedGross\":");
      t.number(round_money(r.costed_gross));
      t.raw(",\"uncostedGross\":");
      t.number(round_money(r.uncosted_gross));
      t.raw(",\"uncostedBaseQuantity\":");
      t.number(r.uncosted_base_quantity);
      t.raw(",\"uncostedLines\":");
      t.count(r.uncosted_lines);
      t.raw("}");
    });
    first = false;
  }
}

void append_product_sales_items(std::string& out, std::span<const ProductSalesRow> products, bool first) {
  std::vector<ProductSalesView> views;
  views.reserve(products.size());
  for (const ProductSalesRow& r : products) views.push_back(view_product_sales(r));
  append_product_sales_items(out, std::span<const ProductSalesView>(views), first);
}

SalesListWriter SalesListWriter::continuing(std::string& out, bool first_item) {
  return SalesListWriter(out, Continuing{}, first_item);
}

void SalesListWriter::finish() { out_ += ']'; }

}  // namespace pos
