/*
 * Follows a text member of loaded rows to the stored rows it names, one lookup per row, and reads
 * grouped results one step at a time; the first store error ends either one and is handed to the
 * caller.
 */
#include "core/lists/referenced_rows.hpp"

#include <nlohmann/json.hpp>

#include "core/json/row_read.hpp"
#include "core/store/rows.hpp"

namespace pos {

StoreResult<std::vector<Json>> referenced_rows(Connection& c, std::string_view table, std::string_view business_id,
                                               std::span<const Json> rows, std::string_view key) {
  std::vector<Json> out;
  for (const auto& row : rows) {
    const auto id = json_str(row, key);
    if (!id) continue;
    auto target = get_row(c, table, *id);
    if (!target) return std::unexpected(target.error());
    // A target without a business_id text compares unequal to every `business_id`, even an empty
    // one, so it is dropped too.
    if (*target && json_str(**target, "business_id") == business_id) out.push_back(std::move(**target));
  }
  return out;
}

StoreResult<std::optional<std::pair<std::string, std::int64_t>>> read_data_row(Stmt& st) {
  auto more = st.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  auto text = st.text(0);
  if (!text) return std::unexpected(text.error());
  auto count = st.int64(1);
  if (!count) return std::unexpected(count.error());
  return std::make_pair(std::move(*text), *count);
}

}  // namespace pos
