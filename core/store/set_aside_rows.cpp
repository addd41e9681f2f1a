/*
 * Keeps one meta entry for each cloud row that could not be read: the key carries the table and
 * id, the JSON value the reason, time and business. Pulls add entries and delete them again, and
 * the listing rebuilds the rows by splitting the keys. The loops stop at the first failing write
 * and undo nothing themselves, so earlier entries stand unless the caller rolls back.
 */
#include "core/store/set_aside_rows.hpp"

#include <set>

#include "core/json/json.hpp"
#include "core/json/row_read.hpp"
#include "core/store/meta.hpp"
#include "core/util/ids.hpp"

#include <nlohmann/json.hpp>

namespace pos {
namespace {

constexpr std::string_view kSetAsidePrefix = "set_aside:";

// Table "products" and id "p1" give "set_aside:products:p1". The listing splits at the first colon
// after the prefix, so an id may hold colons but a table name must not.
std::string set_aside_key(std::string_view table, std::string_view id) {
  return std::string(kSetAsidePrefix) + std::string(table) + ":" + std::string(id);
}

}  // namespace

StoreResult<void> set_aside_cloud_rows(Connection& c, std::string_view table, const std::optional<std::string>& business,
                                       const std::vector<std::pair<std::string, std::string>>& ids_and_reasons) {
  for (const auto& [id, reason] : ids_and_reasons) {
    const std::string key = set_aside_key(table, id);
    auto stored = meta_get(c, key);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Now is only the fallback, for a new entry or one whose time cannot be read; reason and
    // business are overwritten each time.
    std::string at = now_text();
    if (*stored) {
      if (auto doc = parse_json(**stored)) at = json_string(*doc, "at").value_or(at);
    }
    Json value = {{"reason", reason}, {"at", at}};
    value["business"] = business ? Json(*business) : Json(nullptr);
    if (auto r = meta_set(c, key, dump_json(value)); !r) return r;
  }
  return {};
}

StoreResult<void> take_back_cloud_rows(Connection& c, std::string_view table, const std::vector<std::string>& ids) {
  // Nothing of the table set aside is the common case: one look, no statement a row.
  const std::string prefix = std::string(kSetAsidePrefix) + std::string(table) + ":";
  // The colon ending the prefix keeps "sales" from also matching the entries of "sales_items".
  auto held = meta_with_prefix(c, prefix);
  if (!held) return std::unexpected(std::move(held.error()));
  if (held->empty()) return {};
  std::set<std::string_view> taken(ids.begin(), ids.end());
  for (const MetaEntry& e : *held) {
    if (!taken.contains(std::string_view(e.key).substr(prefix.size()))) continue;
    if (auto r = meta_delete(c, e.key); !r) return r;
  }
  return {};
}

StoreResult<std::vector<SetAsideRow>> cloud_rows_set_aside(Connection& c, const std::optional<std::string>& business) {
  auto held = meta_with_prefix(c, kSetAsidePrefix);
  if (!held) return std::unexpected(std::move(held.error()));
  std::vector<SetAsideRow> out;
  for (const MetaEntry& e : *held) {
    const std::string_view rest = std::string_view(e.key).substr(kSetAsidePrefix.size());
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) continue;
    SetAsideRow row{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1)), std::nullopt, "", ""};
    // An entry whose value does not parse is still listed, with blank reason and time, as its key
    // alone names the row.
    if (auto doc = parse_json(e.value); doc && doc->is_object()) {
      row.business = json_string(*doc, "business");
      row.reason = json_string(*doc, "reason").value_or("");
      row.at = json_string(*doc, "at").value_or("");
    }
    // A row without a business passes whichever one was asked for; with none asked for, a row that
    // has one differs and is skipped.
    if (row.business && row.business != business) continue;
    out.push_back(std::move(row));
  }
  return out;
}

std::string set_aside_sentence(const SetAsideRow& row) {
  return "A row of " + row.table + " from the cloud (id " + row.id + ") could not be read here (" + row.reason +
         "): this till goes on without the cloud's copy of it until it is changed in the cloud. Every other row came.";
}

}  // namespace pos
