/*
 * Saves papers waiting in the bill inbox and files them against an expense or a supplier bill.
 * Both entry points first check their input and that the records belong to the business, then
 * write this till's copy, then attach a condition on the state that was read. A refusal can
 * therefore come after a write, which is why both need the caller's transaction. Filing may write
 * two records, the target with its added attachments and then the inbox item, and an error in
 * either step ends the whole filing.
 */
#include "core/purchasing/bill_inbox.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/purchasing/purchasing_rows.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_writes.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace pos {
namespace {

constexpr std::string_view kInboxTable = "cloud_bill_inbox";
constexpr std::string_view kInboxItemMissing = "That item is not here.";

// The only keys a save takes from the page; the rest (attachments, missing, the owner) are the
// inbox's own.
constexpr std::array<std::string_view, 18> kInboxKeys{
    "file_name", "kind",        "supplier_name", "supplier_id", "bill_number", "bill_date",
    "currency",  "subtotal",    "tax_amount",    "total",       "extracted",   "read_status",
    "read_error", "notes",      "status",        "filed_type",  "filed_id",    "filed_at"};

// Text made only of white space counts as not given, the same as an absent key or a value that is
// not text.
bool inbox_text_given(const Json& item, std::string_view key) {
  const auto text = json_str(item, key);
  return text && !is_blank(*text);
}

bool one_of_texts(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed) {
    if (a == value) return true;
  }
  return false;
}

// An unknown id and an item of another business get the same refusal, so the answer does not tell
// that the item exists elsewhere.
StoreResult<Json> own_inbox_item(Connection& c, std::string_view business_id, std::string_view item_id) {
  auto row = get_row(c, kInboxTable, item_id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto own = own_business_row(std::move(*row), business_id);
  if (!own) return std::unexpected(store_error(kInboxItemMissing));
  return std::move(*own);
}

}  // namespace

std::vector<std::string> bill_inbox_missing(const Json& item) {
  std::vector<std::string> out;
  // Either a name or an id is enough to know the supplier.
  if (!inbox_text_given(item, "supplier_name") && !inbox_text_given(item, "supplier_id")) out.emplace_back("supplier");
  if (!inbox_text_given(item, "bill_date")) out.emplace_back("date");
  // Zero and negative totals count as lacking. The test is written as "not greater than zero" so
  // that a value that is not a number is caught as well.
  if (const auto total = json_f64(item, "total"); !total || !(*total > 0)) out.emplace_back("total");
  if (!inbox_text_given(item, "kind")) out.emplace_back("kind");
  return out;
}

StoreResult<Json> save_bill_inbox_row(Tx& c, std::string_view business_id,
                                      const std::optional<std::string>& user_id, const Json& row) {
  if (!row.is_object()) return std::unexpected(store_error("Nothing to save."));
  const ChangeContext ctx = make_change_context(user_id, std::string(business_id));
  Json patch = Json::object();
  // A key the page leaves out stays out of the patch, so an update keeps the stored value. A blank
  // text becomes null and so clears the field, and other text is stored trimmed: " INV-7 " is kept
  // as "INV-7". Values that are not text go in as they came.
  for (auto key : kInboxKeys) {
    const auto it = row.find(std::string(key));
    if (it == row.end()) continue;
    if (it->is_string()) {
      const std::string_view trimmed = trim_ws(it->get_ref<const std::string&>());
      patch[std::string(key)] = trimmed.empty() ? Json(nullptr) : Json(std::string(trimmed));
    } else {
      patch[std::string(key)] = *it;
    }
  }
  // Checked after the trimming above, so " stock " passes as "stock", and a blank kind, by now
  // null, passes as a field being cleared.
  if (const auto kind = json_str(patch, "kind"); kind && !one_of_texts(*kind, {"expense", "stock", "asset"})) {
    return std::unexpected(store_error("An item is stock, an expense or an asset."));
  }
  if (const auto status = json_str(patch, "status");
      status && !one_of_texts(*status, {"filed", "to_review", "discarded"})) {
    return std::unexpected(store_error("Not a state this list knows."));
  }
  std::optional<Json> stored;
  // The stored row is loaded only for a row that names an item; an absent or empty id leaves
  // `stored` empty, which leads to the insert at the end.
  if (const auto id = json_str(row, "id"); id && !id->empty()) {
    auto own = own_inbox_item(c, business_id, *id);
    if (!own) return std::unexpected(std::move(own.error()));
    stored = std::move(*own);
  }
  // The lacking facts must be worked out from the item as it will be, not from the patch alone. If
  // the stored item has a supplier, a date and a kind, and the page sends only a total of 120, the
  // merged item lacks nothing, though the patch by itself would lack three facts.
  Json merged = stored ? *stored : Json::object();
  for (const auto& [key, value] : patch.items()) merged[key] = value;
  patch["missing"] = bill_inbox_missing(merged);
  const auto file_name = json_str(merged, "file_name");
  const std::string label = "Bill to sort: " + (file_name ? std::string(*file_name) : std::string("a bill"));
  if (stored) {
    // Its fields go from this till's copy, so on the version read: changed or filed on the other
    // till first, this save is undone.
    const std::string id(json_str(*stored, "id").value_or(""));
    // Taken before `stored` is moved into the update, and it must be the version read, not the one
    // after the write, for the condition below to mean anything. An item without the field gives
    // null.
    const Json version = stored->value("updated_at", Json(nullptr));
    auto written = update_read_row(c, ctx, kInboxTable, std::move(*stored), std::move(patch), label);
    if (!written) return written;
    if (auto r = push_if_unchanged(c, kInboxTable, id, version, kBillToSortChangedElsewhere); !r) {
      return std::unexpected(r.error());
    }
    return written;
  }
  patch["business_id"] = std::string(business_id);
  // A new item without a state, or with a blank one, starts as "to_review".
  if (!patch.contains("status") || patch["status"].is_null()) patch["status"] = "to_review";
  // A new item starts without attachments, whatever the page sent, since that key is not among
  // those taken from it.
  patch["attachments"] = Json::array();
  patch["created_by"] = text_or_null(user_id);
  return insert_row(c, ctx, kInboxTable, std::move(patch), label);
}

StoreResult<Json> file_bill_inbox_row(Tx& c, std::string_view business_id,
                                      const std::optional<std::string>& user_id, std::string_view item_id,
                                      std::string_view filed_type, std::string_view filed_id) {
  std::string_view target_table;
  // The type picks the table that `filed_id` is looked up in, and the comparison is exact: "Bill"
  // is refused before anything is read.
  if (filed_type == "expense") {
    target_table = "cloud_expenses";
  } else if (filed_type == "bill") {
    target_table = "cloud_supplier_bills";
  } else {
    return std::unexpected(store_error("An item is filed as a bill or an expense."));
  }
  // Both records are read and checked before the first write, so a missing item or target changes
  // nothing.
  auto item = own_inbox_item(c, business_id, item_id);
  if (!item) return std::unexpected(std::move(item.error()));
  auto target_row = get_row(c, target_table, filed_id);
  if (!target_row) return std::unexpected(std::move(target_row.error()));
  auto target = own_business_row(std::move(*target_row), business_id);
  if (!target) return std::unexpected(missing_filed_record_error());

  const ChangeContext ctx = make_change_context(user_id, std::string(business_id));
  // A copy, since `target` is moved into the update further down. A target without a list of
  // attachments starts from an empty one.
  Json files = target->is_object() && target->contains("attachments") && (*target)["attachments"].is_array()
                   ? (*target)["attachments"]
                   : Json::array();
  bool added = false;
  const Json item_files = item->value("attachments", Json());
  for (const auto& file : json_elements(item_files)) {
    const auto path = json_str(file, "path");
    if (!path) continue;
    // Compared with the growing list, so a path that the item holds twice is added once: a target
    // with a and an item with a, b, b end as a, b. A file without a text path is not carried over.
    const bool known = std::any_of(files.begin(), files.end(), [&](const Json& f) { return json_str(f, "path") == path; });
    if (known) continue;
    files.push_back(file);
    added = true;
  }
  // When the target already has every file it is neither rewritten nor put under a condition, so
  // changes made to it elsewhere do not stop the filing.
  if (added) {
    // The target's list goes whole from this copy: on its version, the filing after it undone with it.
    const Json version = target->value("updated_at", Json(nullptr));
    auto written = update_read_row(c, ctx, target_table, std::move(*target), Json{{"attachments", std::move(files)}});
    if (!written) return std::unexpected(std::move(written.error()));
    if (auto r = push_if_unchanged(c, target_table, filed_id, version, kFilingChangedElsewhere); !r) {
      return std::unexpected(r.error());
    }
  }
  Json filing = {{"status", "filed"},
                 {"filed_type", std::string(filed_type)},
                 {"filed_id", std::string(filed_id)},
                 {"filed_at", now_text()}};
  // Filed only from the state this till read: filed on the other till first (on another record),
  // this filing is undone; filed there on the same record, it stands once.
  const Json read = fields_as_read(*item, filing);
  auto written = update_read_row(c, ctx, kInboxTable, std::move(*item), std::move(filing), "Bill to sort filed");
  if (!written) return written;
  Json was = Json::object();
  // The time of filing is left out of the condition: only the state and the record it points to
  // decide whether the item is still as this till read it.
  for (const auto key : {"status", "filed_type", "filed_id"}) was[key] = read.at(key);
  if (auto r = push_if_still(c, kInboxTable, item_id, was, kBillToSortFiledElsewhere); !r) {
    return std::unexpected(r.error());
  }
  return written;
}

}  // namespace pos
