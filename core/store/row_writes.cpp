#include "core/store/row_writes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <charconv>
#include <cstring>
#include <set>
#include <stdexcept>

#include <fmt/core.h>
#include <sqlite3.h>

#include "core/store/selling_units.hpp"
#include "core/json/json_bytes.hpp"
#include "core/json/json_pick.hpp"
#include "core/json/row_read.hpp"
#include "core/store/stock_quantity.hpp"
#include "core/store/answered_rows.hpp"
#include "core/store/queued_writes.hpp"
#include "core/store/paid_figures.hpp"
#include "core/store/pulled_versions.hpp"
#include "core/store/push_conditions.hpp"
#include "core/store/row_statements.hpp"
#include "core/store/product_stock.hpp"
#include "core/store/kept_seam.hpp"
#include "core/store/registry.hpp"
#include "core/store/rows.hpp"
#include "core/util/ids.hpp"

namespace pos {
namespace {

constexpr std::array<std::string_view, 6> kPaymentTables = {
    "cloud_invoice_payments", "cloud_expense_payments",  "cloud_customer_payments",
    "cloud_supplier_payments", "po_landed_cost_payments", "cloud_supplier_bill_payments"};

constexpr std::array<const char*, 6> kSnapshotKeys = {"bank_name", "account_name", "account_number",
                                                      "currency",  "country",      "logo_url"};

// An entry that only moves a named row's version (name_rows_written): it changes nothing a pull would lose.
constexpr std::string_view kNotANaming =
    "NOT (outbox.op = 'UPDATE' AND outbox.changed = '[\"updated_at\"]' AND EXISTS (SELECT 1 FROM outbox_conditions "
    "nk WHERE nk.entry_id = outbox.id AND nk.kind IN ('there', 'again')))";

bool has_key(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

// Shallow merge: every key of the patch replaces the stored value whole, null included.
void merge_into(Json& row, const Json& patch) {
  if (!patch.is_object()) return;
  for (auto it = patch.begin(); it != patch.end(); ++it) row[it.key()] = it.value();
}

}  // namespace

ChangeContext make_change_context(std::optional<std::string> user_id, std::optional<std::string> business_id) {
  return ChangeContext{new_id(), std::move(user_id), std::move(business_id)};
}

std::string_view outbox_op_text(OutboxOp op) {
  switch (op) {
    case OutboxOp::Insert: return "INSERT";
    case OutboxOp::Update: return "UPDATE";
    case OutboxOp::Delete: return "DELETE";
  }
  return "DELETE";
}

bool is_payment_table(std::string_view table) {
  return std::find(kPaymentTables.begin(), kPaymentTables.end(), table) != kPaymentTables.end();
}

StoreResult<Json> make_bank_snapshot(Connection& c, std::optional<std::string_view> bank_account_id) {
  if (!bank_account_id || bank_account_id->empty()) return Json(nullptr);
  auto account = get_row(c, "cloud_bank_accounts", *bank_account_id);
  if (!account) return std::unexpected(account.error());
  if (!*account) return Json(nullptr);
  const Json& row = **account;
  Json snap = Json::object();
  for (const char* key : kSnapshotKeys) {
    auto it = row.is_object() ? row.find(key) : row.end();
    snap[key] = (row.is_object() && it != row.end()) ? *it : Json(nullptr);
  }
  return snap;
}

StoreResult<Json> insert_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json row,
                             std::optional<std::string_view> label) {
  std::string text;
  return insert_row(c, ctx, table, std::move(row), label, text);
}

StoreResult<Json> insert_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json row,
                             std::optional<std::string_view> label, std::string& stored_text) {
  if (!row.is_object()) return std::unexpected(store_error(fmt::format("a {} row without an id", table)));
  if (!row.contains("id")) row["id"] = new_id();
  if (is_payment_table(table) && !row.contains("bank_snapshot")) {
    auto account = json_string(row, "bank_account_id");
    auto snap = make_bank_snapshot(c, account ? std::optional<std::string_view>(*account) : std::nullopt);
    if (!snap) return std::unexpected(snap.error());
    if (!snap->is_null()) row["bank_snapshot"] = std::move(*snap);
  }
  snap_stock_figures(table, row);
  const auto now = now_text();
  if (!row.contains("created_at")) row["created_at"] = now;
  if (!row.contains("updated_at")) row["updated_at"] = now;
  // The row's text goes to the table and to the outbox entry alike.
  std::string text = dump_json(row);
  if (auto r = upsert_row_text(c, table, row, text); !r) return std::unexpected(r.error());
  // upsert_row has checked that `id` is text.
  const auto id = row["id"].get<std::string>();
  stored_text = text;
  if (auto r = outbox_insert_text(c, ctx, table, OutboxOp::Insert, id, std::move(text), nullptr, label); !r) {
    return std::unexpected(r.error());
  }
  return row;
}

StoreResult<void> insert_row_text(Tx& c, const ChangeContext& ctx, std::string_view table,
                                  const RowTextKeys& keys, const std::string& text,
                                  std::optional<std::string_view> label) {
  if (is_payment_table(table)) {
    return std::unexpected(store_error(fmt::format("a {} row is written with its bank account's copy", table)));
  }
  if (auto r = upsert_row_text(c, table, keys, text); !r) return std::unexpected(r.error());
  if (auto r = outbox_insert_text(c, ctx, table, OutboxOp::Insert, keys.id, text, nullptr, label); !r) {
    return std::unexpected(r.error());
  }
  return {};
}

StoreResult<void> RowTextInserts::add(Tx& c, const ChangeContext& ctx, std::string id,
                                      std::optional<std::string> business_id, std::string updated_at,
                                      std::string text) {
  if (is_payment_table(table_)) {
    return std::unexpected(store_error(fmt::format("a {} row is written with its bank account's copy", table_)));
  }
  if (id.empty()) return std::unexpected(store_error(fmt::format("a {} row without an id", table_)));
  if (auto r = outbox_insert_text(c, ctx, table_, OutboxOp::Insert, id, text, nullptr, std::nullopt); !r) {
    return std::unexpected(r.error());
  }
  rows_.push_back(Row{std::move(id), std::move(business_id), std::move(updated_at), std::move(text)});
  return {};
}

StoreResult<void> RowTextInserts::write(Tx& c) {
  std::vector<RowTextKeys> keys;
  std::vector<std::string> texts;
  keys.reserve(rows_.size());
  texts.reserve(rows_.size());
  for (Row& r : rows_) {
    keys.push_back(RowTextKeys{r.id, r.business_id ? std::optional<std::string_view>(*r.business_id) : std::nullopt,
                               r.updated_at});
    texts.push_back(std::move(r.text));
  }
  auto written = upsert_row_texts(c, table_, keys, texts);
  rows_.clear();
  if (!written) return std::unexpected(written.error());
  return {};
}

namespace {

// The fields of a product a change sets, each with the value this till read: a person on either
// till may set any of them, so each goes on the value it was changed from and a field the other
// till changed first refuses the change, while fields the two tills changed apart both stand. The
// figures the cloud keeps from movements and the row's stamps are no one's setting.
Json product_fields_read(const Json& stored, const Json& patch) {
  static constexpr std::array<std::string_view, 7> kNotSet = {"stock",      "local_stock", "updated_at", "created_at",
                                                              "deleted_at", "id",          "business_id"};
  Json read = Json::object();
  for (const auto& [field, value] : patch.items()) {
    if (std::ranges::find(kNotSet, field) != kNotSet.end()) continue;
    const Json held = stored.value(field, Json(nullptr));
    if (!same_field_value(held, value)) read[field] = held;
  }
  return read;
}

}  // namespace

StoreResult<Json> update_row(Tx& c, const ChangeContext& ctx, std::string_view table, std::string_view id,
                             Json patch, std::optional<std::string_view> label) {
  auto stored = get_row(c, table, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(store_error(fmt::format("{} {} is not here", table, id)));
  return update_read_row(c, ctx, table, std::move(**stored), std::move(patch), label);
}

StoreResult<Json> update_read_row(Tx& c, const ChangeContext& ctx, std::string_view table, Json stored,
                                  Json patch, std::optional<std::string_view> label) {
  Json row = std::move(stored);
  const std::string id(json_str(row, "id").value_or(""));
  if (!patch.is_object()) patch = Json::object();

  if (is_payment_table(table) && patch.contains("bank_account_id") && !patch.contains("bank_snapshot")) {
    auto new_account = json_string(patch, "bank_account_id");
    auto old_account = json_string(row, "bank_account_id");
    if (new_account != old_account) {
      auto snap =
          make_bank_snapshot(c, new_account ? std::optional<std::string_view>(*new_account) : std::nullopt);
      if (!snap) return std::unexpected(snap.error());
      patch["bank_snapshot"] = std::move(*snap);
    }
  }

  snap_stock_figures(table, patch);
  std::vector<std::string> changed;
  for (auto it = patch.begin(); it != patch.end(); ++it) changed.push_back(it.key());
  const Json fields_read =
      table == kProductsTable && !ctx.worked_out ? product_fields_read(row, patch) : Json::object();
  merge_into(row, patch);

  const auto* entry = find_mirror_table(table);
  const bool stamp = (entry && entry->incremental) || has_key(row, "updated_at");
  if (stamp) {
    row["updated_at"] = now_text();
    changed.emplace_back("updated_at");
  }
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

  std::string text = dump_json(row);
  if (auto r = rewrite_row_text(c, table, row, text); !r) return std::unexpected(r.error());
  if (auto r = outbox_insert_text(c, ctx, table, OutboxOp::Update, id, std::move(text), &changed, label); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = push_if_still(c, table, id, fields_read, kProductChangedElsewhere); !r) return std::unexpected(r.error());
  return row;
}

namespace {

// Writes the merged rows of update_read_rows. Products whose change is only of members no kept
// figure's trigger tests (the owner change's tax), spliced into their stored text, are written with the triggers off, their list
// rows' times set after in one statement: each trigger otherwise parsed both documents of every
// row to find nothing of its own changed, and a product the till had sold (its stock figure in
// its column) had its list row and every index of it written again whole. The rest go through
// the upsert and its triggers. `rowids` holds each row's rowid as the caller read it, or is empty.
StoreResult<void> write_read_rows(Connection& c, std::string_view table, const std::vector<std::string>& patched,
                                  std::vector<RowTextKeys>& keys, std::vector<std::string>& texts,
                                  const std::vector<bool>& others_kept, const std::vector<std::int64_t>& rowids) {
  if (table == kProductsTable && std::find(others_kept.begin(), others_kept.end(), true) != others_kept.end()) {
    // A product the till sold holds its stock figure in its column, which the write takes into
    // the document: where the triggers would only set their figures again, those go quietly too.
    bool moves_stock = true;
    auto quiet = product_write_without_triggers(c, patched, moves_stock);
    if (quiet && !*quiet) {
      moves_stock = false;
      quiet = product_write_without_triggers(c, patched, moves_stock);
    }
    if (!quiet) return std::unexpected(quiet.error());
    if (*quiet) {
      // Only rows whose other members are surely as they were: a document read and written again
      // whole may hold a member twice, or another text the triggers read otherwise.
      std::vector<RowTextKeys> kept_keys;
      std::vector<std::string> kept_texts;
      std::vector<std::int64_t> kept_rowids;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!others_kept[i]) continue;
        kept_keys.push_back(keys[i]);
        kept_texts.push_back(texts[i]);
        if (!rowids.empty()) kept_rowids.push_back(rowids[i]);
      }
      auto written = rewrite_row_texts_without_triggers(c, table, kept_keys, kept_texts, moves_stock, kept_rowids);
      if (!written) return std::unexpected(written.error());
      // Each row written with the document and time it was given: the rows written come in the
      // order they were given, each id once.
      std::vector<ProductWritten> times;
      times.reserve(written->size());
      std::set<std::string_view> done;
      std::size_t at = 0;
      for (const auto& [rowid, id] : *written) {
        while (at < kept_keys.size() && kept_keys[at].id != id) ++at;
        if (at == kept_keys.size()) return std::unexpected(store_error("a written product was not among those given"));
        times.push_back(ProductWritten{rowid, kept_texts[at], kept_keys[at].updated_at});
        done.insert(id);
      }
      if (auto r = set_product_list_times(c, times); !r) return r;
      // The rest (another business's row, a stock figure in its column when it stays there, a row
      // not stored, or one already holding its text) through the upsert.
      std::vector<RowTextKeys> rest_keys;
      std::vector<std::string> rest_texts;
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (done.contains(keys[i].id)) continue;
        rest_keys.push_back(keys[i]);
        rest_texts.push_back(std::move(texts[i]));
      }
      if (auto w = upsert_row_texts(c, table, rest_keys, rest_texts); !w) return std::unexpected(w.error());
      return {};
    }
  }
  if (auto w = upsert_row_texts(c, table, keys, texts); !w) return std::unexpected(w.error());
  return {};
}

}  // namespace

namespace {

// One row of a write of many with one patch: its document's new text, the columns its write takes
// from it, and the members its outbox entry names.
struct RowRewrite {
  std::string id;
  std::optional<std::string> business_id;
  std::optional<std::string> updated_at;
  std::string text;
  std::vector<std::string> changed;
  std::string created_at;  // its outbox entry's time
  bool others_kept = false;  // spliced: every member but the patched ones and the stamp as stored
  std::optional<std::int64_t> rowid;  // as the caller read it, when given
};

// The members a patch changes, with the stamp when the row takes one, as update_read_row lists them.
std::vector<std::string> changed_members(const std::vector<std::string>& patched, bool stamped) {
  std::vector<std::string> changed = patched;
  if (stamped) changed.emplace_back("updated_at");
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

// `row` merged with `patch` and stamped as update_read_row leaves it.
StoreResult<RowRewrite> rewrite_of_row(std::string_view table, Json& row, const Json& patch,
                                       const std::vector<std::string>& patched, bool incremental) {
  merge_into(row, patch);
  const bool stamp = incremental || has_key(row, "updated_at");
  if (stamp) row["updated_at"] = now_text();
  auto k = row_text_keys(table, row);
  if (!k) return std::unexpected(k.error());
  RowRewrite out{std::string(k->id), std::nullopt, std::nullopt, dump_json(row), changed_members(patched, stamp)};
  if (k->business_id) out.business_id = std::string(*k->business_id);
  if (k->updated_at) out.updated_at = std::string(*k->updated_at);
  return out;
}

// A stored document's text read as far as telling whether it is exactly what dump_json writes for
// the document it holds, so that the text of a change of some of its top-level members can be
// written by splicing, without building the tree and writing it all again. Anything this reader is
// not sure the writer gives back byte for byte (a space, keys out of order or written with
// escapes, a number as typed, an escape written another way, a byte of a multi-byte character, a
// deep nesting) makes it give up, and the row goes the tree's way.
class DumpedText {
 public:
  struct Member {
    std::string_view key;
    std::string_view value;  // the value's text
  };

  explicit DumpedText(std::string_view text) : s_(text) {}

  // The top-level members in order, or none when the text is not surely dump_json's.
  std::optional<std::vector<Member>> members() {
    std::vector<Member> out;
    if (at() != '{') return std::nullopt;
    ++i_;
    if (at() == '}') {
      ++i_;
      return i_ == s_.size() ? std::optional(std::move(out)) : std::nullopt;
    }
    for (;;) {
      std::string_view key;
      if (!plain_key(key)) return std::nullopt;
      if (!out.empty() && !(out.back().key < key)) return std::nullopt;
      if (at() != ':') return std::nullopt;
      ++i_;
      const std::size_t from = i_;
      if (!value(1)) return std::nullopt;
      out.push_back({key, s_.substr(from, i_ - from)});
      const char next = at();
      ++i_;
      if (next == '}') break;
      if (next != ',') return std::nullopt;
    }
    if (i_ != s_.size()) return std::nullopt;
    return out;
  }

  // The content of a string value's text when it holds no escape: the string itself.
  static std::optional<std::string_view> plain_string(std::string_view value_text) {
    if (value_text.size() < 2 || value_text.front() != '"') return std::nullopt;
    const auto inner = value_text.substr(1, value_text.size() - 2);
    if (inner.find('\\') != std::string_view::npos) return std::nullopt;
    return inner;
  }

 private:
  static constexpr int kDeepest = 64;
  std::string_view s_;
  std::size_t i_ = 0;

  char at() const { return i_ < s_.size() ? s_[i_] : '\0'; }

  // A string as write_string writes it; `plain` is left false when it holds an escape.
  bool string(bool& plain) {
    plain = true;
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      if (s_.size() - i_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, s_.data() + i_, 8);
        if (!json_word_needs_look(w)) {
          i_ += 8;
          continue;
        }
      }
      const auto b = static_cast<unsigned char>(s_[i_++]);
      if (b == '"') return true;
      if (b < 0x20 || b >= 0x80) return false;
      if (b != '\\') continue;
      plain = false;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == '"' || e == '\\' || e == 'b' || e == 't' || e == 'n' || e == 'f' || e == 'r') continue;
      // The writer's \u00xx is for the control characters without a short escape, in small hex.
      if (e != 'u' || s_.size() - i_ < 4 || s_.substr(i_, 2) != "00") return false;
      const auto hex = [](char ch) { return (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1; };
      const int hi = hex(s_[i_ + 2]), lo = hex(s_[i_ + 3]);
      if (hi < 0 || lo < 0) return false;
      const int code = hi * 16 + lo;
      if (code >= 0x20 || code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
      i_ += 4;
    }
    return false;
  }

  bool plain_key(std::string_view& key) {
    if (at() != '"') return false;
    const std::size_t from = i_ + 1;
    bool plain = false;
    if (!string(plain) || !plain) return false;
    key = s_.substr(from, i_ - 1 - from);
    return true;
  }

  // A number as the writer writes the value the reader makes of it: an integer in its digits
  // ("-0" reads as a double), a double in write_double's form.
  bool number() {
    const std::size_t from = i_;
    bool is_float = false;
    while (i_ < s_.size()) {
      const char ch = s_[i_];
      if (ch == '.' || ch == 'e' || ch == 'E' || ch == '+') is_float = true;
      else if (!(ch == '-' || (ch >= '0' && ch <= '9'))) break;
      ++i_;
    }
    const std::string_view token = s_.substr(from, i_ - from);
    if (!is_float) {
      const std::string_view digits = token.front() == '-' ? token.substr(1) : token;
      if (digits.empty() || digits.size() > 18 || digits.find('-') != std::string_view::npos) return false;
      if (digits.front() == '0') return token == "0";
      return true;
    }
    double x = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), x);
    if (r.ec != std::errc{} || r.ptr != token.data() + token.size() || !std::isfinite(x)) return false;
    std::string again;
    append_json_number(again, x);
    return again == token;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool value(int depth) {
    if (depth > kDeepest) return false;
    switch (at()) {
      case '"': {
        bool plain = false;
        return string(plain);
      }
      case '{': {
        ++i_;
        if (at() == '}') return ++i_, true;
        std::string_view last;
        for (bool first = true;; first = false) {
          std::string_view key;
          if (!plain_key(key) || (!first && !(last < key)) || at() != ':') return false;
          last = key;
          ++i_;
          if (!value(depth + 1)) return false;
          const char next = at();
          ++i_;
          if (next == '}') return true;
          if (next != ',') return false;
        }
      }
      case '[': {
        ++i_;
        if (at() == ']') return ++i_, true;
        for (;;) {
          if (!value(depth + 1)) return false;
          const char next = at();
          ++i_;
          if (next == ']') return true;
          if (next != ',') return false;
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        const char ch = at();
        return (ch == '-' || (ch >= '0' && ch <= '9')) && number();
      }
    }
  }
};

// The rewrite of a stored document's text written by splicing the patch's members (and the stamp)
// into it; none when the text is not surely dump_json's, or its id or business is not a string
// without escapes. `patch_texts` holds the patch's members in key order with their values' texts.
std::optional<RowRewrite> spliced_rewrite(std::string_view stored,
                                          const std::vector<std::pair<std::string, std::string>>& patch_texts,
                                          const std::vector<std::string>& patched, bool incremental) {
  auto members = DumpedText(stored).members();
  if (!members) return std::nullopt;
  RowRewrite out;
  bool has_id = false, has_stamp = false;
  for (const auto& m : *members) {
    if (m.key == "updated_at") has_stamp = true;
    const bool in_patch = std::any_of(patch_texts.begin(), patch_texts.end(), [&](const auto& p) { return p.first == m.key; });
    if (in_patch || (m.key != "id" && m.key != "business_id")) continue;
    const auto plain = DumpedText::plain_string(m.value);
    if (m.key == "id") {
      if (!plain) return std::nullopt;
      out.id = std::string(*plain);
      has_id = true;
    } else if (m.value.front() == '"') {
      if (!plain) return std::nullopt;
      out.business_id = std::string(*plain);
    }
  }
  // A patch that sets the id or the business, or an id not a plain string: the tree's way.
  for (const auto& [key, text] : patch_texts) {
    if (key == "id" || key == "business_id") return std::nullopt;
  }
  if (!has_id) return std::nullopt;
  // As the tree's write: a row stamped when its table is or it holds a time after the merge.
  const bool patch_stamps =
      std::any_of(patch_texts.begin(), patch_texts.end(), [](const auto& p) { return p.first == "updated_at"; });
  const bool stamp = incremental || has_stamp || patch_stamps;
  std::vector<std::pair<std::string, std::string>> stamped;
  const auto* changes = &patch_texts;
  if (stamp) {
    // The stamp replaces a patch's own updated_at, as the tree's write sets it after the merge.
    stamped = patch_texts;
    std::string now = now_text();
    std::string now_json;
    append_json_string(now_json, now);
    out.updated_at = std::move(now);
    const auto at = std::lower_bound(stamped.begin(), stamped.end(), std::string_view("updated_at"),
                                     [](const auto& p, std::string_view k) { return p.first < k; });
    if (at != stamped.end() && at->first == "updated_at") at->second = std::move(now_json);
    else stamped.emplace(at, "updated_at", std::move(now_json));
    changes = &stamped;
  }
  // The members and the changes, both in key order, merged: a change replaces the member's value.
  std::string& text = out.text;
  text.reserve(stored.size() + 64);
  text.push_back('{');
  auto m = members->begin();
  auto p = changes->begin();
  while (m != members->end() || p != changes->end()) {
    if (text.size() > 1) text.push_back(',');
    if (p == changes->end() || (m != members->end() && m->key < p->first)) {
      // A member's key holds no byte the writer escapes.
      text.push_back('"');
      text.append(m->key);
      text += "\":";
      text.append(m->value);
      ++m;
      continue;
    }
    if (m != members->end() && m->key == p->first) ++m;
    append_json_string(text, p->first);
    text.push_back(':');
    text.append(p->second);
    ++p;
  }
  text.push_back('}');
  out.changed = changed_members(patched, stamp);
  out.others_kept = true;
  return out;
}

// Writes the rows of `rewrites` and queues their entries, both in the rows' order. Each entry's
// time is taken after its row's stamp, as a row written alone takes them.
StoreResult<std::int64_t> write_rewrites(Tx& c, const ChangeContext& ctx, std::string_view table,
                                         const std::vector<std::string>& patched, std::vector<RowRewrite>& rewrites,
                                         std::optional<std::string_view> label) {
  std::vector<RowTextKeys> keys;
  std::vector<std::string> texts;
  keys.reserve(rewrites.size());
  texts.reserve(rewrites.size());
  std::vector<bool> others_kept;
  std::vector<std::int64_t> rowids;
  const bool by_rowid = std::ranges::all_of(rewrites, [](const RowRewrite& r) { return r.rowid.has_value(); });
  for (const RowRewrite& r : rewrites) {
    others_kept.push_back(r.others_kept);
    if (by_rowid) rowids.push_back(*r.rowid);
    keys.push_back(RowTextKeys{r.id, r.business_id ? std::optional<std::string_view>(*r.business_id) : std::nullopt,
                               r.updated_at ? std::optional<std::string_view>(*r.updated_at) : std::nullopt});
    texts.push_back(r.text);
  }
  if (auto w = write_read_rows(c, table, patched, keys, texts, others_kept, rowids); !w) return std::unexpected(w.error());
  // One statement run for each entry: a page of every entry in one JSON value cost more, the
  // documents' texts escaped into it, parsed and copied out again, than the statement's steps (and
  // one statement over the entries, each text read from its row as just written, saved nothing:
  // the entries' inserts are the cost, not their statements).
  auto opt = [](const std::optional<std::string>& s) -> SqlValue { return s ? SqlValue(*s) : SqlValue(); };
  SqlParams params = {SqlValue(),
                      ctx.group_id,
                      opt(ctx.user_id),
                      opt(ctx.business_id),
                      std::string(table),
                      std::string(outbox_op_text(OutboxOp::Update)),
                      SqlValue(),
                      SqlValue(),
                      SqlValue(),
                      label ? SqlValue(std::string(*label)) : SqlValue()};
  // The members named are most often the same from row to row: their text written once for each run.
  const std::vector<std::string>* named = nullptr;
  std::string named_text;
  for (RowRewrite& r : rewrites) {
    if (!named || *named != r.changed) {
      named = &r.changed;
      named_text = dump_json(Json(r.changed));
    }
    auto st = c.prepare(
        "INSERT INTO outbox (created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, label) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!st) return std::unexpected(st.error());
    params[0] = std::move(r.created_at);
    params[6] = std::move(r.id);
    params[7] = std::move(r.text);
    params[8] = named_text;
    if (auto b = st->bind_all_kept(params); !b) return std::unexpected(b.error());
    if (auto done = st->run(); !done) return std::unexpected(done.error());
    note_queued_write(table, outbox_op_text(OutboxOp::Update), "");
  }
  return static_cast<std::int64_t>(rewrites.size());
}

}  // namespace

StoreResult<std::int64_t> update_read_rows(Tx& c, const ChangeContext& ctx, std::string_view table, std::vector<Json> stored,
                                           Json patch, std::optional<std::string_view> label) {
  if (is_payment_table(table)) {
    // A payment's bank account copy is looked up row by row.
    for (Json& row : stored) {
      if (auto w = update_read_row(c, ctx, table, std::move(row), patch, label); !w) return std::unexpected(w.error());
    }
    return static_cast<std::int64_t>(stored.size());
  }
  if (stored.empty()) return 0;
  if (!patch.is_object()) patch = Json::object();
  snap_stock_figures(table, patch);
  std::vector<std::string> patched;
  for (auto it = patch.begin(); it != patch.end(); ++it) patched.push_back(it.key());
  const auto* entry = find_mirror_table(table);
  const bool incremental = entry && entry->incremental;
  std::vector<RowRewrite> rewrites;
  rewrites.reserve(stored.size());
  // A product's fields each go on the value read, as `update_read_row` sends them.
  std::vector<std::pair<std::string, Json>> fields_read;
  for (Json& row : stored) {
    if (table == kProductsTable && !ctx.worked_out) {
      fields_read.emplace_back(json_str(row, "id").value_or(""), product_fields_read(row, patch));
    }
    auto r = rewrite_of_row(table, row, patch, patched, incremental);
    if (!r) return std::unexpected(r.error());
    r->created_at = now_text();
    rewrites.push_back(std::move(*r));
  }
  auto written = write_rewrites(c, ctx, table, patched, rewrites, label);
  if (!written) return written;
  for (const auto& [id, read] : fields_read) {
    if (auto r = push_if_still(c, table, id, read, kProductChangedElsewhere); !r) return std::unexpected(r.error());
  }
  return written;
}

StoreResult<std::int64_t> update_read_row_texts(Tx& c, const ChangeContext& ctx, std::string_view table,
                                                const std::vector<std::string>& stored, Json patch,
                                                std::optional<std::string_view> label) {
  return update_read_row_texts(c, ctx, table, stored, {}, std::move(patch), label);
}

StoreResult<std::int64_t> update_read_row_texts(Tx& c, const ChangeContext& ctx, std::string_view table,
                                                const std::vector<std::string>& stored,
                                                std::span<const std::int64_t> rowids, Json patch,
                                                std::optional<std::string_view> label) {
  if (stored.empty()) return 0;
  if (!rowids.empty() && rowids.size() != stored.size()) {
    return std::unexpected(store_error("every stored text needs its rowid"));
  }
  // A payment's bank account copy is looked up row by row, and a product's fields read for the
  // values their change goes on: both from the documents.
  if (is_payment_table(table) || (table == kProductsTable && !ctx.worked_out)) {
    std::vector<Json> rows;
    rows.reserve(stored.size());
    for (const auto& text : stored) {
      auto doc = parse_json(text);
      if (!doc) return std::unexpected(json_error(doc.error().message));
      rows.push_back(std::move(*doc));
    }
    return update_read_rows(c, ctx, table, std::move(rows), std::move(patch), label);
  }
  if (!patch.is_object()) patch = Json::object();
  snap_stock_figures(table, patch);
  std::vector<std::string> patched;
  std::vector<std::pair<std::string, std::string>> patch_texts;
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    patched.push_back(it.key());
    patch_texts.emplace_back(it.key(), dump_json(it.value()));
  }
  const auto* entry = find_mirror_table(table);
  const bool incremental = entry && entry->incremental;
  std::vector<RowRewrite> rewrites;
  rewrites.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string& text = stored[i];
    auto spliced = spliced_rewrite(text, patch_texts, patched, incremental);
    if (!spliced) {
      auto doc = parse_json(text);
      if (!doc) return std::unexpected(json_error(doc.error().message));
      auto r = rewrite_of_row(table, *doc, patch, patched, incremental);
      if (!r) return std::unexpected(r.error());
      spliced = std::move(*r);
    }
    spliced->created_at = now_text();
    if (!rowids.empty()) spliced->rowid = rowids[i];
    rewrites.push_back(std::move(*spliced));
  }
  return write_rewrites(c, ctx, table, patched, rewrites, label);
}

StoreResult<void> merge_row_local(Connection& c, std::string_view table, std::string_view id, const Json& patch) {
  auto stored = get_row(c, table, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return {};
  return merge_read_row_local(c, table, **stored, patch);
}

namespace {

// The product's id and stock figure its local_stock column keeps, when the patch is that figure
// alone (a finite number) and the document already holds a "stock" member for it to replace.
// Anything else goes into the document as before.
std::optional<std::pair<std::string, std::string>> local_stock_figure(std::string_view table, const Json& row,
                                                                      const Json& patch) {
  if (table != kProductsTable || !patch.is_object() || patch.size() != 1 || !row.is_object()) return std::nullopt;
  const auto figure = patch.find("stock");
  if (figure == patch.end() || !figure->is_number() || !std::isfinite(figure->get<double>())) return std::nullopt;
  if (!row.contains("stock")) return std::nullopt;
  const auto id = row.find("id");
  if (id == row.end() || !id->is_string()) return std::nullopt;
  return std::pair{id->get<std::string>(), dump_json(*figure)};
}

// Keeps the figure in the column (local_stock_figure); true when the stored row took it.
StoreResult<bool> keep_local_stock(Connection& c, std::string_view table, const Json& row, const Json& patch) {
  auto kept = local_stock_figure(table, row, patch);
  if (!kept) return false;
  auto written = c.execute("UPDATE cloud_products SET local_stock = ?2 WHERE id = ?1",
                           {std::move(kept->first), std::move(kept->second)});
  if (!written) return std::unexpected(written.error());
  return *written != 0;
}

// The patch with its stock figures snapped where they need it (`own` holds the copy).
const Json& snapped_patch(std::string_view table, const Json& given, Json& own) {
  if (!holds_stock_figures(table) || stock_figures_snapped(table, given)) return given;
  own = given;
  snap_stock_figures(table, own);
  return own;
}

}  // namespace

StoreResult<void> merge_read_row_local(Connection& c, std::string_view table, Json& row, const Json& given) {
  Json snapped;
  const Json& patch = snapped_patch(table, given, snapped);
  auto kept = keep_local_stock(c, table, row, patch);
  if (!kept) return std::unexpected(kept.error());
  merge_into(row, patch);
  if (*kept) return {};
  if (auto r = rewrite_row_text(c, table, row, dump_json(row)); !r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> LocalStockFigures::merge(Connection& c, Json& row, const Json& given) {
  Json snapped;
  const Json& patch = snapped_patch(kProductsTable, given, snapped);
  auto kept = local_stock_figure(kProductsTable, row, patch);
  if (!kept) {
    if (auto r = write(c); !r) return r;
    return merge_read_row_local(c, kProductsTable, row, given);
  }
  // The row was read in this transaction, so the column's write finds it.
  merge_into(row, patch);
  const auto was = std::ranges::find_if(figures_, [&](const auto& f) { return f.first == kept->first; });
  if (was != figures_.end()) was->second = std::move(kept->second);
  else figures_.push_back(std::move(*kept));
  return {};
}

StoreResult<void> LocalStockFigures::write(Connection& c) {
  if (figures_.empty()) return {};
  // One product as merge_read_row_local writes it; more in one statement, each row found by its id.
  std::string sql = "UPDATE cloud_products SET local_stock = ?2 WHERE id = ?1";
  SqlParams params;
  params.reserve(figures_.size() * 2);
  if (figures_.size() > 1) {
    sql = "UPDATE cloud_products SET local_stock = CASE id";
    std::string ids;
    for (std::size_t i = 0; i < figures_.size(); ++i) {
      sql += fmt::format(" WHEN ?{} THEN ?{}", 2 * i + 1, 2 * i + 2);
      ids += fmt::format("{}?{}", i == 0 ? "" : ", ", 2 * i + 1);
    }
    sql += " END WHERE id IN (" + ids + ")";
  }
  for (auto& [id, figure] : figures_) {
    params.emplace_back(std::move(id));
    params.emplace_back(std::move(figure));
  }
  figures_.clear();
  if (auto r = c.execute(sql, params); !r) return std::unexpected(r.error());
  return {};
}

namespace {

// The document a cloud row known to have no unpushed local change is stored as: a product's
// selling units with their base quantities worked out. A changed copy goes into `own`.
const Json& cloud_document(std::string_view table, const Json& row, std::deque<Json>& own) {
  // A residue the cloud's own sums left is not taken in: the till's figures are snapped.
  if (holds_stock_figures(table) && !stock_figures_snapped(table, row)) {
    Json& fixed = own.emplace_back(row);
    snap_stock_figures(table, fixed);
    return cloud_document(table, fixed, own);
  }
  if (table == kProductsTable && row.contains("selling_units")) {
    Json units = row["selling_units"];
    if (base_quantity(units)) {
      Json& fixed = own.emplace_back(row);
      fixed["selling_units"] = std::move(units);
      return fixed;
    }
  }
  return row;
}

// What a pull leaves as it is here while movements wait in the outbox: the figures' keys and the
// rows whose figures those movements already count. The cloud moves a product's `stock`, a
// batch's `quantity` and a customer's balances only when it takes a movement, so a figure pulled
// now lacks them.
struct KeptFigures {
  std::vector<std::string_view> keys;
  std::set<std::string> ids;
};

StoreResult<KeptFigures> figures_awaiting_movements(Connection& c, std::string_view table) {
  std::string_view sql;
  KeptFigures out;
  if (table == "cloud_products") {
    out.keys = {"stock"};
    sql = "SELECT DISTINCT json_extract(data, '$.product_id') FROM outbox WHERE table_name = 'cloud_stock_adjustments' "
          "AND op = 'INSERT' AND status IN ('pending', 'failed') AND json_extract(data, '$.product_id') IS NOT NULL";
  } else if (table == "cloud_product_inventory") {
    out.keys = {"quantity"};
    sql = "SELECT DISTINCT json_extract(b.value, '$.inventory_item_id') FROM outbox, "
          "json_each(outbox.data, '$.batch_changes') AS b WHERE outbox.table_name = 'cloud_stock_adjustments' "
          "AND outbox.op = 'INSERT' AND outbox.status IN ('pending', 'failed') "
          "AND json_extract(b.value, '$.inventory_item_id') IS NOT NULL";
  } else if (table == "cloud_customers") {
    out.keys = {"outstanding_balance", "wallet_balance", "loyalty_points"};
    sql = "SELECT DISTINCT json_extract(data, '$.customer_id') FROM outbox "
          "WHERE table_name = 'cloud_customer_balance_changes' AND op = 'INSERT' AND status IN ('pending', 'failed') "
          "AND json_extract(data, '$.customer_id') IS NOT NULL";
  } else if (const auto* paid = paid_figures_of(table)) {
    // A bill's or an invoice's paid figures, while one of its payments is not in the cloud yet.
    out.keys = paid->figures;
    auto ids = rows_awaiting_payments(c, *paid);
    if (!ids) return std::unexpected(ids.error());
    out.ids = std::move(*ids);
    return out;
  } else {
    return out;
  }
  auto ids = c.query_texts(sql);
  if (!ids) return std::unexpected(ids.error());
  out.ids = std::set<std::string>(ids->begin(), ids->end());
  return out;
}

// The document a pulled row is stored as; a row in `kept` keeps the figures it has here. A changed
// copy goes into `own`.
StoreResult<const Json*> pulled_document(Connection& c, std::string_view table, const Json& row,
                                         const std::string& id, const KeptFigures& kept, std::deque<Json>& own) {
  if (!kept.ids.contains(id)) return &cloud_document(table, row, own);
  auto local = get_row(c, table, id);
  if (!local) return std::unexpected(local.error());
  if (!*local) return &cloud_document(table, row, own);
  Json& held = own.emplace_back(row);
  for (const auto k : kept.keys) {
    const std::string key(k);
    if ((*local)->contains(key)) held[key] = (**local)[key];
  }
  return &cloud_document(table, held, own);
}

}  // namespace

StoreResult<bool> apply_cloud_row(Connection& c, std::string_view table, const Json& row) {
  auto id = json_string(row, "id");
  if (!id) return std::unexpected(store_error(fmt::format("a {} row without an id", table)));
  // A page of a pull already on its way holds an older copy of this row, or none.
  if (auto noted = note_answered_row(c, table, *id); !noted) return std::unexpected(noted.error());
  // Rows that decide paid figures go the page's way, which queues what they change.
  if (paid_figures_of(table) || paid_figures_paid_by(table)) {
    auto changed = apply_cloud_rows(c, table, {row});
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  }
  // A naming entry changes nothing of the row: the cloud's row still comes down under it.
  auto pending = c.query_int(
      fmt::format("SELECT count(*) FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status IN ('pending', "
                  "'failed') AND {}",
                  kNotANaming),
      {std::string(table), std::string(*id)});
  if (!pending) return std::unexpected(pending.error());
  if (*pending > 0) {
    // Kept as this till holds it; read once after a send whose answer was lost, it tells that send's fate.
    if (auto r = note_row_read_after_lost_send(c, table, *id, row); !r) return std::unexpected(r.error());
    return false;
  }
  auto kept = figures_awaiting_movements(c, table);
  if (!kept) return std::unexpected(kept.error());
  std::deque<Json> own;
  auto doc = pulled_document(c, table, row, *id, *kept, own);
  if (!doc) return std::unexpected(doc.error());
  return upsert_row(c, table, **doc);
}

namespace {

// Where a product's entry stands in the products' name order (business, name ignoring ASCII case,
// id), as near as a pulled row tells it: nulls first, then numbers, then texts.
struct NamePlace {
  int business_kind;
  std::string business;
  int name_kind;
  std::string name;
  std::string id;
  auto operator<=>(const NamePlace&) const = default;
};

int value_kind(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null()) return 0;
  return it->is_string() ? 2 : 1;
}

NamePlace name_place(const Json& row, std::string id) {
  NamePlace place{value_kind(row, "business_id"), "", value_kind(row, "name"), "", std::move(id)};
  if (place.business_kind == 2) place.business = row["business_id"].get<std::string>();
  if (place.name_kind == 2) {
    place.name = row["name"].get<std::string>();
    for (char& ch : place.name) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
  }
  return place;
}

// The order to apply a page of pulled rows in. The products' search indexes number their entries
// in the products' name order, and FTS5 writes its pending entries out as a segment of their own
// whenever a row number comes lower than the one before: a page of products applied in name order
// gives the new entries ascending numbers, written out once, instead of a segment of one or two
// products (and the merging of them all) each time the order turns back. Rows keep the page's order
// where an id comes twice, the later one winning.
std::vector<std::size_t> pull_order(std::string_view table, const std::vector<Json>& rows,
                                    const std::vector<std::string>& ids) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (table != kProductsTable || rows.size() < 2) return order;
  if (std::set<std::string_view>(ids.begin(), ids.end()).size() != ids.size()) return order;
  std::vector<NamePlace> places;
  places.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) places.push_back(name_place(rows[i], ids[i]));
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return places[a] < places[b]; });
  return order;
}

}  // namespace

StoreResult<std::int64_t> apply_cloud_rows(Connection& c, std::string_view table, const std::vector<Json>& rows) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  // Every row's id first, so a page with a row without one writes nothing.
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    auto id = json_string(row, "id");
    if (!id) return std::unexpected(store_error(fmt::format("a {} row without an id", table)));
    ids.push_back(std::move(*id));
  }
  auto held_ids = c.query_texts(
      fmt::format("SELECT DISTINCT row_id FROM outbox WHERE table_name = ?1 AND status IN ('pending', 'failed') AND NOT "
                  "(status = 'failed' AND EXISTS (SELECT 1 FROM outbox_conditions oc WHERE oc.entry_id = outbox.id AND "
                  "oc.refused = 1)) AND {}",
                  kNotANaming),
      {std::string(table)});
  if (!held_ids) return std::unexpected(held_ids.error());
  const std::set<std::string> held(held_ids->begin(), held_ids->end());
  auto kept = figures_awaiting_movements(c, table);
  if (!kept) return std::unexpected(kept.error());
  std::deque<Json> own;
  std::vector<const Json*> docs;
  std::vector<std::string> doc_ids;
  docs.reserve(rows.size());
  for (const std::size_t i : pull_order(table, rows, ids)) {
    if (held.contains(ids[i])) {
      // Kept as this till holds it; read once after a send whose answer was lost, it tells that send's fate.
      if (auto r = note_row_read_after_lost_send(c, table, ids[i], rows[i]); !r) return std::unexpected(r.error());
      continue;
    }
    auto doc = pulled_document(c, table, rows[i], ids[i], *kept, own);
    if (!doc) return std::unexpected(doc.error());
    docs.push_back(*doc);
    doc_ids.push_back(ids[i]);
  }
  if (auto queued = queue_pulled_paid_figures(c, table, doc_ids, docs); !queued) {
    return std::unexpected(queued.error());
  }
  return upsert_rows(c, table, docs);
}

StoreResult<std::int64_t> outbox_insert(Tx& c, const ChangeContext& ctx, std::string_view table, OutboxOp op,
                                        std::string_view row_id, const Json* data,
                                        const std::vector<std::string>* changed,
                                        std::optional<std::string_view> label) {
  return outbox_insert_text(c, ctx, table, op, row_id, data ? std::optional<std::string>(dump_json(*data)) : std::nullopt,
                            changed, label);
}

std::string_view outbox_insert_sql() {
  return "INSERT INTO outbox (created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, "
         "label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
}

namespace {
// The entries held on this thread now, if any.
thread_local HeldOutboxEntries* t_held_entries = nullptr;
}  // namespace

HeldOutboxEntries::HeldOutboxEntries(Tx& c) : conn_(&c.conn()), outer_(t_held_entries) {
  if (outer_) throw std::logic_error("outbox entries held twice");
  t_held_entries = this;
}

HeldOutboxEntries::~HeldOutboxEntries() {
  if (t_held_entries == this) t_held_entries = outer_;
}

StoreResult<void> HeldOutboxEntries::write() {
  // Entries queued after this go in one by one again.
  if (t_held_entries == this) t_held_entries = outer_;
  return write_so_far();
}

StoreResult<void> HeldOutboxEntries::write_so_far() {
  if (entries_.empty()) return {};
  // One row of values for each entry, bound in order; a sale of very many lines in a few statements,
  // each within the values a statement may bind (SQLite's bound, which builds of it set apart).
  constexpr std::size_t kValues = std::tuple_size_v<Entry>;
  const int bound = sqlite3_limit(conn_->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  const std::size_t most = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(bound, 0)) / kValues, 1, 500);
  std::vector<Entry> entries = std::move(entries_);
  entries_.clear();
  for (std::size_t from = 0; from < entries.size(); from += most) {
    const std::size_t to = std::min(entries.size(), from + most);
    std::string sql =
        "INSERT INTO outbox (created_at, group_id, user_id, business_id, table_name, op, row_id, data, changed, label) "
        "VALUES ";
    SqlParams params;
    params.reserve((to - from) * kValues);
    for (std::size_t i = from; i < to; ++i) {
      sql += i == from ? "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
      for (SqlValue& v : entries[i]) params.push_back(std::move(v));
    }
    auto r = conn_->execute(sql, params);
    if (!r) return std::unexpected(r.error());
  }
  return {};
}

// A write that names a row a command may delete (RowReference) goes only while the cloud still
// has that row: before its entry, one is queued that moves the named row's version on the cloud
// while the row is there ("there"), so a delete sent on the version its guard read is refused once
// this lands, and this write is refused (its change undone, with the reference's sentence) once
// the delete landed first. A row not here, or made here and not yet sent, needs none: no other
// till can have deleted it. One a change, however many of its rows name it.
StoreResult<void> name_one_row(Tx& c, const ChangeContext& ctx, std::string_view parent_table, const std::string& named,
                               std::string_view gone_column, std::string_view refusal,
                               std::optional<std::string_view> label) {
  if (named.empty()) return {};
  auto there = c.query_int("SELECT count(*) FROM \"" + std::string(parent_table) + "\" WHERE id = ?1", {named});
  if (!there) return std::unexpected(there.error());
  if (*there == 0) return {};
  // One walk of the row's waiting entries (a customer's can be thousands on a till offline) for
  // both questions: whether one already names it (it was made here and not sent, or this command
  // named it), and the newest plain change of it this command made itself, which then goes first
  // and names it. The status is tested as the row index's condition says, so the walk is the row's
  // entries alone.
  std::int64_t named_already = 0;
  std::int64_t own = 0;
  {
    auto walk = c.prepare(
        "SELECT coalesce(max(o.op = 'INSERT' OR (o.group_id = ?3 AND EXISTS (SELECT 1 FROM outbox_conditions k "
        "WHERE k.entry_id = o.id AND k.kind = 'there'))), 0), "
        "coalesce(max(CASE WHEN o.group_id = ?3 AND o.status = 'pending' AND o.op = 'UPDATE' AND NOT EXISTS "
        "(SELECT 1 FROM outbox_conditions k WHERE k.entry_id = o.id) THEN o.id END), 0) "
        "FROM outbox o WHERE o.table_name = ?1 AND o.row_id = ?2 AND o.status IN ('pending', 'failed')");
    if (!walk) return std::unexpected(walk.error());
    if (auto bound = walk->bind_all({std::string(parent_table), named, ctx.group_id}); !bound) {
      return std::unexpected(bound.error());
    }
    auto row = walk->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto a = walk->int64(0);
      if (!a) return std::unexpected(a.error());
      auto b = walk->int64(1);
      if (!b) return std::unexpected(b.error());
      named_already = *a;
      own = *b;
    }
  }
  if (named_already != 0) return {};
  if (own > 0) return push_entry_while_there(c, own, gone_column, refusal);
  // Held entries have no ids yet, and the condition names its entry's: those held so far go in
  // first, in their order, and the ones after this keep being held.
  HeldOutboxEntries* held = t_held_entries;
  if (held && held->conn_ == &c.conn()) {
    if (auto r = held->write_so_far(); !r) return std::unexpected(r.error());
    t_held_entries = nullptr;
  }
  const std::vector<std::string> stamped = {"updated_at"};
  auto touch = outbox_insert_text(c, ctx, parent_table, OutboxOp::Update, named,
                                  dump_json(Json{{"id", named}, {"updated_at", now_text()}}), &stamped, label);
  t_held_entries = held;
  if (!touch) return std::unexpected(touch.error());
  return push_while_there(c, parent_table, named, gone_column, refusal);
}

StoreResult<void> name_rows_written(Tx& c, const ChangeContext& ctx, std::string_view table, OutboxOp op,
                                    const std::string& data, const std::vector<std::string>* changed,
                                    std::optional<std::string_view> label) {
  const MirrorTable* entry = find_mirror_table(table);
  if (!entry || entry->references.empty()) return {};
  // The references this write touches, and the members of the row that hold their ids.
  std::vector<const RowReference*> refs;
  std::vector<std::string_view> columns;
  for (const auto& ref : entry->references) {
    const std::string_view column = ref.list.empty() ? ref.key : ref.list;
    if (op == OutboxOp::Update && (!changed || std::ranges::find(*changed, column) == changed->end())) continue;
    refs.push_back(&ref);
    if (std::ranges::find(columns, column) == columns.end()) columns.push_back(column);
  }
  if (refs.empty()) return {};
  // Those members alone, read from the text in one pass: a sale's whole row parsed into a tree for
  // its customer and its payments' accounts cost more than the rest of its outbox entry.
  std::vector<JsonField> fields(columns.size());
  JsonScratch scratch;
  const JsonSource row = JsonSource::of_text(data);
  if (!pick_json_members(row, columns, fields, scratch)) return {};
  for (const RowReference* ref : refs) {
    const std::string_view column = ref->list.empty() ? ref->key : ref->list;
    const JsonField& field = fields[static_cast<std::size_t>(std::ranges::find(columns, column) - columns.begin())];
    std::vector<std::string> named;
    if (ref->list.empty()) {
      if (field.is_string()) named.emplace_back(field.text);
    } else if (field.kind == JsonField::Kind::array) {
      JsonElements members(field);
      const std::array<std::string_view, 1> key{ref->key};
      std::array<JsonField, 1> id;
      bool is_object = false;
      while (members.next_members(key, id, scratch, is_object)) {
        if (!is_object || !id[0].is_string()) continue;
        if (std::ranges::find(named, id[0].text) == named.end()) named.emplace_back(id[0].text);
      }
    }
    for (const auto& id : named) {
      if (auto r = name_one_row(c, ctx, ref->parent_table, id, ref->gone_column, ref->refusal, label); !r) return r;
    }
  }
  return {};
}

StoreResult<void> name_row(Tx& c, const ChangeContext& ctx, std::string_view table, std::string_view id,
                           std::string_view refusal, std::optional<std::string_view> label) {
  // A pull must store the named table before the rows resting on it: the registry says which.
  if (!rested_on(table)) {
    return std::unexpected(store_error(fmt::format("no table of the registry rests on {}: say which do first", table)));
  }
  return name_one_row(c, ctx, table, std::string(id), {}, refusal, label);
}

StoreResult<std::int64_t> outbox_insert_text(Tx& c, const ChangeContext& ctx, std::string_view table,
                                             OutboxOp op, std::string_view row_id,
                                             std::optional<std::string> data, const std::vector<std::string>* changed,
                                             std::optional<std::string_view> label) {
  if (op != OutboxOp::Delete && data) {
    if (auto r = name_rows_written(c, ctx, table, op, *data, changed, label); !r) return std::unexpected(r.error());
  }
  SqlValue data_text;
  if (data) data_text = std::move(*data);
  SqlValue changed_text;
  if (changed) changed_text = dump_json(Json(*changed));
  auto opt = [](const std::optional<std::string>& s) -> SqlValue { return s ? SqlValue(*s) : SqlValue(); };
  HeldOutboxEntries::Entry entry{now_text(),
                                 ctx.group_id,
                                 opt(ctx.user_id),
                                 opt(ctx.business_id),
                                 std::string(table),
                                 std::string(outbox_op_text(op)),
                                 std::string(row_id),
                                 std::move(data_text),
                                 std::move(changed_text),
                                 label ? SqlValue(std::string(*label)) : SqlValue()};
  if (HeldOutboxEntries* held = t_held_entries; held && held->conn_ == &c.conn()) {
    held->entries_.push_back(std::move(entry));
    note_queued_write(table, outbox_op_text(op), "");
    return 0;
  }
  auto r = c.execute(outbox_insert_sql(), SqlParams(std::make_move_iterator(entry.begin()), std::make_move_iterator(entry.end())));
  if (!r) return std::unexpected(r.error());
  note_queued_write(table, outbox_op_text(op), "");
  return c.last_insert_rowid();
}

StoreResult<void> delete_row(Tx& c, const ChangeContext& ctx, std::string_view table, std::string_view id,
                             const DeleteWay& way, std::optional<std::string_view> label) {
  // A row the cloud keeps no version of cannot be removed on one: refused before anything is written.
  if (way.refusal() && !cloud_keeps_version(table)) return std::unexpected(no_cloud_version_error(table));
  // A payment's removal carries the row it removed, so a pull knows whose paid figures wait on it.
  std::optional<Json> removed;
  Json version(nullptr);
  if (paid_figures_paid_by(table) || way.refusal()) {
    auto row = get_row(c, table, id);
    if (!row) return std::unexpected(row.error());
    if (*row) version = (**row).value("updated_at", Json(nullptr));
    if (paid_figures_paid_by(table)) removed = std::move(*row);
  }
  if (way.refusal()) {
    auto before = version_to_delete_on(c, table, id, std::move(version));
    if (!before) return std::unexpected(before.error());
    version = std::move(*before);
  }
  if (auto r = delete_row_tx(c, table, id); !r) return r;
  if (auto r = outbox_insert(c, ctx, table, OutboxOp::Delete, id, removed ? &*removed : nullptr, nullptr, label); !r) {
    return std::unexpected(r.error());
  }
  if (way.refusal()) return push_if_unchanged(c, table, id, version, *way.refusal());
  return {};
}

namespace {

// `select_ids`, telling the ids it removed to `removed` when given.
StoreResult<std::int64_t> remove_ids_not_kept(Connection& c, std::string_view table, std::string_view condition,
                                              const std::vector<std::string>& params,
                                              const std::set<std::string>& keep, std::vector<std::string>* removed_ids) {
  if (auto t = registered_table(table); !t) return std::unexpected(t.error());
  auto ids = c.query_texts(fmt::format("SELECT id FROM \"{}\" WHERE {}", table, condition),
                           SqlParams(params.begin(), params.end()));
  if (!ids) return std::unexpected(ids.error());
  const PaidFiguresTable* paid = paid_figures_paid_by(table);
  std::int64_t removed = 0;
  for (const auto& id : *ids) {
    if (keep.contains(id)) continue;
    auto pending = row_has_pending_change(c, table, id);
    if (!pending) return std::unexpected(pending.error());
    if (*pending) continue;
    if (paid) {
      // The rows the payment counted for are worked out again without it.
      auto row = get_row(c, table, id);
      if (!row) return std::unexpected(row.error());
      if (*row) {
        if (auto q = queue_paid_figures(c, *paid, rows_named_by_payment(*paid, **row)); !q) {
          return std::unexpected(q.error());
        }
      }
    }
    if (auto r = delete_row_tx(c, table, id); !r) return std::unexpected(r.error());
    if (removed_ids) removed_ids->push_back(id);
    ++removed;
  }
  return removed;
}

}  // namespace

StoreResult<std::int64_t> select_ids(Connection& c, std::string_view table, std::string_view condition,
                                     const std::vector<std::string>& params, const std::set<std::string>& keep) {
  return remove_ids_not_kept(c, table, condition, params, keep, nullptr);
}

StoreResult<std::int64_t> delete_rows_not_kept(Tx& tx, std::string_view table, std::string_view condition,
                                               const std::vector<std::string>& params,
                                               const std::set<std::string>& keep) {
  std::vector<std::string> removed;
  auto n = remove_ids_not_kept(tx, table, condition, params, keep, &removed);
  if (!n) return n;
  // The cloud no longer has them: a pull's page asked for before must not bring them back.
  for (const auto& id : removed) {
    if (auto noted = note_answered_row(tx, table, id); !noted) return std::unexpected(noted.error());
  }
  return n;
}

StoreResult<bool> row_has_pending_change(Connection& c, std::string_view table, std::string_view id) {
  auto n = c.query_int(
      "SELECT count(*) FROM outbox WHERE table_name = ?1 AND row_id = ?2 AND status IN ('pending', 'failed')",
      {std::string(table), std::string(id)});
  if (!n) return std::unexpected(n.error());
  return *n > 0;
}

}  // namespace pos

namespace pos {
namespace {

struct GroupEntry {
  std::int64_t id = 0;
  std::string status, table, row, op, changed, kind, column;
  std::optional<std::string> label, user, business;
  bool refused = false;
};

// The entries of `group` queued with `around`, read outward from it until another group's entry: a
// command queues its group in one transaction, so they stand side by side in the outbox, and this
// reads the group's entries, never the whole outbox. Those after it are read first, and a write
// among them still waiting ends the read (`waiting`): in a large group (an import) each landing
// but the last reads one entry.
struct GroupRead {
  std::vector<GroupEntry> entries;
  bool waiting = false;
};

StoreResult<GroupRead> group_entries_around(Connection& c, std::int64_t around, const std::string& group) {
  GroupRead read;
  std::vector<GroupEntry>& out = read.entries;
  for (const bool before : {false, true}) {
    auto st = c.prepare(fmt::format(
        "SELECT o.id, o.group_id, o.status, o.table_name, o.row_id, o.op, coalesce(o.changed, ''), o.label, o.user_id, "
        "o.business_id, coalesce(k.kind, ''), coalesce(k.column_name, ''), coalesce(k.refused, 0) FROM outbox o "
        "LEFT JOIN outbox_conditions k ON k.entry_id = o.id WHERE o.id {} ?1 ORDER BY o.id {}",
        before ? "<=" : ">", before ? "DESC" : "ASC"));
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind_all({around}); !b) return std::unexpected(b.error());
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto g = st->text(1);
      if (!g) return std::unexpected(g.error());
      if (*g != group) break;
      GroupEntry e;
      auto id = st->int64(0);
      if (!id) return std::unexpected(id.error());
      e.id = *id;
      std::string* texts[] = {&e.status, &e.table, &e.row, &e.op, &e.changed};
      for (int i = 0; i < 5; ++i) {
        auto t = st->text(2 + i);
        if (!t) return std::unexpected(t.error());
        *texts[i] = std::move(*t);
      }
      std::optional<std::string>* maybe[] = {&e.label, &e.user, &e.business};
      for (int i = 0; i < 3; ++i) {
        auto t = st->opt_text(7 + i);
        if (!t) return std::unexpected(t.error());
        *maybe[i] = std::move(*t);
      }
      auto kind = st->text(10);
      if (!kind) return std::unexpected(kind.error());
      e.kind = std::move(*kind);
      auto column = st->text(11);
      if (!column) return std::unexpected(column.error());
      e.column = std::move(*column);
      auto refused = st->int64(12);
      if (!refused) return std::unexpected(refused.error());
      e.refused = *refused != 0;
      if (e.id != around && e.status == "pending" && !names_while_there(e.kind)) {
        read.waiting = true;
        return read;
      }
      out.push_back(std::move(e));
    }
  }
  return read;
}

// What the named row is called in the sentence said when it is brought back.
std::string_view named_row_noun(std::string_view table) {
  static constexpr std::pair<std::string_view, std::string_view> kNouns[] = {
      {"cloud_customers", "customer"},         {"cloud_inventory_locations", "location"},
      {"cloud_purchase_orders", "purchase order"}, {"cloud_invoices", "document"},
      {"cloud_suppliers", "supplier"},         {"cloud_bank_accounts", "bank account"},
      {"cloud_service_areas", "delivery area"}, {"po_landed_costs", "landed cost"},
      {"cloud_chart_of_accounts", "account"},  {"cloud_tax_filings", "tax report"}};
  for (const auto& [t, noun] : kNouns) {
    if (t == table) return noun;
  }
  return "record";
}

// The sentence left here when the row named by `what` (the write's label) is brought back.
std::string brought_back_sentence(Connection& c, std::string_view table, const std::string& id,
                                  const std::optional<std::string>& what) {
  std::string name;
  if (auto row = get_row(c, table, id); row && *row) {
    for (const char* key : {"name", "invoice_number", "order_number", "account_name", "bank_name", "quarter_label"}) {
      if (auto v = json_string(**row, key); v && !v->empty()) {
        name = " " + *v;
        break;
      }
    }
  }
  const std::string by = what && !what->empty() ? "\"" + *what + "\"" : std::string("a change");
  return fmt::format(
      "The {}{} was deleted on another till while {} made here named it, so it was brought back: what was recorded "
      "on it here stands.",
      named_row_noun(table), name, by);
}

}  // namespace

StoreResult<std::int64_t> name_again_after_group(Tx& c, std::int64_t landed) {
  auto group_id = c.query_texts("SELECT group_id FROM outbox WHERE id = ?1", {landed});
  if (!group_id) return std::unexpected(group_id.error());
  if (group_id->empty()) return 0;
  auto read = group_entries_around(c, landed, group_id->front());
  if (!read) return std::unexpected(read.error());
  // A write of the group still to go: the confirm comes after the last. One in needs attention
  // does not hold it back (it may never go), and one landing later names the rows again itself.
  if (read->waiting) return 0;
  auto* entries = &read->entries;
  std::ranges::sort(*entries, {}, &GroupEntry::id);
  const GroupEntry* self = nullptr;
  for (const auto& e : *entries) {
    if (e.id == landed) self = &e;
  }
  if (!self || names_while_there(self->kind)) return 0;
  // What the group wrote that named them, for the sentence: its first write that is no naming.
  std::optional<std::string> what;
  for (const auto& e : *entries) {
    if (!what && e.kind != "there" && e.label) what = e.label;
  }
  std::set<std::pair<std::string, std::string>> named;
  std::int64_t queued = 0;
  for (const auto& e : *entries) {
    if (e.kind != "there" || e.status != "done" || e.refused) continue;
    if (!named.insert({e.table, e.row}).second) continue;
    const ChangeContext ctx{group_id->front(), e.user, e.business};
    const std::vector<std::string> stamped = {"updated_at"};
    auto sentence = brought_back_sentence(c, e.table, e.row, what);
    auto entry = outbox_insert_text(c, ctx, e.table, OutboxOp::Update, e.row,
                                    dump_json(Json{{"id", e.row}, {"updated_at", now_text()}}), &stamped, e.label);
    if (!entry) return std::unexpected(entry.error());
    if (auto r = push_entry_named_again(c, *entry, e.column, sentence); !r) return std::unexpected(r.error());
    ++queued;
  }
  return queued;
}

namespace {

// A change of nothing but the row's version, as a naming is sent.
StoreResult<std::int64_t> queue_posting_naming(Tx& c, const ChangeContext& ctx, std::string_view table,
                                               std::string_view row_id, std::string_view label,
                                               std::string_view sentence) {
  const std::vector<std::string> stamped = {"updated_at"};
  auto entry = outbox_insert_text(c, ctx, table, OutboxOp::Update, row_id,
                                  dump_json(Json{{"id", std::string(row_id)}, {"updated_at", now_text()}}), &stamped,
                                  label);
  if (!entry) return std::unexpected(entry.error());
  if (auto r = push_entry_named_again(c, *entry, "", sentence); !r) return std::unexpected(r.error());
  return *entry;
}

}  // namespace

StoreResult<bool> name_again_after_posting(Tx& c, const ChangeContext& ctx, std::string_view table,
                                           std::string_view row_id, std::string_view label,
                                           std::string_view sentence) {
  auto held = get_row(c, table, row_id);
  if (!held) return std::unexpected(held.error());
  if (!*held) return false;
  auto entry = queue_posting_naming(c, ctx, table, row_id, label, sentence);
  if (!entry) return std::unexpected(entry.error());
  return true;
}

StoreResult<void> say_posted_row_gone(Tx& c, const ChangeContext& ctx, std::string_view table,
                                      std::string_view row_id, std::string_view label, std::string_view sentence) {
  auto entry = queue_posting_naming(c, ctx, table, row_id, label, sentence);
  if (!entry) return std::unexpected(entry.error());
  // Refused at once: there is nothing here to send or bring back, only the sentence to say.
  PushCondition said;
  said.entry_id = *entry;
  said.kind = "again";
  said.refusal = std::string(sentence);
  return mark_push_refused(c, said);
}

}  // namespace pos
