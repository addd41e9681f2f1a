// Requests for quotation against FakeCloud: the list gathered over pages, one request with its
// quotation, and the change of a request, each by the exact requests made; a wrong status is
// refused before the connection, and another business's request is neither read nor changed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/app/support_app_fixture.hpp"

namespace pos::test {
namespace {

// Every test starts from the same rows: r1 and r2 belong to b1, the business the requests filter
// on, and r9 to b2, so a lost business filter shows up as r9 being read or changed. r1 has a
// quotation and r2 has none, which covers both shapes of the `quote` member.
class RfqCommands : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    as_role("owner");
    // The `notes` value is there to be left out: the exact comparison of `quote` fails if the
    // embedded invoice carries a column the select did not name.
    cloud_.put_rows("cloud_invoices", {Json{{"id", "q1"}, {"invoice_number", "Q-0001"}, {"status", "sent"}, {"total", 120},
                                            {"currency", "MVR"}, {"notes", "not asked"}}});
    cloud_.put_rows("cloud_rfqs", {
        Json{{"id", "r1"}, {"business_id", "b1"}, {"status", "new"}, {"quote_id", "q1"}, {"customer_id", "c1"},
             {"internal_notes", "call back"}, {"created_at", "2026-04-01T10:00:00+00:00"}},
        Json{{"id", "r2"}, {"business_id", "b1"}, {"status", "new"}, {"quote_id", nullptr},
             {"created_at", "2026-04-02T10:00:00+00:00"}},
        Json{{"id", "r9"}, {"business_id", "b2"}, {"status", "new"}, {"created_at", "2026-04-03T10:00:00+00:00"}},
    });
    // Joins a request's `quote_id` to the invoice's `id`, so that the `quote:cloud_invoices!...`
    // part of the select has a row to embed.
    cloud_.relate("cloud_rfqs", "cloud_invoices", "quote_id", "id", true);
  }
  // Tests compare this count before and after a call, since update_rfq answers null whether or not
  // anything was sent.
  std::vector<FakeRequest> patches() const { return cloud_.requests_to("/rest/v1/cloud_rfqs", "PATCH"); }
  // Reads what the cloud holds now, not what a command answered; a null Json means no row has that
  // id.
  Json rfq_row(const std::string& id) const {
    for (const auto& r : cloud_.rows("cloud_rfqs")) {
      if (r.value("id", "") == id) return r;
    }
    return Json();
  }
};

TEST_F(RfqCommands, ARequestOpensWithItsQuotationOnlyInItsBusiness) {
  const Json r1 = ok_json("rfq", {{"id", "r1"}});
  EXPECT_EQ(r1["quote"], Json::parse(R"({"id":"q1","invoice_number":"Q-0001","status":"sent","total":120,"currency":"MVR"})"));
  EXPECT_EQ(r1["customer_id"], "c1");
  // The stored row has no `message`, yet the answer gives it as null.
  EXPECT_EQ(r1["message"], nullptr);
  EXPECT_EQ(ok_json("rfq", {{"id", "r2"}})["quote"], nullptr);
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_rfqs", "GET").at(0).target,
            "/rest/v1/cloud_rfqs?id=eq.r1&business_id=eq.b1&select=id%2Cstatus%2Cmode%2Cproduct_id%2Cproduct_name%2C"
            "quantity%2Cunit_price%2Ccurrency%2Citems%2Ccustomer_id%2Ccustomer_name%2Ccustomer_phone%2Ccustomer_email%2C"
            "customer_tin%2Ccustomer_address%2Ccustomer_address_data%2Cmessage%2Cinternal_notes%2Cemails_sent%2Cquote_id"
            "%2Ccreated_at%2Cupdated_at%2Cquote%3Acloud_invoices%21cloud_rfqs_quote_id_fkey%28id%2Cinvoice_number%2C"
            "status%2Ctotal%2Ccurrency%2Cissue_date%2Cvalid_until%2Ccustomer_email%2Cemail_sent_at%2Csent_at%29&limit=1");
  // Another business's request, and an id that tries to widen the filter, read as nothing.
  for (const char* id : {"r9", "r1&business_id=eq.b2", "r9=x"}) EXPECT_EQ(ok_json("rfq", {{"id", id}}), Json(nullptr)) << id;
  // The last id of the loop, `r9=x`, goes out with its `=` as %3D, so it stays one value of the id
  // filter.
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_rfqs", "GET").back().target.substr(0, 40),
            "/rest/v1/cloud_rfqs?id=eq.r9%3Dx&busines");
}

// 1203 added rows plus r1 and r2 make 1205; r9 is left out. With pages of 1000 this needs more
// than one request.
TEST_F(RfqCommands, TheListGathersEveryRequestOfTheBusinessNewestFirst) {
  std::vector<Json> many;
  for (int i = 0; i < 1203; ++i) {
    char at[40];
    // The day runs from 1 to 28 and repeats, so many rows share a `created_at` and the order among
    // equals is tested too.
    std::snprintf(at, sizeof at, "2026-05-%02dT10:00:00+00:00", 1 + i % 28);
    // Starting at 10000 keeps the numbers at five digits, so the text order of the ids is also
    // their numeric order.
    many.push_back(Json{{"id", "m" + std::to_string(10000 + i)}, {"business_id", "b1"}, {"status", "new"}, {"created_at", at}});
  }
  cloud_.put_rows("cloud_rfqs", many);
  const Json list = ok_json("rfqs");
  ASSERT_EQ(list.size(), 1205u);
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto a = list[i - 1]["created_at"].get<std::string>(), b = list[i]["created_at"].get<std::string>();
    // Equal times fall back to ascending id. The times share one format and offset, so comparing
    // them as text compares them as times.
    ASSERT_TRUE(a > b || (a == b && list[i - 1]["id"].get<std::string>() < list[i]["id"].get<std::string>())) << i;
  }
  EXPECT_EQ(list.back()["id"], "r1");
  EXPECT_EQ(list.back()["quote"], (Json{{"invoice_number", "Q-0001"}}));
  EXPECT_FALSE(list.back().contains("customer_id"));
  std::vector<std::string> after;
  for (const auto& r : cloud_.requests_to("/rest/v1/cloud_rfqs", "GET")) after.push_back(r.param("id"));
  // Each page starts after the last id of the one before: m10000 to m10999, then the 205 rows from
  // m11000 to r2, then an empty page. A short page does not end the gathering. Paging goes by id,
  // so newest first has to come from a sort afterwards.
  EXPECT_EQ(after, (std::vector<std::string>{"", "gt.m10999", "gt.r2"}));
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_rfqs", "GET").at(0).target,
            "/rest/v1/cloud_rfqs?select=id%2Cstatus%2Cmode%2Cproduct_id%2Cproduct_name%2Cquantity%2Cunit_price%2C"
            "currency%2Citems%2Ccustomer_name%2Ccustomer_phone%2Ccustomer_email%2Cquote_id%2Ccreated_at%2Cquote%3A"
            "cloud_invoices%21cloud_rfqs_quote_id_fkey%28invoice_number%29&business_id=eq.b1"
            "&order=id.asc&limit=1000");
  cloud_.fail_next("/rest/v1/cloud_rfqs", 500, R"({"code":"XX000","message":"page failed"})", 1, 1);
  // One failed page fails the whole list with the cloud's message; no partial list is answered.
  EXPECT_EQ(error_of("rfqs"), "page failed");
}

TEST_F(RfqCommands, AnUpdateSendsOnlyItsThreeFieldsAsGiven) {
  // The cases run in order on the same r1, and the checks after the loop rely on what they leave
  // behind.
  const struct {
    const char* patch;
    const char* sent;  // empty: nothing sent
  } cases[] = {
      {R"({"status":"quoted","internal_notes":"sent Q-1","message":"x","business_id":"b2"})",
       R"({"status":"quoted","internal_notes":"sent Q-1"})"},
      {R"({"customer_id":null})", R"({"customer_id":null})"},
      {R"({"status":3})", R"({"status":3})"},
      {R"({"message":"only this"})", ""},
      {R"("closed")", ""},
  };
  for (const auto& c : cases) {
    const auto before = patches().size();
    EXPECT_EQ(ok_json("update_rfq", {{"id", "r1"}, {"patch", Json::parse(c.patch)}}), Json(nullptr)) << c.patch;
    // An empty `sent` stands for a patch with none of the three fields, or one that is not an
    // object: the answer is still null but no PATCH goes out.
    if (*c.sent) {
      ASSERT_EQ(patches().size(), before + 1) << c.patch;
      EXPECT_EQ(patches().back().json(), Json::parse(c.sent));
      EXPECT_EQ(patches().back().target, "/rest/v1/cloud_rfqs?id=eq.r1&business_id=eq.b1");
    } else {
      EXPECT_EQ(patches().size(), before) << c.patch;
    }
  }
  // Null was sent as a value and cleared the c1 set up earlier, so a null field differs from an
  // absent one.
  EXPECT_EQ(rfq_row("r1")["customer_id"], nullptr);
  EXPECT_EQ(rfq_row("r1")["internal_notes"], "sent Q-1");

  // Another business's request stays as it was; the command still answers null.
  EXPECT_EQ(ok_json("update_rfq", {{"id", "r9"}, {"patch", {{"status", "closed"}}}}), Json(nullptr));
  EXPECT_EQ(rfq_row("r9")["status"], "new");
  EXPECT_EQ(ok_json("update_rfq", {{"id", "r1&id=eq.r9"}, {"patch", {{"status", "closed"}}}}), Json(nullptr));
  // Encoded, the `&` and `=` stay inside the id value, so the filter matches no row and neither r9
  // nor r1 changes.
  EXPECT_EQ(patches().back().target, "/rest/v1/cloud_rfqs?id=eq.r1%26id%3Deq.r9&business_id=eq.b1");
  EXPECT_EQ(rfq_row("r9")["status"], "new");
  // Still the number 3 from the third case: a status that is not text is passed on as given.
  EXPECT_EQ(rfq_row("r1")["status"], 3);
}

TEST_F(RfqCommands, AWrongStatusIsRefusedEvenOfflineAndAnEmptyPatchStillNeedsTheConnection) {
  sync_->online = false;
  sync_->probe_finds_cloud = false;
  // The match is exact: capitals, a leading space and the empty text are all refused, the last
  // with "A request cannot be ."
  for (const char* status : {"Quoted", " quoted", "in progress", ""}) {
    EXPECT_EQ(error_of("update_rfq", {{"id", "r1"}, {"patch", {{"status", status}}}}),
              std::string("A request cannot be ") + status + ".")
        << status;
  }
  // Online, this same kind of patch answers null without a request; offline it is refused, so the
  // connection is checked before the patch is found to hold nothing to send.
  EXPECT_EQ(error_of("update_rfq", {{"id", "r1"}, {"patch", {{"message", "x"}}}}), "This needs an internet connection.");
  EXPECT_EQ(error_of("rfqs"), "This needs an internet connection.");
  EXPECT_TRUE(cloud_.requests_to("/rest/v1/cloud_rfqs").empty());

  sync_->online = true;
  member("b1", user_, "cashier");
  permission_row("deny-invoices", "b1", "cashier", "invoices", false);
  // The status is wrong here too, but the role's sentence comes back, so access is checked before
  // the status.
  EXPECT_EQ(error_of("update_rfq", {{"id", "r1"}, {"patch", {{"status", "Quoted"}}}}),
            "Your role does not have access to invoices and quotes. Ask the business owner to allow it on the web app "
            "(Settings \u2192 Team).");
}

}  // namespace
}  // namespace pos::test
