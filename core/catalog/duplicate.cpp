/*
 * Copies a product, and for a variable one its live variants, into new hidden rows under freshly
 * drawn SKUs. The product goes in first because its stored id becomes the parent of the variant
 * copies. A SKU is checked against the rows already stored, so each copy is inserted before the
 * next SKU is drawn; otherwise two copies of one run could get the same one. Any store error ends
 * the run at once.
 */
#include "core/catalog/duplicate.hpp"

#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/catalog/product_rows.hpp"
#include "core/catalog/variants.hpp"
#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

// Characters that are not ASCII letters or digits are skipped: "T-shirt" gives "TSH". A name
// without any gives an empty prefix, and so a SKU such as "-0417".
std::string sku_prefix(std::string_view name) {
  std::string prefix;
  for (const char ch : name) {
    if (prefix.size() == 3) break;
    if (!ascii_alnum(ch)) continue;
    prefix.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch);
  }
  return prefix;
}

// Folds the text of a new id into 32 bits, where overflow simply wraps, and keeps the last four
// decimal digits, 0 to 9999.
std::uint32_t random_sku_number() {
  std::uint32_t h = 0;
  for (const unsigned char b : new_id()) h = h * 31u + b;
  return h % 10000u;
}

StoreResult<bool> sku_taken(Connection& c, std::string_view business_id, const std::string& sku) {
  auto n = count_rows(c, "cloud_products", "business_id = ?1 AND json_extract(data, '$.sku') = ?2",
                      {std::string(business_id), sku});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

// The copy's units keep everything but their ids and their scan codes: two products sharing a
// unit id would make the unit lookups of sales and the cloud's unit rows mix them up, and a unit
// code the hidden copy shared would let a scan at the till sell the copy. The codes are cleared
// as the copy's barcode is.
void renew_copied_units(Json& copy) {
  const auto units = copy.find("selling_units");
  if (units == copy.end() || !units->is_array()) return;
  for (auto& unit : *units) {
    if (!unit.is_object()) continue;
    unit["id"] = new_id();
    unit["sku"] = nullptr;
    unit.erase("barcode");
  }
}

Json copy_of(const Json& source) {
  Json copy = source;
  for (const char* key : {"id", "slug", "barcode", "stock", "created_at", "updated_at", "deleted_at", "is_deleted"}) {
    copy.erase(key);
  }
  renew_copied_units(copy);
  return copy;
}

// The search goes on behind each hit in the old text, so inserted text is not searched again:
// replacing "Tea" by "Copy of Tea" turns "Tea large" into "Copy of Tea large" and ends. An empty
// search text would match without moving forward, so it returns early.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

std::string sku_text(std::string_view prefix, std::uint32_t number) { return fmt::format("{}-{:04}", prefix, number); }

std::string make_sku(std::string_view name) { return sku_text(sku_prefix(name), random_sku_number()); }

StoreResult<std::string> free_sku(Connection& c, std::string_view business_id, std::string_view name) {
  const std::string prefix = sku_prefix(name);
  // With half the numbers of a prefix in use, twenty draws in a row fail about once in a million
  // times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::string sku = sku_text(prefix, random_sku_number());
    auto taken = sku_taken(c, business_id, sku);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) return sku;
  }
  // Most numbers of this prefix are in use: read them once and take the lowest free one.
  auto stmt = c.prepare(
      "SELECT json_extract(data, '$.sku') FROM cloud_products WHERE business_id = ?1 "
      "AND substr(json_extract(data, '$.sku'), 1, ?2) = ?3");
  if (!stmt) return std::unexpected(stmt.error());
  // The prefix is ASCII, so its size in bytes equals the number of characters substr takes: 4 for
  // "COP-".
  const std::string head = prefix + "-";
  if (auto r = stmt->bind_all({std::string(business_id), static_cast<std::int64_t>(head.size()), head}); !r) {
    return std::unexpected(r.error());
  }
  std::set<std::string> used;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto sku = stmt->opt_text(0);
    if (!sku) return std::unexpected(sku.error());
    if (*sku) used.insert(std::move(**sku));
  }
  // This ends because the used set is finite: with 0000 to 9999 all taken, the next try is
  // "COP-10000".
  for (std::uint32_t n = 0;; ++n) {
    std::string sku = sku_text(prefix, n);
    if (!used.contains(sku)) return sku;
  }
}

StoreResult<Json> duplicate_product_rows(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                         std::string_view product_id) {
  auto source = business_product_row(c, business_id, product_id);
  if (!source) return std::unexpected(source.error());
  const Json& src = *source;
  const std::string source_name(json_str(src, "name").value_or("Product"));
  const std::string copy_name = fmt::format("Copy of {}", source_name);

  Json copy = copy_of(src);
  auto sku = free_sku(c, business_id, copy_name);
  if (!sku) return std::unexpected(sku.error());
  copy["name"] = copy_name;
  copy["sku"] = std::move(*sku);
  copy["is_active"] = false;
  // A copied variant becomes a product of its own instead of joining the source's parent.
  copy["parent_product_id"] = nullptr;
  copy["stock"] = 0;
  auto stored = insert_row(c, ctx, "cloud_products", std::move(copy), fmt::format("Product {}", copy_name));
  if (!stored) return stored;
  const std::string new_id_text = (*stored)["id"].get<std::string>();

  if (json_str(src, "inventory_class") == std::optional<std::string_view>("variable")) {
    auto variants = live_variants(c, business_id, product_id);
    if (!variants) return std::unexpected(variants.error());
    for (const auto& v : *variants) {
      // A variant name that does not contain the product's name stays as it is, so the copy then
      // shares it with its source.
      const std::string name = replace_all(std::string(json_str(v, "name").value_or("")), source_name, copy_name);
      Json vc = copy_of(v);
      auto vsku = free_sku(c, business_id, name);
      if (!vsku) return std::unexpected(vsku.error());
      vc["name"] = name;
      vc["sku"] = std::move(*vsku);
      vc["is_active"] = false;
      vc["parent_product_id"] = new_id_text;
      vc["stock"] = 0;
      if (auto r = insert_row(c, ctx, "cloud_products", std::move(vc)); !r) return std::unexpected(r.error());
    }
  }
  return stored;
}

}  // namespace pos
