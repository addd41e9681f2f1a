#include "core/kept/sale_fact_products.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "core/json/json.hpp"
#include "core/kept/sale_facts.hpp"
#include "core/store/meta.hpp"

namespace pos {
namespace {

constexpr std::string_view kProductsVersion = "3";
constexpr std::string_view kProductsVersionKey = "sale_fact_products_version";

// One row per product id and document (`doc`, the fact table's and the mirror's rowid) of each
// fact table (`kind`: 0 till, 1 orders, 2 invoices). Keyed so one product's documents of one
// kind are one range read, and so a fact's rows are found from its own product ids when it goes.
// The fact's instant (`at`) beside it completes the fact's own key, so the fact is one look-up
// by that key rather than one through its index by document and another by the key; the fact's
// id and the product's part of it (`sale`, null when it adds nothing) let a product's history
// read these rows alone.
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

// The rows the new fact row gives. A row already there is left (a trigger's own conflict clause
// gives way to the statement that fired it, so "OR IGNORE" would not hold here).
std::string add_products_of_new(int kind) {
  return fmt::format(
      "INSERT INTO sale_fact_products(business_id, product_id, kind, doc, at, fact_id, sale) "
      "SELECT new.business_id, j.value, {0}, new.doc, new.at, new.id, sale_fact_product_sale(new.facts, j.value) "
      "FROM json_each(sale_fact_product_ids(new.facts)) j "
      "WHERE j.type = 'text' AND NOT EXISTS (SELECT 1 FROM sale_fact_products q WHERE q.business_id = "
      "new.business_id AND q.product_id = j.value AND q.kind = {0} AND q.doc = new.doc);",
      kind);
}

// The rows of the old fact row, found by its own product ids through the key.
std::string drop_products_of_old(int kind) {
  return fmt::format(
      "DELETE FROM sale_fact_products WHERE business_id = old.business_id AND kind = {0} AND doc = old.doc AND "
      "product_id IN (SELECT value FROM json_each(sale_fact_product_ids(old.facts)));",
      kind);
}

std::string products_triggers(const FactTableName& t) {
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS {0}_products_insert AFTER INSERT ON {0} BEGIN {1} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_products_update AFTER UPDATE OF business_id, at, doc, id, facts ON {0} "
      "BEGIN {2}{1} END;"
      "CREATE TRIGGER IF NOT EXISTS {0}_products_delete AFTER DELETE ON {0} BEGIN {2} END;",
      t.name, add_products_of_new(t.kind), drop_products_of_old(t.kind));
}

StoreResult<bool> products_kept_whole(Connection& c) {
  auto version = meta_get(c, kProductsVersionKey);
  if (!version) return std::unexpected(version.error());
  if (*version != kProductsVersion) return false;
  auto present = c.query_int(
      "SELECT count(*) FROM sqlite_master WHERE (type = 'table' AND name = 'sale_fact_products') OR "
      "(type = 'trigger' AND name IN ('till_sale_facts_products_insert', 'till_sale_facts_products_update', "
      "'till_sale_facts_products_delete', 'webshop_order_facts_products_insert', "
      "'webshop_order_facts_products_update', 'webshop_order_facts_products_delete', "
      "'invoice_sale_facts_products_insert', 'invoice_sale_facts_products_update', "
      "'invoice_sale_facts_products_delete'))");
  if (!present) return std::unexpected(present.error());
  return *present == 10;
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

void sql_sale_fact_product_sale(sqlite3_context* ctx, int, sqlite3_value** argv) {
  try {
    const void* p = sqlite3_value_blob(argv[0]);
    const unsigned char* product = sqlite3_value_text(argv[1]);
    if (!p || !product) {
      sqlite3_result_null(ctx);
      return;
    }
    const auto part = product_sale_of(
        std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))),
        std::string_view(reinterpret_cast<const char*>(product), static_cast<std::size_t>(sqlite3_value_bytes(argv[1]))));
    if (!part) {
      sqlite3_result_null(ctx);
      return;
    }
    const std::string blob = product_sale_blob(*part);
    sqlite3_result_blob64(ctx, blob.data(), blob.size(), SQLITE_TRANSIENT);
  } catch (...) {
    // A write never fails for this index: only memory running out ends here, and the part is then
    // left out (the history lists the sale once its facts are written again).
    sqlite3_result_null(ctx);
  }
}

// The part's layout: a byte of flags (which optional members follow), the instant when there is
// one, the two figures' bits, then each text as its length and bytes.
constexpr unsigned char kSaleHasAt = 1, kSaleHasNumber = 2, kSaleHasCustomer = 4, kSaleHasCustomerId = 8;
constexpr unsigned char kSaleFlags = kSaleHasAt | kSaleHasNumber | kSaleHasCustomer | kSaleHasCustomerId;

template <typename T>
void put_sale_bits(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_sale_text(std::string& out, std::string_view text) {
  put_sale_bits(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

class SaleBlobReader {
 public:
  explicit SaleBlobReader(std::string_view blob) : rest_(blob) {}
  template <typename T>
  bool bits(T& value) {
    if (rest_.size() < sizeof(T)) return false;
    std::memcpy(&value, rest_.data(), sizeof(T));
    rest_.remove_prefix(sizeof(T));
    return true;
  }
  bool text(std::string_view& out) {
    std::uint32_t size = 0;
    if (!bits(size) || rest_.size() < size) return false;
    out = rest_.substr(0, size);
    rest_.remove_prefix(size);
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

std::optional<ProductSaleView> product_sale_of(std::string_view facts, std::string_view product_id) {
  const SaleFactView fact = view_sale_fact(facts);
  SaleRowView row;
  if (!fact.has_row || !read_sale_fact_row(fact.row, row)) return std::nullopt;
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

std::string product_sale_blob(const ProductSaleView& part) {
  const unsigned char flags = (part.at ? kSaleHasAt : 0) | (part.number ? kSaleHasNumber : 0) |
                              (part.customer ? kSaleHasCustomer : 0) | (part.customer_id ? kSaleHasCustomerId : 0);
  std::string out;
  out.reserve(64 + part.id.size() + part.channel.size() + part.day.size());
  out.push_back(static_cast<char>(flags));
  if (part.at) put_sale_bits(out, static_cast<std::int64_t>(part.at->time_since_epoch().count()));
  put_sale_bits(out, part.quantity);
  put_sale_bits(out, part.gross);
  put_sale_text(out, part.id);
  put_sale_text(out, part.channel);
  if (part.number) put_sale_text(out, *part.number);
  if (part.customer) put_sale_text(out, *part.customer);
  if (part.customer_id) put_sale_text(out, *part.customer_id);
  put_sale_text(out, part.day);
  return out;
}

std::optional<ProductSaleView> view_product_sale(std::string_view blob) {
  if (blob.empty()) return std::nullopt;
  const auto flags = static_cast<unsigned char>(blob.front());
  if ((flags & ~kSaleFlags) != 0) return std::nullopt;
  SaleBlobReader in(blob.substr(1));
  ProductSaleView out;
  if (flags & kSaleHasAt) {
    std::int64_t micros = 0;
    if (!in.bits(micros)) return std::nullopt;
    out.at = MicroTime{std::chrono::microseconds{micros}};
  }
  if (!in.bits(out.quantity) || !in.bits(out.gross) || !in.text(out.id) || !in.text(out.channel)) return std::nullopt;
  std::string_view text;
  if (flags & kSaleHasNumber) {
    if (!in.text(text)) return std::nullopt;
    out.number = text;
  }
  if (flags & kSaleHasCustomer) {
    if (!in.text(text)) return std::nullopt;
    out.customer = text;
  }
  if (flags & kSaleHasCustomerId) {
    if (!in.text(text)) return std::nullopt;
    out.customer_id = text;
  }
  if (!in.text(out.day) || !in.done()) return std::nullopt;
  return out;
}

std::string sale_fact_product_ids(std::string_view facts) {
  const SaleFactView fact = view_sale_fact(facts);
  SaleRowView row;
  if (!fact.has_row || !read_sale_fact_row(fact.row, row)) return "[]";
  std::vector<std::string_view> ids;
  for (const SaleRowLineView& line : row.lines) {
    if (line.product_id && std::ranges::find(ids, *line.product_id) == ids.end()) ids.push_back(*line.product_id);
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
  const int rc = sqlite3_create_function_v2(db, "sale_fact_product_ids", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            sql_sale_fact_product_ids, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, "sale_fact_product_sale", 2,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    sql_sale_fact_product_sale, nullptr, nullptr, nullptr);
}

StoreResult<void> create_sale_fact_products(Connection& c) {
  auto whole = products_kept_whole(c);
  if (!whole) return std::unexpected(whole.error());
  if (*whole) return {};
  // New, or missing a trigger: made again from the kept facts, whole or not at all.
  auto tx = Tx::begin(c);
  if (!tx) return std::unexpected(tx.error());
  std::string sql = "DROP TABLE IF EXISTS sale_fact_products;";
  sql += kFactProductsSchema;
  for (const FactTableName& t : kProductFactTables) {
    sql += fmt::format(
        "DROP TRIGGER IF EXISTS {0}_products_insert; DROP TRIGGER IF EXISTS {0}_products_update; "
        "DROP TRIGGER IF EXISTS {0}_products_delete;",
        t.name);
    sql += products_triggers(t);
    sql += fmt::format("INSERT OR IGNORE INTO sale_fact_products(business_id, product_id, kind, doc, at, fact_id, "
                       "sale) SELECT f.business_id, j.value, {1}, f.doc, f.at, f.id, "
                       "sale_fact_product_sale(f.facts, j.value) FROM {0} f, "
                       "json_each(sale_fact_product_ids(f.facts)) j WHERE j.type = 'text';",
                       t.name, t.kind);
  }
  if (auto r = c.execute_batch(sql); !r) return r;
  if (auto r = meta_set(c, kProductsVersionKey, kProductsVersion); !r) return r;
  return tx->commit();
}

namespace {

// Facts past the build's mark with a line of the product ?2, as the products' trigger finds them.
constexpr std::string_view kMadeFactsOfProduct =
    "EXISTS (SELECT 1 FROM json_each(sale_fact_product_ids(facts)) j WHERE j.type = 'text' AND j.value = ?2)";

}  // namespace

StoreResult<KeptFacts> read_sale_facts_of_product(Connection& c, SaleFactTable table, std::string_view business_id,
                                                  std::string_view product_id) {
  const FactTableName& t = product_fact_table(table);
  auto src = fact_rows_source(c, table, 3);
  if (!src) return std::unexpected(src.error());
  std::string sql = fmt::format(
      "{2}SELECT f.id, f.facts FROM sale_fact_products p JOIN {0} f ON f.business_id = p.business_id AND f.at = p.at AND "
      "f.doc = p.doc "
      "WHERE p.business_id = ?1 AND p.product_id = ?2 AND p.kind = {1}",
      t.name, t.kind, src->with);
  if (!src->whole) {
    sql += fmt::format(" AND p.{} UNION ALL SELECT id, facts FROM made_facts WHERE {}", src->mark_test,
                       kMadeFactsOfProduct);
  }
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  SqlParams params{std::string(business_id), std::string(product_id)};
  params.insert(params.end(), src->params.begin(), src->params.end());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  KeptFacts out;
  if (auto r = out.read_all(*st); !r) return std::unexpected(r.error());
  return out;
}

StoreResult<KeptFacts> read_product_sales(Connection& c, SaleFactTable table, std::string_view business_id,
                                          std::string_view product_id) {
  auto src = fact_rows_source(c, table, 3);
  if (!src) return std::unexpected(src.error());
  std::string sql = fmt::format(
      "{}SELECT fact_id, sale FROM sale_fact_products WHERE business_id = ?1 AND product_id = ?2 AND kind = {} AND "
      "sale IS NOT NULL AND fact_id IS NOT NULL",
      src->with, product_fact_table(table).kind);
  if (!src->whole) {
    sql += fmt::format(
        " AND {} UNION ALL SELECT id, sale FROM (SELECT id, sale_fact_product_sale(facts, ?2) AS sale FROM made_facts "
        "WHERE id IS NOT NULL AND {}) WHERE sale IS NOT NULL",
        src->mark_test, kMadeFactsOfProduct);
  }
  auto st = c.prepare(sql);
  if (!st) return std::unexpected(st.error());
  SqlParams params{std::string(business_id), std::string(product_id)};
  params.insert(params.end(), src->params.begin(), src->params.end());
  if (auto b = st->bind_all(params); !b) return std::unexpected(b.error());
  KeptFacts out;
  if (auto r = out.read_all(*st); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace pos
