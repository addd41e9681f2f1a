// The till from end to end: the program's own setup hook and headless shell run in this process
// on a prepared data directory, with the session kept in a credential-store double and FakeCloud
// as the cloud. A whole till day is worked through the shell's JSON lines (register opened, sales,
// a parked cart, credit approved by a manager's PIN, a return, a void, later payments, register
// closed); the sync loop pushes it, and the cloud must then hold all of it.
//
// `HeadlessRun` (tests/app/headless_run.hpp) is one program run on a data directory. `Shop` prepares the
// data directory and the matching cloud rows once; `till_day` is the day both runs work.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/backup_task.hpp"
#include "app/setup.hpp"
#include "app/shell/headless_shell.hpp"
#include "app/team/manager_pin.hpp"
#include "cloud/auth/session.hpp"
#include "core/runtime/runtime.hpp"
#include "core/store/meta.hpp"
#include "core/store/rows.hpp"
#include "core/store/store.hpp"
#include "core/util/log.hpp"
#include "tests/app/shell_run.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

using namespace std::chrono_literals;

// The owner's till PIN, which lets credit pass a customer's limit, and one that is nobody's.
// Eight digits, so that neither turns up by chance in a time stamp, an id or a port.
constexpr std::string_view kManagerPin = "64170285";
constexpr std::string_view kWrongPin = "58203917";

// A shop as the cloud knows it, copied to this computer as a pull would: the business, its owner
// (signed in, session kept in the credential store, holding the till PIN), a stock location,
// products with stock, a customer allowed 50.00 on account, and the business open in the meta
// table. The shop sells only with the register open, and a manager may approve credit past a
// customer's limit.
class Shop : public CloudShop {
 public:
  explicit Shop(FakeCloud& cloud) : CloudShop(cloud, "owner@reef.test") {
    auto pin_hash = till_pin_hash(kManagerPin);
    if (!pin_hash) throw std::runtime_error(pin_hash.error());

    add("businesses", {{"id", "b1"}, {"name", "Reef Mart"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members",
        {{"id", "m1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}, {"pos_pin_hash", *pin_hash}});
    add("profiles", {{"id", owner()}, {"full_name", "Aisha Owner"}});
    add("cloud_inventory_locations", {{"id", "loc1"}, {"business_id", "b1"}, {"name", "Shop"}, {"is_default", true}});
    add("cloud_settings", {{"id", "set1"}, {"business_id", "b1"}, {"key", "register_settings"},
                           {"value", {{"require_open_register", true}}}});
    add("cloud_settings", {{"id", "set2"}, {"business_id", "b1"}, {"key", "credit_settings"},
                           {"value", {{"over_limit", "approve"}}}});
    add("cloud_loyalty_rules", {{"id", "lr1"}, {"business_id", "b1"}, {"points_per_amount", 0.1},
                                {"redemption_value_per_point", 0.5}, {"min_redemption_points", 10},
                                {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
    add("cloud_customers", {{"id", "c1"}, {"business_id", "b1"}, {"name", "Hawwa Ali"}, {"loyalty_points", 0},
                            {"credit_allowed", true}, {"credit_limit", 50}, {"outstanding_balance", 0}});
    for (const auto& [id, stock] : std::vector<std::pair<std::string, int>>{{"p1", 40}, {"p2", 25}}) {
      add("cloud_products", {{"id", id}, {"business_id", "b1"}, {"name", "Item " + id}, {"price", price(id)},
                             {"stock", stock}, {"track_stock", true}});
      add("cloud_product_inventory", {{"id", "batch-" + id}, {"business_id", "b1"}, {"product_id", id},
                                      {"location_id", "loc1"}, {"quantity", stock}, {"status", "active"},
                                      {"created_at", "2025-01-01T00:00:00.000000+00:00"}});
    }
    // The cloud tables a till day writes into, empty until the first push.
    for (const char* table : {"cloud_transactions", "cloud_stock_adjustments", "cloud_loyalty_transactions",
                              "cloud_delivery_orders", "cloud_registers", "cloud_register_sessions",
                              "cloud_customer_balance_changes"}) {
      cloud_.put_rows(table, {});
    }
    copy_to_store("b1");
  }

  static double price(const std::string& product) { return product == "p1" ? 20.0 : 12.5; }

  static Json cart(std::vector<std::pair<std::string, int>> lines, Json tenders, std::optional<std::string> customer) {
    Json in = {{"businessId", "b1"}, {"lines", Json::array()}, {"tenders", std::move(tenders)}};
    for (const auto& [product, qty] : lines) {
      in["lines"].push_back({{"lineId", "l-" + product}, {"productId", product}, {"name", "Item " + product},
                             {"quantity", qty}, {"unitPrice", price(product)}, {"trackStock", true}});
    }
    if (customer) {
      in["customerId"] = *customer;
      in["customerName"] = "Hawwa Ali";
    }
    return in;
  }
  static Json tender(const std::string& kind, double amount) {
    return {{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", amount}};
  }

};

double num(const Json& v) { return v.is_number() ? v.get<double>() : std::nan(""); }
std::string text(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// What a till day leaves behind, for the checks after the push. The figures in the comments are
// the fixture's prices: Item p1 at 20.00, Item p2 at 12.50.
struct TillDay {
  Json opened;  // open_register: float 500.00, bank 1000.00
  Json cash;    // A: 2 x p1 = 40.00, cash 50.00, change 10.00; voided later
  Json split;   // B: p1 + 3 x p2 = 57.50 for Hawwa Ali, card 30.00 + cash 30.00, change 2.50; one p2 returned
  Json held;    // C: 2 x p2 = 25.00 cash, parked and taken up again
  Json credit;  // D: 5 x p1 = 100.00 for Hawwa Ali, cash 20.00 + 80.00 on account past her 50.00; paid off later
  Json ret;     // the return of one p2 of B, 12.50 back in cash, restocked
  Json closed;  // close_register: 605.00 counted against 610.00 expected

  std::vector<Json> sales() const { return {cash, split, held, credit}; }
  std::string session_id() const { return opened.value("session", Json()).value("id", std::string()); }
};

class TillEndToEnd : public ::testing::Test {
 protected:
  RunEnvironment environment_;
  FakeCloud cloud_;
  Shop shop_{cloud_};
  std::mutex notified_mutex_;
  std::vector<Json> notified_;  // bodies of the customer notices the cloud was asked to send

  void SetUp() override {
    // The cloud issues each sale's verification code once its row has been pushed.
    cloud_.on_rpc("issue_document_code", [](const FakeRequest& req) {
      return FakeReply{200, Json("VC-" + req.json().value("p_ref_id", std::string("?")))};
    });
    cloud_.on_function("retail-send-order-customer-notification", [this](const FakeRequest& req) {
      std::lock_guard lock(notified_mutex_);
      notified_.push_back(req.json());
      return FakeReply{200, Json{{"ok", true}}};
    });
  }

  static Json sale_of(const Json& commit) { return commit.value("transaction", Json()); }
  static std::string id_of(const Json& commit) { return text(sale_of(commit)["id"]); }

  // One whole till day, in the order a shop works it. Every answer is checked against the figures
  // worked out by hand from the fixture; what the checks after the push need comes back.
  TillDay till_day(HeadlessRun& run) {
    TillDay day;
    Json walk_in_cash = Shop::cart({{"p1", 2}}, Json::array({Shop::tender("cash", 50)}), {});
    EXPECT_EQ(run.error("commit_sale", {{"input", walk_in_cash}}),
              "The register is closed. Open it with the float before selling.");

    // Morning: the float and the bank's opening balance. The per-account line is a note only.
    day.opened = run.value("open_register", {{"input",
                                              {{"businessId", "another-business"},
                                               {"openingCash", 500},
                                               {"openingBank", 1000},
                                               {"openingBankByAccount", {{{"amount", 1000}, {"label", "BML"}}}}}}});
    Json session = day.opened["session"];
    EXPECT_EQ(session["status"], "open");
    EXPECT_EQ(session["business_id"], "b1");
    EXPECT_EQ(session["opened_by"], "Aisha Owner");
    EXPECT_EQ(session["opened_by_user_id"], shop_.owner());
    EXPECT_EQ(num(session["opening_cash"]), 500);
    EXPECT_EQ(num(session["opening_bank"]), 1000);
    EXPECT_EQ(session["notes"], "Opening bank BML: 1000.00");
    EXPECT_EQ(num(day.opened["summary"]["expectedCash"]), 500);
    EXPECT_EQ(run.error("open_register", {{"input", {{"businessId", "b1"}, {"openingCash", 10}}}}),
              "A session is already open on this till. Close it first.");

    day.cash = run.value("commit_sale", {{"input", walk_in_cash}});
    EXPECT_EQ(num(day.cash["changeDue"]), 10);
    EXPECT_EQ(sale_of(day.cash)["register_session_id"], day.session_id());

    day.split = run.value(
        "commit_sale", {{"input", Shop::cart({{"p1", 1}, {"p2", 3}},
                                             Json::array({Shop::tender("card", 30), Shop::tender("cash", 30)}), "c1")}});
    EXPECT_EQ(num(sale_of(day.split)["total"]), 57.5);
    EXPECT_EQ(num(day.split["changeDue"]), 2.5);
    EXPECT_EQ(sale_of(day.split)["payment_method"], "split");
    EXPECT_EQ(sale_of(day.split)["customer_name"], "Hawwa Ali");

    // A cart parked while the next customer is served, then taken up and dropped from the list.
    Json parked = Shop::cart({{"p2", 2}}, Json::array({Shop::tender("cash", 25)}), {});
    Json held = run.value("hold_sale", {{"name", "Table 2"}, {"total", 25}, {"data", parked}});
    Json list = run.value("held_sales");
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(list.at(0)["id"], held["id"]);
    day.held = run.value("commit_sale", {{"input", list.at(0)["data"]}});
    EXPECT_EQ(num(sale_of(day.held)["total"]), 25);
    EXPECT_TRUE(run.value("drop_held_sale", {{"id", held["id"]}}).is_null());
    EXPECT_EQ(run.value("held_sales"), Json::array());

    // 80.00 on account against 50.00 of credit left: refused until a manager's PIN approves it.
    Json on_account = Shop::cart({{"p1", 5}}, Json::array({Shop::tender("cash", 20), Shop::tender("credit", 80)}), "c1");
    EXPECT_EQ(run.error("commit_sale", {{"input", on_account}}),
              "Hawwa Ali has 50.00 of credit left; 80.00 is over the limit by 30.00. A manager's PIN lets it through.");
    on_account["creditApprovalPin"] = kWrongPin;
    EXPECT_EQ(run.error("commit_sale", {{"input", on_account}}), "That PIN is not a manager's.");
    on_account["creditApprovalPin"] = " " + std::string(kManagerPin) + " ";
    on_account["creditApprovedBy"] = "Someone the front end made up";
    day.credit = run.value("commit_sale", {{"input", on_account}});
    Json credit_sale = sale_of(day.credit);
    EXPECT_NE(text(credit_sale["notes"]).find("Credit past the limit approved by Aisha Owner"), std::string::npos)
        << credit_sale["notes"];
    EXPECT_EQ(num(credit_sale["amount_paid"]), 20);
    EXPECT_EQ(num(credit_sale["balance_due"]), 80);
    EXPECT_EQ(credit_sale["payment_status"], "partial");
    EXPECT_EQ(num(run.row("cloud_customers", "c1")["outstanding_balance"]), 80);

    // One p2 of B comes back unopened: 12.50 in cash, back on the shelf.
    day.ret = run.value("return_sale", {{"input",
                                         {{"transactionId", id_of(day.split)},
                                          {"lines", {{{"index", 1}, {"quantity", 1}}}},
                                          {"refunds", {Shop::tender("cash", 12.5)}},
                                          {"reason", "Wrong size"},
                                          {"restock", true}}}});
    Json ret = sale_of(day.ret);
    EXPECT_EQ(ret["transaction_number"], "R-T1-0001");
    EXPECT_EQ(day.ret["numberedLocally"], true);
    EXPECT_EQ(ret["transaction_type"], "return");
    EXPECT_EQ(ret["invoice_id"], id_of(day.split));
    EXPECT_EQ(ret["register_session_id"], day.session_id());
    EXPECT_EQ(num(ret["total"]), -12.5);
    EXPECT_EQ(num(day.ret["totals"]["total"]), -12.5);
    EXPECT_EQ(ret["payments"].size(), 1u);
    Json refund = ret["payments"].empty() ? Json::object() : ret["payments"][0];
    EXPECT_EQ(refund["method"], "cash");
    EXPECT_EQ(num(refund["amount"]), -12.5);
    EXPECT_EQ(run.value("returned_so_far", {{"id", id_of(day.split)}}), Json::array({0, 1}));

    // A was rung up twice by mistake: voided, its stock goes back.
    Json voided = run.value("void_sale", {{"id", id_of(day.cash)}, {"reason", "Rang up twice"}});
    EXPECT_EQ(voided["status"], "cancelled");
    EXPECT_EQ(voided["notes"], "Voided: Rang up twice");
    EXPECT_EQ(voided["payments"], sale_of(day.cash)["payments"]);

    // Hawwa pays off D in two goes; the second settles it and tells her so.
    Json part = run.value("take_sale_payment",
                                {{"input", {{"transactionId", id_of(day.credit)}, {"amount", 50}, {"method", "cash"}}}});
    EXPECT_EQ(part["payment_status"], "partial");
    EXPECT_EQ(num(part["amount_paid"]), 70);
    EXPECT_EQ(num(part["balance_due"]), 30);
    EXPECT_EQ(num(run.row("cloud_customers", "c1")["outstanding_balance"]), 30);

    // What the till refuses now; none of it leaves a trace (the cloud's counts show that later).
    struct Refused {
      std::string cmd;
      Json args;
      std::string error;
    };
    const std::vector<Refused> refused = {
        {"void_sale", {{"id", id_of(day.split)}, {"reason", "x"}}, "Part of this sale was returned; it cannot be voided."},
        {"void_sale", {{"id", id_of(day.cash)}, {"reason", "x"}}, "That sale is already voided."},
        {"return_sale",
         {{"input", {{"transactionId", id_of(day.cash)}, {"lines", {{{"index", 0}, {"quantity", 1}}}},
                     {"refunds", {Shop::tender("cash", 20)}}}}},
         "That sale was voided."},
        {"return_sale",
         {{"input", {{"transactionId", id_of(day.split)}, {"lines", {{{"index", 1}, {"quantity", 3}}}},
                     {"refunds", {Shop::tender("cash", 37.5)}}}}},
         "Only 2 of Item p2 can still be returned."},
        {"take_sale_payment", {{"input", {{"transactionId", id_of(day.cash)}, {"amount", 5}, {"method", "cash"}}}},
         "A voided sale takes no payments."},
        {"take_sale_payment", {{"input", {{"transactionId", id_of(day.held)}, {"amount", 5}, {"method", "cash"}}}},
         "Nothing is owed on this sale."},
        {"take_sale_payment", {{"input", {{"transactionId", id_of(day.credit)}, {"amount", 30.01}, {"method", "card"}}}},
         "Only 30.00 is owed on this sale."},
    };
    for (const Refused& r : refused) EXPECT_EQ(run.error(r.cmd, r.args), r.error) << r.cmd << " " << r.args.dump();

    Json paid = run.value("take_sale_payment",
                                {{"input", {{"transactionId", id_of(day.credit)}, {"amount", 30}, {"method", "card"}}}});
    EXPECT_EQ(paid["payment_status"], "paid");
    EXPECT_EQ(num(paid["amount_paid"]), 100);
    EXPECT_EQ(num(paid["balance_due"]), 0);
    EXPECT_EQ(paid["payments"].size(), 4u);
    Json customer = run.row("cloud_customers", "c1");
    EXPECT_EQ(num(customer["outstanding_balance"]), 0);
    EXPECT_EQ(num(customer["loyalty_points"]), 15);  // a tenth of a point per rufiyaa: 5 on B, 10 on D

    // Sold 8 p1 and 5 p2; A's 2 p1 came back with the void and one p2 with the return.
    EXPECT_EQ(num(run.row("cloud_products", "p1")["stock"]), 40 - 8 + 2);
    EXPECT_EQ(num(run.row("cloud_products", "p2")["stock"]), 25 - 5 + 1);

    // Evening. Cash: 500 float + B 30 - 2.50 change + C 25 + D 20 + D 50 later - 12.50 refunded
    // = 610.00 (A was voided and its money handed back). Bank: 1000 + B 30 + D 30 = 1060.00.
    day.closed = run.value("close_register",
                           {{"input", {{"businessId", "b1"}, {"closingCash", 605}, {"notes", "  Short a fiver  "}}}});
    Json closed = day.closed["session"];
    EXPECT_EQ(closed["id"], day.session_id());
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_EQ(closed["closed_by"], "Aisha Owner");
    EXPECT_EQ(num(closed["opening_cash"]), 500);
    EXPECT_EQ(num(closed["closing_cash"]), 605);
    EXPECT_EQ(num(closed["expected_cash"]), 610);
    EXPECT_EQ(num(closed["cash_difference"]), -5);
    EXPECT_EQ(num(closed["expected_bank"]), 1060);
    EXPECT_EQ(num(closed["closing_bank"]), 1060);  // not counted: taken as expected
    EXPECT_EQ(num(closed["bank_difference"]), 0);
    EXPECT_EQ(num(closed["total_cash"]), 110);
    EXPECT_EQ(num(closed["total_bank"]), 60);
    EXPECT_EQ(closed["notes"], "Short a fiver");
    Json summary = day.closed["summary"];
    EXPECT_EQ(summary["sales"], 3);
    EXPECT_EQ(summary["returns"], 1);
    EXPECT_EQ(num(summary["salesTotal"]), 57.5 + 25 + 100);
    EXPECT_EQ(num(summary["returnsTotal"]), 12.5);
    EXPECT_EQ(num(summary["byMethod"]["cash"]), 110);
    EXPECT_EQ(num(summary["byMethod"]["card"]), 60);
    EXPECT_EQ(num(summary["byMethod"]["credit"]), 80);
    EXPECT_EQ(num(summary["expectedCash"]), 610);

    // Closed for the night.
    EXPECT_EQ(run.value("register_session"), (Json{{"session", nullptr}, {"summary", nullptr}}));
    EXPECT_EQ(run.error("close_register", {{"input", {{"businessId", "b1"}, {"closingCash", 605}}}}),
              "No session is open on this till.");
    EXPECT_EQ(run.error("commit_sale", {{"input", walk_in_cash}}),
              "The register is closed. Open it with the float before selling.");
    return day;
  }

  // Once the day is pushed, the till's figures are the cloud's, whenever its pulls ran.
  static void expect_till_stock(HeadlessRun& run) {
    EXPECT_EQ(num(run.row("cloud_products", "p1")["stock"]), 40 - 8 + 2);
    EXPECT_EQ(num(run.row("cloud_products", "p2")["stock"]), 25 - 5 + 1);
  }

  // Each sale has its verification code from the cloud, kept on this computer.
  static void expect_codes(HeadlessRun& run, const TillDay& day) {
    for (const Json& s : day.sales()) {
      const std::string id = id_of(s);
      EXPECT_TRUE(run.meta("doc_code:sale:" + id).has_value()) << id;
    }
  }

  // Waits until the sync loop has pushed everything, the follow-up jobs have run and the cloud
  // holds `rows` transactions.
  void wait_for_push(HeadlessRun& run, std::size_t rows) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (run.pending_outbox() == 0 && run.pending_jobs() == 0 && cloud_.rows("cloud_transactions").size() >= rows) {
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    FAIL() << "pending " << run.pending_outbox() << " outbox, " << run.pending_jobs() << " jobs; cloud transactions "
           << cloud_.rows("cloud_transactions").size();
  }

  static Json by_id(const std::vector<Json>& rows, const std::string& id) {
    for (const auto& r : rows) {
      if (r.value("id", std::string()) == id) return r;
    }
    return Json();
  }
  static std::vector<Json> where(const std::vector<Json>& rows, const std::string& key, const Json& value) {
    std::vector<Json> out;
    for (const auto& r : rows) {
      if (r.is_object() && r.contains(key) && r[key] == value) out.push_back(r);
    }
    return out;
  }

  // What the cloud must hold after the day has been pushed.
  void expect_cloud_holds(const TillDay& day) {
    auto rows = cloud_.rows("cloud_transactions");
    ASSERT_EQ(rows.size(), 5u);  // four sales and the return
    for (const Json& s : day.sales()) {
      Json pushed = by_id(rows, id_of(s));
      ASSERT_TRUE(pushed.is_object()) << id_of(s);
      EXPECT_EQ(pushed["transaction_number"], sale_of(s)["transaction_number"]);
      EXPECT_EQ(pushed["total"], sale_of(s)["total"]);
      EXPECT_EQ(pushed["register_session_id"], day.session_id());
    }
    Json a = by_id(rows, id_of(day.cash));
    EXPECT_EQ(a["status"], "cancelled");
    EXPECT_EQ(a["notes"], "Voided: Rang up twice");
    EXPECT_EQ(by_id(rows, id_of(day.split))["status"], "completed");
    EXPECT_EQ(by_id(rows, id_of(day.split))["payments"], sale_of(day.split)["payments"]);
    Json d = by_id(rows, id_of(day.credit));
    EXPECT_EQ(d["payment_status"], "paid");
    EXPECT_EQ(num(d["amount_paid"]), 100);
    EXPECT_EQ(num(d["balance_due"]), 0);
    ASSERT_EQ(d["payments"].size(), 4u);
    std::vector<std::pair<std::string, double>> taken;
    for (Json p : d["payments"]) taken.emplace_back(text(p["method"]), num(p["amount"]));
    EXPECT_EQ(taken, (std::vector<std::pair<std::string, double>>{{"cash", 20}, {"credit", 80}, {"cash", 50}, {"card", 30}}));
    Json r = by_id(rows, id_of(day.ret));
    EXPECT_EQ(r["transaction_type"], "return");
    EXPECT_EQ(r["transaction_number"], "R-T1-0001");
    EXPECT_EQ(r["invoice_id"], id_of(day.split));
    EXPECT_EQ(num(r["total"]), -12.5);
    EXPECT_EQ(r["register_session_id"], day.session_id());

    // The register this till made for itself, and the day's session as closed.
    auto registers = cloud_.rows("cloud_registers");
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_EQ(registers[0]["name"], "Till T1");
    auto sessions = cloud_.rows("cloud_register_sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["id"], day.session_id());
    EXPECT_EQ(sessions[0]["register_id"], registers[0]["id"]);
    EXPECT_EQ(sessions[0]["status"], "closed");
    EXPECT_EQ(num(sessions[0]["opening_cash"]), 500);
    EXPECT_EQ(num(sessions[0]["closing_cash"]), 605);
    EXPECT_EQ(num(sessions[0]["expected_cash"]), 610);
    EXPECT_EQ(num(sessions[0]["cash_difference"]), -5);
    EXPECT_EQ(num(sessions[0]["expected_bank"]), 1060);

    // Stock: the sales came out of the seeded batches; the void and the return came back as
    // batches of their own at the shop.
    auto batches = cloud_.rows("cloud_product_inventory");
    EXPECT_EQ(num(by_id(batches, "batch-p1")["quantity"]), 40 - 2 - 1 - 5);
    EXPECT_EQ(num(by_id(batches, "batch-p2")["quantity"]), 25 - 3 - 2);
    ASSERT_EQ(batches.size(), 4u) << Json(batches).dump();
    auto back_p1 = where(batches, "notes", "Voided sale " + text(sale_of(day.cash)["transaction_number"]));
    ASSERT_EQ(back_p1.size(), 1u);
    EXPECT_EQ(back_p1[0]["product_id"], "p1");
    EXPECT_EQ(num(back_p1[0]["quantity"]), 2);
    auto back_p2 = where(batches, "notes", "Returned on R-T1-0001");
    ASSERT_EQ(back_p2.size(), 1u);
    EXPECT_EQ(back_p2[0]["product_id"], "p2");
    EXPECT_EQ(num(back_p2[0]["quantity"]), 1);
    // The cloud's own figures count every movement of the day.
    auto products = cloud_.rows("cloud_products");
    EXPECT_EQ(num(by_id(products, "p1")["stock"]), 40 - 8 + 2);
    EXPECT_EQ(num(by_id(products, "p2")["stock"]), 25 - 5 + 1);
    auto moves = cloud_.rows("cloud_stock_adjustments");
    EXPECT_EQ(where(moves, "adjustment_type", "sale").size(), 5u);  // one a sold line
    auto cancelled = where(moves, "adjustment_type", "order_cancelled");
    ASSERT_EQ(cancelled.size(), 1u);
    EXPECT_EQ(cancelled[0]["product_id"], "p1");
    EXPECT_EQ(num(cancelled[0]["quantity_change"]), 2);
    auto returned = where(moves, "adjustment_type", "returned");
    ASSERT_EQ(returned.size(), 1u);
    EXPECT_EQ(returned[0]["product_id"], "p2");
    EXPECT_EQ(num(returned[0]["quantity_change"]), 1);
    EXPECT_EQ(moves.size(), 7u);

    // The customer: paid off, with the points of B and D and their ledger rows.
    Json customer = by_id(cloud_.rows("cloud_customers"), "c1");
    EXPECT_EQ(num(customer["outstanding_balance"]), 0);
    EXPECT_EQ(num(customer["loyalty_points"]), 15);
    std::vector<double> earned;
    for (Json l : where(cloud_.rows("cloud_loyalty_transactions"), "customer_id", "c1")) {
      EXPECT_EQ(l["transaction_type"], "earn");
      earned.push_back(num(l["points"]));
    }
    std::sort(earned.begin(), earned.end());
    EXPECT_EQ(earned, (std::vector<double>{5, 10}));

    // Settling D told Hawwa once.
    std::lock_guard lock(notified_mutex_);
    ASSERT_EQ(notified_.size(), 1u);
    EXPECT_EQ(notified_[0]["orderId"], id_of(day.credit));
    EXPECT_EQ(notified_[0]["eventType"], "order_confirmed");
  }

  // Neither PIN may leave a trace: not in the log, not on standard error, not in any file of the
  // data directory (store, its journal, backups), not in anything sent to the cloud.
  void expect_pins_kept(LogAndStderrCapture& log, const std::filesystem::path& data) {
    auto places = log.places_written(data);
    for (const FakeRequest& req : cloud_.requests()) places.emplace_back(req.method + " " + req.path, req.target + req.body);
    ASSERT_GT(places.size(), 3u);
    ASSERT_FALSE(places[0].second.empty());  // the capture did see the run's log
    for (const auto& [where, content] : places) {
      EXPECT_EQ(content.find(kWrongPin), std::string::npos) << "wrong PIN in " << where;
      EXPECT_EQ(content.find(kManagerPin), std::string::npos) << "manager PIN in " << where;
    }
  }
};

TEST_F(TillEndToEnd, OnlineTheWholeDayTakesCloudNumbersAndReachesTheCloud) {
  LogAndStderrCapture log;
  int issued = 0;
  cloud_.on_rpc("generate_pos_order_number", [&issued](const FakeRequest&) {
    return FakeReply{200, Json("POS-" + std::to_string(++issued))};
  });
  TillDay day;
  {
    HeadlessRun run(shop_.data(), cloud_.range_url(), shop_.credentials());
    ASSERT_TRUE(run.wait_online());
    day = till_day(run);
    // The over-limit try took POS-4 from the cloud before the store refused it; the PIN tries
    // never got that far.
    const std::vector<std::string> numbers = {"POS-1", "POS-2", "POS-3", "POS-5"};
    for (std::size_t i = 0; i < numbers.size(); ++i) {
      EXPECT_EQ(day.sales()[i]["numberedLocally"], false);
      EXPECT_EQ(sale_of(day.sales()[i])["transaction_number"], numbers[i]);
    }
    wait_for_push(run, 5);
    expect_till_stock(run);
    expect_codes(run, day);
    // The list shows the day's transactions, newest first: the return was the last rung up.
    Json listed = run.value("transactions");
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed.at(0)["id"], id_of(day.ret));
  }
  expect_cloud_holds(day);
  expect_pins_kept(log, shop_.data());
}

TEST_F(TillEndToEnd, OfflineTheWholeDayIsKeptAndReachesTheCloudAfterARestart) {
  LogAndStderrCapture log;
  TillDay day;
  {
    HeadlessRun offline(shop_.data(), FakeCloud::closed_port_url(), shop_.credentials());
    day = till_day(offline);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(day.sales()[i]["numberedLocally"], true);
      EXPECT_EQ(sale_of(day.sales()[i])["transaction_number"], "P-T1-000" + std::to_string(i + 1));
    }
    EXPECT_GT(offline.pending_outbox(), 0);
  }
  for (const char* table : {"cloud_transactions", "cloud_registers", "cloud_register_sessions", "cloud_stock_adjustments"}) {
    EXPECT_TRUE(cloud_.rows(table).empty()) << table;
  }

  // The connection is back at the next start: everything waiting goes up as it was numbered.
  cloud_.on_rpc("generate_pos_order_number", [](const FakeRequest&) { return FakeReply{200, Json("POS-1")}; });
  {
    HeadlessRun online(shop_.data(), cloud_.range_url(), shop_.credentials());
    // The closed register stays closed across the restart.
    EXPECT_EQ(online.value("register_session"), (Json{{"session", nullptr}, {"summary", nullptr}}));
    wait_for_push(online, 5);
    expect_till_stock(online);
    expect_codes(online, day);
    EXPECT_EQ(online.value("transactions").size(), 5u);
    EXPECT_EQ(online.value("returned_so_far", {{"id", id_of(day.split)}}), Json::array({0, 1}));
  }
  expect_cloud_holds(day);
  expect_pins_kept(log, shop_.data());
}

}  // namespace
}  // namespace pos::test
