// The document agreement's building blocks on a real store and the cloud double: the cloud row of
// a document within the open business, the product descriptions of its lines, the front end's view
// of a link, the parties of a whole-document link, and the plan agreement's file names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/agreements/agreement_services.hpp"
#include "app/agreements/agreement_state.hpp"
#include "app/installments/plan_agreement_sender.hpp"
#include "tests/app/support_app_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace pos::test {
namespace {

// Adds nothing to AppTest beyond a name of its own to group these tests; googletest builds a new
// fixture object for each TEST_F, so rows put in by one test are not carried over in the fixture
// of the next.
class AgreementServices : public AppTest {};

// Product A has a blank short_description, so its description "Panel" is taken; B's text keeps its
// surrounding spaces; C has neither and still gets a key, with empty text.
TEST_F(AgreementServices, ProductDescriptionsAreLookedUpOncePerProduct) {
  put_row("cloud_products", {{"id", "A"}, {"business_id", "b1"}, {"short_description", "  "}, {"description", "Panel"}});
  put_row("cloud_products", {{"id", "B"}, {"business_id", "b1"}, {"short_description", " Inverter "}});
  put_row("cloud_products", {{"id", "C"}, {"business_id", "b1"}});
  // A comes twice and its second line carries a description of its own, which does not replace the
  // product's. Lines whose id is a number, empty or unknown, and an entry that is no object, leave
  // no key in the result.
  const Json document{{"items", Json::array({Json{{"productId", "A"}}, Json{{"product_id", "B"}},
                                             Json{{"productId", "A"}, {"description", "again"}},
                                             // A productId that is no text is not replaced by product_id.
                                             Json{{"productId", 7}, {"product_id", "C"}}, Json{{"productId", ""}},
                                             Json("not a line"), Json{{"product_id", "missing"}},
                                             Json{{"product_id", "C"}}})}};
  EXPECT_EQ(agreement_line_items(*app_, document), (Json{{"A", "Panel"}, {"B", " Inverter "}, {"C", ""}}));
  // Items that are no list give an empty object rather than an error.
  EXPECT_EQ(agreement_line_items(*app_, Json{{"items", "none"}}), Json::object());
}

TEST_F(AgreementServices, TheDocumentIsReadFromTheCloudWithinTheOpenBusiness) {
  sign_in("owner");
  const std::string token = app_->cloud->session.get()->access_token;
  // inv-2 is in the same cloud table but belongs to b2, so it shows whether the business is part
  // of the question.
  cloud_.put_rows("cloud_invoices", {Json{{"id", "inv-1"}, {"business_id", "b1"}, {"invoice_number", "INV-1"}},
                                     Json{{"id", "inv-2"}, {"business_id", "b2"}}});
  auto found = fetch_cloud_document(*app_, token, "b1", "inv-1");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ((*found)["invoice_number"], "INV-1");
  const auto asked = cloud_.requests_to("/rest/v1/cloud_invoices");
  ASSERT_EQ(asked.size(), 1u);
  // The request filters on id and business together; %2A is the encoded "*", and limit=1 caps the
  // answer at one row.
  EXPECT_EQ(asked[0].target, "/rest/v1/cloud_invoices?id=eq.inv-1&business_id=eq.b1&select=%2A&limit=1");
  // inv-2 and an unknown id are asked for and come back empty, while "a&b" and the empty id are
  // refused before a request. The caller gets one sentence for all four.
  for (const char* id : {"inv-2", "missing", "a&b", ""}) {
    EXPECT_EQ(fetch_cloud_document(*app_, token, "b1", id).error(), std::string(kDocumentNotInCloud)) << id;
  }
  EXPECT_EQ(cloud_.requests_to("/rest/v1/cloud_invoices").size(), 3u);  // the refused ids send nothing
  // A failing cloud is told apart from a missing document: its own message is passed on.
  cloud_.fail_next("/rest/v1/cloud_invoices", 500, R"({"code":"XX000","message":"database is down"})");
  EXPECT_EQ(fetch_cloud_document(*app_, token, "b1", "inv-1").error(), "database is down");
}

TEST_F(AgreementServices, LinkViewsSummariesAndParties) {
  // Set before the views are made, since the address in them is built from this base; ScopedEnv
  // limits the setting to this test.
  ScopedEnv base("RADIDEV_WEB_APP_BASE", "https://sign.example.test");
  const Json view = signing_link_view(Json{{"id", "l1"}, {"token", "t_1"}, {"party_scope", nullptr}});
  EXPECT_EQ(view["url"], "https://sign.example.test/sign/t_1");
  EXPECT_TRUE(view["qr_svg"].get<std::string>().starts_with("<svg")) << view["qr_svg"];
  // A row without a usable token, or one that is no object, comes back as it was, with no url or
  // qr_svg added.
  for (const Json& row : {Json{{"id", "l1"}, {"token", "has space"}}, Json{{"id", "l1"}}, Json("text")}) {
    EXPECT_EQ(signing_link_view(row), row);
  }
  // A signature row of the wrong shape still gives the three keys, with null values, so a reader
  // finds the same fields.
  EXPECT_EQ(document_signature_parties(Json(5)), (Json{{"partyIndex", nullptr}, {"partyName", nullptr}, {"signedAt", nullptr}}));

  // The customers in supply_agreement win over customer_name. A name that is no text becomes
  // empty, but its party stays, because the index is what ties a signature to its place.
  const Json two{{"customer_name", "Doc Customer"},
                 {"supply_agreement", {{"customers", Json::array({Json{{"name", "Aisha"}}, Json{{"name", 5}}})}}}};
  EXPECT_EQ(document_agreement_parties(two, "2026-01-01"),
            (Json::array({Json{{"index", 0}, {"name", "Aisha"}}, Json{{"index", 1}, {"name", ""}}})));
  // Without edits the document's own customer signs.
  EXPECT_EQ(document_agreement_parties(Json{{"customer_name", "Doc Customer"}}, "2026-01-01"),
            (Json::array({Json{{"index", 0}, {"name", "Doc Customer"}}})));
}

// The word "agreement" is not doubled: "Home agreement" gets just ".pdf", and an empty label
// becomes "Installment agreement". The signed form adds " signed agreement" whatever the label
// ends with.
TEST(PlanAgreementFileName, LabelsAndTheSignedCopy) {
  const struct {
    const char* label;
    bool signed_all;
    const char* name;
  } cases[] = {{"HP-0042", false, "HP-0042 agreement.pdf"},
               {"HP-0042", true, "HP-0042 signed agreement.pdf"},
               {"", false, "Installment agreement.pdf"},
               {"", true, "Installment agreement signed agreement.pdf"},
               {"Home agreement", false, "Home agreement.pdf"}};
  for (const auto& c : cases) EXPECT_EQ(plan_agreement_file_name(c.label, c.signed_all), c.name) << c.label;
}

}  // namespace
}  // namespace pos::test
