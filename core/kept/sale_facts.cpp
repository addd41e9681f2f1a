#include "core/kept/sale_facts.hpp"

#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>

#include "core/json/json_pick.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/json/row_read.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

using DocKey = SaleDocument::Key;

// A number member as `json_f64` reads it: numbers only.
std::optional<double> number_member(const JsonField& field) {
  if (field.kind != JsonField::Kind::number) return std::nullopt;
  return field.number;
}

bool text_is(const JsonField& field, std::initializer_list<std::string_view> words) {
  return field.is_string() && std::ranges::find(words, field.text) != words.end();
}

std::optional<std::string> stored_string(const JsonField& field) {
  if (!field.is_string()) return std::nullopt;
  return std::string(field.text);
}

std::optional<std::string> trimmed_string(const JsonField& field) {
  if (!field.is_string()) return std::nullopt;
  const std::string_view trimmed = trim_ws(field.text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<MicroTime> instant_of(const JsonField& field) {
  if (!field.is_string()) return std::nullopt;
  return parse_rfc3339(field.text);
}

// What the trading dashboard counts of a till sale or an order: its total in the business
// currency by its own rate.
double dashboard_amount_of(const SaleDocument& d) {
  const auto total = number_member(d[DocKey::kTotal]);
  return total.value_or(0) *
         base_currency_rate(total, number_member(d[DocKey::kBaseTotal]), number_member(d[DocKey::kExchangeRate]));
}

// ---- the kept form ----------------------------------------------------------------------------

enum FactFlag : std::uint8_t {
  kHasAt = 1,
  kHasOwed = 2,
  kCancelled = 4,
  kReturn = 8,
  kOnDashboard = 16,
  kHasSession = 32,
  kHasCustomer = 64,
  kHasRow = 128,
};

class FactWriter {
 public:
  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void number(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void count(std::size_t n) { varint(n); }
  void varint(std::uint64_t n) {
    while (n >= 0x80) {
      byte(static_cast<std::uint8_t>(n | 0x80));
      n >>= 7;
    }
    byte(static_cast<std::uint8_t>(n));
  }
  void text(std::string_view s) {
    count(s.size());
    out_.append(s);
  }
  // Bytes whose length the reader knows.
  void bytes(std::string_view s) { out_.append(s); }
  // An id (KeptFactId): its length doubled, then its text; or 1 past 32 and its 16 bytes where
  // it is of the canonical form.
  void id(std::string_view s) {
    if (const auto bytes = pack_one_id(s)) {
      count(2 * bytes->size() + 1);
      out_.append(bytes->data(), bytes->size());
      return;
    }
    count(2 * s.size());
    out_.append(s);
  }
  // A number in as few bytes as its value allows, read back to the same bits: a whole number of
  // cents k (when k / 100 gives exactly its bits) as the varint of 2 * zigzag(k) + 1, which never
  // begins with a zero byte; anything else as a zero byte and its eight bytes.
  void compact_number(double v) {
    if (std::isfinite(v) && std::fabs(v) < 1e13) {
      const auto k = static_cast<std::int64_t>(std::llround(v * 100.0));
      if (std::bit_cast<std::uint64_t>(static_cast<double>(k) / 100.0) == std::bit_cast<std::uint64_t>(v)) {
        const std::uint64_t zig = (static_cast<std::uint64_t>(k) << 1) ^ static_cast<std::uint64_t>(k >> 63);
        varint((zig << 1) | 1);
        return;
      }
    }
    byte(0);
    number(v);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what FactWriter wrote; past the end every read gives zero and `ok` turns false.
class FactReader {
 public:
  explicit FactReader(std::string_view in) : in_(in) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  std::uint8_t byte() {
    if (at_ >= in_.size()) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::uint8_t>(in_[at_++]);
  }
  std::uint64_t u64() {
    if (in_.size() - at_ < 8) {
      ok_ = false;
      at_ = in_.size();
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{static_cast<std::uint8_t>(in_[at_ + i])} << (8 * i);
    at_ += 8;
    return v;
  }
  double number() { return std::bit_cast<double>(u64()); }
  std::size_t count() {
    std::size_t n = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const std::uint8_t b = byte();
      n |= std::size_t{b & 0x7Fu} << shift;
      if (!(b & 0x80)) return n;
    }
    ok_ = false;
    return 0;
  }
  KeptFactId id() {
    const std::size_t n = count();
    if (n == 2 * 16 + 1) return packed_id();
    // An odd length other than a packed id's: bytes this program did not write.
    if (n % 2) fail();
    return KeptFactId::of_text(take(n / 2));
  }
  std::string_view text() { return take(count()); }
  // An id's 16 bytes as FactWriter::bytes wrote them, read back into its text.
  KeptFactId packed_id() {
    std::array<char, 16> bytes{};
    take(bytes.size()).copy(bytes.data(), bytes.size());
    return KeptFactId::of_chars(unpack_one_id(bytes));
  }
  // The next `n` bytes.
  std::string_view take(std::size_t n) {
    if (n > in_.size() - at_) {
      ok_ = false;
      at_ = in_.size();
      return {};
    }
    const std::string_view s = in_.substr(at_, n);
    at_ += n;
    return s;
  }
  double compact_number() {
    if (at_ < in_.size() && in_[at_] == 0) {
      ++at_;
      return number();
    }
    const std::uint64_t zig = static_cast<std::uint64_t>(count()) >> 1;
    const auto k = static_cast<std::int64_t>((zig >> 1) ^ (~(zig & 1) + 1));
    return static_cast<double>(k) / 100.0;
  }
  std::string_view rest() const { return in_.substr(at_); }
  // A count of items each at least `least` bytes long, refused when the rest cannot hold them.
  std::size_t items(std::size_t least) {
    const std::size_t n = count();
    if (n > (in_.size() - at_) / least) {
      ok_ = false;
      return 0;
    }
    return n;
  }

 private:
  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The texts most till rows hold are a bit each rather than their bytes (15 of a one-line sale's
// some 116): the till's channel and a first payment method of cash (each text then written
// empty), and the customer name of a sale without a customer. Rows written before have none of
// these bits and read as they always did. A row whose id its fact's row holds apart (packed, in
// the table's id column: `sale_fact_with_id_apart`) writes it empty under its own bit.
enum RowFlag : std::uint8_t {
  kHasNumber = 1,
  kHasCustomerName = 2,
  kHasStaff = 4,
  kTillChannel = 8,
  kWalkIn = 16,
  kFirstMethodCash = 32,
  kIdApart = 64
};
constexpr std::string_view kCashText = "Cash";

bool first_method_is_cash(const auto& methods) { return !methods.empty() && methods.front().method == kCashText; }

// The first method's text, written empty where its flag stands for it.
std::string_view written_method(const auto& methods, std::size_t i, bool cash_flagged) {
  return i == 0 && cash_flagged ? std::string_view() : std::string_view(methods[i].method);
}

// A row's methods (each its text as written, and its amount) and its taxed fees, as both forms of
// the facts write them.
void write_methods_and_fees(FactWriter& w, const auto& row, bool cash) {
  w.count(row.methods.size());
  for (std::size_t i = 0; i < row.methods.size(); ++i) {
    w.text(written_method(row.methods, i, cash));
    w.compact_number(row.methods[i].amount);
  }
  w.count(row.taxed_fees.size());
  for (const TaxedFee& f : row.taxed_fees) {
    w.byte(f.rate ? 1 : 0);
    if (f.rate) w.compact_number(*f.rate);
    w.compact_number(f.net);
    w.compact_number(f.tax);
  }
}

// The first method read back where its flag stands for it; false for bytes this program did not
// write (the flag with no method, or with the method's text spelt).
bool take_flagged_cash(std::vector<SaleRowMethodView>& methods, bool flagged) {
  if (!flagged) return true;
  if (methods.empty() || !methods.front().method.empty()) return false;
  methods.front().method = kCashText;
  return true;
}
// A line's product id of the canonical form is held as its 16 bytes (kProductPacked beside
// kHasProduct), where its text took 37: most of a one-line sale's lines are that id.
enum LineFlag : std::uint8_t { kHasProduct = 1, kHasSku = 2, kHasTaxRate = 4, kHasCost = 8, kProductPacked = 16 };

// Every number as `compact_number` writes it: most are whole cents, two or three bytes where their
// bits took eight.
void write_row(FactWriter& w, const SaleRow& row) {
  // The day first: the invoices' day column reads it without the rest.
  w.text(row.day);
  w.text(row.id);
  const bool till_channel = row.channel == kTillChannelText;
  const bool walk_in = row.customer && *row.customer == kWalkInText;
  const bool cash = first_method_is_cash(row.methods);
  w.text(till_channel ? std::string_view() : std::string_view(row.channel));
  w.byte(static_cast<std::uint8_t>((row.number ? kHasNumber : 0) | (row.customer ? kHasCustomerName : 0) |
                                   (row.staff ? kHasStaff : 0) | (till_channel ? kTillChannel : 0) |
                                   (walk_in ? kWalkIn : 0) | (cash ? kFirstMethodCash : 0)));
  if (row.number) w.text(*row.number);
  if (row.customer && !walk_in) w.text(*row.customer);
  if (row.staff) w.text(*row.staff);
  for (const double v : {row.total, row.tax, row.discount, row.fees, row.service_charge}) w.compact_number(v);
  write_methods_and_fees(w, row, cash);
  w.count(row.lines.size());
  for (const SaleRowLine& l : row.lines) {
    const auto packed = l.product_id ? pack_one_id(*l.product_id) : std::nullopt;
    w.byte(static_cast<std::uint8_t>((l.product_id ? kHasProduct : 0) | (packed ? kProductPacked : 0) |
                                     (l.sku ? kHasSku : 0) | (l.tax_rate ? kHasTaxRate : 0) |
                                     (l.cost ? kHasCost : 0)));
    if (packed) {
      w.bytes(std::string_view(packed->data(), packed->size()));
    } else if (l.product_id) {
      w.text(*l.product_id);
    }
    w.text(l.name);
    if (l.sku) w.text(*l.sku);
    w.compact_number(l.quantity);
    w.compact_number(l.gross);
    w.compact_number(l.tax);
    if (l.tax_rate) w.compact_number(*l.tax_rate);
    if (l.cost) w.compact_number(*l.cost);
    w.compact_number(l.base_quantity);
  }
}

std::optional<std::string_view> read_flagged_text(FactReader& r, bool present) {
  if (!present) return std::nullopt;
  return r.text();
}

void read_row(FactReader& r, SaleRowView& row, bool with_lines) {
  row.day = r.text();
  row.id = r.text();
  row.channel = r.text();
  const std::uint8_t flags = r.byte();
  row.id_apart = flags & kIdApart;
  // Bytes this program did not write: an id both held apart and spelt.
  if (row.id_apart && !row.id.empty()) r.fail();
  if (flags & kTillChannel) {
    // Bytes this program did not write: the channel both spelt and flagged.
    if (!row.channel.empty()) r.fail();
    row.channel = kTillChannelText;
  }
  row.number = read_flagged_text(r, flags & kHasNumber);
  if ((flags & kWalkIn) && !(flags & kHasCustomerName)) r.fail();
  row.customer = flags & kWalkIn ? std::optional<std::string_view>(kWalkInText)
                                 : read_flagged_text(r, flags & kHasCustomerName);
  row.staff = read_flagged_text(r, flags & kHasStaff);
  row.register_name.reset();
  for (double* v : {&row.total, &row.tax, &row.discount, &row.fees, &row.service_charge}) *v = r.compact_number();
  row.methods.resize(r.items(2));
  for (SaleRowMethodView& m : row.methods) {
    m.method = r.text();
    m.amount = r.compact_number();
  }
  if (!take_flagged_cash(row.methods, flags & kFirstMethodCash)) r.fail();
  row.taxed_fees.resize(r.items(3));
  for (TaxedFee& f : row.taxed_fees) {
    f.rate.reset();
    if (r.byte()) f.rate = r.compact_number();
    f.net = r.compact_number();
    f.tax = r.compact_number();
  }
  if (!with_lines) {
    row.lines.clear();
    return;
  }
  row.lines.resize(r.items(6));
  for (SaleRowLineView& l : row.lines) {
    const std::uint8_t line_flags = r.byte();
    if (line_flags & kProductPacked) {
      // Bytes this program did not write: a packed id on a line without a product.
      if (!(line_flags & kHasProduct)) r.fail();
      l.product_id = r.packed_id();
    } else if (line_flags & kHasProduct) {
      l.product_id = KeptFactId::of_text(r.text());
    } else {
      l.product_id.reset();
    }
    l.name = r.text();
    l.sku = read_flagged_text(r, line_flags & kHasSku);
    l.quantity = r.compact_number();
    l.gross = r.compact_number();
    l.tax = r.compact_number();
    l.tax_rate.reset();
    if (line_flags & kHasTaxRate) l.tax_rate = r.compact_number();
    l.cost.reset();
    if (line_flags & kHasCost) l.cost = r.compact_number();
    l.base_quantity = r.compact_number();
  }
}

// The kept members before the row, read in order; `r` is left at the row.
struct FactHead {
  std::uint8_t flags = 0;
  std::optional<std::int64_t> at;
  std::optional<double> owed;
};

FactHead read_head(FactReader& r) {
  FactHead h;
  h.flags = r.byte();
  if (h.flags & kHasAt) h.at = static_cast<std::int64_t>(r.u64());
  if (h.flags & kHasOwed) h.owed = r.compact_number();
  return h;
}

// ---- the SQL functions ------------------------------------------------------------------------

std::string_view text_arg(sqlite3_value* v) {
  const auto* p = sqlite3_value_text(v);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

std::string_view blob_arg(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  if (!p) return {};
  return {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))};
}

void result_blob(sqlite3_context* ctx, const std::string& blob) {
  sqlite3_result_blob64(ctx, blob.data(), blob.size(), SQLITE_TRANSIENT);
}

// A write never fails for its facts: whatever goes wrong, the facts are null.
template <class Make>
void guarded(sqlite3_context* ctx, Make make) {
  try {
    make();
  } catch (...) {
    sqlite3_result_null(ctx);
  }
}

void sql_till_sale_fact(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    std::optional<std::string_view> returned;
    if (sqlite3_value_type(argv[2]) != SQLITE_NULL) returned = text_arg(argv[2]);
    result_blob(ctx, encode_sale_fact(till_sale_fact(text_arg(argv[0]), text_arg(argv[1]), returned,
                                                     sqlite3_value_int(argv[3]) != 0)));
  });
}

void sql_till_sale_fact_plain(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    if (const auto fact = plain_till_sale_fact(text_arg(argv[0]), text_arg(argv[1]))) {
      result_blob(ctx, encode_sale_fact(*fact));
    } else {
      sqlite3_result_null(ctx);
    }
  });
}

void sql_webshop_order_fact(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] { result_blob(ctx, encode_sale_fact(webshop_order_fact(text_arg(argv[0])))); });
}

void sql_invoice_sale_fact(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] { result_blob(ctx, encode_sale_fact(invoice_sale_fact(text_arg(argv[0])))); });
}

void result_of(sqlite3_context* ctx, std::int64_t v) { sqlite3_result_int64(ctx, v); }
void result_of(sqlite3_context* ctx, double v) { sqlite3_result_double(ctx, v); }
void result_of(sqlite3_context* ctx, std::string_view v) {
  sqlite3_result_text64(ctx, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// One value of the facts, as `read` takes it off them: null where they have none.
template <auto read>
void sql_fact_value(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    if (const auto v = read(blob_arg(argv[0]))) {
      result_of(ctx, *v);
    } else {
      sqlite3_result_null(ctx);
    }
  });
}

// sale_fact_apart(facts, id): the facts with their row's id held apart where it is `id` (a text)
// and the fact is owed on nothing; else the facts as they are.
void sql_sale_fact_apart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] {
    const std::string_view facts = blob_arg(argv[0]);
    const auto apart = sqlite3_value_type(argv[1]) == SQLITE_TEXT ? sale_fact_with_id_apart(facts, text_arg(argv[1]))
                                                                   : std::nullopt;
    if (apart) {
      result_blob(ctx, *apart);
    } else {
      sqlite3_result_value(ctx, argv[0]);
    }
  });
}

void sql_sale_fact_id_is_apart(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] { sqlite3_result_int(ctx, sale_fact_id_is_apart(blob_arg(argv[0])) ? 1 : 0); });
}

void sql_sale_fact_figures(sqlite3_context* ctx, int, sqlite3_value** argv) {
  guarded(ctx, [&] { result_blob(ctx, sale_fact_figures(blob_arg(argv[0]))); });
}

enum FigureFlag : std::uint8_t {
  kFigCancelled = 1,
  kFigReturn = 2,
  kFigOnDashboard = 4,
  kFigRow = 8,
  kFigNumber = 16,
  kFigFirstMethodCash = 32,  // as the row's flag: the first method's text written empty
};

}  // namespace

namespace {

SaleFact till_document_fact(const SaleDocument& d, std::string_view business_id,
                            std::optional<std::string_view> returned_sale, bool owed_candidate) {
  SaleFact fact;
  fact.at = instant_of(d[DocKey::kCreatedAt]);
  fact.is_return = text_is(d[DocKey::kTransactionType], {"return"});
  // The till's own sales alone, by the sales list's rule of a sale's source (none is the till's):
  // a sale the web shop or an invoice wrote is counted by its order or its payments.
  const JsonField& source = d[DocKey::kSource];
  const bool till_source = !source.present() || source.is_null() || text_is(source, {"pos"});
  fact.on_dashboard = till_source && text_is(d[DocKey::kStatus], {"completed", "confirmed", "delivered"});
  if (fact.on_dashboard) fact.dashboard_amount = dashboard_amount_of(d);
  const bool from_elsewhere = text_is(d[DocKey::kSource], {"invoice", "storefront"});
  if (owed_candidate && !from_elsewhere) {
    const double rate = number_member(d[DocKey::kExchangeRate]).value_or(0);
    fact.owed = number_member(d[DocKey::kBalanceDue]).value_or(0) * (rate > 0 ? rate : 1);
  }
  if (text_is(d[DocKey::kStatus], {"cancelled"})) {
    if (!from_elsewhere) {
      fact.cancelled = true;
      fact.cancelled_value = d[DocKey::kTotal].number_value() * document_rate(d);
    }
    return fact;
  }

  // A return's lines count their base units by the lines of the sale it gives back, when that
  // sale is the business's own.
  ReturnedSaleUnits returned;
  const JsonField& sale_id = d[DocKey::kInvoiceId];
  if (fact.is_return && returned_sale && sale_id.is_string() && !sale_id.text.empty()) {
    SaleDocument sale;
    sale.read_text(*returned_sale);
    const JsonField& owner = sale[DocKey::kBusinessId];
    if (owner.is_string() && owner.text == business_id) returned.emplace(std::string(sale_id.text), sale_line_units(sale));
  }
  fact.row = pos_sale_row(d, std::string(), std::nullopt, &returned);
  if (fact.row) {
    fact.register_session_id = stored_string(d[DocKey::kRegisterSessionId]);
    fact.customer_id = trimmed_string(d[DocKey::kCustomerId]);
  }
  return fact;
}

// `json_extract(data, '$.balance_due') > 0.005` of the store's owed test: the value SQLite gives
// for the member compared with a number as SQL compares them, a number by its value, true as 1,
// and a string, array or object (a text there) above every number; null or absent never.
bool json_value_above_half_cent(const JsonField& f) {
  switch (f.kind) {
    case JsonField::Kind::number: return f.number > 0.005;
    case JsonField::Kind::boolean: return f.boolean;
    case JsonField::Kind::string:
    case JsonField::Kind::array:
    case JsonField::Kind::object: return true;
    case JsonField::Kind::absent:
    case JsonField::Kind::null: return false;
  }
  return false;
}

}  // namespace

SaleFact till_sale_fact(std::string_view text, std::string_view business_id,
                        std::optional<std::string_view> returned_sale, bool owed_candidate) {
  SaleDocument d;
  d.read_text(text);
  return till_document_fact(d, business_id, returned_sale, owed_candidate);
}

std::optional<SaleFact> plain_till_sale_fact(std::string_view text, std::string_view business_id) {
  // An escape may spell a key or a word that SQLite (which compares keys as written) and this
  // reading (which decodes them) would see apart; such documents are few.
  if (text.find("\\u") != std::string_view::npos) return std::nullopt;
  SaleDocument d;
  bool repeated = false;
  if (!d.read_text(text, repeated) || repeated) return std::nullopt;
  if (text_is(d[DocKey::kTransactionType], {"return"})) return std::nullopt;
  // The store's test of a sale still owed on (sale_fact_store.cpp).
  const bool owed_candidate = json_value_above_half_cent(d[DocKey::kBalanceDue]) &&
                              text_is(d[DocKey::kTransactionType], {"sale"}) &&
                              text_is(d[DocKey::kStatus], {"completed", "confirmed", "delivered"});
  return till_document_fact(d, business_id, std::nullopt, owed_candidate);
}

SaleFact webshop_order_fact(std::string_view text) {
  SaleFact fact;
  SaleDocument d;
  d.read_text(text);
  fact.at = instant_of(d[DocKey::kCreatedAt]);
  fact.on_dashboard = text_is(d[DocKey::kStatus], {"confirmed", "processing", "shipped", "delivered", "completed"});
  if (fact.on_dashboard) fact.dashboard_amount = dashboard_amount_of(d);
  fact.row = webshop_sale_row(d, std::string());
  if (fact.row) fact.customer_id = trimmed_string(d[DocKey::kCustomerId]);
  return fact;
}

SaleFact invoice_sale_fact(std::string_view text) {
  SaleFact fact;
  SaleDocument d;
  d.read_text(text);
  // A deleted invoice is in no report.
  if (d[DocKey::kDeletedAt].present() && !d[DocKey::kDeletedAt].is_null()) return fact;
  // Owed on credit: an open invoice (not a quotation) by its balance, in the business currency.
  if (text_is(d[DocKey::kStatus], {"sent", "overdue", "partial"}) && !text_is(d[DocKey::kType], {"quotation"})) {
    const JsonField& due = d[DocKey::kBalanceDue];
    const double owed = due.present() && !due.is_null()
                            ? number_member(due).value_or(0)
                            : number_member(d[DocKey::kTotal]).value_or(0) - number_member(d[DocKey::kAmountPaid]).value_or(0);
    if (owed > 0.005) {
      const double rate = number_member(d[DocKey::kExchangeRate]).value_or(0);
      fact.owed = rate > 0 ? owed * rate : owed;
    }
  }
  fact.row = invoice_sale_row(d);
  if (fact.row) {
    fact.at = instant_of(d[DocKey::kIssueDate]);
    fact.customer_id = trimmed_string(d[DocKey::kCustomerId]);
  }
  return fact;
}

std::string encode_sale_fact(const SaleFact& fact) {
  FactWriter w;
  w.byte(static_cast<std::uint8_t>((fact.at ? kHasAt : 0) | (fact.owed ? kHasOwed : 0) |
                                   (fact.cancelled ? kCancelled : 0) | (fact.is_return ? kReturn : 0) |
                                   (fact.on_dashboard ? kOnDashboard : 0) |
                                   (fact.register_session_id ? kHasSession : 0) |
                                   (fact.customer_id ? kHasCustomer : 0) | (fact.row ? kHasRow : 0)));
  if (fact.at) w.u64(static_cast<std::uint64_t>(fact.at->time_since_epoch().count()));
  if (fact.owed) w.compact_number(*fact.owed);
  if (fact.cancelled) w.compact_number(fact.cancelled_value);
  if (fact.on_dashboard) w.compact_number(fact.dashboard_amount);
  if (fact.register_session_id) w.id(*fact.register_session_id);
  if (fact.customer_id) w.id(*fact.customer_id);
  if (fact.row) write_row(w, *fact.row);
  return w.take();
}

SaleFactView view_sale_fact(std::string_view blob) {
  FactReader r(blob);
  const FactHead head = read_head(r);
  SaleFactView fact;
  if (head.at) fact.at = MicroTime{std::chrono::microseconds{*head.at}};
  fact.owed = head.owed;
  fact.cancelled = head.flags & kCancelled;
  if (fact.cancelled) fact.cancelled_value = r.compact_number();
  fact.is_return = head.flags & kReturn;
  fact.on_dashboard = head.flags & kOnDashboard;
  if (fact.on_dashboard) fact.dashboard_amount = r.compact_number();
  if (head.flags & kHasSession) fact.register_session_id = r.id();
  if (head.flags & kHasCustomer) fact.customer_id = r.id();
  fact.has_row = head.flags & kHasRow;
  if (!r.ok()) return {};
  if (fact.has_row) fact.row = r.rest();
  return fact;
}

std::optional<SaleRowKeys> sale_fact_row_keys(std::string_view row) {
  FactReader r(row);
  SaleRowKeys keys;
  keys.day = r.text();
  keys.id = r.text();
  r.text();  // the channel
  const std::uint8_t flags = r.byte();
  keys.id_apart = flags & kIdApart;
  keys.number = read_flagged_text(r, flags & kHasNumber);
  if (!r.ok() || (keys.id_apart && !keys.id.empty())) return std::nullopt;
  return keys;
}

std::optional<std::string> sale_fact_with_id_apart(std::string_view blob, std::string_view id) {
  const SaleFactView view = view_sale_fact(blob);
  if (!view.has_row || view.owed) return std::nullopt;
  FactReader r(view.row);
  const std::string_view day = r.text(), own = r.text(), channel = r.text();
  const std::uint8_t flags = r.byte();
  if (!r.ok() || (flags & kIdApart) || own != id) return std::nullopt;
  FactWriter w;
  w.text(day);
  w.text(std::string_view());
  w.text(channel);
  w.byte(static_cast<std::uint8_t>(flags | kIdApart));
  std::string out(blob.substr(0, blob.size() - view.row.size()));
  out += w.take();
  out += r.rest();
  return out;
}

bool sale_fact_id_is_apart(std::string_view blob) {
  const SaleFactView view = view_sale_fact(blob);
  if (!view.has_row) return false;
  const auto keys = sale_fact_row_keys(view.row);
  return keys && keys->id_apart;
}

bool read_sale_fact_row(std::string_view row, SaleRowView& out, bool with_lines, std::string_view fact_id) {
  FactReader r(row);
  read_row(r, out, with_lines);
  if (out.id_apart) out.id = fact_id;
  return r.ok();
}

SaleFact decode_sale_fact(std::string_view blob) {
  const SaleFactView view = view_sale_fact(blob);
  SaleFact fact;
  if (view.has_row) {
    SaleRowView row;
    if (!read_sale_fact_row(view.row, row)) return {};
    fact.row = sale_row_of(row);
  }
  fact.at = view.at;
  fact.owed = view.owed;
  fact.cancelled = view.cancelled;
  fact.cancelled_value = view.cancelled_value;
  fact.is_return = view.is_return;
  fact.on_dashboard = view.on_dashboard;
  fact.dashboard_amount = view.dashboard_amount;
  if (view.register_session_id) fact.register_session_id = std::string(view.register_session_id->text());
  if (view.customer_id) fact.customer_id = std::string(view.customer_id->text());
  return fact;
}

std::optional<std::int64_t> sale_fact_instant(std::string_view blob) {
  FactReader r(blob);
  const FactHead head = read_head(r);
  return r.ok() ? head.at : std::nullopt;
}

std::optional<double> sale_fact_owed(std::string_view blob) {
  FactReader r(blob);
  const FactHead head = read_head(r);
  return r.ok() ? head.owed : std::nullopt;
}

std::optional<std::string> sale_fact_day(std::string_view blob) {
  const SaleFactView view = view_sale_fact(blob);
  if (!view.has_row || view.at) return std::nullopt;
  const auto keys = sale_fact_row_keys(view.row);
  if (!keys) return std::nullopt;
  return std::string(keys->day);
}

std::optional<std::string_view> sale_fact_id(std::string_view blob) {
  const SaleFactView view = view_sale_fact(blob);
  if (!view.has_row) return std::nullopt;
  const auto keys = sale_fact_row_keys(view.row);
  if (!keys || keys->id_apart) return std::nullopt;
  return keys->id;
}

std::string sale_fact_figures(std::string_view facts) {
  const SaleFactView fact = view_sale_fact(facts);
  SaleRowView row;
  const bool has_row = fact.has_row && read_sale_fact_row(fact.row, row);
  FactWriter w;
  const bool cash = has_row && first_method_is_cash(row.methods);
  w.byte(static_cast<std::uint8_t>((fact.cancelled ? kFigCancelled : 0) | (fact.is_return ? kFigReturn : 0) |
                                   (fact.on_dashboard ? kFigOnDashboard : 0) | (has_row ? kFigRow : 0) |
                                   (has_row && row.number ? kFigNumber : 0) | (cash ? kFigFirstMethodCash : 0)));
  if (fact.cancelled) w.compact_number(fact.cancelled_value);
  if (fact.on_dashboard) w.compact_number(fact.dashboard_amount);
  if (!has_row) return w.take();
  if (row.number) w.text(*row.number);
  for (const double v : {row.total, row.tax, row.discount, row.service_charge}) w.compact_number(v);
  write_methods_and_fees(w, row, cash);
  w.count(row.lines.size());
  for (const SaleRowLineView& l : row.lines) {
    w.byte(l.tax_rate ? 1 : 0);
    w.compact_number(l.quantity);
    w.compact_number(l.gross);
    w.compact_number(l.tax);
    if (l.tax_rate) w.compact_number(*l.tax_rate);
  }
  return w.take();
}

SaleFiguresView view_sale_figures(std::string_view figures) {
  FactReader r(figures);
  const std::uint8_t flags = r.byte();
  SaleFiguresView view;
  view.cancelled = flags & kFigCancelled;
  if (view.cancelled) view.cancelled_value = r.compact_number();
  view.is_return = flags & kFigReturn;
  view.on_dashboard = flags & kFigOnDashboard;
  if (view.on_dashboard) view.dashboard_amount = r.compact_number();
  view.has_row = flags & kFigRow;
  view.first_method_cash = flags & kFigFirstMethodCash;
  if (view.has_row && (flags & kFigNumber)) view.number = r.text();
  if (!r.ok()) return {};
  if (view.has_row) view.row = r.rest();
  return view;
}

bool read_sale_figures_row(const SaleFiguresView& figures, SaleRowView& out, bool with_lines) {
  FactReader r(figures.row);
  out.id = {};
  out.id_apart = false;
  out.channel = {};
  out.number = figures.number;
  out.day = {};
  out.customer.reset();
  out.staff.reset();
  out.register_name.reset();
  for (double* v : {&out.total, &out.tax, &out.discount, &out.service_charge}) *v = r.compact_number();
  out.fees = 0;
  // Each item takes a byte per member at the least.
  out.methods.resize(r.items(2));
  for (SaleRowMethodView& m : out.methods) {
    m.method = r.text();
    m.amount = r.compact_number();
  }
  if (!take_flagged_cash(out.methods, figures.first_method_cash)) return false;
  out.taxed_fees.resize(r.items(3));
  for (TaxedFee& f : out.taxed_fees) {
    f.rate.reset();
    if (r.byte()) f.rate = r.compact_number();
    f.net = r.compact_number();
    f.tax = r.compact_number();
  }
  if (!with_lines) {
    out.lines.clear();
    return r.ok();
  }
  out.lines.resize(r.items(4));
  for (SaleRowLineView& l : out.lines) {
    const bool has_rate = r.byte() != 0;
    l.product_id.reset();
    l.name = {};
    l.sku.reset();
    l.quantity = r.compact_number();
    l.gross = r.compact_number();
    l.tax = r.compact_number();
    l.tax_rate.reset();
    if (has_rate) l.tax_rate = r.compact_number();
    l.cost.reset();
    l.base_quantity = 0;
  }
  return r.ok();
}

int register_sale_fact_functions(sqlite3* db) {
  struct Function {
    const char* name;
    int args;
    void (*call)(sqlite3_context*, int, sqlite3_value**);
  };
  static constexpr Function kFunctions[] = {
      {"till_sale_fact", 4, sql_till_sale_fact}, {"till_sale_fact_plain", 2, sql_till_sale_fact_plain},
      {"webshop_order_fact", 1, sql_webshop_order_fact},
      {"invoice_sale_fact", 1, sql_invoice_sale_fact},
      {"sale_fact_at", 1, sql_fact_value<sale_fact_instant>},
      {"sale_fact_owed", 1, sql_fact_value<sale_fact_owed>},
      {"sale_fact_day", 1, sql_fact_value<sale_fact_day>},
      {"sale_fact_figures", 1, sql_sale_fact_figures},
      {"sale_fact_id", 1, sql_fact_value<sale_fact_id>},
      {"sale_fact_apart", 2, sql_sale_fact_apart},     {"sale_fact_id_is_apart", 1, sql_sale_fact_id_is_apart},
  };
  for (const Function& f : kFunctions) {
    const int rc = sqlite3_create_function_v2(db, f.name, f.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                              nullptr, f.call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace pos
