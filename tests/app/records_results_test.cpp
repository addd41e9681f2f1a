// The shared command answers as the front end receives them, compared with the exact text: keys
// in the record's order, absent values as null or left out as each record says, map-held objects in
// byte order of their keys, non-finite numbers as null.
#include <limits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/records/result_records.hpp"
#include "app/support/command_context.hpp"
#include "app/update/update_status.hpp"
#include "core/books/role_permissions.hpp"
#include "core/till/till_settings.hpp"

namespace pos::test {
namespace {

// The writer has already run when a row is built, so written holds its finished text; what names
// the row in a failure message.
struct TextCase {
  const char* what;
  std::string written;
  std::string want;
};

// EXPECT and not ASSERT, so one wrong text does not hide the rows after it. Failures are reported
// at this loop, which is why the row name has to be printed.
void expect_texts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.written, c.want) << c.what;
}

// A row built key by key in the order a command might set them.
Json built_row(std::initializer_list<std::pair<const char*, Json>> entries) {
  // Starting from an empty object makes a row without entries {} instead of null. A key given
  // twice keeps its last value.
  Json row = Json::object();
  for (const auto& [key, value] : entries) row[key] = value;
  return row;
}

// Rows and total are written even when the page is empty, while counts, facets and sum are
// optional and leave no key behind when unset.
TEST(ResultRecords, ListPage) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ListPage full;
  // The keys are set out of order to show that the writer's order wins: name, id, amount comes out
  // as amount, id, name. In the second row "B" goes before "a" because capitals have the lower
  // byte values, and the nested object is sorted too. The accented letter is written as itself;
  // the quote and the line break are escaped.
  full.rows = {built_row({{"name", "Mug"}, {"id", "p1"}, {"amount", 12.5}}),
               built_row({{"z", Json::object({{"b", 1}, {"a", 2}})}, {"B", nullptr}, {"a", "\u00e9\"\n"}})};
  full.total = 41;
  full.counts = std::map<std::string, std::int64_t>{{"paid", 3}, {"Draft", -1}, {"overdue", 0}};
  full.facets = std::map<std::string, std::int64_t>{};  // empty: left out
  full.sum = 1234.5;
  // A sum that was set but is not finite becomes null, whereas a sum that was not set leaves the
  // key out. The front end can tell the two apart.
  ListPage nan_sum;
  nan_sum.total = -2;
  nan_sum.sum = nan;
  ListPage infinite_sum;
  infinite_sum.sum = -std::numeric_limits<double>::infinity();
  ListPage whole_sum;
  whole_sum.rows = {Json::object()};
  whole_sum.total = 1;
  // The whole number is stored as a double and must come out as 3.0, not 3.
  whole_sum.sum = 3;
  // With counts unset and facets set, the one key appears without the other.
  ListPage only_facets;
  only_facets.facets = std::map<std::string, std::int64_t>{{"b", 2}, {"a", 1}};

  // The expected texts are raw strings, so \n in them is a backslash and a letter, as JSON escapes
  // it, not a line break. A negative total passes through unchanged.
  expect_texts({
      {"empty page", write_list_page(ListPage{}), R"({"rows":[],"total":0})"},
      {"every key", write_list_page(full),
       R"({"rows":[{"amount":12.5,"id":"p1","name":"Mug"},{"B":null,"a":"é\"\n","z":{"a":2,"b":1}}],"total":41,)"
       R"("counts":{"Draft":-1,"overdue":0,"paid":3},"sum":1234.5})"},
      {"NaN sum", write_list_page(nan_sum), R"({"rows":[],"total":-2,"sum":null})"},
      {"infinite sum", write_list_page(infinite_sum), R"({"rows":[],"total":0,"sum":null})"},
      {"whole sum", write_list_page(whole_sum), R"({"rows":[{}],"total":1,"sum":3.0})"},
      {"facets alone", write_list_page(only_facets), R"({"rows":[],"total":0,"facets":{"a":1,"b":2}})"},
  });
}

TEST(ResultRecords, SmallAnswers) {
  // Just one field is set, so this row also pins the defaults: flags false, texts empty, and the
  // tunnel object written in full with null for its url and error.
  LocalShopState off;
  off.cname_target = "shops.example.com";
  LocalShopState online;
  online.available = online.on = online.serving = online.tunnel_found = true;
  online.local_url = "http://127.0.0.1:1480";
  // The braces fill state, url and error by position; reordering the members would silently move a
  // text to another key.
  online.tunnel = {"online", "https://mug.shops.example.com", std::nullopt};
  online.address = "https://mug.shops.example.com";
  online.domain = "shop.mug.mv";
  online.cname_target = "shops.example.com";
  // An error text can stand beside a state without a url, and the address stays null along with
  // it.
  LocalShopState failed;
  failed.tunnel = {"error", std::nullopt, "the tunnel program stopped"};

  // Member names in snake case come out in camel case, tunnel_found as "tunnelFound". A missing
  // job id is written as null, and a negative one keeps its sign.
  expect_texts({
      {"shop off", write_local_shop_state(off),
       R"({"available":false,"on":false,"serving":false,"localUrl":"","tunnel":{"state":"","url":null,"error":null},)"
       R"("tunnelFound":false,"address":null,"domain":null,"cnameTarget":"shops.example.com"})"},
      {"shop online", write_local_shop_state(online),
       R"({"available":true,"on":true,"serving":true,"localUrl":"http://127.0.0.1:1480",)"
       R"("tunnel":{"state":"online","url":"https://mug.shops.example.com","error":null},"tunnelFound":true,)"
       R"("address":"https://mug.shops.example.com","domain":"shop.mug.mv","cnameTarget":"shops.example.com"})"},
      {"tunnel failed", write_local_shop_state(failed),
       R"({"available":false,"on":false,"serving":false,"localUrl":"",)"
       R"("tunnel":{"state":"error","url":null,"error":"the tunnel program stopped"},"tunnelFound":false,)"
       R"("address":null,"domain":null,"cnameTarget":""})"},
      {"phone", write_phone_status({"+9607771234", true}), R"({"phone":"+9607771234","verified":true})"},
      {"sign-ins", write_sign_ins({false, true, true}), R"({"google":false,"apple":true,"email":true})"},
      {"queued with job", write_queued_email({true, 42}), R"({"queued":true,"jobId":42})"},
      {"queued without job", write_queued_email({true, std::nullopt}), R"({"queued":true,"jobId":null})"},
      {"negative job", write_queued_email({false, -7}), R"({"queued":false,"jobId":-7})"},
  });
}

TEST(ResultRecords, SignInStateAndSetupResult) {
  // Left untouched, so its text below shows what a fresh AuthState says: nobody signed in, and
  // null for user, business, role and move.
  AuthState signed_out;
  AuthState moving;
  moving.signed_in = true;
  moving.user = AuthUser{"u1", std::nullopt, "Aisha"};
  moving.business_id = "b1";
  moving.role = "owner";
  moving.has_pin = true;
  moving.local_only = true;
  // The business being moved has its own id, "lb", separate from the "b1" that is open. The
  // missing slug and e-mail are written as null inside the nested object.
  moving.moving_online = MovingOnline{"lb", "Mug Shop", std::nullopt, "+960", std::nullopt};
  // Kept in a variable because the same text is expected twice, alone and nested under "auth" in a
  // setup result.
  const std::string signed_out_text =
      R"({"signedIn":false,"user":null,"businessId":null,"locked":false,"role":null,"hasPin":false,"online":false,)"
      R"("localOnly":false,"movingOnline":null})";

  // The state is copied in, and the warnings must keep their order. With none of them the key
  // still appears, holding an empty list.
  SetupResult setup{moving, {"Welcome e-mail: The cloud could not be reached", "Starter products: refused"}};
  expect_texts({
      {"signed out", auth_state_response(signed_out).value(), signed_out_text},
      {"moving online", auth_state_response(moving).value(),
       R"({"signedIn":true,"user":{"id":"u1","email":null,"fullName":"Aisha"},"businessId":"b1","locked":false,)"
       R"("role":"owner","hasPin":true,"online":false,"localOnly":true,)"
       R"("movingOnline":{"businessId":"lb","name":"Mug Shop","storeSlug":null,"phone":"+960","email":null}})"},
      {"setup with warnings", write_setup_result(setup),
       R"({"auth":{"signedIn":true,"user":{"id":"u1","email":null,"fullName":"Aisha"},"businessId":"b1",)"
       R"("locked":false,"role":"owner","hasPin":true,"online":false,"localOnly":true,)"
       R"("movingOnline":{"businessId":"lb","name":"Mug Shop","storeSlug":null,"phone":"+960","email":null}},)"
       R"("warnings":["Welcome e-mail: The cloud could not be reached","Starter products: refused"]})"},
      {"setup without warnings", write_setup_result({signed_out, {}}),
       R"({"auth":)" + signed_out_text + R"(,"warnings":[]})"},
  });
}

TEST(ResultRecords, RolePermissions) {
  // Rows are not sorted: cashier was given first and stays before admin. The keys keep their snake
  // case here, unlike those of the sign-in state.
  expect_texts({
      {"none", write_role_permissions({}), "[]"},
      {"rows in list order", write_role_permissions({{"cashier", "pos", true}, {"admin", "accounting", false}}),
       R"([{"role":"cashier","permission_key":"pos","is_enabled":true},)"
       R"({"role":"admin","permission_key":"accounting","is_enabled":false}])"},
  });
}

TEST(ResultRecords, UpdaterStateAndTillSettings) {
  // No state is set here, so the "idle" in the expected text is the record's own default.
  UpdateStatus idle;
  idle.current = "3.0.2";
  UpdateStatus downloading;
  downloading.current = "3.0.2";
  downloading.state = "downloading";
  downloading.version = "3.1.0";
  downloading.notes = "Faster \"reports\"";
  downloading.progress = 0.25;
  downloading.checked_at = "2026-12-17T10:00:00Z";
  downloading.required = true;
  downloading.minimum_version = "3.0.0";
  // Copied once the other fields are filled in, so the two rows differ in progress and error
  // alone. A progress that is not a number is written as null, the same as no progress at all.
  UpdateStatus stalled = downloading;
  stalled.progress = std::numeric_limits<double>::quiet_NaN();
  stalled.error = "The download stopped.";

  // A till with a receipt printer but no label printer and no register.
  Settings till = default_settings();
  till.till_code = "T2";
  till.theme = "dark";
  // The variant is written with its kind beside its own fields, here "tcp" with host and port. The
  // two flags at the end are auto_print and open_drawer_on_cash, in that order.
  till.receipt_printer = PrinterSetting{PrintTarget::Tcp{"10.0.0.9", 9100}, "80mm", true, false};
  till.location_id = "loc-1";

  expect_texts({
      {"idle", update_status_response(idle).value(),
       R"({"current":"3.0.2","state":"idle","version":null,"notes":null,"progress":null,"error":null,)"
       R"("checkedAt":null,"required":false,"minimumVersion":null})"},
      {"downloading", update_status_response(downloading).value(),
       R"({"current":"3.0.2","state":"downloading","version":"3.1.0","notes":"Faster \"reports\"","progress":0.25,)"
       R"("error":null,"checkedAt":"2026-12-17T10:00:00Z","required":true,"minimumVersion":"3.0.0"})"},
      {"progress not a number", update_status_response(stalled).value(),
       R"({"current":"3.0.2","state":"downloading","version":"3.1.0","notes":"Faster \"reports\"","progress":null,)"
       R"("error":"The download stopped.","checkedAt":"2026-12-17T10:00:00Z","required":true,"minimumVersion":"3.0.0"})"},
      {"till settings", write_settings(till),
       R"({"till_code":"T2","receipt_printer":{"target":{"kind":"tcp","host":"10.0.0.9","port":9100},"paper":"80mm",)"
       R"("auto_print":true,"open_drawer_on_cash":false},"document_printer":null,"theme":"dark","register_id":null,)"
       R"("location_id":"loc-1","receipt_logo":true,"label_printer":null,"label_sheet":"3x8","drawer_rule":"cash",)"
       R"("no_sale_needs_pin":true,"scanner":{"max_key_ms":40,"min_length":4,"suffix":"enter","strip_prefix":""},)"
       R"("idle_lock_minutes":0,"customer_display":false,"customer_display_monitor":0,"currency_display":"",)"
       R"("voice":{"enabled":true,"total":true,"change":true,"problems":true,"voice_name":"","rate":1.0},)"
       R"("order_alerts":{"sound":true,"notify":true}})"},
  });
}

}  // namespace
}  // namespace pos::test
