/*
 * Scripts the accounting procedures on a FakeCloud and logs the bodies they receive in one shared
 * BooksCalls. Seeding works on the cloud's tables: it reads the business's currency and account
 * codes, then writes the accounts that are absent. The other three procedures touch no table and
 * answer what the test has put in the shared object, whose mutex guards both the log and those
 * answers.
 */
#include "tests/support/fake_cloud_books.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/util/ids.hpp"

namespace pos::test {
namespace {

struct DefaultAccount {
  const char* code;
  const char* name;
  const char* type;
  const char* side;
};

constexpr DefaultAccount kDefaultChart[] = {
    {"1010", "Cash on hand", "asset", "debit"},    {"1100", "Bank", "asset", "debit"},
    {"2200", "GST payable", "liability", "credit"}, {"3000", "Owner's equity", "equity", "credit"},
    {"4000", "Sales", "revenue", "credit"},         {"5900", "General expenses", "expense", "debit"},
};

// Gives an empty text for an absent key, a null or a value of another type, so callers compare
// without checking types first.
std::string books_text(const Json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

FakeReply seed_chart(FakeCloud& cloud, const std::string& business) {
  // Kept when the business has no row, or its currency is absent or empty.
  std::string currency = "MVR";
  std::vector<std::string> codes;
  for (const auto& b : cloud.rows("businesses")) {
    if (books_text(b, "id") == business && !books_text(b, "currency").empty()) currency = books_text(b, "currency");
  }
  for (const auto& a : cloud.rows("cloud_chart_of_accounts")) {
    if (books_text(a, "business_id") == business) codes.push_back(books_text(a, "account_code"));
  }
  std::vector<Json> rows;
  const std::string stamp = cloud.stamp();
  for (const auto& d : kDefaultChart) {
    // Accounts match by code alone, so a business keeps its own 1010 whatever its name. With 1010
    // and 4000 already held, four of the six rows are built and the answer is {"seeded": 4}.
    if (std::find(codes.begin(), codes.end(), d.code) != codes.end()) continue;
    rows.push_back(Json{{"id", new_id()},
                        {"business_id", business},
                        {"account_code", d.code},
                        {"name", d.name},
                        {"account_type", d.type},
                        {"account_subtype", nullptr},
                        {"normal_balance", d.side},
                        {"is_system", true},
                        {"is_active", true},
                        {"current_balance", 0},
                        {"currency", currency},
                        {"created_at", stamp},
                        {"updated_at", stamp}});
  }
  // Counted before the move, after which the vector's size cannot be relied on.
  const auto seeded = rows.size();
  cloud.put_rows("cloud_chart_of_accounts", std::move(rows));
  return FakeReply{200, Json{{"seeded", seeded}}};
}

}  // namespace

std::shared_ptr<BooksCalls> serve_books(FakeCloud& cloud) {
  auto calls = std::make_shared<BooksCalls>();
  for (auto t : {"cloud_chart_of_accounts", "cloud_journal_entries", "cloud_journal_lines", "cloud_tax_filings"}) {
    cloud.put_rows(t, {});
  }
  FakeCloud* c = &cloud;
  // Holds the lock for the append only. The handlers below lock the same non-recursive mutex to
  // read their answer, so they must call this first.
  auto note = [calls](const char* name, const FakeRequest& r) {
    std::lock_guard lock(calls->mutex);
    calls->received.emplace_back(name, r.json());
  };
  cloud.on_rpc("seed_default_coa", [c, note](const FakeRequest& r) {
    note("seed_default_coa", r);
    return seed_chart(*c, r.json().value("p_business_id", std::string()));
  });
  cloud.on_rpc("zivavavede_accounting_overview_summary", [calls, note](const FakeRequest& r) {
    note("zivavavede_accounting_overview_summary", r);
    std::lock_guard lock(calls->mutex);
    return FakeReply{200, calls->overview_answer};
  });
  cloud.on_rpc("zivavavede_accounting_backfill", [calls, note](const FakeRequest& r) {
    note("zivavavede_accounting_backfill", r);
    std::lock_guard lock(calls->mutex);
    return FakeReply{200, calls->backfill_answer};
  });
  cloud.on_rpc("tax_quarter_summary", [calls, note](const FakeRequest& r) {
    note("tax_quarter_summary", r);
    std::lock_guard lock(calls->mutex);
    return FakeReply{200, calls->tax_summary_answer};
  });
  return calls;
}

}  // namespace pos::test
