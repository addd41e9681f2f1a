#pragma once
// Pickers over the entries (key and value) of one JSON object, in its key order: the columns the
// cloud knows of a row being pushed, and the fields of an affiliate or coupon that may be saved.
// Keys compare exactly, letter case included; anything but an object has no entries.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/pickers/picker.hpp"

namespace pos {

struct JsonEntry {
  std::string key;
  Json value;
};

using ColumnSet = std::set<std::string, std::less<>>;

// The entries of one object whose key `keep` accepts.
class EntryPicker {
 public:
  using Keep = std::function<bool(std::string_view key)>;
  EntryPicker(const Json& object, Keep keep);
  std::optional<JsonEntry> next();

 private:
  Json::object_t::const_iterator at_{}, end_{};  // equal when the value is not an object
  Keep keep_;
};

// The entries whose key is in `columns`; none for an empty set.
EntryPicker keep_known_columns(const Json& row, const ColumnSet& columns);
// The entries named `name`, `email`, `phone`, `notes`, `payout_method`, `custom_commission_pct`,
// `default_commission_pct`.
EntryPicker affiliate_fields(const Json& input);
// The entries of a coupon's twenty saved fields (`code` ... `usage_limit_per_customer`).
EntryPicker coupon_fields(const Json& coupon);

}  // namespace pos
