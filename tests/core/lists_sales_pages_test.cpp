// The till sales history and the web-shop orders list: filters, counts, facets and sums on a small
// fixture of each, worked out by hand.
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/lists/sales_pages.hpp"
#include "tests/core/lists_fixture.hpp"

namespace pos {
namespace {

// Runs the two sales list queries against small hand-made tables and against a random one,
// comparing the listed ids, total, counts, facets and sum with figures worked out apart from the
// query. Each fixture writes its documents in SetUp, and a test then changes only the query, so
// the tests share data within a fixture but no state between runs. The small fixtures pin one rule
// per row. The random fixture keeps its documents in memory, so the expected counts and orders can
// be recomputed from them and set against two different ways of asking for the same page.
class TillSalesPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    // Each sale carries one edge. T2 has no source, T6 no payment_status, T3 is partly paid, T4 is
    // a return and T5 is cancelled although paid. T4 and T3 lie on either side of 19:00 UTC, which
    // is midnight at +05:00, and T6 lies half a second before a UTC day ends. Changing a field
    // moves figures in several tests.
    const std::vector<Json> sales = {
        {{"id", "T1"}, {"transaction_number", "TX-001"}, {"customer_name", "Aisha"}, {"customer_id", "c1"},
         {"source", "pos"}, {"payment_method", "cash"}, {"payment_status", "paid"}, {"status", "completed"},
         {"total", 100}, {"created_at", "2024-05-01T08:00:00.000000+00:00"}},
        {{"id", "T2"}, {"transaction_number", "TX-002"}, {"customer_name", "Hassan"}, {"payment_method", "card"},
         {"payment_status", "paid"}, {"status", "completed"}, {"total", 50},
         {"created_at", "2024-05-02T10:00:00.000000+00:00"}},
        {{"id", "T3"}, {"transaction_number", "TX-003"}, {"customer_id", "c1"}, {"source", "pos"},
         {"payment_method", "cash"}, {"payment_status", "partial"}, {"status", "completed"}, {"total", 80},
         {"created_at", "2024-04-30T20:00:00.000000+00:00"}},
        {{"id", "T4"}, {"transaction_number", "TX-004"}, {"source", "pos"}, {"payment_method", "cash"},
         {"payment_status", "paid"}, {"transaction_type", "return"}, {"status", "completed"}, {"total", -20},
         {"created_at", "2024-04-30T18:00:00.000000+00:00"}},
        {{"id", "T5"}, {"transaction_number", "TX-005"}, {"source", "pos"}, {"payment_method", "cash"},
         {"payment_status", "paid"}, {"status", "cancelled"}, {"total", 70},
         {"created_at", "2024-05-03T01:00:00.000000+00:00"}},
        {{"id", "T6"}, {"transaction_number", "WEB_6"}, {"source", "storefront"}, {"payment_method", "card"},
         {"status", "completed"}, {"total", 30}, {"created_at", "2024-05-02T23:59:59.500000+00:00"}},
    };
    for (const auto& s : sales) {
      // Each sale is written by both put and put_twin, yet the expected figures count it once, so
      // whatever the twin adds must stay out of the page of kListShop.
      put("cloud_transactions", s);
      put_twin("cloud_transactions", s);
    }
  }
  ListPageResult page(SalesQuery q) { return UNWRAP(query_transactions_page(conn(), test::kListShop, q)); }
  // Replaces whatever sort the query had with oldest first, so expected ids read in time order:
  // T4, T3, T1, T2, T6, T5. Tests of the default order call page directly.
  std::vector<std::string> listed(SalesQuery q) {
    q.window.sort = "date_asc";
    return ids_of(page(std::move(q)).rows);
  }
};

TEST_F(TillSalesPage, WithoutFiltersEverySaleFallsUnderOneWord) {
  const auto p = page({});
  EXPECT_EQ(p.total, 6);
  EXPECT_EQ(ids_of(p.rows), (std::vector<std::string>{"T5", "T6", "T2", "T1", "T3", "T4"}));  // newest first
  // T1, T2 and T6 are paid, T6 by default as it has no payment_status. T4 is refunded and T5
  // voided although both say "paid", so the return and the cancellation outrank the payment. 3 + 1
  // + 1 + 1 = 6: no sale falls under two words.
  EXPECT_EQ(p.counts, (ListCounts{{"all", 6}, {"paid", 3}, {"unpaid", 1}, {"refunded", 1}, {"voided", 1}}));
  EXPECT_EQ(p.facets, (ListCounts{{"card", 2}, {"cash", 4}}));
  ASSERT_TRUE(p.sum);
  EXPECT_DOUBLE_EQ(*p.sum, 240);  // the voided sale counts 0, the return its -20
}

TEST_F(TillSalesPage, StatusAndMethodReachDifferentFigures) {
  SalesQuery q;
  // The spaces are part of the test: the status is trimmed before it is matched.
  q.status = " voided ";
  q.method = "cash";
  const auto p = page(q);
  EXPECT_EQ(ids_of(p.rows), std::vector<std::string>{"T5"});
  EXPECT_EQ(p.total, 1);
  // The sum is present and zero, not absent: T5's total of 70 is left out because the sale is
  // voided.
  EXPECT_EQ(p.sum, 0.0);
  // Counts take the method but not the status; facets the status but not the method.
  EXPECT_EQ(p.counts, (ListCounts{{"all", 4}, {"paid", 1}, {"unpaid", 1}, {"refunded", 1}, {"voided", 1}}));
  // Only T5 is voided, so card has no sale here and is missing from the facets instead of standing
  // there with 0.
  EXPECT_EQ(p.facets, (ListCounts{{"cash", 1}}));

  SalesQuery unpaid;
  unpaid.status = "unpaid";
  EXPECT_EQ(listed(unpaid), std::vector<std::string>{"T3"});
  // A status that is none of the known words is ignored and does not empty the list: all six sales
  // come back. The web orders do the opposite with an unknown status.
  SalesQuery unknown;
  unknown.status = "settled";
  EXPECT_EQ(page(unknown).total, 6);
}

TEST_F(TillSalesPage, SourceSearchCustomerAndDates) {
  struct Case {
    const char* name;
    SalesQuery q;
    std::vector<std::string> ids;
  };
  // The size is fixed, so a new case needs a larger number here. Each assignment resets the whole
  // case, query included, which is why the query's fields are set after it.
  std::vector<Case> cases(10);
  cases[0] = {"source pos with spaces, a sale without source is pos", {}, {"T4", "T3", "T1", "T2", "T5"}};
  cases[0].q.source = " pos ";
  // Source words are matched with case. "Storefront" is not recognised and so filters nothing,
  // while "storefront" lists T6 alone.
  cases[1] = {"source in another case adds nothing", {}, {"T4", "T3", "T1", "T2", "T6", "T5"}};
  cases[1].q.source = "Storefront";
  cases[2] = {"storefront", {}, {"T6"}};
  cases[2].q.source = "storefront";
  cases[3] = {"search by number, any case", {}, {"T3"}};
  cases[3].q.search = "tx-003";
  cases[4] = {"search by customer name", {}, {"T2"}};
  cases[4].q.search = " hass ";
  cases[5] = {"an underscore is no wildcard", {}, {"T6"}};
  cases[5].q.search = "B_6";
  cases[6] = {"customer", {}, {"T3", "T1"}};
  cases[6].q.customer_id = "c1";
  cases[7] = {"plain days compare the day", {}, {"T1", "T2", "T6"}};
  // A plain day is compared with the day as stored, in UTC. T3, at 20:00 on 30 April, is left out
  // although it is already 1 May at +05:00.
  cases[7].q.from = "2024-05-01";
  cases[7].q.to = "2024-05-02";
  // A lower bound with an offset compares whole times; the plain upper day still keeps its
  // whole day, the last half second included.
  cases[8] = {"time lower bound, plain upper day", {}, {"T3", "T1", "T2", "T6"}};
  // This bound is 2024-04-30T19:00 in UTC, so T3 at 20:00 comes in and T4 at 18:00 stays out. T5,
  // at 01:00 on 3 May, lies past the upper day.
  cases[8].q.from = "2024-05-01T00:00:00+05:00";
  cases[8].q.to = "2024-05-02";
  cases[9] = {"all as a bound is no bound", {}, {"T4", "T3", "T1", "T2", "T6", "T5"}};
  cases[9].q.from = "all";
  cases[9].q.to = " ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(c.q), c.ids);
  }
}

// Six orders an hour apart, with totals of 10 to 60, so a sum tells which orders went into it. O1
// has neither status nor payment_status and O5 has no payment_status, which tests the defaults.
class WebOrdersPage : public test::ListStore {
 protected:
  void SetUp() override {
    ListStore::SetUp();
    const std::vector<Json> orders = {
        {{"id", "O1"}, {"order_number", "W-1"}, {"total", 10}, {"created_at", "2024-05-01T01:00:00Z"}},
        {{"id", "O2"}, {"order_number", "W-2"}, {"status", "paid"}, {"payment_status", "paid"}, {"total", 20},
         {"customer_email", "mina@example.com"}, {"created_at", "2024-05-01T02:00:00Z"}},
        {{"id", "O3"}, {"order_number", "W-3"}, {"status", "shipped"}, {"payment_status", "refunded"}, {"total", 30},
         {"created_at", "2024-05-01T03:00:00Z"}},
        {{"id", "O4"}, {"order_number", "W-4"}, {"status", "out_for_delivery"}, {"payment_status", "unpaid"},
         {"total", 40}, {"customer_phone", "7771234"}, {"created_at", "2024-05-01T04:00:00Z"}},
        {{"id", "O5"}, {"order_number", "W-5"}, {"status", "cancelled"}, {"total", 50},
         {"created_at", "2024-05-01T05:00:00Z"}},
        {{"id", "O6"}, {"order_number", "W-6"}, {"status", "processing"}, {"payment_status", "paid"}, {"total", 60},
         {"created_at", "2024-05-01T06:00:00Z"}},
    };
    for (const auto& o : orders) {
      put("cloud_webshop_orders", o);
      put_twin("cloud_webshop_orders", o);
    }
  }
  ListPageResult page(OrdersQuery q) {
    // The sort is forced here for every query, so expected ids run from O1 to O6.
    q.window.sort = "date_asc";
    return UNWRAP(query_orders_page(conn(), test::kListShop, q));
  }
};

// A status is taken first as a stage naming a group of statuses, otherwise as a plain value
// compared with the order's own. That is why "ready" finds O3 and O4 but "shipped" only O3, and
// why an unknown word lists nothing.
TEST_F(WebOrdersPage, StatusWordsGroupsAndPlainValues) {
  struct Case {
    const char* status;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {"", {"O1", "O2", "O3", "O4", "O5", "O6"}},
      {"all", {"O1", "O2", "O3", "O4", "O5", "O6"}},
      {"new", {"O1", "O2"}},         // an order without status is new
      {"pending", {"O1"}},           // and is listed for "pending"
      {"ready", {"O3", "O4"}},
      {"shipped", {"O3"}},           // a member, not a group: compared as a value
      {"done", {}},
      {"nothing-like-it", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    OrdersQuery q;
    q.status = c.status;
    const auto p = page(q);
    EXPECT_EQ(ids_of(p.rows), c.ids);
    // The same counts are expected for every case because they ignore the status filter. Stages
    // without orders stay in with 0, and there is no "all" entry.
    EXPECT_EQ(p.counts, (ListCounts{{"new", 2}, {"confirmed", 1}, {"ready", 2}, {"done", 0}, {"cancelled", 1}}));
    EXPECT_FALSE(p.facets);
  }
  OrdersQuery ready;
  ready.status = "ready";
  // O3 and O4: 30 + 40. The sum follows the status filter although the counts do not.
  EXPECT_EQ(page(ready).sum, 70.0);
}

TEST_F(WebOrdersPage, PaymentAndSearchNarrowRowsCountsAndSum) {
  OrdersQuery unpaid;
  unpaid.payment = " unpaid ";
  const auto p = page(unpaid);
  EXPECT_EQ(ids_of(p.rows), (std::vector<std::string>{"O1", "O4", "O5"}));  // no payment_status is unpaid
  EXPECT_EQ(p.counts, (ListCounts{{"new", 1}, {"confirmed", 0}, {"ready", 1}, {"done", 0}, {"cancelled", 1}}));
  // 10 + 40 + 50: the cancelled O5 adds its full total, unlike a voided till sale, which adds 0.
  EXPECT_EQ(p.sum, 100.0);
  OrdersQuery paid;
  paid.payment = "paid";
  EXPECT_EQ(ids_of(page(paid).rows), (std::vector<std::string>{"O2", "O6"}));
  // "refunded" is not a payment filter of this list, so it is ignored and all six orders are
  // listed, although O3 has that very value.
  OrdersQuery refunded;
  refunded.payment = "refunded";
  EXPECT_EQ(page(refunded).total, 6);
  OrdersQuery phone;
  // Searches also look in the customer's phone, here at its end, and in the email, where case does
  // not matter.
  phone.search = "1234";
  EXPECT_EQ(ids_of(page(phone).rows), std::vector<std::string>{"O4"});
  OrdersQuery mail;
  mail.search = "MINA@";
  EXPECT_EQ(ids_of(page(mail).rows), std::vector<std::string>{"O2"});
}


// Every order of the business listed (no search, period or payment filter): the stage counts come
// from the status index's groups and the pages from indexes in the sorts' order. Over random
// orders they must answer as the same page through the list index's filtered walk (a period that
// holds every order) and as a recount of the documents.
class WebOrdersEveryOrder : public test::ListStore {
 protected:
  // The documents as written, kept so that tests can recount them without asking the database.
  std::vector<Json> docs;
  void SetUp() override {
    ListStore::SetUp();
    std::mt19937 rng(77);
    // The remainder of the raw generator output gives the same orders with every standard library;
    // the results of uniform_int_distribution may differ between them. Adding or moving a pick
    // changes all data drawn after it.
    const auto pick = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    // The last three belong to no stage: "Pending" differs in case, "odd" is unknown and 7 is not
    // text. Such orders count in the total but in no stage, so the stages can add up to less than
    // the total.
    const std::vector<Json> statuses = {nullptr, "pending", "awaiting_payment", "paid", "confirmed", "processing",
                                        "ready", "ready_for_pickup", "shipped", "out_for_delivery", "delivered",
                                        "completed", "cancelled", "rejected", "expired", "Pending", "odd", 7};
    const std::vector<Json> payments = {nullptr, "paid", "unpaid", "refunded", "partial"};
    // "zzzz" and "ZZZZ" tie with orders without a name, which sort as "zzzz". "Émile" sorts after
    // them by its bytes, and an empty name comes first, as it is not a missing one.
    const std::vector<Json> names = {nullptr, "alice", "Alice", "BOB", "bob", "zzzz", "ZZZZ", "Émile", "", "carl"};
    for (int i = 0; i < 240; ++i) {
      // The random number keeps id order apart from the order of writing, and the index at the end
      // keeps ids unique.
      Json o = {{"id", "o" + std::to_string(pick(1000)) + "-" + std::to_string(i)},
                {"order_number", "W-" + std::to_string(i)}};
      // Few instants, so many orders share a time; some on each side of the shop's local midnight.
      const int minute = static_cast<int>(pick(30));
      // A draw of 7 gives 2024-05-02T18:59:17Z: day 1 + 7 % 3, odd so before 19:00, second 10 + 7.
      // Thirty instants serve 240 orders, and starting at 10 keeps the seconds two digits wide, so
      // the times sort correctly as text.
      o["created_at"] = "2024-05-0" + std::to_string(1 + minute % 3) + "T" + (minute % 2 ? "18:59:" : "19:00:") +
                        std::to_string(10 + minute) + "Z";
      // The extra draw wraps round to the first entry, making null twice as likely as any other
      // status. Half of those orders get no status key and half an explicit null.
      if (const auto& st = statuses[pick(statuses.size() + 1) % statuses.size()]; !st.is_null() || pick(2)) {
        o["status"] = st;  // missing or JSON null: both "pending"
      }
      if (const auto& pay = payments[pick(payments.size())]; !pay.is_null()) o["payment_status"] = pay;
      if (const auto& name = names[pick(names.size())]; !name.is_null()) o["customer_name"] = name;
      // Cents that binary floating point cannot hold, so the sum depends on its order.
      if (pick(10)) o["total"] = static_cast<double>(pick(100000)) / 100.0;
      docs.push_back(o);
      put("cloud_webshop_orders", o);
      put_twin("cloud_webshop_orders", o);
    }
  }
  // Restates the stage rule independently of the query. A number has no stage, a missing or null
  // status counts as "pending", and text must match a member exactly. An empty result means no
  // stage.
  static std::string stage_of(const Json& o) {
    if (o.contains("status") && o["status"].is_number()) return "";
    const std::string st = o.contains("status") && o["status"].is_string() ? o["status"].get<std::string>() : "pending";
    for (const auto& [stage, members] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"new", {"pending", "awaiting_payment", "paid"}},
             {"confirmed", {"confirmed", "processing"}},
             {"ready", {"ready", "ready_for_pickup", "shipped", "out_for_delivery"}},
             {"done", {"delivered", "completed"}},
             {"cancelled", {"cancelled", "rejected", "expired"}}}) {
      if (std::ranges::find(members, st) != members.end()) return stage;
    }
    return "";
  }
  // The key is checked first because reading a missing key of a const Json is undefined. A value
  // that is present must be text, or get throws.
  static std::string text_of(const Json& o, const char* key, std::string fallback) {
    return o.contains(key) ? o[key].get<std::string>() : fallback;
  }
};

TEST_F(WebOrdersEveryOrder, CountsSumAndPagesAnswerAsTheFilteredWalkAndARecount) {
  // Every stage starts at 0 because the query reports empty stages too, and the comparison covers
  // the keys as well.
  ListCounts recount = {{"new", 0}, {"confirmed", 0}, {"ready", 0}, {"done", 0}, {"cancelled", 0}};
  for (const auto& o : docs) {
    if (const auto stage = stage_of(o); !stage.empty()) ++recount[stage];
  }
  // The orders in each sort's order, worked out from the documents.
  std::vector<Json> newest = docs;
  // Newest first, with equal times ordered by ascending id. As ids are unique, the order is
  // complete and an unstable sort gives one result.
  std::ranges::sort(newest, [](const Json& a, const Json& b) {
    const auto ta = a["created_at"].get<std::string>(), tb = b["created_at"].get<std::string>();
    return ta != tb ? ta > tb : a["id"].get<std::string>() < b["id"].get<std::string>();
  });
  std::vector<Json> by_name = docs;
  // Folds ASCII letters alone, so "Alice" ties with "alice" while the "É" of "Émile" is left as it
  // is.
  const auto folded = [](std::string s) {
    for (auto& ch : s) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return s;
  };
  std::ranges::sort(by_name, [&](const Json& a, const Json& b) {
    const auto na = folded(text_of(a, "customer_name", "zzzz")), nb = folded(text_of(b, "customer_name", "zzzz"));
    return na != nb ? na < nb : a["id"].get<std::string>() < b["id"].get<std::string>();
  });
  // An absent or unknown sort means newest first. The sorts not listed here, date_asc and
  // total_desc, are checked only against the filtered walk.
  const std::map<std::string, const std::vector<Json>*> expected_order = {
      {"date_desc", &newest}, {"", &newest}, {"bogus", &newest}, {"customer_asc", &by_name}};

  for (const char* status : {"", "all", "new", "cancelled", "shipped", "done"}) {
    for (const char* sort : {"", "date_desc", "customer_asc", "date_asc", "total_desc", "bogus"}) {
      // With 240 orders and pages of 50, these are the first page, one starting mid-page, a short
      // last page of 40 and an empty one past the end, whose total must still be right.
      for (const std::int64_t offset : {0, 37, 200, 240}) {
        SCOPED_TRACE(std::string(status) + " / " + sort + " / " + std::to_string(offset));
        OrdersQuery q;
        q.status = status;
        if (*sort) q.window.sort = sort;
        q.window.offset = offset;
        const auto p = UNWRAP(query_orders_page(conn(), test::kListShop, q));
        OrdersQuery walked = q;
        // These days hold every order, so they remove nothing, but having a period sends the query
        // through the filtered walk.
        walked.from = "2000-01-01";
        walked.to = "2099-12-31";
        const auto w = UNWRAP(query_orders_page(conn(), test::kListShop, walked));
        EXPECT_EQ(ids_of(p.rows), ids_of(w.rows));
        EXPECT_EQ(p.counts, recount);
        EXPECT_EQ(w.counts, recount);
        EXPECT_EQ(p.total, w.total);
        EXPECT_EQ(p.sum, w.sum);  // to the last bit: added in the same order
        if (std::string_view(status).empty() || std::string_view(status) == "all") {
          EXPECT_EQ(p.total, static_cast<std::int64_t>(docs.size()));
          if (const auto it = expected_order.find(sort); it != expected_order.end()) {
            std::vector<std::string> ids;
            // The limit of 50 is the page size used when the query sets none.
            for (std::size_t i = static_cast<std::size_t>(offset); i < docs.size() && ids.size() < 50; ++i) {
              ids.push_back((*it->second)[i]["id"].get<std::string>());
            }
            EXPECT_EQ(ids_of(p.rows), ids);
          }
        }
      }
    }
  }
  // A payment filter narrows the counts as well: they are not the whole list's.
  for (const auto& [payment, listed] : std::vector<std::pair<std::string, std::function<bool(const Json&)>>>{
           {"paid", [](const Json& o) { return text_of(o, "payment_status", "") == "paid"; }},
           {"unpaid", [](const Json& o) {
              // "partial" counts as unpaid, as does a missing payment_status; only "paid" and
              // "refunded" are kept out.
              const auto pay = text_of(o, "payment_status", "unpaid");
              return pay != "paid" && pay != "refunded";
            }}}) {
    SCOPED_TRACE(payment);
    ListCounts counts = {{"new", 0}, {"confirmed", 0}, {"ready", 0}, {"done", 0}, {"cancelled", 0}};
    std::int64_t total = 0;
    for (const auto& o : docs) {
      if (!listed(o)) continue;
      ++total;
      if (const auto stage = stage_of(o); !stage.empty()) ++counts[stage];
    }
    OrdersQuery q;
    q.payment = payment;
    const auto p = UNWRAP(query_orders_page(conn(), test::kListShop, q));
    EXPECT_EQ(p.counts, counts);
    EXPECT_EQ(p.total, total);
  }
}

}  // namespace
}  // namespace pos
