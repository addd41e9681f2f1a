#include "core/books/legal_identity.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "core/books/books_fields.hpp"
#include "core/books/business_settings.hpp"
#include "core/books/tax_settings.hpp"
#include "core/kept/list_rows.hpp"
#include "core/json/row_read.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/time/days.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::string_view kHistoryKey = "legal_identity_history";

// A stored rate: a JSON number as it is, a text read as a decimal number; null otherwise.
Json snapshot_rate(const Json& business) {
  const auto it = business.find("tax_rate");
  if (it == business.end()) return nullptr;
  double rate = 0;
  if (it->is_number()) {
    rate = it->get<double>();
  } else if (it->is_string()) {
    const auto& text = it->get_ref<const std::string&>();
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    const auto [end, ec] = std::from_chars(first, last, rate);
    if (ec != std::errc() || end != last || first == last) return nullptr;
  } else {
    return nullptr;
  }
  return std::isfinite(rate) ? Json(rate) : Json(nullptr);
}

// Bytes of the text after trimming; 0 when absent.
std::size_t trimmed_size(const std::optional<std::string>& text) { return text ? trim_ws(*text).size() : 0; }

}  // namespace

Json gst_state(const Json& business) {
  Json snapshot = Json::object();
  for (const std::string_view key : {"business_type", "registration_number", "parent_company_name",
                                     "parent_company_registration_number", "tin_number", "tax_name"}) {
    const auto text = json_str(business, key);
    snapshot[std::string(key)] = text && !text->empty() ? Json(*text) : Json(nullptr);
  }
  snapshot["tax_rate"] = snapshot_rate(business);
  snapshot["gst_enabled"] = json_bool(business, "gst_enabled") || json_bool(business, "gst_registered");
  return snapshot;
}

std::vector<Json> read_identity_history(const std::optional<Json>& value) {
  std::vector<Json> out;
  if (!value) return out;
  Json list = *value;
  if (list.is_string()) list = Json::parse(list.get_ref<const std::string&>(), nullptr, false);
  if (!list.is_array()) return out;
  for (Json& entry : list) {
    if (entry.is_object() && json_str(entry, "until")) out.push_back(std::move(entry));
  }
  std::stable_sort(out.begin(), out.end(), [](const Json& a, const Json& b) {
    return *json_str(a, "until") < *json_str(b, "until");
  });
  return out;
}

StoreResult<std::vector<Json>> identity_history_of(Connection& c, std::string_view business_id) {
  auto row = setting_row(c, business_id, kHistoryKey);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::vector<Json>{};
  const auto value = (*row)->find("value");
  return read_identity_history(value != (*row)->end() ? std::optional<Json>(*value) : std::nullopt);
}

std::optional<std::string> check_owner_change(const OwnerChange& change, std::string_view today) {
  if (is_blank(change.business_type)) return "Say what kind of owner it is.";
  if (!change.parent_company_name) {
    if (trimmed_size(change.registration_number) < 2) return "The owner needs its registration number.";
  } else if (trimmed_size(change.parent_company_name) < 2 || trimmed_size(change.parent_company_registration_number) < 2) {
    return "The owner needs its registered name and its registration number.";
  }
  if (change.gst_enabled &&
      (trimmed_size(change.tin_number) < 4 || !(change.tax_rate > 0) || change.tax_rate > 100)) {
    return "A GST-registered owner needs its TIN and a rate up to 100 percent.";
  }
  if (change.effective_from.size() != 10 || !parse_day(change.effective_from)) {
    return "Give the day the new owner took over.";
  }
  if (change.effective_from > today) return "The new owner's first day cannot be in the future.";
  return std::nullopt;
}

std::vector<Json> file_past_owner(std::vector<Json> history, Json outgoing, std::string_view effective_from,
                                  std::string_view now) {
  std::erase_if(history, [&](const Json& entry) {
    const auto until = json_str(entry, "until");
    return !until || *until >= effective_from;
  });
  outgoing["until"] = std::string(effective_from);
  outgoing["recorded_at"] = std::string(now);
  history.push_back(std::move(outgoing));
  return history;
}

StoreResult<std::uint64_t> owner_change_row(Tx& c, const ChangeContext& ctx, std::string_view business_id,
                                            const OwnerChange& change, std::string_view today) {
  if (auto refused = check_owner_change(change, today)) return std::unexpected(store_error(*refused));
  auto found = get_row(c, "businesses", business_id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(store_error("That business is not here."));
  const Json business = std::move(**found);
  const std::string now = now_text();

  auto history_row = setting_row(c, business_id, kHistoryKey);
  if (!history_row) return std::unexpected(std::move(history_row.error()));
  std::optional<Json> stored_history;
  std::optional<std::string> history_id;
  if (*history_row) {
    if (const auto v = (*history_row)->find("value"); v != (*history_row)->end()) stored_history = *v;
    history_id = json_string(**history_row, "id");
  }
  Json filed = Json::array();
  for (Json& entry : file_past_owner(read_identity_history(stored_history), gst_state(business), change.effective_from, now)) {
    filed.push_back(std::move(entry));
  }
  constexpr std::string_view kFiled = "Past owner filed";
  auto written = history_id
                     ? update_row(c, ctx, "cloud_settings", *history_id,
                                  Json{{"value", std::move(filed)}, {"updated_at", now}}, kFiled)
                     : insert_row(c, ctx, "cloud_settings",
                                  Json{{"business_id", std::string(business_id)},
                                       {"key", std::string(kHistoryKey)},
                                       {"value", std::move(filed)}},
                                  kFiled);
  if (!written) return std::unexpected(std::move(written.error()));

  Json identity = Json::object();
  identity["business_type"] = std::string(trim_ws(change.business_type));
  identity["registration_number"] = trimmed_or_null(change.registration_number);
  identity["parent_company_name"] = trimmed_or_null(change.parent_company_name);
  identity["parent_company_registration_number"] =
      change.parent_company_name ? trimmed_or_null(change.parent_company_registration_number) : Json(nullptr);
  identity["tin_number"] = change.gst_enabled ? trimmed_or_null(change.tin_number) : Json(nullptr);
  if (auto w = update_row(c, ctx, "businesses", business_id, std::move(identity), "Owner changed"); !w) {
    return std::unexpected(std::move(w.error()));
  }

  const double rate = change.gst_enabled ? change.tax_rate : 0;
  const std::optional<std::string> tax_name = change.gst_enabled
                                                  ? std::optional<std::string>(trimmed_text(change.tax_name).value_or(default_tax_name()))
                                                  : json_string(business, "tax_name");
  if (auto w = save_tax_settings(c, ctx, business_id, change.gst_enabled, rate, tax_name); !w) {
    return std::unexpected(std::move(w.error()));
  }
  if (!change.gst_enabled || !change.tax_products) return 0;

  auto rates = select_rows(c, "cloud_taxes", "business_id = ?1", {std::string(business_id)}, "id", kEveryRow, 0);
  if (!rates) return std::unexpected(std::move(rates.error()));
  const auto preferred = preferred_tax_rate(*rates);
  const auto tax_id = preferred ? json_string(*preferred, "id") : std::nullopt;
  if (!tax_id) return 0;
  // Every untaxed product, however big the catalogue, a batch at a time by id so the rows read
  // at once stay few; each batch is written together, the same rows and entries as a write a
  // product: on a big catalogue the writes one by one spent a third or more of the change setting
  // each statement up again. The documents are read as their texts, as select_rows reads them,
  // and the tax spliced into each: building every product's tree and writing it out again took
  // as long as the writes.
  constexpr std::int64_t kTaxBatch = 10'000;
  // The untaxed products found in one pass, in id order: a read of each batch as "past the last
  // id" walked the business's products and tested each one's tax again, every batch.
  std::vector<std::int64_t> untaxed;
  {
    auto st = c.prepare(
        "SELECT rowid FROM cloud_products WHERE business_id = ?1 AND json_extract(data, '$.tax_id') IS NULL ORDER BY id");
    if (!st) return std::unexpected(std::move(st.error()));
    if (auto b = st->bind_all({std::string(business_id)}); !b) return std::unexpected(std::move(b.error()));
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto rowid = st->int64(0);
      if (!rowid) return std::unexpected(std::move(rowid.error()));
      untaxed.push_back(*rowid);
    }
  }
  const std::string read_sql = fmt::format(
      "SELECT rowid, {} FROM cloud_products WHERE rowid IN (SELECT value FROM json_each(?1)) ORDER BY id",
      row_document_sql(kProductsTable));
  // Most of the catalogue rewritten: its document indexes are made again after, not kept row by
  // row (the products' seven indexes on their documents were most of the rows' writes), and so is
  // the list rows' index of their times, which every row written moves.
  auto aside = set_document_indexes_aside(c, "cloud_products", untaxed.size());
  if (!aside) return std::unexpected(std::move(aside.error()));
  auto times_aside = set_product_time_indexes_aside(c, untaxed.size());
  if (!times_aside) return std::unexpected(std::move(times_aside.error()));
  std::uint64_t count = 0;
  for (std::size_t from = 0; from < untaxed.size(); from += kTaxBatch) {
    const std::size_t to = std::min(untaxed.size(), from + static_cast<std::size_t>(kTaxBatch));
    std::string rowids = "[";
    for (std::size_t i = from; i < to; ++i) {
      if (i > from) rowids += ',';
      rowids += std::to_string(untaxed[i]);
    }
    rowids += ']';
    std::vector<std::string> products;
    std::vector<std::int64_t> product_rowids;
    {
      auto st = c.prepare(read_sql);
      if (!st) return std::unexpected(std::move(st.error()));
      if (auto b = st->bind_all({std::move(rowids)}); !b) return std::unexpected(std::move(b.error()));
      for (;;) {
        auto more = st->step();
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) break;
        auto rowid = st->int64(0);
        if (!rowid) return std::unexpected(std::move(rowid.error()));
        product_rowids.push_back(*rowid);
        products.emplace_back(st->bytes(1));
      }
    }
    // The tax the business's registration passes on to every product: worked out, not a person's
    // setting of one product, so it goes as the registration does.
    ChangeContext passed_on = ctx;
    passed_on.worked_out = true;
    if (auto w = update_read_row_texts(c, passed_on, "cloud_products", products, product_rowids,
                                       Json{{"tax_id", *tax_id}});
        !w) {
      return std::unexpected(std::move(w.error()));
    }
    count += products.size();
  }
  if (auto made = make_indexes_again(c, *aside); !made) return std::unexpected(std::move(made.error()));
  if (auto made = make_indexes_again(c, *times_aside); !made) return std::unexpected(std::move(made.error()));
  return count;
}

StoreResult<std::int64_t> products_without_tax(Connection& c, std::string_view business_id) {
  return count_rows(c, "cloud_products", "business_id = ?1 AND json_extract(data, '$.tax_id') IS NULL",
                    {std::string(business_id)});
}

}  // namespace pos
