#pragma once
// A data directory prepared as the pulls leave it, for the list commands run end to end through
// the headless shell, offline: the open business "b1" (in Indian/Maldives) and a second business
// "b2" kept on the same computer, with b1's owner signed in. Every row added for b1 is also stored for b2 under the id
// "b2-" + its id, with the same content, so a list that let b2 in would count, sum or show it.
//
//   ListShop shop;
//   shop.add("cloud_transactions", {{"id", "t1"}, {"total", 40}});
//   auto run = shop.start();   // or shop.start(false): no business open
//   run->value("transactions_page", {{"q", Json::object()}});
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/auth/tokens.hpp"
#include "cloud/credentials/saved_session.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "tests/app/headless_run.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/memory_credential_store.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {

inline constexpr const char* kListBusiness = "b1";
inline constexpr const char* kOtherBusiness = "b2";
// The owner of b1, whose session this computer kept from an earlier run.
inline constexpr const char* kListOwner = "u-list-owner";

// The id under which b2 keeps its copy of a row added for b1.
inline std::string other_business_id(const std::string& id) { return std::string(kOtherBusiness) + "-" + id; }

class ListShop {
 public:
  ListShop() {
    put("businesses", {{"id", kListBusiness}, {"name", "Reef Mart"}, {"currency", "MVR"},
                       {"timezone", "Indian/Maldives"}});
    put("businesses", {{"id", kOtherBusiness}, {"name", "Other Mart"}, {"currency", "MVR"}, {"timezone", "UTC"}});
    put("business_members", {{"id", "m-list-owner"}, {"business_id", kListBusiness}, {"user_id", kListOwner},
                             {"role", "owner"}});
  }

  // A row of b1 (its "business_id" set), and its copy for b2.
  void add(const std::string& table, Json row) {
    row["business_id"] = kListBusiness;
    Json other = row;
    other["id"] = other_business_id(row.at("id").get<std::string>());
    other["business_id"] = kOtherBusiness;
    put(table, std::move(row));
    put(table, std::move(other));
  }
  // A row stored exactly as given.
  void put(const std::string& table, Json row) { rows_.emplace_back(table, std::move(row)); }

  // Writes the rows into a new store and starts the program on it; with `open`, b1 is the open
  // business. The cloud's address is a closed port: the lists work offline.
  std::unique_ptr<HeadlessRun> start(bool open = true) {
    {
      auto store = open_store(data_.path());
      if (!store) throw std::runtime_error(store.error().text);
      auto g = lock_db(**store);
      for (const auto& [table, row] : rows_) {
        if (!upsert_row(*g, table, row)) throw std::runtime_error("seed " + table);
      }
      if (open && !meta_set(*g, "business_id", kListBusiness)) throw std::runtime_error("meta");
    }
    auto kept = std::make_shared<MemoryCredentialStore>();
    const Tokens owner{"at-list-owner", "", unix_now() + 365 * 24 * 3600,
                       Json{{"id", kListOwner}, {"email", "owner@reef.test"}}};
    keep_session(*kept, write_tokens(owner));
    return std::make_unique<HeadlessRun>(data_.path(), FakeCloud::closed_port_url(), kept);
  }

  const std::filesystem::path& data() const { return data_.path(); }

 private:
  RunEnvironment environment_;
  TempDir data_;
  std::vector<std::pair<std::string, Json>> rows_;
};

// The values of `key` in the rows of a list answer, in answer order.
inline std::vector<std::string> list_ids(const Json& page, const std::string& key = "id") {
  std::vector<std::string> out;
  for (const auto& row : page.at("rows")) out.push_back(row.value(key, std::string()));
  return out;
}

}  // namespace pos::test
