#pragma once
// Import shipments through the dispatch against FakeCloud: the owner of business "b1" signed in,
// the cloud's import tables with their embeds, and a reference procedure. Ids are hexadecimal, as
// the import side keeps only hyphens and hexadecimal digits of them.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/time/zones.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/import_tables.hpp"

namespace pos::test {

class ImportsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    put_row("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}});
    as_role("owner");
    add_import_tables(cloud_);
    serve_reference(Json("IMP-0007"));
  }

  void serve_reference(Json answer) {
    cloud_.on_rpc("next_import_reference", [answer](const FakeRequest&) { return FakeReply{200, answer}; });
  }
  void cloud_import(const std::string& id, Json extra = Json::object(), const std::string& business = "b1") {
    Json row = {{"id", id}, {"business_id", business}, {"reference", "IMP-" + id}, {"status", "draft"},
                {"created_at", "2026-01-01T00:00:00+00:00"}};
    if (extra.is_object()) row.update(extra);
    cloud_.put_rows("import_shipments", {row});
  }
  void cloud_order(const std::string& id, Json extra = Json::object()) {
    Json row = {{"id", id}, {"business_id", "b1"}, {"order_number", "PO-" + id}, {"status", "draft"}};
    if (extra.is_object()) row.update(extra);
    cloud_.put_rows("cloud_purchase_orders", {row});
  }
  void on_import(const std::string& import_id, const std::string& po_id, const std::string& business = "b1") {
    cloud_.put_rows("import_shipment_orders",
                    {Json{{"id", "r" + import_id + po_id}, {"business_id", business}, {"import_shipment_id", import_id},
                          {"purchase_order_id", po_id}}});
  }
  // Offline, and a probe finds no cloud either.
  void offline() {
    sync_->online = false;
    sync_->probe_finds_cloud = false;
  }
  std::size_t rest_requests() {
    std::size_t n = 0;
    for (const auto& r : cloud_.requests()) n += r.path.starts_with("/rest/") ? 1 : 0;
    return n;
  }
  std::vector<std::string> targets(const std::string& prefix, const std::string& method = "") {
    std::vector<std::string> out;
    for (const auto& r : method.empty() ? cloud_.requests_to(prefix) : cloud_.requests_to(prefix, method)) {
      out.push_back(r.target);
    }
    return out;
  }
  Json cloud_row(const std::string& table, const std::string& id) {
    for (const auto& r : cloud_.rows(table)) {
      if (r.value("id", "") == id) return r;
    }
    return nullptr;
  }
  static std::string today() { return today_in_zone(std::nullopt); }
  // `i` in lower-case hexadecimal: ids that keep every character through the import side's cleaning.
  static std::string fmt_hex(int i) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    do {
      out.insert(out.begin(), kDigits[i % 16]);
      i /= 16;
    } while (i > 0);
    return out;
  }
};

}  // namespace pos::test
