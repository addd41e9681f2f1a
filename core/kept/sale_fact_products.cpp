#include "core/kept/sale_fact_products.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/core.h>

#include "core/json/json.hpp"
#include "core/kept/background_runs.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/kept/kept_in_place.hpp"
#include "core/kept/kept_put_away.hpp"
#include "core/kept/packed_ids.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/kept/sales_figures_index.hpp"
#include "core/kept/sql_args.hpp"
#include "core/store/meta.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kProductsVersion = "9";
// The forms before this one: the rows keyed by their product's id as text ("8"); the parts each
// holding their customer's id as its text ("7"); the
// till's parts each holding their sale's id (packed) and number, which its list row or document
// holds ("6"); the same rows, the insert triggers writing the facts' build's too ("5"), whose
// triggers alone are made again at open; the parts each holding the instant and the id as a text
// ("4"), and before that a copy of the fact's id in each row and a wider part ("3"). Their rows
// read as this form's do (a reader looks a product up by both keys), so a store of "8", "7", "6",
// "4" or "3" is brought to this form in the background.
constexpr std::string_view kProductsTextIds = "8";
constexpr std::string_view kProductsCustomerText = "7";
constexpr std::string_view kProductsPackedIds = "6";
constexpr std::string_view kProductsTriggersBefore = "5";
constexpr std::string_view kProductsOlderVersion = "4";
constexpr std::string_view kProductsOldestVersion = "3";
constexpr std::string_view kProductsVersionKey = "sale_fact_products_version";
constexpr std::array<std::string_view, 6> kProductsOlderForms = {kProductsTextIds, kProductsCustomerText, kProductsPackedIds,
                                                                 kProductsTriggersBefore, kProductsOlderVersion,
                                                                 kProductsOldestVersion};

// One row per product id and document (`doc`, the fact table's and the mirror's rowid) of each
// fact table (`kind`: 0 till, 1 orders, 2 invoices). Keyed so one product's documents of one
// kind are one range read, and so a fact's rows are found from its own product ids when it goes.
// The fact's instant (`at`) beside it completes the fact's own key, so the fact is one look-up
// by that key rather than one through its index by document and another by the key; the product's
// part of the fact (`sale`, null when it adds nothing or the fact has no id), which holds the
// fact's id too, lets a product's history read these rows alone. `fact_id` is the older form's
// copy of that id, null in the rows of this form. The product's id is held packed (packed_ids.hpp:
// 16 bytes for an id of the canonical form, a BLOB in spite of the column's declared type), as
// `fact_product_key` gives it; a product's rows are one key's range, which no read walks in the
// ids' order.
constexpr std::string_view kFactProductsSchema =
    "CREATE TABLE IF NOT EXISTS sale_fact_products (business_id TEXT NOT NULL, product_id TEXT NOT NULL, "
    "kind INTEGER NOT NULL, doc INTEGER NOT NULL, at INTEGER NOT NULL, fact_id TEXT, sale BLOB, PRIMARY KEY "
    "(business_id, product_id, kind, doc)) WITHOUT ROWID;";

struct FactTableName {
  std::string_view name;
  int kind;
};
constexpr std::array<FactTableName, 3> kProductFactTables = {{
    {"till_sale_facts", 0},
    {"webshop_order_facts", 1},
    {"invoice_sale_facts", 2},
}};

const FactTableName& product_fact_table(SaleFactTable t) { return kProductFactTables[static_cast<std::size_t>(t)]; }

// The rows' key of the product id `id` (an SQL text), and the test of a row's key against it that
// finds the rows of the forms before too, keyed by the text.
std::string fact_product_key(std::string_view id) { return fmt::format("pos_packed_ids({})", id); }
std::string fact_product_key_is(std::string_view column, std::string_view id) {
  return fmt::format("{} IN ({}, {})", column, fact_product_key(id), id);
}

// The arguments after the fact's id that `sale_fact_product_sale` takes for a fact of `t` whose
// row is `row`: for a till fact its sale's id and number as its document holds them (the number as
// its kept list row does), which a part then leaves out where they are its own; none for the others.
std::string sale_keys_args(const FactTableName& t, std::string_view row) {
  if (t.kind != 0) return "";
  return fmt::format(
      ", (SELECT d.id FROM cloud_transactions AS d WHERE d.rowid = {0}.doc), (SELECT json_extract(d.data, "
      "'$.transaction_number') FROM cloud_transactions AS d WHERE d.rowid = {0}.doc)",
      row);
}

// The rows the new fact row gives. A row already there is left (a trigger's own conflict clause
// gives way to the statement that fired it, so "OR IGNORE" would not hold here).
std::string add_products_of_new(const FactTableName& t) {
  return fmt::format(
      "INSERT INTO sale_fact_products(business_id, product_id, kind, doc, at, sale) "
      "SELECT new.business_id, {3}, {0}, new.doc, new.at, sale_fact_product_sale(new.facts, j.value, {1}{2}) "
      "FROM json_each(sale_fact_product_ids(new.facts)) j "
      "WHERE j.type = 'text' AND NOT EXISTS (SELECT 1 FROM sale_fact_products q WHERE q.business_id = "
      "new.business_id AND q.product_id = {3} AND q.kind = {0} AND q.doc = new.doc);",
      t.kind, kept_fact_id_sql("new"), sale_keys_args(t, "new"), fact_product_key("j.value"));
}

// The rows of the old fact row, found by its own product ids through the key (a row of a form
// before this one by the id's text).
std::string drop_products_of_old(int kind) {
  return fmt::format(
      "DELETE FROM sale_fact_products WHERE business_id = old.business_id AND kind = {0} AND doc = old.doc AND "
      "product_id IN (SELECT {1} FROM json_each(sale_fact_product_ids(old.facts)) UNION ALL SELECT value FROM "
      "json_each(sale_fact_product_ids(old.facts)));",
      kind, fact_product_key("value"));
}

// The till's rows made after their build's runs in their order (`till_fact_products_sorted`): a
// fact's update or delete moves their reach's changes, so a chunk read before it is read again.
constexpr std::string_view kTillProductsReach = "till_fact_products_reach";
// The sales a chunk of them reads: a sale of a million's 4.5 lines gave 4.5 rows of 84 bytes
// packed, so 500,000 sales' chunk held 190 MB, 100,000's some 38 MB.
constexpr std::int64_t kTillProductsChunk = 100'000;

// The facts' build writes its run's rows in one statement after its facts
// (`sale_fact_products_of_run_sql`), so the insert trigger leaves them to it.
std::string products_triggers(const FactTableName& t) {
  const bool till = t.kind == 0;
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_products_insert AFTER INSERT ON {0} WHEN NOT {3} BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_products_update AFTER UPDATE OF business_id, at, doc, id, facts ON {0} "
      "BEGIN {2}{1}{4} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_products_delete AFTER DELETE ON {0} BEGIN {2}{5} END;",
      t.name, add_products_of_new(t), drop_products_of_old(t.kind), kRunKeepsRowWorkSql,
      till ? kept_sorted_changed_sql(kTillProductsReach, kTillProductsChunk, {"old.doc", "new.doc"}) : "",
      till ? kept_sorted_changed_sql(kTillProductsReach, kTillProductsChunk, {"old.doc"}) : "");
}

enum class ProductsKept { whole, older_triggers, older_form, missing };

StoreResult<ProductsKept> products_kept(Connection& c) {
  auto version = meta_get(c, kProductsVersionKey);
  if (!version) return std::unexpected(version.error());
  if (*version != kProductsVersion &&
      std::find(kProductsOlderForms.begin(), kProductsOlderForms.end(), *version) == kProductsOlderForms.end()) {
    return ProductsKept::missing;
  }
  auto present = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'sale_fact_products') OR "
      "(type = 'trigger' AND name IN ('till_sale_facts_products_insert', 'till_sale_facts_products_update', "
      "'till_sale_facts_products_delete', 'webshop_order_facts_products_insert', "
      "'webshop_order_facts_products_update', 'webshop_order_facts_products_delete', "
      "'invoice_sale_facts_products_insert', 'invoice_sale_facts_products_update', "
      "'invoice_sale_facts_products_delete'))");
  if (!present) return std::unexpected(present.error());
  if (*present != 10) return ProductsKept::missing;
  if (*version == kProductsTriggersBefore) return ProductsKept::older_triggers;
  if (*version != kProductsVersion) return ProductsKept::older_form;
  // The triggers made before the till's rows were made in their order: the same rows, the
  // triggers made again with the reach's table.
  auto reach = kept_sorted_reach_kept(c, kTillProductsReach, kTillProductsChunk,
                                      {"till_sale_facts_products_update", "till_sale_facts_products_delete"});
  if (!reach) return std::unexpected(reach.error());
  return *reach ? ProductsKept::whole : ProductsKept::older_triggers;
}

std::string_view value_bytes(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

void sql_sale_fact_product_ids(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const void* p = sqlite3_value_blob(argv[0]);
    const std::string ids = p ? sale_fact_product_ids(std::string_view(static_cast<const char*>(p),
                                                                       static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))))
                              : std::string("[]");
    sqlite3_result_text64(ctx, ids.data(), ids.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (...) {
    // A write never fails for this index: facts that cannot be listed name no product.
    sqlite3_result_text(ctx, "[]", 2, SQLITE_STATIC);
  }
}

// sale_fact_product_sale(facts, product_id[, fact_id[, sale_id, sale_number]]): the product's part
// of the facts, holding the fact's id when it is given (leaving out the id and number where they
// are the sale's, `sale_id` and `sale_number` as its document holds them); null when the part adds
// nothing, or when a given fact id is null (a fact without an id is left out of the product's
// history).
void sql_sale_fact_product_sale(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  try {
    const void* p = sqlite3_value_blob(argv[0]);
    const unsigned char* product = sqlite3_value_text(argv[1]);
    const bool with_fact_id = argc > 2;
    if (!p || !product || (with_fact_id && sqlite3_value_type(argv[2]) == SQLITE_NULL)) {
      sqlite3_result_null(ctx);
      return;
    }
    std::string_view fact_id;
    if (with_fact_id) {
      const unsigned char* text = sqlite3_value_text(argv[2]);
      fact_id = std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(argv[2])));
    }
    const auto part = product_sale_of(
        value_bytes(argv[0]),
        std::string_view(reinterpret_cast<const char*>(product), static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))),
        fact_id);
    if (!part) {
      sqlite3_result_null(ctx);
      return;
    }
    std::string blob;
    if (argc > 4) {
      blob = product_sale_row_blob(*part, fact_id, SaleKeys{text_value_arg(argv[3]), text_value_arg(argv[4])});
    } else if (with_fact_id) {
      blob = product_sale_row_blob(*part, fact_id);
    } else {
      blob = product_sale_blob(*part);
    }
    sqlite3_result_blob64(ctx, blob.data(), blob.size(), SQLITE_TRANSIENT);
  } catch (...) {
    // A write never fails for this index: only memory running out ends here, and the part is then
    // left out (the history lists the sale once its facts are written again).
    sqlite3_result_null(ctx);
  }
}

// product_sale_fact_id(sale): the fact id a part of this form holds; null for the older form's
// parts (whose rows hold it apart) and for anything else.
void sql_product_sale_fact_id(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::optional<std::string> id;
  try {
    id = product_sale_fact_id(value_bytes(argv[0]));
  } catch (...) {
    // Only memory running out ends here: the part is then read as one without an id.
  }
  if (!id) {
    sqlite3_result_null(ctx);
    return;
  }
  sqlite3_result_text64(ctx, id->data(), id->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// product_sale_numbered(sale, sale_number): the part as its row keeps it with the number it leaves
// to its sale put back (`sale_number`, the sale's as its list row or document holds it, trimmed as
// the facts read it); any other part as it is.
void sql_product_sale_numbered(sqlite3_context* ctx, int, sqlite3_value** argv);

// The part's layout: a byte of flags (which optional members follow, the top bit set), a byte of
// how each figure is written, the instant when there is one, the two figures, then each text as
// its length (a varint) and bytes, the fact's id last where it is not the part's own. A figure of
// whole units or hundredths is written as that count (a varint), as the sales' figures mostly are,
// and only where it reads back to its very bits; any other as its bits. The older form (the top bit
// clear) wrote both figures' bits and each length in four bytes, and held no fact id.
//
// The part a row keeps holds neither copy the row has already (`kSaleInstantBeside`): the instant
// is the row's own `at` (the flag of an instant says whether there is one), and the part's id,
// where it is the fact's and of the canonical form (packed_ids.hpp), is its 16 bytes
// (`kSalePackedId`), read back as the fact id the row's reader gives.
constexpr unsigned char kSaleHasAt = 1, kSaleHasNumber = 2, kSaleHasCustomer = 4, kSaleHasCustomerId = 8;
constexpr unsigned char kSaleFlags = kSaleHasAt | kSaleHasNumber | kSaleHasCustomer | kSaleHasCustomerId;
constexpr unsigned char kSaleCompact = 0x80, kSaleHasFactId = 0x10, kSalePackedId = 0x20, kSaleInstantBeside = 0x40;
constexpr unsigned char kSaleCompactFlags =
    kSaleFlags | kSaleCompact | kSaleHasFactId | kSalePackedId | kSaleInstantBeside;
enum SaleFigureForm : unsigned char { kFigureBits = 0, kFigureUnits = 1, kFigureHundredths = 2 };
// The quantity's form bits of 3, which no figure form takes: the quantity a whole number of units
// (as kFigureUnits), and the customer's id, of the canonical form (packed_ids.hpp), as its 16 bytes
// where its text took 37 (a named customer's part of a till sale held it in some 37 of 60 bytes).
// Parts written before never hold it and read as they did.
constexpr unsigned char kUnitsCustomerPacked = 3;
// Beside the figures' forms, the two texts most parts hold, kept as a bit each rather than as
// their bytes: the till's channel, and the customer name of a sale without a customer (a part of
// a till sale held both in 13 of its some 44 bytes). Parts written before have neither bit and
// read as they always did.
constexpr unsigned char kSaleTillChannel = 0x10, kSaleWalkIn = 0x20;
// And of a till sale's part as its row keeps it, the two texts its sale's kept list row holds (as
// its document does): its id, where it is the fact's and the sale's own, and its number, where the
// sale's as that row holds it reads as the part's once trimmed (an ASCII text without a NUL, read
// the same by the facts and SQLite). The reader puts them back from that row (`read_product_sales`,
// `product_sale_numbered`); some 26 of a till part's 32 bytes.
constexpr unsigned char kSaleIdOfSale = 0x40, kSaleNumberOfSale = 0x80;

// Whether a part as its row keeps it leaves its sale `text` (one of the two above) to the sale,
// from its first two bytes alone.
bool leaves_to_sale(std::string_view blob, unsigned char text) {
  return blob.size() >= 2 && (static_cast<unsigned char>(blob[0]) & (kSaleCompact | kSaleInstantBeside)) ==
                                 (kSaleCompact | kSaleInstantBeside) &&
         (static_cast<unsigned char>(blob[1]) & text) != 0;
}

template <typename T>
void put_sale_bits(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_sale_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_sale_text(std::string& out, std::string_view text) {
  put_sale_varint(out, text.size());
  out.append(text);
}

std::uint64_t zigzag_of(std::int64_t n) {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
std::int64_t unzigzag(std::uint64_t v) { return static_cast<std::int64_t>(v >> 1) ^ -static_cast<std::int64_t>(v & 1); }

double figure_of(SaleFigureForm form, std::int64_t count) {
  return form == kFigureUnits ? static_cast<double>(count) : static_cast<double>(count) / 100.0;
}

// The form `value` is written in, and its count where it is one.
SaleFigureForm figure_form(double value, std::int64_t& count) {
  // Counts past 2^53 would not be exact doubles; NaN, infinities and -0 never pass the bits test.
  constexpr double kLargest = 9007199254740992.0;
  const auto same_bits = [&](SaleFigureForm form) {
    return std::bit_cast<std::uint64_t>(figure_of(form, count)) == std::bit_cast<std::uint64_t>(value);
  };
  if (!(std::fabs(value) < kLargest)) return kFigureBits;
  count = static_cast<std::int64_t>(value);
  if (same_bits(kFigureUnits)) return kFigureUnits;
  const double hundredths = std::round(value * 100.0);
  if (!(std::fabs(hundredths) < kLargest)) return kFigureBits;
  count = static_cast<std::int64_t>(hundredths);
  if (same_bits(kFigureHundredths)) return kFigureHundredths;
  return kFigureBits;
}

void put_sale_figure(std::string& out, SaleFigureForm form, std::int64_t count, double value) {
  if (form == kFigureBits) {
    put_sale_bits(out, value);
  } else {
    put_sale_varint(out, zigzag_of(count));
  }
}

class SaleBlobReader {
 public:
  explicit SaleBlobReader(std::string_view blob, bool compact) : rest_(blob), compact_(compact) {}
  template <typename T>
  bool bits(T& value) {
    if (rest_.size() < sizeof(T)) return false;
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  bool varint(std::uint64_t& value) {
    value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (rest_.empty()) return false;
      const auto byte = static_cast<unsigned char>(rest_.front());
      rest_.remove_prefix(1);
      value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }
  bool figure(SaleFigureForm form, double& value) {
    if (form == kFigureBits) return bits(value);
    std::uint64_t v = 0;
    if (!varint(v)) return false;
    value = figure_of(form, unzigzag(v));
    return true;
  }
  bool text(std::string_view& out) {
    std::uint64_t size = 0;
    if (compact_) {
      if (!varint(size)) return false;
    } else {
      std::uint32_t size32 = 0;
      if (!bits(size32)) return false;
      size = size32;
    }
    if (rest_.size() < size) return false;
    out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool raw(std::size_t size, std::string_view& out) {
    if (rest_.size() < size) return false;
    out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool done() const { return rest_.empty(); }
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
  bool compact_;
};

// The part read back, with the fact id of a part of this form (none for the older form). A part
// whose row holds its instant and id (`beside`) takes them from there; the id's 16 bytes, where
// packed, go to `packed_id`, and the view's id is `beside->fact_id`. Only where `number_apart` is
// given does a part whose number is left to its sale read (without it); that is then the place in
// `blob` where its number goes back.
struct PartBeside {
  std::int64_t at = 0;
  std::string_view fact_id;
};
std::optional<ProductSaleView> read_product_sale(std::string_view blob, std::optional<std::string_view>* fact_id,
                                                 const PartBeside* beside = nullptr,
                                                 std::string_view* packed_id = nullptr,
                                                 std::size_t* number_apart = nullptr) {
  if (blob.empty()) return std::nullopt;
  const std::size_t whole_size = blob.size();
  const auto flags = static_cast<unsigned char>(blob.front());
  const bool compact = (flags & kSaleCompact) != 0;
  if ((flags & ~(compact ? kSaleCompactFlags : kSaleFlags)) != 0) return std::nullopt;
  // A packed id is only ever written beside the row's instant, and never with another fact's id.
  const bool in_row = (flags & kSaleInstantBeside) != 0;
  const bool packed = (flags & kSalePackedId) != 0;
  if (packed && (!in_row || (flags & kSaleHasFactId) != 0)) return std::nullopt;
  if (in_row && !beside && !packed_id && !number_apart) return std::nullopt;
  blob.remove_prefix(1);
  auto quantity_form = kFigureBits, gross_form = kFigureBits;
  bool till_channel = false, walk_in = false, id_of_sale = false, number_of_sale = false, customer_packed = false;
  if (compact) {
    if (blob.empty()) return std::nullopt;
    const auto forms = static_cast<unsigned char>(blob.front());
    blob.remove_prefix(1);
    customer_packed = (forms & 3) == kUnitsCustomerPacked;
    if (customer_packed && !(flags & kSaleHasCustomerId)) return std::nullopt;
    if (((forms & 3) > kFigureHundredths && !customer_packed) || ((forms >> 2) & 3) > kFigureHundredths) {
      return std::nullopt;
    }
    // The sale's texts are left out only of a row's part, the id where none other is held, the
    // number where there is one; a part still without its number does not read.
    if ((forms & (kSaleIdOfSale | kSaleNumberOfSale)) &&
        (!in_row || ((forms & kSaleIdOfSale) && (packed || (flags & kSaleHasFactId))) ||
         ((forms & kSaleNumberOfSale) && (!(flags & kSaleHasNumber) || !number_apart)))) {
      return std::nullopt;
    }
    id_of_sale = (forms & kSaleIdOfSale) != 0;
    number_of_sale = (forms & kSaleNumberOfSale) != 0;
    if ((forms & kSaleWalkIn) && !(flags & kSaleHasCustomer)) return std::nullopt;
    till_channel = (forms & kSaleTillChannel) != 0;
    walk_in = (forms & kSaleWalkIn) != 0;
    quantity_form = customer_packed ? kFigureUnits : static_cast<SaleFigureForm>(forms & 3);
    gross_form = static_cast<SaleFigureForm>((forms >> 2) & 3);
  }
  SaleBlobReader in(blob, compact);
  ProductSaleView out;
  if ((flags & kSaleHasAt) && in_row) {
    if (beside) out.at = MicroTime{std::chrono::microseconds{beside->at}};
  } else if (flags & kSaleHasAt) {
    std::int64_t micros = 0;
    if (!in.bits(micros)) return std::nullopt;
    out.at = MicroTime{std::chrono::microseconds{micros}};
  }
  if (!in.figure(quantity_form, out.quantity) || !in.figure(gross_form, out.gross)) return std::nullopt;
  if (packed) {
    std::string_view id;
    if (!in.raw(16, id)) return std::nullopt;
    if (packed_id) *packed_id = id;
    if (beside) out.id = beside->fact_id;
  } else if (id_of_sale) {
    if (beside) out.id = beside->fact_id;
  } else if (!in.text(out.id)) {
    return std::nullopt;
  }
  if (till_channel) {
    out.channel = kTillChannelText;
  } else if (!in.text(out.channel)) {
    return std::nullopt;
  }
  if (number_apart) *number_apart = whole_size - in.left();
  std::string_view text;
  if (number_of_sale) {
    // Put back by the reader before the part is read (`product_sale_numbered`).
  } else if (flags & kSaleHasNumber) {
    if (!in.text(text)) return std::nullopt;
    out.number = text;
  }
  if (walk_in) {
    out.customer = kWalkInText;
  } else if (flags & kSaleHasCustomer) {
    if (!in.text(text)) return std::nullopt;
    out.customer = text;
  }
  if (customer_packed) {
    std::string_view bytes;
    if (!in.raw(16, bytes)) return std::nullopt;
    std::array<char, 16> id{};
    bytes.copy(id.data(), id.size());
    out.customer_id = KeptFactId::of_chars(unpack_one_id(id));
  } else if (flags & kSaleHasCustomerId) {
    if (!in.text(text)) return std::nullopt;
    out.customer_id = KeptFactId::of_text(text);
  }
  if (!in.text(out.day)) return std::nullopt;
  std::optional<std::string_view> fact =
      compact && !packed && !id_of_sale ? std::optional<std::string_view>(out.id) : std::nullopt;
  if (flags & kSaleHasFactId) {
    if (!in.text(text)) return std::nullopt;
    fact = text;
  }
  if (!in.done()) return std::nullopt;
  if (fact_id) *fact_id = fact;
  return out;
}

}  // namespace

namespace {

// The part of `product_id` in the row read from `fact`.
std::optional<ProductSaleView> product_sale_of_row(const SaleFactView& fact, const SaleRowView& row,
                                                   std::string_view product_id) {
  ProductSaleView out;
  for (const SaleRowLineView& line : row.lines) {
    if (line.product_id != product_id) continue;
    out.quantity += line.quantity;
    out.gross += line.gross;
  }
  if (out.quantity == 0 && out.gross == 0) return std::nullopt;
  out.id = row.id;
  out.channel = row.channel;
  out.number = row.number;
  out.customer = row.customer;
  out.customer_id = fact.customer_id;
  out.day = row.day;
  out.at = fact.at;
  return out;
}

}  // namespace

std::optional<ProductSaleView> product_sale_of(std::string_view facts, std::string_view product_id,
                                               std::string_view fact_id) {
  const SaleFactView fact = view_sale_fact(facts);
  SaleRowView row;
  if (!fact.has_row || !read_sale_fact_row(fact.row, row, true, fact_id)) return std::nullopt;
  return product_sale_of_row(fact, row, product_id);
}

namespace {

// Whether `number`, a part's number, is what its sale's kept list row gives back for `sale` (the
// document's `transaction_number` as SQLite reads it): only an ASCII text without a NUL is taken,
// which the facts' parser and SQLite read alike.
bool number_is_sales(std::string_view number, std::optional<std::string_view> sale) {
  if (!sale || number.empty()) return false;
  if (std::ranges::any_of(number, [](char ch) { return ch == '\0' || static_cast<unsigned char>(ch) >= 0x80; })) {
    return false;
  }
  return trim_ws(*sale) == number;
}

std::string part_blob(const ProductSaleView& part, std::string_view fact_id, bool beside, const SaleKeys& sale = {}) {
  const bool other_fact_id = fact_id != part.id;
  // The sale's texts left to its list row where it gives them back as they are.
  const bool id_of_sale = beside && !other_fact_id && sale.id && *sale.id == fact_id;
  const bool number_of_sale = beside && part.number && number_is_sales(*part.number, sale.number);
  // Else the id packed where the row's reader gives it back as the fact's (packed_ids.hpp).
  std::optional<std::string> packed;
  if (beside && !other_fact_id && !id_of_sale) {
    packed = pack_ids(part.id);
    if (packed && (packed->size() != 18 || (*packed)[0] != '\x00' || (*packed)[1] != '\x01')) packed.reset();
  }
  const unsigned char flags = kSaleCompact | (part.at ? kSaleHasAt : 0) | (part.number ? kSaleHasNumber : 0) |
                              (part.customer ? kSaleHasCustomer : 0) |
                              (part.customer_id ? kSaleHasCustomerId : 0) | (other_fact_id ? kSaleHasFactId : 0) |
                              (beside ? kSaleInstantBeside : 0) | (packed ? kSalePackedId : 0);
  std::int64_t quantity_count = 0, gross_count = 0;
  const SaleFigureForm quantity_form = figure_form(part.quantity, quantity_count);
  const SaleFigureForm gross_form = figure_form(part.gross, gross_count);
  const auto customer_packed = part.customer_id && quantity_form == kFigureUnits
                                   ? pack_one_id(part.customer_id->text())
                                   : std::nullopt;
  const bool till_channel = part.channel == kTillChannelText;
  const bool walk_in = part.customer && *part.customer == kWalkInText;
  std::string out;
  out.reserve(48 + part.id.size() + part.channel.size() + part.day.size());
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>((customer_packed ? kUnitsCustomerPacked : quantity_form) | (gross_form << 2) | (till_channel ? kSaleTillChannel : 0) |
                                  (walk_in ? kSaleWalkIn : 0) | (id_of_sale ? kSaleIdOfSale : 0) |
                                  (number_of_sale ? kSaleNumberOfSale : 0)));
  if (part.at && !beside) put_sale_bits(out, static_cast<std::int64_t>(part.at->time_since_epoch().count()));
  put_sale_figure(out, quantity_form, quantity_count, part.quantity);
  put_sale_figure(out, gross_form, gross_count, part.gross);
  if (packed) {
    out.append(*packed, 2, 16);
  } else if (!id_of_sale) {
    put_sale_text(out, part.id);
  }
  if (!till_channel) put_sale_text(out, part.channel);
  if (part.number && !number_of_sale) put_sale_text(out, *part.number);
  if (part.customer && !walk_in) put_sale_text(out, *part.customer);
  if (customer_packed) {
    out.append(customer_packed->data(), customer_packed->size());
  } else if (part.customer_id) {
    put_sale_text(out, part.customer_id->text());
  }
  put_sale_text(out, part.day);
  if (other_fact_id) put_sale_text(out, fact_id);
  return out;
}

}  // namespace

std::string product_sale_blob(const ProductSaleView& part, std::string_view fact_id) {
  return part_blob(part, fact_id, false);
}

std::string product_sale_blob(const ProductSaleView& part) { return product_sale_blob(part, part.id); }

std::string product_sale_row_blob(const ProductSaleView& part, std::string_view fact_id) {
  return part_blob(part, fact_id, true);
}

std::string product_sale_row_blob(const ProductSaleView& part, std::string_view fact_id, const SaleKeys& sale) {
  return part_blob(part, fact_id, true, sale);
}

std::optional<std::string> product_sale_numbered(std::string_view blob, std::optional<std::string_view> sale_number) {
  std::size_t at = 0;
  if (!leaves_to_sale(blob, kSaleNumberOfSale)) return std::string(blob);
  if (!read_product_sale(blob, nullptr, nullptr, nullptr, &at) || !sale_number) return std::nullopt;
  const std::string_view number = trim_ws(*sale_number);
  if (number.empty()) return std::nullopt;
  std::string out(blob.substr(0, at));
  out[1] = static_cast<char>(static_cast<unsigned char>(out[1]) & ~kSaleNumberOfSale);
  put_sale_text(out, number);
  out.append(blob.substr(at));
  return out;
}

std::optional<ProductSaleView> view_product_sale(std::string_view blob) { return read_product_sale(blob, nullptr); }

std::optional<ProductSaleView> view_product_sale(std::string_view blob, std::int64_t at, std::string_view fact_id) {
  const PartBeside beside{at, fact_id};
  return read_product_sale(blob, nullptr, &beside);
}

std::optional<std::string> product_sale_fact_id(std::string_view blob) {
  std::optional<std::string_view> fact_id;
  std::string_view packed;
  std::size_t number_at = 0;
  if (!read_product_sale(blob, &fact_id, nullptr, &packed, &number_at)) return std::nullopt;
  if (!packed.empty()) {
    // The 16 bytes of a packed id, read back as its text.
    std::string marked("\x00\x01", 2);
    marked += packed;
    std::string out;
    if (!unpack_ids_into(marked, out)) return std::nullopt;
    return out;
  }
  if (!fact_id) return std::nullopt;
  return std::string(*fact_id);
}

namespace {

void sql_product_sale_numbered(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
      sqlite3_result_null(ctx);
      return;
    }
    const std::string_view blob = value_bytes(argv[0]);
    if (!leaves_to_sale(blob, kSaleNumberOfSale)) {
      sqlite3_result_value(ctx, argv[0]);
      return;
    }
    const auto part = product_sale_numbered(blob, text_value_arg(argv[1]));
    if (!part) {
      sqlite3_result_null(ctx);
      return;
    }
    sqlite3_result_blob64(ctx, part->data(), part->size(), SQLITE_TRANSIENT);
  } catch (...) {
    // Only memory running out ends here: the part is then read as one that does not read.
    sqlite3_result_null(ctx);
  }
}

// product_sale_leaves_id(sale): 1 where a row's part leaves its id to its sale, else 0.
void sql_product_sale_leaves_id(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_result_int(ctx, leaves_to_sale(value_bytes(argv[0]), kSaleIdOfSale) ? 1 : 0);
}

}  // namespace

std::string sale_fact_product_ids(std::string_view facts) {
  const SaleFactView fact = view_sale_fact(facts);
  SaleRowView row;
  if (!fact.has_row || !read_sale_fact_row(fact.row, row)) return "[]";
  std::vector<std::string_view> ids;
  for (const SaleRowLineView& line : row.lines) {
    if (line.product_id && std::ranges::find(ids, line.product_id->text()) == ids.end()) ids.push_back(line.product_id->text());
  }
  std::string out = "[";
  for (const std::string_view id : ids) {
    if (out.size() > 1) out += ',';
    append_json_string(out, id);
  }
  out += ']';
  return out;
}

int register_sale_fact_product_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, "sale_fact_product_ids", 1, kFlags, nullptr, sql_sale_fact_product_ids,
                                      nullptr, nullptr, nullptr);
  for (const int args : {2, 3, 5}) {
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_create_function_v2(db, "sale_fact_product_sale", args, kFlags, nullptr, sql_sale_fact_product_sale,
                                    nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "product_sale_fact_id", 1, kFlags, nullptr, sql_product_sale_fact_id, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_create_function_v2(db, "product_sale_numbered", 2, kFlags, nullptr, sql_product_sale_numbered, nullptr,
                                  nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "product_sale_leaves_id", 1, kFlags, nullptr, sql_product_sale_leaves_id,
                                    nullptr, nullptr, nullptr);
}

namespace {

std::string products_triggers_again(const FactTableName& t) {
  return fmt::format(
             "DROP TRIGGER IF EXISTS {0}_products_insert; DROP TRIGGER IF EXISTS {0}_products_update; "
             "DROP TRIGGER IF EXISTS {0}_products_delete;",
             t.name) +
         products_triggers(t);
}

// The rows of the facts of `t` whose documents are `doc_test`, in this form, over any kept before.
// A till fact's sale id and number are read from its document once for the fact, in a subquery
// the planner keeps apart, rather than by `sale_keys_args` once for each of its lines: a ten-line
// sale's document was looked up twenty times and its whole JSON read ten times for its number.
std::string products_made(const FactTableName& t, std::string_view doc_test) {
  if (t.kind != 0) {
    return fmt::format(
        "INSERT OR REPLACE INTO sale_fact_products(business_id, product_id, kind, doc, at, sale) "
        "SELECT f.business_id, {5}, {1}, f.doc, f.at, sale_fact_product_sale(f.facts, j.value, {3}{4}) FROM {0} f, "
        "json_each(sale_fact_product_ids(f.facts)) j WHERE j.type = 'text'{2};",
        t.name, t.kind, doc_test, kept_fact_id_sql("f"), sale_keys_args(t, "f"), fact_product_key("j.value"));
  }
  // The same rows in the same order: the facts in the order the lines were met before, the
  // document found by its rowid as the per-line lookups found it (none where it is gone).
  return fmt::format(
      "INSERT OR REPLACE INTO sale_fact_products(business_id, product_id, kind, doc, at, sale) "
      "SELECT f.business_id, {4}, {1}, f.doc, f.at, sale_fact_product_sale(f.facts, j.value, {3}, f.sale_id, "
      "f.sale_number) FROM (SELECT f.business_id AS business_id, f.doc AS doc, f.at AS at, f.facts AS facts, "
      "f.id AS id, d.id AS sale_id, json_extract(d.data, '$.transaction_number') AS sale_number FROM {0} f LEFT "
      "JOIN cloud_transactions AS d ON d.rowid = f.doc WHERE 1{2} LIMIT -1 OFFSET 0) f, "
      "json_each(sale_fact_product_ids(f.facts)) j WHERE j.type = 'text';",
      t.name, t.kind, doc_test, kept_fact_id_sql("f"), fact_product_key("j.value"));
}

// The rows a form before this one keyed by a packed id's text, of the facts of `t` whose documents
// are `doc_test`: each found by its key from the fact's product ids (a fact that changed since
// had its rows written again by the triggers).
std::string text_keyed_products_dropped(const FactTableName& t, std::string_view doc_test) {
  return fmt::format(
      "DELETE FROM sale_fact_products WHERE kind = {1} AND (business_id, product_id, doc) IN (SELECT f.business_id, "
      "j.value, f.doc FROM {0} f, json_each(sale_fact_product_ids(f.facts)) j WHERE j.type = 'text' AND {3} IS NOT "
      "j.value{2});",
      t.name, t.kind, doc_test, fact_product_key("j.value"));
}

constexpr std::string_view kRunDocs = " AND f.doc > ?1 AND f.doc <= ?2";

StoreResult<void> run_fact_products_build(Connection& c, SaleFactTable table, std::int64_t from, std::int64_t to) {
  const FactTableName& t = product_fact_table(table);
  for (const std::string& sql : {text_keyed_products_dropped(t, kRunDocs), products_made(t, kRunDocs)}) {
    if (auto r = c.execute(sql, {from, to}); !r) return std::unexpected(r.error());
  }
  return {};
}

// A till fact of a run as `products_made` reads it.
struct TillRunFact {
  std::string business, facts;
  std::int64_t doc = 0, at = 0;
  std::optional<std::string> fact_id, sale_id, sale_number;
};

std::optional<std::string> text_column(sqlite3_stmt* st, int col) {
  if (sqlite3_column_type(st, col) == SQLITE_NULL) return std::nullopt;
  const unsigned char* text = sqlite3_column_text(st, col);
  return std::string(text ? reinterpret_cast<const char*>(text) : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
}

// A till fact's rows as `products_made` writes them, the product as `pos_packed_ids` keys it.
struct TillProductRow {
  const TillRunFact* fact = nullptr;
  std::string_view id;
  std::optional<std::string> packed, sale;
};

// The rows of `facts`, in the facts' order and each fact's lines' order: as `sale_fact_product_ids`
// lists them, and `sale_fact_product_sale` makes each one's part, the fact's id given to it.
std::vector<TillProductRow> till_product_rows(const std::vector<TillRunFact>& facts) {
  std::vector<TillProductRow> out;
  std::vector<std::string_view> ids;
  for (const TillRunFact& f : facts) {
    const SaleFactView fact = view_sale_fact(f.facts);
    SaleRowView row;
    const std::string_view fact_id = f.fact_id ? std::string_view(*f.fact_id) : std::string_view();
    if (!fact.has_row || !read_sale_fact_row(fact.row, row, true, fact_id)) continue;
    ids.clear();
    for (const SaleRowLineView& line : row.lines) {
      if (line.product_id && std::ranges::find(ids, line.product_id->text()) == ids.end()) {
        ids.push_back(line.product_id->text());
      }
    }
    for (const std::string_view id : ids) {
      TillProductRow& r = out.emplace_back();
      r.fact = &f;
      r.id = id;
      if (f.fact_id) {
        if (const auto part = product_sale_of_row(fact, row, id)) {
          r.sale = product_sale_row_blob(*part, fact_id, SaleKeys{f.sale_id, f.sale_number});
        }
      }
      r.packed = pack_ids(id);
    }
  }
  return out;
}

// The till's facts of documents in (from, to], as `products_made` reads them.
StoreResult<std::vector<TillRunFact>> till_run_facts(Connection& c, std::int64_t from, std::int64_t to) {
  std::vector<TillRunFact> facts;
  {
    auto st = c.prepare(fmt::format(
        "SELECT f.business_id, f.doc, f.at, f.facts, {}, d.id, json_extract(d.data, '$.transaction_number') FROM "
        "till_sale_facts f LEFT JOIN cloud_transactions AS d ON d.rowid = f.doc WHERE 1{} ORDER BY f.doc",
        kept_fact_id_sql("f"), kRunDocs));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({from, to}); !b) return std::unexpected(b.error());
    sqlite3_stmt* const raw = st->raw();
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      TillRunFact& f = facts.emplace_back();
      f.business = text_column(raw, 0).value_or(std::string());
      f.doc = sqlite3_column_int64(raw, 1);
      f.at = sqlite3_column_int64(raw, 2);
      f.facts = std::string(st->bytes(3));
      f.fact_id = text_column(raw, 4);
      f.sale_id = text_value_arg(sqlite3_column_value(raw, 5)).transform([](std::string_view v) { return std::string(v); });
      f.sale_number = text_value_arg(sqlite3_column_value(raw, 6)).transform([](std::string_view v) { return std::string(v); });
    }
  }
  return facts;
}

// The rows of the till's facts of documents in (from, to], in the table's key order (a text
// product id before a packed one, as SQLite orders a text before a blob), packed for the sorted
// steps' write below.
StoreResult<std::size_t> read_sorted_till_products(Connection& c, std::int64_t from, std::int64_t to,
                                                   std::string& packed) {
  auto facts = till_run_facts(c, from, to);
  if (!facts) return std::unexpected(facts.error());
  std::vector<TillProductRow> rows = till_product_rows(*facts);
  const auto key = [](const TillProductRow& r) {
    return std::tuple(std::string_view(r.fact->business), r.packed.has_value(),
                      r.packed ? std::string_view(*r.packed) : r.id, r.fact->doc);
  };
  std::ranges::sort(rows, [&](const TillProductRow& a, const TillProductRow& b) { return key(a) < key(b); });
  for (const TillProductRow& r : rows) {
    kept_sorted_pack_text(packed, r.fact->business);
    if (r.packed) {
      kept_sorted_pack_blob(packed, *r.packed);
    } else {
      kept_sorted_pack_text(packed, r.id);
    }
    kept_sorted_pack_integer(packed, r.fact->doc);
    kept_sorted_pack_integer(packed, r.fact->at);
    if (r.sale) {
      kept_sorted_pack_blob(packed, *r.sale);
    } else {
      kept_sorted_pack_null(packed);
    }
  }
  return rows.size();
}

std::string sorted_till_products_write() {
  return "INSERT OR REPLACE INTO sale_fact_products(business_id, product_id, kind, doc, at, sale) VALUES (?1, ?2, 0, "
         "?3, ?4, ?5)";
}

// The rows `products_made` writes for the till's facts of a run, each fact's row read once for all
// its products: through SQL the fact was read once to list its products and again for each
// product's part, and the rows of the form keyed by the ids' text looked for once a line. Those
// are looked for (by that statement) only where the business has a row keyed by a text at all: a
// text sorts before every packed id, so that is one look at the start of its range.
StoreResult<void> run_till_products_build(Connection& c, std::int64_t from, std::int64_t to) {
  // A build begun with the reach (over an emptied table: no rows of a form before) leaves its rows
  // to the steps after its runs.
  auto sorted_later = kept_sorted_rows_left(c, till_fact_products_sorted());
  if (!sorted_later) return std::unexpected(sorted_later.error());
  if (*sorted_later) return {};
  const FactTableName& t = product_fact_table(SaleFactTable::till);
  auto read = till_run_facts(c, from, to);
  if (!read) return std::unexpected(read.error());
  const std::vector<TillRunFact>& facts = *read;
  if (facts.empty()) return {};
  {
    std::vector<std::string_view> businesses;
    for (const TillRunFact& f : facts) {
      if (std::ranges::find(businesses, f.business) == businesses.end()) businesses.push_back(f.business);
    }
    bool text_keyed = false;
    for (const std::string_view business : businesses) {
      auto n = c.query_int("SELECT EXISTS (SELECT 1 FROM sale_fact_products WHERE business_id = ?1 AND product_id < x'')",
                           {std::string(business)});
      if (!n) return std::unexpected(n.error());
      text_keyed = text_keyed || *n != 0;
    }
    if (text_keyed) {
      if (auto r = c.execute(text_keyed_products_dropped(t, kRunDocs), {from, to}); !r) return std::unexpected(r.error());
    }
  }
  auto put = c.prepare(
      "INSERT OR REPLACE INTO sale_fact_products(business_id, product_id, kind, doc, at, sale) VALUES (?1, ?2, 0, ?3, "
      "?4, ?5)");
  if (!put) return std::unexpected(put.error());
  sqlite3* const db = c.handle();
  sqlite3_stmt* const raw = put->raw();
  const auto fault = [db] {
    return std::unexpected(StoreError{StoreError::Kind::Sqlite, sqlite3_errmsg(db), sqlite3_errcode(db)});
  };
  for (const TillProductRow& r : till_product_rows(facts)) {
    const TillRunFact& f = *r.fact;
    // As `pos_packed_ids` keys it: the packed bytes, or the text itself where it packs not.
    sqlite3_reset(raw);
    if (sqlite3_bind_text64(raw, 1, f.business.data(), f.business.size(), SQLITE_STATIC, SQLITE_UTF8) != SQLITE_OK ||
        (r.packed ? sqlite3_bind_blob64(raw, 2, r.packed->data(), r.packed->size(), SQLITE_STATIC)
                  : sqlite3_bind_text64(raw, 2, r.id.data(), r.id.size(), SQLITE_STATIC, SQLITE_UTF8)) != SQLITE_OK ||
        sqlite3_bind_int64(raw, 3, f.doc) != SQLITE_OK || sqlite3_bind_int64(raw, 4, f.at) != SQLITE_OK ||
        (r.sale ? sqlite3_bind_blob64(raw, 5, r.sale->data(), r.sale->size(), SQLITE_STATIC)
                : sqlite3_bind_null(raw, 5)) != SQLITE_OK) {
      return fault();
    }
    if (auto done = put->run(); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

StoreResult<void> run_till_fact_products_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_till_products_build(c, from, to);
}

const KeptSortedRows& till_fact_products_sorted() {
  static const KeptSortedRows sorted{.reach_table = kTillProductsReach,
                                     .write_sql = sorted_till_products_write,
                                     .read_rows = read_sorted_till_products,
                                     .chunk_rowids = kTillProductsChunk,
                                     // The product months' voids and returns look a product's
                                     // sales up among them.
                                     .pass_reads = true};
  return sorted;
}
StoreResult<void> run_order_fact_products_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_fact_products_build(c, SaleFactTable::webshop, from, to);
}
StoreResult<void> run_invoice_fact_products_build(Connection& c, std::int64_t from, std::int64_t to) {
  return run_fact_products_build(c, SaleFactTable::invoice, from, to);
}

KeptOlderForms sale_fact_products_older_forms() { return {kProductsVersionKey, kProductsOlderForms}; }

std::string sale_fact_products_of_run_sql(SaleFactTable table) {
  const FactTableName& t = product_fact_table(table);
  // As the insert trigger writes them: a product a fact names twice keeps its first row, which
  // is the same row (the part is the product's over the whole fact).
  return fmt::format(
      "INSERT OR IGNORE INTO sale_fact_products(business_id, product_id, kind, doc, at, sale) "
      "SELECT f.business_id, {4}, {1}, f.doc, f.at, sale_fact_product_sale(f.facts, j.value, {2}{3}) FROM {0} AS f, "
      "json_each(sale_fact_product_ids(f.facts)) j WHERE f.doc > ?1 AND f.doc <= ?2 AND j.type = 'text'",
      t.name, t.kind, kept_fact_id_sql("f"), sale_keys_args(t, "f"), fact_product_key("j.value"));
}

StoreResult<void> create_sale_fact_products(Connection& c) {
  auto kept = products_kept(c);
  if (!kept) return std::unexpected(kept.error());
  if (*kept == ProductsKept::whole) return {};
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string sql = kept_sorted_reach_schema(kTillProductsReach);
  if (*kept == ProductsKept::older_triggers) {
    // The same rows: only the triggers are made again.
    for (const FactTableName& t : kProductFactTables) sql += products_triggers_again(t);
    if (auto r = c.execute_batch(sql); !r) return r;
  } else if (*kept == ProductsKept::older_form) {
    // The older form's rows read as this form's, so they stay until the background builds write
    // them again; the triggers write this form from now on.
    for (const FactTableName& t : kProductFactTables) sql += products_triggers_again(t);
    if (auto r = c.execute_batch(sql); !r) return r;
    for (const std::string_view build : {kTillFactProductsBuild, kOrderFactProductsBuild, kInvoiceFactProductsBuild}) {
      if (auto r = start_kept_build(c, build); !r) return r;
    }
  } else {
    // New, or missing a trigger: made again from the kept facts, whole or not at all.
    if (auto r = put_away_kept_tables(c, {"sale_fact_products"}); !r) return r;
    sql = fmt::format("DROP TABLE IF EXISTS sale_fact_products; DROP TABLE IF EXISTS {};{}", kTillProductsReach,
                      kept_sorted_reach_schema(kTillProductsReach));
    sql += kFactProductsSchema;
    for (const FactTableName& t : kProductFactTables) sql += products_triggers_again(t) + products_made(t, "");
    if (auto r = c.execute_batch(sql); !r) return r;
    // The till's facts made again, their build begun: its rows made after its runs, in their order.
    if (auto r = begin_kept_sorted_rows(c, kTillFactProductsBuild, kTillProductsReach); !r) return r;
  }
  if (auto r = meta_set(c, kProductsVersionKey, kProductsVersion); !r) return r;
  return tx->commit();
}

namespace {

// Facts past the build's mark with a line of the product ?2, as the products' trigger finds them.
constexpr std::string_view kMadeFactsOfProduct =
    "EXISTS (SELECT 1 FROM json_each(sale_fact_product_ids(facts)) j WHERE j.type = 'text' AND j.value = ?2)";

// A read of one product's sales: the business ?1, the product ?2, then the facts' source's own.
StoreResult<Stmt> prepare_product_read(Connection& c, const std::string& sql, std::string_view business_id,
                                       std::string_view product_id, const SqlParams& source) {
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  SqlParams params{std::string(business_id), std::string(product_id)};
  params.insert(params.end(), source.begin(), source.end());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  return st;
}

}  // namespace

StoreResult<KeptFacts> read_sale_facts_of_product(Connection& c, SaleFactTable table, std::string_view business_id,
                                                  std::string_view product_id) {
  const FactTableName& t = product_fact_table(table);
  auto src = fact_rows_source(c, table, 3, {.products = true});
  if (!src) return std::unexpected(src.error());
  std::string sql = fmt::format(
      "{2}SELECT f.id, f.facts FROM sale_fact_products p JOIN {0} f ON f.business_id = p.business_id AND f.at = p.at AND "
      "f.doc = p.doc "
      "WHERE p.business_id = ?1 AND {3} AND p.kind = {1}",
      t.name, t.kind, src->with, fact_product_key_is("p.product_id", "?2"));
  if (!src->whole) {
    sql += fmt::format(" AND p.{} UNION ALL SELECT id, facts FROM made_facts WHERE {}", src->mark_test,
                       kMadeFactsOfProduct);
  }
  auto st = prepare_product_read(c, sql, business_id, product_id, src->params);
  if (!st) return std::unexpected(st.error());
  KeptFacts out;
  out.take_missing_ids_from_facts();
  if (auto r = out.read_all(*st); !r) return std::unexpected(r.error());
  return out;
}

StoreResult<KeptFacts> read_product_sales(Connection& c, SaleFactTable table, std::string_view business_id,
                                          std::string_view product_id) {
  auto src = fact_rows_source(c, table, 3, {.products = true});
  if (!src) return std::unexpected(src.error());
  // A part of these forms (its first byte's top bit set) holds its fact's id; one of the oldest form
  // counts only where its row holds the id. The row's instant goes beside, which a part of the
  // row's form reads as its own. A till part that leaves its sale's id and number to the sale
  // takes them from the sale's kept list row, a few dozen bytes by its key, or, where there is none
  // yet (the rows made in the background), from its document.
  const bool till = table == SaleFactTable::till;
  const std::string sale_of = till ? fmt::format(" LEFT JOIN {} AS s ON s.sale = p.doc", kSaleListRows) : "";
  // Each part read once: the id where the part leaves it to the sale taken from the sale without
  // reading the part (its first two bytes say so).
  const std::string id =
      till ? "CASE WHEN product_sale_leaves_id(p.sale) THEN CASE WHEN s.sale IS NOT NULL THEN pos_id_value(s.id) "
             "ELSE (SELECT d.id FROM cloud_transactions AS d WHERE d.rowid = p.doc) END ELSE coalesce(p.fact_id, "
             "product_sale_fact_id(p.sale)) END"
           : "coalesce(p.fact_id, product_sale_fact_id(p.sale))";
  // A part whose number does not come back (none there) is read as one that does not read.
  const std::string part =
      till ? "product_sale_numbered(p.sale, CASE WHEN s.sale IS NOT NULL THEN s.number ELSE (SELECT "
             "json_extract(d.data, '$.transaction_number') FROM cloud_transactions AS d WHERE d.rowid = p.doc) END)"
           : "p.sale";
  std::string sql = fmt::format(
      "{0}SELECT {4}, {3}, p.at FROM sale_fact_products AS p{2} WHERE p.business_id = ?1 AND {5} AND "
      "p.kind = {1} AND p.sale IS NOT NULL AND (p.fact_id IS NOT NULL OR p.sale >= x'80')",
      src->with, product_fact_table(table).kind, sale_of, part, id, fact_product_key_is("p.product_id", "?2"));
  if (!src->whole) sql += fmt::format(" AND p.{}", src->mark_test);
  if (!src->whole) {
    sql += fmt::format(
        " UNION ALL SELECT id, sale, at FROM (SELECT id, sale_fact_product_sale(facts, ?2) AS sale, at FROM "
        "made_facts WHERE id IS NOT NULL AND {}) WHERE sale IS NOT NULL",
        kMadeFactsOfProduct);
  }
  auto st = prepare_product_read(c, sql, business_id, product_id, src->params);
  if (!st) return std::unexpected(st.error());
  KeptFacts out;
  if (auto r = out.read_all(*st, true, true); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace pos
