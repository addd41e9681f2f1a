// The restaurant commands through the program's own setup hook and headless shell, with FakeCloud
// scripting the stored procedures: each call's exact body as the procedure received it and its
// answer, the arguments refused before anything else, the role gate per command, the cloud's
// refusals and an unreachable cloud, and nothing kept on this computer.
#include <atomic>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/support/sync_link.hpp"
#include "core/store/meta.hpp"
#include "core/till/register_session.hpp"
#include "tests/app/shell_run.hpp"

namespace pos::test {
namespace {

constexpr const char* kRpcPath = "/rest/v1/rpc/";

// The program's HTTP client, with the cloud taken away on demand: its procedure calls alone (the
// health probes still answer, so the till stays online) or everything. Every procedure call the
// program attempts is logged here, whether or not it reached the cloud.
class RestoHttp final : public HttpClient {
 public:
  explicit RestoHttp(std::string cloud_url) : cloud_url_(std::move(cloud_url)) {}

  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) override {
    const bool rpc = request.url.find(kRpcPath) != std::string::npos;
    if (rpc) {
      std::lock_guard lock(mutex_);
      attempted_.push_back(request.url);
    }
    // Everything gone: no request of any part of the program (the sync loop's too, whatever
    // address it holds) may reach the cloud and mark the till online again.
    if (all_gone) return std::unexpected(HttpError{HttpError::Kind::Refused, "connection refused"});
    if (!(rpc && rpc_gone) || request.url.rfind(cloud_url_, 0) != 0) return inner_->send(request);
    HttpRequest moved = request;
    moved.url = FakeCloud::closed_port_url() + request.url.substr(cloud_url_.size());
    return inner_->send(moved);
  }

  std::vector<std::string> attempted() const {
    std::lock_guard lock(mutex_);
    return attempted_;
  }

  std::atomic<bool> rpc_gone{false};
  std::atomic<bool> all_gone{false};

 private:
  std::string cloud_url_;
  std::shared_ptr<HttpClient> inner_ = make_http_client();
  mutable std::mutex mutex_;
  std::vector<std::string> attempted_;
};

// Reef Grill in Malé, open on this computer, used by a member of the given role; `permissions`
// are the business's own role rows (role, key, enabled). Several shops may share one cloud, each
// with a user of its own.
struct RestoRoleRow {
  const char* role;
  const char* key;
  bool enabled;
};

class RestaurantShop : public CloudShop {
 public:
  RestaurantShop(FakeCloud& cloud, const std::string& role, std::vector<RestoRoleRow> permissions = {})
      : CloudShop(cloud, "owner@reef-grill.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Grill"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m-" + owner()}, {"business_id", "b1"}, {"user_id", owner()}, {"role", role}});
    int n = 0;
    for (const auto& p : permissions) {
      add("business_role_permissions", {{"id", "perm" + std::to_string(++n)}, {"business_id", "b1"}, {"role", p.role},
                                        {"permission_key", p.key}, {"is_enabled", p.enabled}});
    }
    // The tables a till sale goes to: a check's close after a sale names the check on its row there.
    for (const char* table : {"cloud_transactions", "cloud_stock_adjustments", "cloud_customer_balance_changes",
                              "cloud_loyalty_transactions", "cloud_register_sessions"}) {
      cloud.put_rows(table, {});
    }
    copy_to_store("b1");
  }
};

// One valid call of each of the twenty commands, and whether its body names the open business.
struct RestoCall {
  const char* cmd;
  const char* args;
  bool sends_business;
};

const RestoCall kEveryCommand[] = {
    {"resto_floor", "{}", true},
    {"resto_save_floor", R"({"sections":[],"tables":[]})", true},
    {"resto_open_check", R"({"args":{}})", true},
    {"resto_check", R"({"id":"c1"})", false},
    {"resto_save_check", R"({"args":{"id":"c1"}})", false},
    {"resto_close_check", R"({"id":"c1"})", false},
    {"resto_merge_checks", R"({"args":{}})", false},
    {"resto_move_check", R"({"id":"c1"})", false},
    {"resto_kitchen", "{}", true},
    {"resto_set_ticket", R"({"id":"k1","status":"ready"})", false},
    {"resto_tick_item", R"({"id":"k1","index":0,"done":true})", false},
    {"resto_menu_items", "{}", true},
    {"resto_menu_setup", "{}", true},
    {"resto_save_menu_setup", R"({"stations":null,"modifierGroups":null})", true},
    {"resto_set_dietary", R"({"productId":"p1","dietary":[]})", true},
    {"resto_set_sold_out", R"({"productId":"p1"})", true},
    {"resto_qr_codes", "{}", true},
    {"resto_rotate_code", "{}", true},
    {"resto_requests", "{}", true},
    {"resto_set_request", R"({"id":"r1","status":"done"})", false},
};

std::string resto_role_refusal(const std::string& what) {
  return "Your role does not have access to " + what +
         ". Ask the business owner to allow it on the web app (Settings → Team).";
}

class RestaurantEndToEnd : public ::testing::Test {
 protected:
  RestaurantEndToEnd() {
    // Every procedure answers {"called": its name} unless a test scripts another reply.
    for (const auto& c : kEveryCommand) {
      const std::string name = c.cmd;
      cloud_.on_rpc(name, [this, name](const FakeRequest&) {
        std::lock_guard lock(mutex_);
        if (auto it = replies_.find(name); it != replies_.end()) return it->second;
        return FakeReply{200, Json{{"called", name}}};
      });
    }
  }

  HeadlessRunOptions options() {
    HeadlessRunOptions o;
    o.make_http = [http = http_] { return std::static_pointer_cast<HttpClient>(http); };
    return o;
  }
  void reply(const std::string& name, FakeReply r) {
    std::lock_guard lock(mutex_);
    replies_[name] = std::move(r);
  }
  // The restaurant procedures called; the sync's own (a sale's number, sent before its close) are not.
  std::vector<FakeRequest> procedure_calls() const { return cloud_.requests_to(std::string(kRpcPath) + "resto_"); }
  // The calls of the command's own procedure (opening a check also reads the floor first).
  std::vector<FakeRequest> own_calls(const std::string& cmd) const {
    std::vector<FakeRequest> out;
    for (auto& r : procedure_calls()) {
      if (r.path == kRpcPath + cmd) out.push_back(std::move(r));
    }
    return out;
  }

  // Row counts of every table of this computer's store but the meta keys (where the sync loop
  // keeps its own marks).
  static std::map<std::string, std::int64_t> store_rows(HeadlessRun& run) {
    std::map<std::string, std::int64_t> out;
    auto g = lock_db(*run.app().store);
    auto tables = g->query_texts(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> 'meta'");
    if (!tables) return out;
    for (const auto& t : *tables) {
      auto n = g->query_int("SELECT count(*) FROM \"" + t + "\"");
      out[t] = n ? *n : -1;
    }
    return out;
  }

  RunEnvironment env_;
  FakeCloud cloud_;
  std::shared_ptr<RestoHttp> http_ = std::make_shared<RestoHttp>(cloud_.range_url());
  std::mutex mutex_;
  std::map<std::string, FakeReply> replies_;
};

// A call, the exact body its procedure received, and the answer handed back.
struct BodyCase {
  const char* cmd;
  const char* args;
  const char* body;
};

TEST_F(RestaurantEndToEnd, EachCommandSendsItsOwnBodyToItsOwnProcedure) {
  const BodyCase cases[] = {
      // The floor.
      {"resto_floor", "{}", R"({"p_business_id":"b1"})"},
      {"resto_save_floor", R"({"sections":null,"tables":[{"id":"t1","name":"T1","capacity":4,"shape":"round"}]})",
       R"({"p_business_id":"b1","p_sections":null,"p_tables":[{"id":"t1","name":"T1","capacity":4,"shape":"round"}]})"},
      {"resto_save_floor", R"({"sections":[{"id":"s1","name":"Patio"}],"tables":[],"orders":[1]})",
       R"({"p_business_id":"b1","p_sections":[{"id":"s1","name":"Patio"}],"p_tables":[]})"},
      // Checks: `args` members copied whatever their type; the two flags only for a JSON true.
      {"resto_open_check", R"({"args":null})",
       R"({"p_business_id":"b1","p_table_id":null,"p_order_type":null,"p_covers":null,"p_guest_name":null,
           "p_server_name":null,"p_another":false})"},
      {"resto_open_check", R"({"args":[{"tableId":"t1"}]})",
       R"({"p_business_id":"b1","p_table_id":null,"p_order_type":null,"p_covers":null,"p_guest_name":null,
           "p_server_name":null,"p_another":false})"},
      {"resto_open_check",
       R"({"args":{"tableId":"t1","orderType":"dine_in","covers":2,"guestName":"Aisha","serverName":"Mohamed",
                   "another":true,"businessId":"b2"}})",
       R"({"p_business_id":"b1","p_table_id":"t1","p_order_type":"dine_in","p_covers":2,"p_guest_name":"Aisha",
           "p_server_name":"Mohamed","p_another":true})"},
      {"resto_open_check", R"({"args":{"another":"yes","covers":2.5,"tableId":7}})",
       R"({"p_business_id":"b1","p_table_id":7,"p_order_type":null,"p_covers":2.5,"p_guest_name":null,
           "p_server_name":null,"p_another":false})"},
      {"resto_check", R"({"id":"c1"})", R"({"p_id":"c1"})"},
      {"resto_save_check",
       R"({"args":{"id":"c1","version":7,"cart":{"lines":[{"productId":"p1","quantity":2}]},"total":125.5,
                   "covers":3,"guestName":null,"notes":"No onions","billPrinted":"true","status":"closed"}})",
       R"({"p_id":"c1","p_version":7,"p_cart":{"lines":[{"productId":"p1","quantity":2}]},"p_total":125.5,
           "p_covers":3,"p_guest_name":null,"p_notes":"No onions","p_fire":null,"p_bill_printed":false,
           "p_server_name":null})"},
      {"resto_save_check", R"({"args":{"id":"c1","version":8,"fire":[],"billPrinted":true,"serverName":"Ali"}})",
       R"({"p_id":"c1","p_version":8,"p_cart":null,"p_total":null,"p_covers":null,"p_guest_name":null,
           "p_notes":null,"p_fire":[],"p_bill_printed":true,"p_server_name":"Ali"})"},
      {"resto_close_check", R"({"id":"c1"})", R"({"p_id":"c1","p_transaction_id":null,"p_void_reason":null})"},
      {"resto_close_check", R"({"id":"c1","voidReason":"Guest left"})",
       R"({"p_id":"c1","p_transaction_id":null,"p_void_reason":"Guest left"})"},
      {"resto_merge_checks", R"({"args":"c2"})",
       R"({"p_from":null,"p_into":null,"p_into_version":null,"p_cart":null,"p_total":null})"},
      {"resto_move_check", R"({"id":"c1"})", R"({"p_id":"c1","p_table_id":null})"},
      {"resto_move_check", R"({"id":"c1","tableId":"t4"})", R"({"p_id":"c1","p_table_id":"t4"})"},
      // The kitchen board.
      {"resto_kitchen", "{}", R"({"p_business_id":"b1","p_station_id":null})"},
      {"resto_kitchen", R"({"stationId":null})", R"({"p_business_id":"b1","p_station_id":null})"},
      {"resto_kitchen", R"({"stationId":"grill"})", R"({"p_business_id":"b1","p_station_id":"grill"})"},
      {"resto_set_ticket", R"({"id":"k1","status":"plated"})", R"({"p_id":"k1","p_status":"plated"})"},
      {"resto_tick_item", R"({"id":"k1","index":0,"done":false})", R"({"p_id":"k1","p_index":0,"p_done":false})"},
      {"resto_tick_item", R"({"id":"k1","index":-2,"done":true})", R"({"p_id":"k1","p_index":-2,"p_done":true})"},
      {"resto_tick_item", R"({"id":"k1","index":9223372036854775807,"done":true})",
       R"({"p_id":"k1","p_index":9223372036854775807,"p_done":true})"},
      {"resto_tick_item", R"({"id":"k1","index":-9223372036854775808,"done":true})",
       R"({"p_id":"k1","p_index":-9223372036854775808,"p_done":true})"},
      // The menu set-up.
      {"resto_menu_items", "{}", R"({"p_business_id":"b1"})"},
      {"resto_menu_setup", "{}", R"({"p_business_id":"b1"})"},
      {"resto_save_menu_setup",
       R"({"stations":[{"id":"s-1","name":"Grill","categoryIds":["c1"],"productIds":[]}],"modifierGroups":null})",
       R"({"p_business_id":"b1","p_stations":[{"id":"s-1","name":"Grill","categoryIds":["c1"],"productIds":[]}],
           "p_modifier_groups":null})"},
      {"resto_set_dietary", R"({"productId":"p1","dietary":[]})",
       R"({"p_business_id":"b1","p_product_id":"p1","p_dietary":[]})"},
      {"resto_set_dietary", R"({"productId":"p1","dietary":null})",
       R"({"p_business_id":"b1","p_product_id":"p1","p_dietary":null})"},
      {"resto_set_dietary", R"({"productId":"p1","dietary":["vegan","halal"]})",
       R"({"p_business_id":"b1","p_product_id":"p1","p_dietary":["vegan","halal"]})"},
      {"resto_set_sold_out", R"({"productId":"p1"})", R"({"p_business_id":"b1","p_product_id":"p1","p_until":null})"},
      {"resto_set_sold_out", R"({"productId":"p1","until":null})",
       R"({"p_business_id":"b1","p_product_id":"p1","p_until":null})"},
      {"resto_set_sold_out", R"({"productId":"p1","until":"2100-01-01T00:00:00.000Z"})",
       R"({"p_business_id":"b1","p_product_id":"p1","p_until":"2100-01-01T00:00:00.000Z"})"},
      // Table codes and guest requests.
      {"resto_qr_codes", "{}", R"({"p_business_id":"b1"})"},
      {"resto_rotate_code", "{}", R"({"p_business_id":"b1","p_table_id":null})"},
      {"resto_rotate_code", R"({"tableId":null})", R"({"p_business_id":"b1","p_table_id":null})"},
      {"resto_rotate_code", R"({"tableId":"t1"})", R"({"p_business_id":"b1","p_table_id":"t1"})"},
      {"resto_requests", "{}", R"({"p_business_id":"b1"})"},
      {"resto_set_request", R"({"id":"r1","status":"done"})",
       R"({"p_id":"r1","p_status":"done","p_order_id":null,"p_reason":null})"},
      {"resto_set_request", R"({"id":"r1","status":"rejected","reason":"Kitchen is closed","orderId":null})",
       R"({"p_id":"r1","p_status":"rejected","p_order_id":null,"p_reason":"Kitchen is closed"})"},
      {"resto_set_request", R"({"id":"r2","status":"accepted","orderId":"c1"})",
       R"({"p_id":"r2","p_status":"accepted","p_order_id":"c1","p_reason":null})"},
  };
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  const auto before = store_rows(run);
  const std::int64_t outbox = run.count("SELECT count(*) FROM outbox");
  const std::int64_t jobs = run.count("SELECT count(*) FROM jobs");
  for (const auto& c : cases) {
    cloud_.clear_requests();
    EXPECT_EQ(run.value(c.cmd, Json::parse(c.args)), (Json{{"called", c.cmd}})) << c.cmd << " " << c.args;
    const auto calls = own_calls(c.cmd);
    ASSERT_EQ(calls.size(), 1u) << c.cmd << " " << c.args;
    // Opening a check reads the floor before it, what a lost answer is read back against; every
    // other command calls its own procedure alone.
    const bool opens = std::string_view(c.cmd) == "resto_open_check";
    EXPECT_EQ(procedure_calls().size(), opens ? 2u : 1u) << c.cmd;
    if (opens) EXPECT_EQ(procedure_calls()[0].path, std::string(kRpcPath) + "resto_floor");
    EXPECT_EQ(calls[0].method, "POST");
    EXPECT_EQ(calls[0].path, std::string(kRpcPath) + c.cmd);
    EXPECT_EQ(calls[0].json(), Json::parse(c.body)) << c.cmd << " " << c.args;
    EXPECT_EQ(calls[0].header("apikey"), FakeCloud::anon_key());
    EXPECT_TRUE(cloud_.access_token_valid(calls[0].header("Authorization").substr(7)));
  }

  // The flags are false for everything but the boolean true, and always sent.
  for (const char* flag : {R"("true")", "1", "null", "false", "{}"}) {
    cloud_.clear_requests();
    const std::string text = std::string(flag);
    run.value("resto_save_check", Json::parse(R"({"args":{"id":"c1","billPrinted":)" + text + "}}"));
    run.value("resto_open_check", Json::parse(R"({"args":{"another":)" + text + "}}"));
    const auto saves = own_calls("resto_save_check");
    const auto opens = own_calls("resto_open_check");
    ASSERT_EQ(saves.size(), 1u);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(saves[0].json().at("p_bill_printed"), false) << flag;
    EXPECT_EQ(opens[0].json().at("p_another"), false) << flag;
  }

  // The open business goes to the twelve commands that name it, and only ever the open one.
  std::set<std::string> with_business;
  for (const auto& c : kEveryCommand) {
    cloud_.clear_requests();
    run.value(c.cmd, Json::parse(c.args));
    const auto calls = own_calls(c.cmd);
    ASSERT_EQ(calls.size(), 1u) << c.cmd;
    const Json body = calls[0].json();
    if (body.contains("p_business_id")) {
      EXPECT_EQ(body["p_business_id"], "b1") << c.cmd;
      with_business.insert(c.cmd);
    }
    EXPECT_EQ(body.contains("p_business_id"), c.sends_business) << c.cmd;
  }
  EXPECT_EQ(with_business.size(), 12u);

  // None of them keeps anything here.
  EXPECT_EQ(store_rows(run), before);
  EXPECT_EQ(run.count("SELECT count(*) FROM outbox"), outbox);
  EXPECT_EQ(run.count("SELECT count(*) FROM jobs"), jobs);
}

// Another till adds a line to the check between this till's sale and its close, or to the check
// being moved between the page's read and the merge: the close and the merge read the check first
// and refuse, sending nothing, when it is no longer what was read.
TEST_F(RestaurantEndToEnd, ACheckChangedSinceItWasReadIsNeitherClosedNorMerged) {
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  {
    auto g = lock_db(*run.app().store);
    const Json sale = {{"id", "tx-1"}, {"business_id", "b1"}, {"transaction_type", "sale"}, {"status", "completed"},
                       {"total", 20.0}, {"amount_paid", 20.0}, {"balance_due", 0}, {"payment_status", "paid"}};
    ASSERT_TRUE(upsert_row(*g, "cloud_transactions", sale));
    cloud_.put_rows("cloud_transactions", {sale});
  }
  const std::string changed = "This check changed on another till. Open it again before you take payment.";
  const std::string missing =
      "invalid args `fromVersion` for command `resto_merge_checks`: command resto_merge_checks missing required key "
      "fromVersion";
  const auto called = [&] {
    std::vector<std::string> out;
    for (const auto& r : procedure_calls()) out.push_back(r.path.substr(std::string(kRpcPath).size()) + r.json().dump());
    return out;
  };
  struct Case {
    const char* cmd;
    Json args;
    Json check;          // what the cloud holds now
    const char* refusal;  // null: it goes through
    std::vector<std::string> calls;
  };
  const Json close_args = {{"id", "c1"}, {"transactionId", "tx-1"}, {"version", 3}};
  const std::vector<Case> cases = {
      // A line of 15.00 added by another till: the version and the total moved on.
      {"resto_close_check", close_args, Json{{"id", "c1"}, {"version", 4}, {"total", 35.0}}, changed.c_str(),
       {R"(resto_check{"p_id":"c1"})"}},
      // The total alone tells it without a version.
      {"resto_close_check", Json{{"id", "c1"}, {"transactionId", "tx-1"}}, Json{{"id", "c1"}, {"version", 3}, {"total", 35.0}},
       changed.c_str(), {R"(resto_check{"p_id":"c1"})"}},
      {"resto_close_check", close_args, Json{{"id", "c1"}, {"version", 4}, {"total", 20.0}}, changed.c_str(),
       {R"(resto_check{"p_id":"c1"})"}},
      {"resto_close_check", close_args, Json{{"id", "c1"}, {"version", 3}, {"total", 20.004}}, nullptr,
       {R"(resto_check{"p_id":"c1"})", R"(resto_close_check{"p_id":"c1","p_transaction_id":"tx-1","p_void_reason":null})"}},
      // A void closes whatever the check holds: nothing is read.
      {"resto_close_check", Json{{"id", "c1"}, {"voidReason", "Guest left"}}, Json{{"version", 9}}, nullptr,
       {R"(resto_close_check{"p_id":"c1","p_transaction_id":null,"p_void_reason":"Guest left"})"}},
      {"resto_merge_checks", Json{{"args", {{"from", "c2"}, {"fromVersion", 2}, {"into", "c1"}, {"intoVersion", 5}}}},
       Json{{"id", "c2"}, {"version", 3}, {"total", 12.5}}, changed.c_str(), {R"(resto_check{"p_id":"c2"})"}},
      {"resto_merge_checks", Json{{"args", {{"from", "c2"}, {"fromTotal", 10}, {"into", "c1"}}}},
       Json{{"id", "c2"}, {"version", 2}, {"total", 12.5}}, changed.c_str(), {R"(resto_check{"p_id":"c2"})"}},
      {"resto_merge_checks", Json{{"args", {{"from", "c2"}, {"fromVersion", 2}, {"fromTotal", 12.5}, {"into", "c1"}}}},
       Json{{"id", "c2"}, {"version", 2}, {"total", 12.5}}, nullptr,
       {R"(resto_check{"p_id":"c2"})",
        R"(resto_merge_checks{"p_cart":null,"p_from":"c2","p_into":"c1","p_into_version":null,"p_total":null})"}},
      // A line of 7.50 added to the moved check after the page read it: both moved on.
      {"resto_merge_checks", Json{{"args", {{"from", "c2"}, {"fromVersion", 2}, {"fromTotal", 12.5}, {"into", "c1"}}}},
       Json{{"id", "c2"}, {"version", 3}, {"total", 20.0}}, changed.c_str(), {R"(resto_check{"p_id":"c2"})"}},
      // Only the listed members reach the merge; what the moved check was held to is not among them.
      {"resto_merge_checks",
       Json::parse(R"({"args":{"from":"c2","fromVersion":2,"fromTotal":12.5,"into":"c1","intoVersion":3,
                               "cart":{"lines":[]},"total":0,"version":9}})"),
       Json{{"id", "c2"}, {"version", 2}, {"total", 12.5}}, nullptr,
       {R"(resto_check{"p_id":"c2"})",
        R"(resto_merge_checks{"p_cart":{"lines":[]},"p_from":"c2","p_into":"c1","p_into_version":3,"p_total":0})"}},
      // A page that sends neither (or a total that is no number) holds the moved check to nothing:
      // refused before any call, so no line of it can be lost.
      {"resto_merge_checks", Json{{"args", {{"from", "c2"}, {"into", "c1"}, {"intoVersion", 5}}}},
       Json{{"id", "c2"}, {"version", 2}, {"total", 12.5}}, missing.c_str(), {}},
      {"resto_merge_checks", Json{{"args", {{"from", "c2"}, {"fromTotal", "12.5"}, {"fromVersion", nullptr}, {"into", "c1"}}}},
       Json{{"id", "c2"}, {"version", 2}, {"total", 12.5}}, missing.c_str(), {}},
  };
  for (const auto& c : cases) {
    reply("resto_check", FakeReply{200, c.check});
    cloud_.clear_requests();
    const Json a = run.call(c.cmd, c.args);
    if (c.refusal) {
      EXPECT_EQ(a.value("error", std::string()), c.refusal) << c.args.dump();
    } else {
      EXPECT_EQ(a["ok"], true) << c.args.dump() << " " << a.dump();
    }
    EXPECT_EQ(called(), c.calls) << c.args.dump();
  }
}

// A check paid through the till's own sales: the sale's stored total holds the cash rounding, and a
// sale in dollars holds dollars, while the check holds the amount before rounding in rufiyaa. The
// close compares what was paid in the check's terms, so each closes; a line added by another till
// since is still caught.
TEST_F(RestaurantEndToEnd, ACheckPaidInCashWithRoundingOrInDollarsCloses) {
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, "cloud_settings", Json{{"id", "set-pay"}, {"business_id", "b1"}, {"key", "payment_methods"},
                                                     {"value", {{"cash_rounding", 0.5}}}}));
    ASSERT_TRUE(upsert_row(*g, "cloud_register_sessions", Json{{"id", "rs-b1"}, {"business_id", "b1"}, {"status", "open"},
                                                              {"opened_at", "2025-05-01T00:00:00.000000+00:00"}}));
    ASSERT_TRUE(meta_set(*g, register_session_key("b1"), "rs-b1").has_value());
  }
  const auto sale = [&](Json input) {
    input["businessId"] = "b1";
    const Json committed = run.value("commit_sale", Json{{"input", input}});
    return committed["transaction"];
  };
  const auto line = [](double price) {
    return Json::array({{{"lineId", "l1"}, {"name", "Grilled reef fish"}, {"quantity", 1}, {"unitPrice", price}}});
  };
  const auto tender = [](const char* kind, double amount) {
    return Json::array({{{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", amount}}});
  };
  const std::string changed = "This check changed on another till. Open it again before you take payment.";
  struct Case {
    const char* why;
    Json input;       // the till's sale of the check
    double check;     // the check's total as the cloud holds it at the close
    bool closes;
    const char* stored;  // the sale's own stored total, which the check does not hold
  };
  const std::vector<Case> cases = {
      {"cash, 20.26 rounded to 20.50", {{"lines", line(20.26)}, {"tenders", tender("cash", 50)}}, 20.26, true, "20.5"},
      {"card, no rounding", {{"lines", line(20.26)}, {"tenders", tender("card", 20.26)}}, 20.26, true, "20.26"},
      {"dollars at 15.42", {{"currency", "USD"}, {"exchangeRate", 15.42}, {"lines", line(10)}, {"tenders", tender("cash", 10)}},
       154.20, true, "10.0"},
      // A check of 154.25 cannot be paid to the laari in dollars: USD 10.00 is the nearest cent.
      {"dollars within a cent", {{"currency", "USD"}, {"exchangeRate", 15.42}, {"lines", line(10)}, {"tenders", tender("cash", 10)}},
       154.25, true, "10.0"},
      // Another till added a line of 15.00 after the sale: still refused, for every kind of sale.
      {"cash, a line added since", {{"lines", line(20.26)}, {"tenders", tender("cash", 50)}}, 35.26, false, "20.5"},
      {"cash, the rounded total as the check", {{"lines", line(20.26)}, {"tenders", tender("cash", 50)}}, 20.50, false, "20.5"},
      {"card, a line added since", {{"lines", line(20.26)}, {"tenders", tender("card", 20.26)}}, 35.26, false, "20.26"},
      {"dollars, a line added since", {{"currency", "USD"}, {"exchangeRate", 15.42}, {"lines", line(10)}, {"tenders", tender("cash", 10)}},
       169.20, false, "10.0"},
      {"dollars, one cent more than paid", {{"currency", "USD"}, {"exchangeRate", 15.42}, {"lines", line(10)}, {"tenders", tender("cash", 10)}},
       154.36, false, "10.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Json tx = sale(c.input);
    ASSERT_TRUE(tx.is_object()) << tx.dump();
    EXPECT_EQ(tx["total"].dump(), c.stored);
    const std::string id = tx["id"].get<std::string>();
    for (const Json& version : {Json(3), Json(nullptr)}) {
      reply("resto_check", FakeReply{200, Json{{"id", "c1"}, {"version", 3}, {"total", c.check}}});
      cloud_.clear_requests();
      Json args = {{"id", "c1"}, {"transactionId", id}};
      if (!version.is_null()) args["version"] = version;
      const Json a = run.call("resto_close_check", args);
      std::vector<std::string> calls;
      for (const auto& r : procedure_calls()) calls.push_back(r.path.substr(std::string(kRpcPath).size()));
      if (c.closes) {
        EXPECT_EQ(a["ok"], true) << a.dump();
        EXPECT_EQ(calls, (std::vector<std::string>{"resto_check", "resto_close_check"}));
        if (calls.size() == 2) {
          EXPECT_EQ(procedure_calls()[1].json()["p_transaction_id"], id);
        }
      } else {
        EXPECT_EQ(a.value("error", std::string()), changed) << a.dump();
        EXPECT_EQ(calls, std::vector<std::string>{"resto_check"});
      }
    }
  }
}

// A check of 20.26 closes only on a till sale that paid it: kept here, completed, nothing of it
// voided or returned, nothing left to pay but what went on the customer's account, and not the
// sale of another check's close. Each refusal comes before the cloud is called at all.
TEST_F(RestaurantEndToEnd, ACheckClosesOnlyOnASaleThatPaidIt) {
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(upsert_row(*g, "cloud_settings", Json{{"id", "set-pay"}, {"business_id", "b1"}, {"key", "payment_methods"},
                                                     {"value", {{"cash_rounding", 0.5}}}}));
    ASSERT_TRUE(upsert_row(*g, "cloud_register_sessions", Json{{"id", "rs-b1"}, {"business_id", "b1"}, {"status", "open"},
                                                              {"opened_at", "2025-05-01T00:00:00.000000+00:00"}}));
    ASSERT_TRUE(meta_set(*g, register_session_key("b1"), "rs-b1").has_value());
    const Json customer = {{"id", "cu1"},           {"business_id", "b1"},   {"name", "Island Hardware"},
                           {"credit_allowed", true}, {"credit_limit", 1000}, {"outstanding_balance", 0}};
    ASSERT_TRUE(upsert_row(*g, "cloud_customers", customer));
    // Pulled from the cloud, as a shop's customers are: a sale on her account names her row there.
    cloud_.put_rows("cloud_customers", {customer});
  }
  const auto sale = [&](const char* kind, double amount, Json extra = Json::object()) {
    Json input = {{"businessId", "b1"},
                  {"lines", Json::array({{{"lineId", "l1"}, {"name", "Grilled reef fish"}, {"quantity", 1},
                                          {"unitPrice", 20.26}}})},
                  {"tenders", Json::array({{{"id", kind}, {"kind", kind}, {"label", kind}, {"amount", amount}}})}};
    input.update(extra);
    const Json tx = run.value("commit_sale", Json{{"input", input}})["transaction"];
    EXPECT_TRUE(tx.is_object()) << tx.dump();
    return tx;
  };
  const auto id_of = [](const Json& tx) { return tx.value("id", std::string()); };

  // Nothing paid in cash takes no rounding on money never tendered; 10 of it is part paid.
  const Json unpaid = sale("cash", 0);
  EXPECT_EQ(unpaid["total"], 20.26);
  EXPECT_TRUE(unpaid["adjustments"].is_null()) << unpaid.dump();
  EXPECT_EQ(unpaid["payment_status"], "unpaid");
  const Json partial = sale("cash", 10);
  EXPECT_EQ(partial["total"], 20.26);
  EXPECT_EQ(partial["payment_status"], "partial");
  const Json voided = sale("card", 20.26);
  EXPECT_EQ(run.call("void_sale", Json{{"id", id_of(voided)}, {"reason", "Wrong table"}})["ok"], true);
  const Json returned = sale("card", 20.26);
  const Json back = run.call(
      "return_sale", Json{{"input", {{"transactionId", id_of(returned)},
                                     {"lines", Json::array({{{"index", 0}, {"quantity", 1}}})},
                                     {"refunds", Json::array({{{"id", "r"}, {"kind", "card"}, {"label", "card"},
                                                               {"amount", 20.26}}})}}}});
  EXPECT_EQ(back["ok"], true) << back.dump();
  const Json good = sale("cash", 50);
  EXPECT_EQ(good["total"], 20.5);
  const Json on_account = sale("credit", 20.26, {{"customerId", "cu1"}});

  struct Case {
    const char* why;
    const char* check;
    std::string sale;
    const char* refusal;  // null: it closes
  };
  const std::vector<Case> cases = {
      {"part paid", "c1", id_of(partial),
       "That sale is not fully paid, so it cannot close the check. Take the rest of the payment first."},
      {"nothing paid", "c1", id_of(unpaid),
       "That sale is not fully paid, so it cannot close the check. Take the rest of the payment first."},
      {"voided before the close", "c1", id_of(voided), "That sale was voided, so it cannot close the check."},
      {"returned whole before the close", "c1", id_of(returned), "That sale was returned, so it cannot close the check."},
      {"a sale not kept here", "c1", "tx-9", "That sale is not a sale of this till, so it cannot close the check."},
      {"a return, not a sale", "c1", back.value("value", Json::object()).value("transaction", Json::object()).value("id", ""),
       "That sale is not a sale of this till, so it cannot close the check."},
      {"paid in cash", "c1", id_of(good), nullptr},
      // Sent again, say after a lost answer: the same check may be closed by it again.
      {"the same check again", "c1", id_of(good), nullptr},
      {"a second check of the same total", "c2", id_of(good), "That sale already closed another check."},
      {"on the customer's account", "c3", id_of(on_account), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    reply("resto_check", FakeReply{200, Json{{"id", c.check}, {"version", 3}, {"total", 20.26}}});
    cloud_.clear_requests();
    const Json a = run.call("resto_close_check", Json{{"id", c.check}, {"transactionId", c.sale}, {"version", 3}});
    std::vector<std::string> calls;
    for (const auto& r : procedure_calls()) calls.push_back(r.path.substr(std::string(kRpcPath).size()));
    if (c.refusal) {
      EXPECT_EQ(a.value("error", std::string()), c.refusal) << a.dump();
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_EQ(a["ok"], true) << a.dump();
      EXPECT_EQ(calls, (std::vector<std::string>{"resto_check", "resto_close_check"}));
    }
  }

  // A close the cloud refused leaves the sale free to close the check it paid; one whose answer was
  // lost may have closed it, so the sale stays that check's.
  const Json other = sale("card", 20.26);
  reply("resto_check", FakeReply{200, Json{{"id", "c4"}, {"version", 3}, {"total", 20.26}}});
  reply("resto_close_check", FakeReply{400, Json{{"message", "Check c4 is already closed"}}});
  EXPECT_EQ(run.error("resto_close_check", Json{{"id", "c4"}, {"transactionId", id_of(other)}}), "Check c4 is already closed");
  reply("resto_close_check", FakeReply{200, Json{{"called", "resto_close_check"}}});
  reply("resto_check", FakeReply{200, Json{{"id", "c5"}, {"version", 3}, {"total", 20.26}}});
  cloud_.drop_after_apply(std::string(kRpcPath) + "resto_close_check");
  EXPECT_EQ(run.error("resto_close_check", Json{{"id", "c5"}, {"transactionId", id_of(other)}}),
            "The cloud did not confirm this. It may already be recorded: look before trying again.");
  reply("resto_check", FakeReply{200, Json{{"id", "c6"}, {"version", 3}, {"total", 20.26}}});
  EXPECT_EQ(run.error("resto_close_check", Json{{"id", "c6"}, {"transactionId", id_of(other)}}),
            "That sale already closed another check.");
  EXPECT_EQ(run.call("resto_close_check", Json{{"id", "c5"}, {"transactionId", id_of(other)}})["ok"], true);

  // The marks last a few weeks of checks: one made months ago goes as the next is made.
  {
    auto g = lock_db(*run.app().store);
    ASSERT_TRUE(meta_set(*g, "resto_check_of_sale:old-sale", "2020-01-01T10:00:00.000000+00:00 c0").has_value());
  }
  const Json last = sale("card", 20.26);
  reply("resto_check", FakeReply{200, Json{{"id", "c7"}, {"version", 3}, {"total", 20.26}}});
  EXPECT_EQ(run.call("resto_close_check", Json{{"id", "c7"}, {"transactionId", id_of(last)}})["ok"], true);
  auto g = lock_db(*run.app().store);
  EXPECT_EQ(meta_get(*g, "resto_check_of_sale:old-sale").value_or(std::nullopt), std::nullopt);
  for (const Json& kept : {good, other, last}) {
    EXPECT_NE(meta_get(*g, "resto_check_of_sale:" + id_of(kept)).value_or(std::nullopt), std::nullopt) << id_of(kept);
  }
}

TEST_F(RestaurantEndToEnd, BadArgumentsAreRefusedBeforeAnythingElse) {
  struct Refusal {
    const char* cmd;
    const char* args;
    const char* key;
    const char* reason;  // after "invalid args `key` for command `cmd`: "; empty: any reader's text
  };
  const Refusal cases[] = {
      {"resto_save_floor", R"({"sections":[]})", "tables", "command resto_save_floor missing required key tables"},
      {"resto_save_floor", R"({"tables":[]})", "sections", "command resto_save_floor missing required key sections"},
      {"resto_check", "{}", "id", "command resto_check missing required key id"},
      {"resto_check", R"({"id":null})", "id", ""},
      {"resto_open_check", "{}", "args", "command resto_open_check missing required key args"},
      {"resto_save_check", R"({"id":"c1"})", "args", "command resto_save_check missing required key args"},
      {"resto_close_check", R"({"id":"c1","voidReason":3})", "voidReason", ""},
      {"resto_move_check", R"({"id":"c1","tableId":["t1"]})", "tableId", ""},
      {"resto_kitchen", R"({"stationId":false})", "stationId", ""},
      {"resto_set_ticket", R"({"id":"k1"})", "status", "command resto_set_ticket missing required key status"},
      {"resto_tick_item", R"({"id":"k1","index":1.5,"done":true})", "index", ""},
      {"resto_tick_item", R"({"id":"k1","index":1.0,"done":true})", "index", ""},
      {"resto_tick_item", R"({"id":"k1","index":2e0,"done":true})", "index", ""},
      {"resto_tick_item", R"({"id":"k1","index":9223372036854775808,"done":true})", "index", ""},
      {"resto_tick_item", R"({"id":"k1","index":"1","done":true})", "index", ""},
      {"resto_tick_item", R"({"id":"k1","index":1,"done":"true"})", "done", ""},
      {"resto_tick_item", R"({"id":"k1","index":1,"done":null})", "done", ""},
      {"resto_set_dietary", R"({"productId":"p1"})", "dietary", "command resto_set_dietary missing required key dietary"},
      {"resto_set_dietary", R"({"productId":4,"dietary":[]})", "productId", ""},
      {"resto_set_sold_out", R"({"productId":"p1","until":5})", "until", ""},
      {"resto_save_menu_setup", R"({"stations":[]})", "modifierGroups",
       "command resto_save_menu_setup missing required key modifierGroups"},
      {"resto_rotate_code", R"({"tableId":3})", "tableId", ""},
      {"resto_set_request", R"({"id":"r1"})", "status", "command resto_set_request missing required key status"},
      {"resto_set_request", R"({"id":"r1","status":"accepted","orderId":12})", "orderId", ""},
      {"resto_set_request", R"({"id":"r1","status":"rejected","reason":{}})", "reason", ""},
  };
  // With no business open: an argument refusal comes before the gate's "No business is open.".
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  run.app().set_business_id(std::nullopt);
  cloud_.clear_requests();
  for (const auto& c : cases) {
    const std::string error = run.error(c.cmd, Json::parse(c.args));
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.cmd + "`: ";
    if (*c.reason) {
      EXPECT_EQ(error, prefix + c.reason) << c.args;
    } else {
      EXPECT_EQ(error.rfind(prefix, 0), 0u) << c.cmd << " " << c.args << ": " << error;
      EXPECT_GT(error.size(), prefix.size()) << error;
    }
  }
  EXPECT_TRUE(procedure_calls().empty());
  EXPECT_TRUE(http_->attempted().empty());
}

TEST_F(RestaurantEndToEnd, TheRoleGateDecidesPerCommandAndRefusalsNeverReachTheCloud) {
  // Owners and admins pass even where the business's rows switch their keys off.
  std::vector<RestoRoleRow> off;
  for (const char* role : {"owner", "admin"}) {
    for (const char* key : {"pos", "settings", "products"}) off.push_back({role, key, false});
  }
  // A cashier may use the till but not change its setup or the products; a kitchen porter may
  // change the setup and the products but not use the till.
  std::vector<RestoRoleRow> rows = off;
  rows.insert(rows.end(), {{"cashier", "pos", true}, {"cashier", "settings", false}, {"cashier", "products", false},
                           {"porter", "pos", false}, {"porter", "settings", true}, {"porter", "products", true}});
  const std::set<std::string> setup = {"resto_save_floor"};
  const std::set<std::string> products = {"resto_set_dietary", "resto_save_menu_setup", "resto_rotate_code"};
  struct RoleCase {
    const char* role;
    std::function<std::string(const std::string& cmd)> refusal;  // empty: the call goes through
  };
  const RoleCase roles[] = {
      {"owner", [](const std::string&) { return std::string(); }},
      {"admin", [](const std::string&) { return std::string(); }},
      {"cashier",
       [&](const std::string& cmd) {
         if (setup.contains(cmd)) return resto_role_refusal("this till's setup");
         if (products.contains(cmd)) return resto_role_refusal("products");
         return std::string();
       }},
      {"porter",
       [&](const std::string& cmd) {
         return setup.contains(cmd) || products.contains(cmd) ? std::string() : resto_role_refusal("the till");
       }},
  };
  for (const auto& r : roles) {
    RestaurantShop shop(cloud_, r.role, rows);
    HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
    ASSERT_TRUE(run.wait_online());
    for (const auto& c : kEveryCommand) {
      cloud_.clear_requests();
      const std::string refusal = r.refusal(c.cmd);
      const Json a = run.call(c.cmd, Json::parse(c.args));
      if (refusal.empty()) {
        EXPECT_EQ(a.value("value", Json()), (Json{{"called", c.cmd}})) << r.role << " " << c.cmd << ": " << a.dump();
        EXPECT_EQ(own_calls(c.cmd).size(), 1u) << r.role << " " << c.cmd;
      } else {
        EXPECT_EQ(a.value("error", std::string()), refusal) << r.role << " " << c.cmd;
        EXPECT_TRUE(procedure_calls().empty()) << r.role << " " << c.cmd;
      }
    }
  }

  // With no business open every one of them stops at the gate, also those that send no business.
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  run.app().set_business_id(std::nullopt);
  cloud_.clear_requests();
  const auto attempted = http_->attempted().size();
  for (const auto& c : kEveryCommand) {
    EXPECT_EQ(run.error(c.cmd, Json::parse(c.args)), "No business is open.") << c.cmd;
  }
  EXPECT_TRUE(procedure_calls().empty());
  EXPECT_EQ(http_->attempted().size(), attempted);
}

// The same user owns Reef Grill and is a cashier at Lagoon Cafe, where the till's setup is not
// theirs. While another window switches between the two, a layout change passes the gate only in
// the business it names: one checked in Reef Grill never goes out under Lagoon Cafe's id.
class TwoRestaurants : public CloudShop {
 public:
  explicit TwoRestaurants(FakeCloud& cloud) : CloudShop(cloud, "owner@reef-grill.test") {
    add("businesses", {{"id", "b1"}, {"name", "Reef Grill"}, {"currency", "MVR"}, {"owner_id", owner()}});
    add("business_members", {{"id", "m-b1"}, {"business_id", "b1"}, {"user_id", owner()}, {"role", "owner"}});
    add("businesses", {{"id", "b2"}, {"name", "Lagoon Cafe"}, {"currency", "MVR"}, {"owner_id", "someone-else"}});
    add("business_members", {{"id", "m-b2"}, {"business_id", "b2"}, {"user_id", owner()}, {"role", "cashier"}});
    add("business_role_permissions", {{"id", "perm-b2"}, {"business_id", "b2"}, {"role", "cashier"},
                                      {"permission_key", "settings"}, {"is_enabled", false}});
    copy_to_store("b1");
  }
};

TEST_F(RestaurantEndToEnd, TheGatedBusinessIsTheOneTheCallNames) {
  TwoRestaurants shop(cloud_);
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  run.app().set_business_id("b2");
  EXPECT_EQ(run.error("resto_save_floor", Json::parse(R"({"sections":[],"tables":[]})")), resto_role_refusal("this till's setup"));
  run.app().set_business_id("b1");
  cloud_.clear_requests();

  std::atomic<bool> done{false};
  std::thread other_window([&] {
    bool lagoon = false;
    while (!done) {
      run.app().set_business_id(lagoon ? "b2" : "b1");
      lagoon = !lagoon;
      std::this_thread::yield();
    }
  });
  const std::string refused = resto_role_refusal("this till's setup");
  for (int i = 0; i < 300; ++i) {
    const Json a = run.call("resto_save_floor", Json::parse(R"({"sections":[],"tables":[]})"));
    if (!a.value("ok", false)) {
      EXPECT_EQ(a.value("error", std::string()), refused) << a.dump();
    }
  }
  done = true;
  other_window.join();
  for (const auto& call : own_calls("resto_save_floor")) {
    EXPECT_EQ(call.json().value("p_business_id", Json()), Json("b1")) << call.json().dump();
  }
}

TEST_F(RestaurantEndToEnd, AnswersComeBackWholeAndRefusalsWordForWord) {
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());

  // The floor as the cloud wrote it: members come back in byte order, unknown ones kept, an
  // empty list stays a list, numbers keep their kind.
  reply("resto_floor",
        FakeReply{200, Json(), R"({"tables":[{"id":"t1","y":2,"x":1.0,"check":null,"checks":[]}],"zone":"Asia",)"
                               R"("orders":[],"sections":[{"name":"Patio","id":"s1"}],"Zed":-3,"_v":1e2})"});
  const int id = run.send("resto_floor");
  const std::string line = run.answer_text(id);
  EXPECT_NE(line.find(R"("value":{"Zed":-3,"_v":100.0,"orders":[],"sections":[{"id":"s1","name":"Patio"}],)"
                      R"("tables":[{"check":null,"checks":[],"id":"t1","x":1.0,"y":2}],"zone":"Asia"})"),
            std::string::npos)
      << line;

  struct AnswerCase {
    const char* cmd;
    const char* args;
    FakeReply reply;
    std::optional<Json> value;  // the result, or none when `error` is the answer
    std::string error;
  };
  // A proxy's error page, not JSON: its first 300 characters.
  std::string long_page = "<html><body>";
  for (int i = 0; i < 40; ++i) long_page += "0123456789";
  const AnswerCase cases[] = {
      {"resto_set_ticket", R"({"id":"k1","status":"done"})", FakeReply{200, Json(nullptr)}, Json(nullptr), ""},
      {"resto_tick_item", R"({"id":"k1","index":0,"done":true})", FakeReply{204, Json(), std::string()}, Json(nullptr),
       ""},
      {"resto_requests", "{}", FakeReply{200, Json::array()}, Json::array(), ""},
      {"resto_qr_codes", "{}", FakeReply{200, Json("menu-token")}, Json("menu-token"), ""},
      // A stale version: the cloud's message whole, colon and all, without the status.
      {"resto_save_check", R"({"args":{"id":"c12","version":3}})",
       FakeReply{409, Json{{"message", "Check 12: someone else just changed it"}, {"code", "P0001"}}}, std::nullopt,
       "Check 12: someone else just changed it"},
      {"resto_set_request", R"({"id":"r1","status":"accepted","orderId":"c1"})",
       FakeReply{400, Json{{"error", "That request was already answered."}}}, std::nullopt,
       "That request was already answered."},
      // A page in place of the procedure's answer is no verdict on the move: never shown, the
      // move may already be made.
      {"resto_move_check", R"({"id":"c1","tableId":"t2"})", FakeReply{500, Json(), long_page + "tail"},
       std::nullopt, std::string(kCloudNotConfirmed)},
  };
  for (const auto& c : cases) {
    reply(c.cmd, c.reply);
    cloud_.clear_requests();
    const Json a = run.call(c.cmd, Json::parse(c.args));
    if (c.value) {
      EXPECT_EQ(a.value("ok", false), true) << c.cmd << ": " << a.dump();
      EXPECT_EQ(a.value("value", Json("<none>")), *c.value) << c.cmd;
    } else {
      EXPECT_EQ(a.value("error", std::string()), c.error) << c.cmd;
    }
    // Nothing is retried, a refusal included.
    EXPECT_EQ(procedure_calls().size(), 1u) << c.cmd;
  }

  // The cloud's procedures gone while the till still counts itself online: one attempt, and the
  // unreachable cloud's sentence.
  http_->rpc_gone = true;
  const auto attempted = http_->attempted().size();
  EXPECT_EQ(run.error("resto_kitchen", {{"stationId", "grill"}}), "The cloud could not be reached");
  EXPECT_EQ(http_->attempted().size(), attempted + 1);

  // Offline: every command says so and no procedure call is even attempted.
  http_->all_gone = true;
  // A round of the sync loop that reached the cloud before it went would mark the till online
  // again after the switch below: one round run here waits for it (rounds run one at a time), and
  // every round after it finds no cloud.
  (void)run.app().sync_link->run_sync_cycle(false);
  run.app().sync_link->set_connectivity(false);
  for (const auto& c : kEveryCommand) {
    EXPECT_EQ(run.error(c.cmd, Json::parse(c.args)), "This needs an internet connection.") << c.cmd;
  }
  EXPECT_EQ(http_->attempted().size(), attempted + 1);
}

// Opening a check whose answer is lost while another till opens one too: what the floor shows new
// afterwards is this call's check only when it is the check asked for (its table, order type,
// covers, guest and server as sent), never another till's guest's order.
TEST_F(RestaurantEndToEnd, ALostOpeningNeverTakesAnotherTillsCheckAsItsOwn) {
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  std::mutex floor_mutex;
  Json orders = Json::array();
  Json at_t1 = Json::array();
  // What the cloud makes while this call is in flight: another till's check, and this one's or not.
  Json made_meanwhile = Json::array();
  cloud_.on_rpc("resto_floor", [&](const FakeRequest&) {
    std::lock_guard lock(floor_mutex);
    return FakeReply{200, Json{{"sections", Json::array()},
                               {"tables", Json::array({{{"id", "t1"}, {"checks", at_t1}}})},
                               {"orders", orders}}};
  });
  cloud_.on_rpc("resto_open_check", [&](const FakeRequest&) {
    std::lock_guard lock(floor_mutex);
    for (const auto& check : made_meanwhile) (check["tableId"].is_null() ? orders : at_t1).push_back(check);
    return FakeReply{200, made_meanwhile.empty() ? Json() : made_meanwhile.back()};
  });
  const auto check = [](const char* id, Json table, const char* type, int covers, const char* guest, const char* server) {
    return Json{{"id", id},     {"number", 7},          {"tableId", table}, {"orderType", type},
                {"covers", covers}, {"guestName", guest}, {"serverName", server}, {"version", 1}};
  };
  const Json lagoon_takeaway = check("c-a1", nullptr, "takeaway", 4, "Ibrahim", "Aisha");
  const Json ours_takeaway = check("c-z1", nullptr, "takeaway", 1, "Mariyam", "Ali");
  const Json lagoon_table = check("c-a2", "t1", "dine_in", 2, "Hawwa", "Aisha");
  const Json ours_table = check("c-z2", "t1", "dine_in", 3, "Mariyam", "Ali");
  const Json takeaway_args = {{"args", {{"orderType", "takeaway"}, {"covers", 1}, {"guestName", "Mariyam"}, {"serverName", "Ali"}}}};
  const Json table_args = {{"args", {{"tableId", "t1"}, {"orderType", "dine_in"}, {"covers", 3}, {"guestName", "Mariyam"},
                                     {"serverName", "Ali"}, {"another", true}}}};
  struct Case {
    const char* why;
    Json args;
    Json meanwhile;
    std::optional<Json> answer;  // none: the call ends in an error
  };
  const std::vector<Case> cases = {
      {"a takeaway of another till only", takeaway_args, Json::array({lagoon_takeaway}), std::nullopt},
      {"a takeaway of another till beside ours", takeaway_args, Json::array({lagoon_takeaway, ours_takeaway}), ours_takeaway},
      {"a second check at the table by another till only", table_args, Json::array({lagoon_table}), std::nullopt},
      {"a second check at the table beside ours", table_args, Json::array({lagoon_table, ours_table}), ours_table},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    {
      std::lock_guard lock(floor_mutex);
      orders = Json::array();
      at_t1 = Json::array();
      made_meanwhile = c.meanwhile;
    }
    cloud_.drop_after_apply(std::string(kRpcPath) + "resto_open_check");
    const Json a = run.call("resto_open_check", c.args);
    if (c.answer) {
      EXPECT_EQ(a.value("value", Json()), *c.answer) << a.dump();
    } else {
      EXPECT_EQ(a.value("ok", true), false) << a.dump();
    }
  }
}

// The procedure applies the call, then the connection breaks before its answer. A change may have
// landed: the cashier is asked to look before trying again, never shown the HTTP client's own
// text. A read that lost its answer changed nothing: the cloud could not be reached.
TEST_F(RestaurantEndToEnd, ALostAnswerNeverShowsTheClientsText) {
  RestaurantShop shop(cloud_, "owner");
  HeadlessRun run(shop.data(), cloud_.range_url(), shop.credentials(), options());
  ASSERT_TRUE(run.wait_online());
  struct LostCase {
    const char* cmd;
    const char* args;
    const char* error;
  };
  const LostCase cases[] = {
      {"resto_rotate_code", R"({"tableId":"t1"})",
       "The cloud did not confirm this. It may already be recorded: look before trying again."},
      {"resto_set_sold_out", R"({"productId":"p1","until":null})",
       "The cloud did not confirm this. It may already be recorded: look before trying again."},
      {"resto_close_check", R"({"id":"c1","voidReason":"Guest left"})",
       "The cloud did not confirm this. It may already be recorded: look before trying again."},
      {"resto_floor", "{}", "The cloud could not be reached"},
      {"resto_kitchen", "{}", "The cloud could not be reached"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    cloud_.clear_requests();
    cloud_.drop_after_apply(std::string(kRpcPath) + c.cmd);
    EXPECT_EQ(run.error(c.cmd, Json::parse(c.args)), c.error);
    EXPECT_EQ(procedure_calls().size(), 1u);
  }
}

}  // namespace
}  // namespace pos::test
