#pragma once
// A store with one business (MVR, in a zone of its own) at a fixed time, for the quote and invoice
// tests: rows seeded as a pull would leave them, inputs read from JSON as a command reads them, and
// counts of what a call left behind.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/documents/document_input.hpp"
#include "core/store/rows.hpp"
#include "core/util/clock.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {

inline constexpr std::string_view kShop = "biz-1";

class DocumentsStore : public StoreTest {
 protected:
  // 2025-03-10 12:00 UTC.
  DocumentsStore()
      : clock_(std::chrono::sys_days(std::chrono::year{2025} / std::chrono::March / 10) + std::chrono::hours{12}),
        scoped_(clock_) {}

  void SetUp() override {
    StoreTest::SetUp();
    seed("businesses", {{"id", kShop}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"timezone", "Indian/Maldives"}});
    seed("businesses", {{"id", "biz-2"}, {"name", "Other"}, {"currency", "MVR"}});
  }

  void seed(std::string_view table, const Json& doc) { UNWRAP(upsert_row(conn(), table, doc)); }
  void setting(const std::string& key, const Json& value) {
    seed("cloud_settings", {{"id", "set-" + key}, {"business_id", kShop}, {"key", key}, {"value", value}});
  }

  // A stored document of the shop; `extra` replaces the defaults (null removes a key).
  Json document(const std::string& id, const std::string& number, Json extra = Json::object()) {
    Json doc = {{"id", id},          {"business_id", kShop}, {"type", "invoice"},     {"status", "sent"},
                {"currency", "MVR"}, {"total", 100},         {"amount_paid", 0},      {"balance_due", 100},
                {"invoice_number", number}, {"payments", Json::array()}, {"payment_status", "unpaid"},
                {"created_at", "2025-03-01T08:00:00.000000+00:00"}};
    for (auto& [k, v] : extra.items()) {
      if (v.is_null()) {
        doc.erase(k);
      } else {
        doc[k] = v;
      }
    }
    seed("cloud_invoices", doc);
    return doc;
  }

  // `json` (with businessId and kind defaulted) read as the save command reads it.
  static DocumentInput input(Json json) {
    if (!json.contains("businessId")) json["businessId"] = kShop;
    if (!json.contains("kind")) json["kind"] = "invoice";
    if (!json.contains("lines")) json["lines"] = Json::array({{{"name", "Tea"}, {"quantity", 1}, {"unitPrice", 100}}});
    auto read = DocumentInput::json_reader().read(json);
    if (!read) {
      ADD_FAILURE() << read.error().message;
      throw std::runtime_error("input");
    }
    return std::move(*read);
  }

  Json row(std::string_view table, std::string_view id) {
    auto r = UNWRAP(get_row(conn(), table, id));
    return r ? *r : Json();
  }
  std::int64_t count(std::string_view sql) { return UNWRAP(conn().query_int(sql)); }
  std::int64_t outbox_rows() { return count("SELECT count(*) FROM outbox"); }
  std::int64_t jobs(std::string_view kind) {
    return UNWRAP(conn().query_int("SELECT count(*) FROM jobs WHERE kind = ?1", {std::string(kind)}));
  }
  // Everything a call may write: rows of the document tables, outbox rows, jobs and meta values.
  std::int64_t footprint() {
    return count("SELECT (SELECT count(*) FROM cloud_invoices) + (SELECT count(*) FROM cloud_invoice_payments) + "
                 "(SELECT count(*) FROM outbox) + (SELECT count(*) FROM jobs) + (SELECT count(*) FROM meta) + "
                 "(SELECT coalesce(sum(length(data)), 0) FROM cloud_invoices)");
  }

  ManualClock clock_;
  ScopedClock scoped_;
};

}  // namespace pos::test
