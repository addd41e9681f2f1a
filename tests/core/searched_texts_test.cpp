// The web-shop orders page and the expenses page read a search's rows through the kept suffixes of
// their texts, the orders page's payment filter and the orders' figure cards through partial
// indexes of the orders; each answers as the walk of the business's rows it stands in for: the same
// rows in order, counts, totals and sums to their last bit, through writes, rewrites, a pull, a
// rebuild's emptying and a store made before the kept texts.
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "core/kept/kept_builds.hpp"
#include "core/kept/text_suffixes.hpp"
#include "core/lists/order_figures.hpp"
#include "core/lists/register_pages.hpp"
#include "core/lists/sales_pages.hpp"
#include "core/store/row_writes.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

bool same_bits(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b);
}

class SearchedTexts : public test::ListStore {
 protected:
  std::mt19937 rng{7707};
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }

  // Texts holding LIKE's own characters, accents in either case, a backslash, numbers stored as JSON
  // numbers, a text too long for its suffixes to be kept, and runs of characters many texts share.
  const std::string long_text = std::string(70, 'k') + "ab";
  std::vector<Json> texts() const {
    return {"WO-0001", "wo-00012", "WO_3", "WO%4", "W\\O-5", "Café Ærø", "CAFÉ ÆRØ", "100% Tea", "a_b", "aXb",
            "Hawwa 12", "hawwa 120", "+9607000329", "ali@reef.mv", "ALI@REEF.MV", 1234, 12.5, "", long_text};
  }
  Json text() { return texts()[pick(texts().size())]; }

  Json order(int n) {
    static const std::vector<Json> statuses = {nullptr,     "pending", "paid",      "confirmed", "processing",
                                               "ready",     "shipped", "delivered", "completed", "cancelled",
                                               "expired",   "Pending", 7};
    static const std::vector<Json> payments = {nullptr, "paid", "unpaid", "refunded", "partial"};
    static const std::vector<Json> deliveries = {nullptr, "pickup", "delivery", "Pickup"};
    Json o = {{"id", fmt::format("wo{}", n)}, {"business_id", pick(6) ? test::kListShop : test::kListOther}};
    for (const char* key : {"order_number", "customer_name", "customer_phone", "customer_email"}) {
      if (pick(5)) o[key] = text();
      if (pick(4) == 0 && o.contains(key) && o[key].is_string()) o[key] = fmt::format("{}-{}", o[key].get<std::string>(), n);
    }
    // Few instants, on both sides of a local midnight, so many orders share a time.
    const int minute = static_cast<int>(pick(20));
    o["created_at"] = fmt::format("2024-05-0{}T{}:{:02d}Z", 1 + minute % 3, minute % 2 ? "18:59" : "19:00", minute);
    if (const auto& st = statuses[pick(statuses.size())]; !st.is_null() || pick(2)) o["status"] = st;
    if (const auto& pay = payments[pick(payments.size())]; !pay.is_null()) o["payment_status"] = pay;
    if (const auto& d = deliveries[pick(deliveries.size())]; !d.is_null()) o["delivery_method"] = d;
    // Cents binary floating point cannot hold, so a sum depends on its order.
    if (pick(10)) o["total"] = static_cast<double>(pick(100000)) / 100.0;
    return o;
  }

  Json expense(int n) {
    static const std::vector<Json> payments = {nullptr, "paid", "unpaid", "partial"};
    Json e = {{"id", fmt::format("exp{}", n)}, {"business_id", pick(6) ? test::kListShop : test::kListOther}};
    for (const char* key : {"description", "expense_number", "reference_number"}) {
      if (pick(4)) e[key] = text();
    }
    e["expense_date"] = fmt::format("2024-05-{:02d}", 1 + pick(28));
    e["due_date"] = fmt::format("2024-05-{:02d}", 1 + pick(28));
    e["created_at"] = fmt::format("2024-05-{:02d}T10:00:00Z", 1 + pick(28));
    if (const auto& pay = payments[pick(payments.size())]; !pay.is_null()) e["payment_status"] = pay;
    e["total"] = static_cast<double>(pick(100000)) / 100.0;
    if (pick(3) == 0) e["amount_paid"] = static_cast<double>(pick(1000)) / 100.0;
    return e;
  }

  void write(int from, int to) {
    for (int n = from; n < to; ++n) {
      UNWRAP(upsert_row(conn(), "cloud_webshop_orders", order(n)));
      UNWRAP(upsert_row(conn(), "cloud_expenses", expense(n)));
    }
  }

  // Each search, and whether it is one the kept suffixes can narrow (three characters or more).
  const std::vector<const char*> searches = {"%",     "_",      "\\",    "wo-0001", "WO-00",  "café",  "ÆRØ",
                                             "ærø",   "100%",   "a_b",   "1234",    "12.5",   "awwa 12", "ab",
                                             "kkkkab", "+960",  "@reef", "0-",      "  Hawwa  ", "all", "zzz"};
  std::map<std::string, std::size_t> found;

  void expect_orders_agree(const std::string& when) {
    const char* statuses[] = {"", "new", "done", "cancelled", "shipped"};
    const char* sorts[] = {"date_desc", "date_asc", "total_desc", "customer_asc", "bogus"};
    const std::pair<const char*, const char*> periods[] = {{nullptr, nullptr}, {"2024-05-02", "2024-05-02"}};
    for (const char* business : {test::kListShop.data(), test::kListOther.data()}) {
      for (const char* search : searches) {
        for (const char* payment : {"", "paid", "unpaid"}) {
          for (const auto& [from, to] : periods) {
            OrdersQuery q;
            q.search = search;
            if (*payment) q.payment = payment;
            if (from) q.from = from;
            if (to) q.to = to;
            q.status = statuses[pick(5)];
            q.window.sort = sorts[pick(5)];
            q.window.offset = static_cast<std::int64_t>(pick(3));
            q.window.limit = pick(2) ? 5 : 500;
            const std::string what = fmt::format("{} orders {} search={} payment={} {}..{} status={} sort={}", when,
                                                 business, search, payment, from ? from : "-", to ? to : "-",
                                                 *q.status, *q.window.sort);
            auto kept = query_orders_page(conn(), business, q, ListRowsFrom::kept_rows);
            auto walked = query_orders_page(conn(), business, q, ListRowsFrom::documents);
            ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
            ASSERT_TRUE(walked.has_value()) << what << ": " << walked.error().text;
            EXPECT_EQ(ids_of(kept->rows), ids_of(walked->rows)) << what;
            EXPECT_EQ(kept->counts, walked->counts) << what;
            EXPECT_EQ(kept->total, walked->total) << what;
            EXPECT_TRUE(same_bits(kept->sum, walked->sum)) << what << " " << kept->sum.value_or(-1);
            found[search] += walked->rows.size();
          }
        }
      }
      // The unpaid filter alone, and with each sort, read from the orders not paid yet.
      for (const char* sort : sorts) {
        OrdersQuery q{.payment = "unpaid"};
        q.window.sort = sort;
        auto kept = UNWRAP(query_orders_page(conn(), business, q, ListRowsFrom::kept_rows));
        auto walked = UNWRAP(query_orders_page(conn(), business, q, ListRowsFrom::documents));
        EXPECT_EQ(ids_of(kept.rows), ids_of(walked.rows)) << when << " unpaid " << sort;
        EXPECT_EQ(kept.counts, walked.counts) << when;
        EXPECT_TRUE(same_bits(kept.sum, walked.sum)) << when;
      }
      const std::pair<std::optional<std::string>, std::optional<std::string>> days[] = {
          {std::nullopt, std::nullopt}, {"2024-05-01", std::nullopt}, {"2024-05-01T19:00:00Z", "2024-05-02"},
          {"2024-05-02", "2024-05-03"}, {"all", "2024-05-03"}, {"not a day", std::nullopt}};
      for (const auto& [start, end] : days) {
        const std::string what = fmt::format("{} figures {} {}..{}", when, business, start.value_or("-"), end.value_or("-"));
        auto kept = query_order_figures(conn(), business, {start, end}, ListRowsFrom::kept_rows);
        auto walked = query_order_figures(conn(), business, {start, end}, ListRowsFrom::documents);
        ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
        ASSERT_TRUE(walked.has_value()) << what << ": " << walked.error().text;
        EXPECT_EQ(kept->new_today, walked->new_today) << what;
        EXPECT_EQ(kept->unpaid, walked->unpaid) << what;
        EXPECT_TRUE(same_bits(kept->unpaid_sum, walked->unpaid_sum)) << what << " " << kept->unpaid_sum;
        EXPECT_EQ(kept->to_deliver, walked->to_deliver) << what;
        if (start && *start == "2024-05-01" && business == test::kListShop) {
          EXPECT_GT(walked->new_today, 0) << what;
          EXPECT_GT(walked->unpaid, 0) << what;
          EXPECT_GT(walked->to_deliver, 0) << what;
        }
      }
    }
  }

  void expect_expenses_agree(const std::string& when) {
    const char* statuses[] = {"all", "unpaid", "partial", "paid", "overdue"};
    const char* sorts[] = {"date_desc", "date_asc", "total_desc", "due_asc"};
    for (const char* business : {test::kListShop.data(), test::kListOther.data()}) {
      for (const char* search : searches) {
        for (const char* status : statuses) {
          ExpensesQuery q;
          q.search = search;
          q.status = status;
          if (pick(4) == 0) q.from = "2024-05-10";
          q.window.sort = sorts[pick(4)];
          q.window.offset = static_cast<std::int64_t>(pick(3));
          q.window.limit = pick(2) ? 5 : 500;
          const std::string what =
              fmt::format("{} expenses {} search={} status={} sort={}", when, business, search, status, *q.window.sort);
          auto kept = query_expenses_page(conn(), business, "2024-05-15", q, ListRowsFrom::kept_rows);
          auto docs = query_expenses_page(conn(), business, "2024-05-15", q, ListRowsFrom::documents);
          ASSERT_TRUE(kept.has_value()) << what << ": " << kept.error().text;
          ASSERT_TRUE(docs.has_value()) << what << ": " << docs.error().text;
          EXPECT_EQ(ids_of(kept->rows), ids_of(docs->rows)) << what;
          EXPECT_EQ(kept->counts, docs->counts) << what;
          EXPECT_EQ(kept->total, docs->total) << what;
          EXPECT_TRUE(same_bits(kept->sum, docs->sum)) << what;
          found[std::string("expense ") + search] += docs->rows.size();
        }
      }
    }
  }

  void expect_all_agree(const std::string& when) {
    found.clear();
    expect_orders_agree(when);
    expect_expenses_agree(when);
    // The searches found rows (so the comparisons compared something) where the texts hold them.
    for (const char* search : {"wo-0001", "café", "ÆRØ", "100%", "a_b", "1234", "awwa 12", "kkkkab", "+960", "@reef"}) {
      EXPECT_GT(found[search], 0u) << when << " " << search;
      EXPECT_GT(found[std::string("expense ") + search], 0u) << when << " " << search;
    }
    EXPECT_EQ(found["ærø"], 0u) << when;  // LIKE folds ASCII letters only
  }
};

TEST_F(SearchedTexts, AnswerAsTheWalkThroughWritesPullsAndRebuilds) {
  write(0, 300);
  expect_all_agree("written");

  // Rewritten in place with other texts (the old ones stay kept, finding nothing), new ones, deletions.
  for (int n = 0; n < 300; n += 3) {
    UNWRAP(upsert_row(conn(), "cloud_webshop_orders", order(n)));
    UNWRAP(upsert_row(conn(), "cloud_expenses", expense(n)));
  }
  UNWRAP(conn().execute("DELETE FROM cloud_webshop_orders WHERE id IN ('wo1', 'wo2', 'wo200')"));
  UNWRAP(conn().execute("DELETE FROM cloud_expenses WHERE id IN ('exp4', 'exp5')"));
  expect_all_agree("rewritten");

  // A pull of changed and new rows.
  std::vector<Json> orders, expenses;
  for (int n = 250; n < 400; ++n) {
    orders.push_back(order(n));
    expenses.push_back(expense(n));
  }
  UNWRAP(apply_cloud_rows(conn(), "cloud_webshop_orders", orders));
  UNWRAP(apply_cloud_rows(conn(), "cloud_expenses", expenses));
  expect_all_agree("pulled");

  // Emptied and filled again, as a rebuild from the cloud does.
  UNWRAP(conn().execute("DELETE FROM cloud_webshop_orders"));
  UNWRAP(conn().execute("DELETE FROM cloud_expenses"));
  UNWRAP(apply_cloud_rows(conn(), "cloud_webshop_orders", orders));
  UNWRAP(apply_cloud_rows(conn(), "cloud_expenses", expenses));
  expect_all_agree("rebuilt");
}

// A store whose orders and expenses were written before their texts' suffixes were kept gets them
// when opened, and its searches find every row again.
TEST_F(SearchedTexts, AStoreFromBeforeTheKeptTextsGetsThemWhenOpened) {
  write(0, 150);
  UNWRAP(conn().execute_batch(
      "DROP TRIGGER order_text_suffixes_insert; DROP TRIGGER order_text_suffixes_update; DROP TABLE "
      "order_text_suffixes; DROP TRIGGER expense_text_suffixes_row; DROP TABLE expense_text_suffixes;"));
  write(150, 300);
  reopen();
  // The orders' texts are made in the background (the expenses' from their kept rows at once):
  // until they are whole the orders page searches the orders themselves.
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kOrderTextSuffixes)).whole);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM order_text_suffixes")), 0);
  expect_all_agree("reopened, none made");
  advance_kept_builds_by(40, 2);
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kOrderTextSuffixes)).whole);
  EXPECT_GT(UNWRAP(conn().query_int("SELECT count(*) FROM order_text_suffixes")), 0);
  expect_all_agree("part made");
  // Rewritten on both sides of the mark and new ones while they are made; stopped and begun again.
  for (int n = 0; n < 320; n += 7) UNWRAP(upsert_row(conn(), "cloud_webshop_orders", order(n)));
  expect_all_agree("written while made");
  advance_kept_builds_by(40, 2);
  reopen();
  EXPECT_FALSE(UNWRAP(kept_build_state(conn(), kOrderTextSuffixes)).whole);
  advance_kept_builds_by(40, 0);
  EXPECT_TRUE(UNWRAP(kept_build_state(conn(), kOrderTextSuffixes)).whole);
  // Every suffix a full build makes of the orders' texts is kept.
  EXPECT_EQ(UNWRAP(conn().query_int(
                "SELECT count(*) FROM (SELECT * FROM (" +
                text_suffix_rows("t.v",
                                 "(SELECT json_extract(data, '$.order_number') AS v FROM cloud_webshop_orders UNION "
                                 "SELECT json_extract(data, '$.customer_name') FROM cloud_webshop_orders UNION SELECT "
                                 "json_extract(data, '$.customer_phone') FROM cloud_webshop_orders UNION SELECT "
                                 "json_extract(data, '$.customer_email') FROM cloud_webshop_orders)") +
                ") EXCEPT SELECT suffix, text FROM order_text_suffixes)")),
            0);
  expect_all_agree("made in the background");
}

}  // namespace
}  // namespace pos
