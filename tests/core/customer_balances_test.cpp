// The customers' kept balances against the rows: the customers list (each row's amount owed, the
// owing filter, the balance sorts, the sum) and the customer summary, compared with the same rule
// worked out over the rows as the list did before the balances were kept, and with a plain
// recomputation from the documents, over random customers and invoices written, changed, moved,
// deleted, pulled again after the local data is emptied, and on a store made before the balances.
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/kept/customer_balances.hpp"
#include "core/kept/kept_builds.hpp"
#include "core/lists/catalogue_summaries.hpp"
#include "core/lists/list_pieces.hpp"
#include "core/lists/people_pages.hpp"
#include "core/store/backups.hpp"
#include "core/store/row_writes.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

class CustomerBalances : public test::ListStore {
 protected:
  std::mt19937 rng_{20261228};
  int next_invoice_ = 0;
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // An amount of cents, of thousandths (which floating-point sums add up differently in each
  // order), negative, zero, a numeric text, a word, or missing.
  void random_amount(Json& doc, const char* key) {
    switch (pick(8)) {
      case 0: return;
      case 1: doc[key] = (pick(2001) - 500) / 1000.0; return;
      case 2: doc[key] = "12.5"; return;
      case 3: doc[key] = "n/a"; return;
      case 4: doc[key] = 0; return;
      default: doc[key] = pick(100000) / 100.0; return;
    }
  }

  Json random_customer(int k) {
    Json c = {{"id", "C" + std::to_string(k)}, {"name", "Customer " + std::to_string(pick(50))}};
    if (pick(6) == 0) c["business_id"] = test::kListOther;
    random_amount(c, "outstanding_balance");
    if (pick(3) == 0) c["type"] = "business";
    c["created_at"] = "2026-0" + std::to_string(1 + pick(6)) + "-1" + std::to_string(pick(10)) + "T10:00:00Z";
    return c;
  }

  Json random_invoice() {
    static const std::vector<std::string> statuses = {"sent",    "partial", "paid",     "overdue",  "draft",
                                                      "cancelled", "quoted", "converted", "accepted", "rejected",
                                                      "expired", "issued"};
    Json i = {{"id", "I" + std::to_string(++next_invoice_)}};
    // Customers C0..C29 exist; C30 does not; 7 is a number, which no customer's id equals.
    const int who = pick(33);
    if (who == 31) {
      i["customer_id"] = 7;
    } else if (who != 32) {
      i["customer_id"] = "C" + std::to_string(who);
    }
    if (pick(6) == 0) i["business_id"] = test::kListOther;
    if (pick(5) != 0) i["status"] = statuses[static_cast<std::size_t>(pick(static_cast<int>(statuses.size())))];
    if (pick(8) == 0) i["type"] = "quotation";
    if (pick(10) == 0) i["deleted_at"] = "2026-03-01T00:00:00Z";
    random_amount(i, "total");
    random_amount(i, "amount_paid");
    if (pick(2) == 0) random_amount(i, "balance_due");
    switch (pick(5)) {
      case 0: i["exchange_rate"] = 15.42; break;
      case 1: i["exchange_rate"] = 0; break;
      case 2: i["exchange_rate"] = -2; break;
      default: break;
    }
    return i;
  }

  void add_customers(int from, int to) {
    for (int k = from; k < to; ++k) put("cloud_customers", random_customer(k));
  }
  void add_invoices(int n) {
    for (int k = 0; k < n; ++k) put("cloud_invoices", random_invoice());
  }

  // The one real a statement answers.
  double real_at(const std::string& sql, const SqlParams& params) {
    auto st = UNWRAP(conn().prepare(sql));
    UNWRAP(st.bind_all(params));
    EXPECT_TRUE(UNWRAP(st.step())) << sql;
    return UNWRAP(st.real(0));
  }

  std::vector<Json> rows_of(const char* table) {
    return UNWRAP(select_rows(conn(), table, "1", {}, "id", 100000, 0));
  }

  // A number as SQL's CAST(... AS REAL) reads a member: a number, the leading number of a text,
  // else 0; a missing member is none.
  static std::optional<double> real_of(const Json& doc, const char* key) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) return std::nullopt;
    if (it->is_number()) return it->get<double>();
    if (it->is_string()) {
      const auto& s = it->get_ref<const std::string&>();
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      return end == s.c_str() ? 0.0 : v;
    }
    return 0.0;
  }

  // Each customer's balance worked out from the documents: its own outstanding balance (at least
  // 0) and, for each live invoice of its business naming it, what the invoice still owes (at least
  // 0) times its rate (one when the rate is not above 0).
  std::map<std::string, double> recomputed_balances() {
    static const std::vector<std::string> closed = {"quoted", "converted", "accepted", "rejected",
                                                    "expired", "draft", "cancelled"};
    std::map<std::string, double> out;
    const auto invoices = rows_of("cloud_invoices");
    for (const auto& c : rows_of("cloud_customers")) {
      if (c["business_id"] != test::kListShop) continue;
      double owed = std::max(0.0, real_of(c, "outstanding_balance").value_or(0));
      for (const auto& i : invoices) {
        if (i["business_id"] != c["business_id"] || i.value("customer_id", Json()) != c["id"]) continue;
        if (i.contains("deleted_at") || i.value("type", "") == "quotation") continue;
        if (std::find(closed.begin(), closed.end(), i.value("status", "")) != closed.end()) continue;
        const double left = real_of(i, "balance_due")
                                .value_or(real_of(i, "total").value_or(0) - real_of(i, "amount_paid").value_or(0));
        const double rate = real_of(i, "exchange_rate").value_or(0);
        owed += std::max(0.0, left) * (rate > 0 ? rate : 1);
      }
      out[c["id"].get<std::string>()] = owed;
    }
    return out;
  }

  // The list's answers as the rule over the rows gives them (the statements the list ran before
  // the balances were kept): the ids in the sort's order, each one's figure, the sum.
  struct RuleAnswer {
    std::vector<std::string> ids;
    std::map<std::string, double> owed;
    double sum = 0;
  };
  RuleAnswer by_the_rule(const std::string& where, const std::string& order) {
    const auto rule = list_outstanding_expr();
    const std::string business(test::kListShop);
    RuleAnswer out;
    out.ids = UNWRAP(conn().query_texts("SELECT id FROM cloud_customers WHERE business_id = ?1" + where +
                                            " ORDER BY " + order + ", id",
                                        {business}));
    for (const auto& id : out.ids) {
      out.owed[id] = real_at("SELECT " + rule + " FROM cloud_customers WHERE id = ?1", {id});
    }
    out.sum = real_at("SELECT coalesce(sum(" + rule + "), 0) FROM cloud_customers WHERE business_id = ?1" + where,
                      {business});
    return out;
  }

  // The reads agree with the rule; with `kept`, so does every kept figure (not while the figures
  // are being made in the background).
  void expect_agree(const char* when, bool kept = true) {
    SCOPED_TRACE(when);
    const auto rule = list_outstanding_expr();
    // Every kept figure is the rule's, to the bit and in its type.
    if (kept) {
      EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM cloud_customers c LEFT JOIN customer_balances k ON "
                                        "k.customer_rowid = c.rowid WHERE k.balance IS NOT (SELECT " + rule +
                                        " FROM cloud_customers WHERE rowid = c.rowid)")),
                0);
      EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM customer_balances WHERE customer_rowid NOT IN "
                                        "(SELECT rowid FROM cloud_customers)")),
                0);
    }

    struct Case {
      const char* what;
      CustomersQuery q;
      std::string where, order;
    };
    const auto sorted = [](const char* key, std::optional<std::string> balance = std::nullopt) {
      CustomersQuery q;
      q.window.sort = key;
      q.balance = std::move(balance);
      q.window.limit = 100000;
      return q;
    };
    const std::string by_name = "json_extract(data, '$.name') COLLATE NOCASE ASC";
    const std::vector<Case> cases = {
        {"every customer", sorted("name_asc"), "", by_name},
        {"most owed first", sorted("balance_desc"), "", rule + " DESC"},
        {"least owed first", sorted("balance_asc"), "", rule + " ASC"},
        {"owing, most first", sorted("balance_desc", "owing"), " AND " + rule + " > 0.005", rule + " DESC"},
        {"owing by name", sorted("name_asc", "owing"), " AND " + rule + " > 0.005", by_name},
    };
    const auto recomputed = recomputed_balances();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const auto page = UNWRAP(query_customers_page(conn(), test::kListShop, c.q));
      const auto want = by_the_rule(c.where, c.order);
      EXPECT_EQ(ids_of(page.rows), want.ids);
      EXPECT_EQ(page.total, static_cast<std::int64_t>(want.ids.size()));
      EXPECT_EQ(page.sum, want.sum);
      double recomputed_sum = 0;
      for (const auto& row : page.rows) {
        const auto id = row["id"].get<std::string>();
        EXPECT_EQ(row["owed"].get<double>(), std::round(want.owed.at(id) * 100) / 100) << id;
        EXPECT_NEAR(want.owed.at(id), recomputed.at(id), 1e-6) << id;
        recomputed_sum += recomputed.at(id);
      }
      ASSERT_TRUE(page.sum.has_value());
      EXPECT_NEAR(*page.sum, recomputed_sum, 1e-6);
    }

    const auto summary = UNWRAP(query_customer_summary(conn(), test::kListShop, "2026-06-30", std::nullopt));
    std::int64_t owing = 0;
    double owed = 0;
    for (const auto& [id, balance] : recomputed) {
      const double cents = std::round(balance * 100) / 100;
      if (cents > 0.005) {
        ++owing;
        owed += cents;
      }
    }
    EXPECT_EQ(summary.total, static_cast<std::int64_t>(recomputed.size()));
    EXPECT_EQ(summary.owing, owing);
    EXPECT_NEAR(summary.owed, owed, 0.005);
    const auto rule_owed = real_at(
        "SELECT coalesce(sum(b), 0) FROM (SELECT round(" + rule + ", 2) AS b FROM cloud_customers WHERE business_id = "
        "?1) WHERE b > 0.005",
        {std::string(test::kListShop)});
    EXPECT_EQ(summary.owed, std::round(rule_owed * 100) / 100);
  }

  // Changes what the balances hold: invoices paid, reopened, moved to another customer or
  // business, deleted or cancelled, written again unchanged; customers' own balances changed,
  // customers moved, deleted and written again.
  void change_some() {
    auto invoices = rows_of("cloud_invoices");
    for (std::size_t k = 0; k < invoices.size(); k += 2) {
      Json i = invoices[k];
      switch (pick(8)) {
        case 0: i["amount_paid"] = i.value("total", Json(0)); i["balance_due"] = 0; break;
        case 1: i["customer_id"] = "C" + std::to_string(pick(31)); break;
        case 2: i["business_id"] = i["business_id"] == test::kListShop ? test::kListOther : test::kListShop; break;
        case 3: i["status"] = "cancelled"; break;
        case 4: i.erase("status"); i["balance_due"] = 25.125; break;
        case 5: i["exchange_rate"] = 2; break;
        case 6: i["notes"] = "looked at"; break;
        default: break;  // the same document again
      }
      put("cloud_invoices", i);
      if (pick(5) == 0) UNWRAP(delete_row_tx(conn(), "cloud_invoices", invoices[k + 1 < invoices.size() ? k + 1 : k]["id"].get<std::string>()));
    }
    auto customers = rows_of("cloud_customers");
    for (std::size_t k = 0; k < customers.size(); k += 3) {
      Json c = customers[k];
      switch (pick(4)) {
        case 0: c["outstanding_balance"] = pick(5000) / 100.0; break;
        case 1: c["business_id"] = c["business_id"] == test::kListShop ? test::kListOther : test::kListShop; break;
        case 2: c["name"] = "Renamed"; break;
        default:
          UNWRAP(delete_row_tx(conn(), "cloud_customers", c["id"].get<std::string>()));
          continue;
      }
      put("cloud_customers", c);
    }
  }
};

TEST_F(CustomerBalances, AgreeWithTheRowsThroughWritesChangesAndDeletes) {
  // Invoices written before their customer, then the customers, then more invoices.
  add_invoices(60);
  add_customers(0, 30);
  add_invoices(120);
  expect_agree("written");
  change_some();
  expect_agree("changed, moved and deleted");
  // The customers deleted above come back under their ids.
  add_customers(0, 30);
  expect_agree("customers written again");
}

TEST_F(CustomerBalances, AgreeAfterTheLocalDataIsEmptiedAndPulledAgain) {
  add_customers(0, 30);
  add_invoices(150);
  const auto customers = rows_of("cloud_customers");
  const auto invoices = rows_of("cloud_invoices");
  unlock();
  UNWRAP(reset_local_data(*store_));
  EXPECT_EQ(*conn().query_int("SELECT count(*) FROM customer_balances"), 0);
  put("businesses", {{"id", test::kListShop}, {"name", "Reef Mart"}});
  put("businesses", {{"id", test::kListOther}, {"name", "Other"}});
  // A pull writes each page in one statement, the invoices' pages before the customers' here; a
  // later page changes some invoices again.
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    UNWRAP(apply_cloud_rows(conn(), "cloud_invoices", std::vector<Json>(invoices.begin(), invoices.begin() + 80)));
    UNWRAP(apply_cloud_rows(conn(), "cloud_customers", customers));
    UNWRAP(apply_cloud_rows(conn(), "cloud_invoices", std::vector<Json>(invoices.begin() + 80, invoices.end())));
    std::vector<Json> again(invoices.begin(), invoices.begin() + 40);
    for (auto& i : again) i["balance_due"] = 10.01;
    UNWRAP(apply_cloud_rows(conn(), "cloud_invoices", again));
    UNWRAP(tx.commit());
  }
  expect_agree("pulled");
}

// Made in the background: the customers page and summary answer by the rule before any balance is
// made, part way, with writes on both sides of the build's mark, and after a stop and a new start;
// the balances end as the rule's.
TEST_F(CustomerBalances, AStoreMadeBeforeThemGetsThemFromItsRows) {
  add_customers(0, 30);
  add_invoices(100);
  // As a store made before the balances: no table, no triggers, rows written since.
  ASSERT_TRUE(conn()
                  .execute_batch("DROP TRIGGER customer_balances_customer_insert;"
                                 "DROP TRIGGER customer_balances_customer_update;"
                                 "DROP TRIGGER customer_balances_customer_delete;"
                                 "DROP TRIGGER customer_balances_invoice_insert;"
                                 "DROP TRIGGER customer_balances_invoice_update;"
                                 "DROP TRIGGER customer_balances_invoice_delete;"
                                 "DROP TABLE customer_balances;")
                  .has_value());
  add_invoices(50);
  reopen();
  const auto build = [&] { return UNWRAP(kept_build_state(conn(), kCustomerBalancesBuild)); };
  EXPECT_FALSE(build().whole);
  expect_agree("none made", false);
  advance_kept_builds_by(10, 1);
  EXPECT_EQ(build().mark, 10);
  expect_agree("part made", false);
  add_invoices(30);
  change_some();
  expect_agree("written while made", false);
  // Stopped part way; the next start goes on from the mark.
  advance_kept_builds_by(5, 1);
  reopen();
  EXPECT_EQ(build().mark, 15);
  advance_kept_builds_by(4, 0);
  EXPECT_TRUE(build().whole);
  expect_agree("made in the background");
  // And they are kept from then on.
  add_invoices(40);
  change_some();
  expect_agree("written after reopening");
}

}  // namespace
}  // namespace pos
