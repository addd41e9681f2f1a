#pragma once
// A store with two businesses for the list queries: rows are written as a pull leaves them, and
// every query is asked for the first business, so a row of the second one that shows up is a leak.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json/json.hpp"
#include "core/store/rows.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {

inline constexpr std::string_view kListShop = "biz-1";
inline constexpr std::string_view kListOther = "biz-2";

class ListStore : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    put("businesses", {{"id", kListShop}, {"name", "Reef Mart"}});
    put("businesses", {{"id", kListOther}, {"name", "Other"}});
  }

  // Stores `doc` in `table` for the first business unless it names its own.
  void put(std::string_view table, Json doc) {
    if (table != "businesses" && !doc.contains("business_id")) doc["business_id"] = kListShop;
    UNWRAP(upsert_row(conn(), table, doc));
  }
  // The same document under another id for the second business: it must never be seen.
  void put_twin(std::string_view table, Json doc) {
    doc["id"] = "other-" + doc["id"].get<std::string>();
    doc["business_id"] = kListOther;
    put(table, std::move(doc));
  }

  static std::vector<std::string> ids_of(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.value("id", std::string("?")));
    return out;
  }
};

}  // namespace pos::test
