/*
 * Drives an agreement's signing links, signatures, stored copies, pictures and e-mails against a
 * fake cloud, checking the exact requests as well as the results. SetUp installs the signing
 * functions on the fake, and the `calls` handle it gets back both steers their answers and records
 * what they were asked to do. Tests seed link and signature rows where they need them, make the
 * call with the shared client, token and subject, and compare recorded targets after decoding
 * them. Request counts are part of what is checked, so the record is cleared before a call that
 * must be counted from zero.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/signing/agreement_files.hpp"
#include "cloud/signing/agreement_links.hpp"
#include "tests/support/cloud_test_client.hpp"
#include "tests/support/fake_signing.hpp"
#include "tests/support/made_ids.hpp"

namespace pos::test {
namespace {

// Undoes percent-encoding so that targets can be compared with readable text: `%22l1%22` becomes
// `"l1"`. A `%` without two characters after it is copied as it stands, and so is a plus sign.
std::string signing_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      // Two here and one from the loop's own step pass over all three characters of the escape.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The order of the names matters here and in the next list: both are pasted into targets that are
// compared as whole strings.
const std::string kLinkCols = "id,token,created_at,revoked_at,document_path,document_updated_at,party_scope,parties";
const std::string kSigCols =
    "id,link_id,party_index,party_name,signed_at,ip,user_agent,device,geo,signature_path,id_front_path,id_back_path";
// The eight bytes that open every PNG file, then plain text. The bytes pass as a picture in these
// tests though no viewer could draw them.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

class AgreementSigning : public ::testing::Test {
 protected:
  void SetUp() override { calls = serve_agreement_signing(cloud); }

  // Builds a link row for the same subject the fixture holds, so tests vary only the business,
  // scope and times. A missing scope or revocation is stored as null rather than left out, which
  // is what the `is.null` filters look for.
  Json link(const std::string& id, const std::string& business, std::optional<long long> scope,
            const std::string& created, std::optional<std::string> revoked = std::nullopt) {
    return Json{{"id", id},
                {"business_id", business},
                {"subject_type", "invoice"},
                {"subject_id", "doc-1"},
                {"token", "tok-" + id},
                {"created_at", created},
                {"revoked_at", revoked ? Json(*revoked) : Json(nullptr)},
                {"document_path", nullptr},
                {"document_updated_at", nullptr},
                {"party_scope", scope ? Json(*scope) : Json(nullptr)},
                {"parties", Json::array()}};
  }
  // Keeps the order in which the requests were recorded, so the first element is the first one
  // sent.
  std::vector<std::string> targets(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests_to(prefix)) out.push_back(signing_decoded(r.target));
    return out;
  }

  // The token and the client below are built from this, so it has to stay ahead of them.
  FakeCloud cloud;
  std::string tok = cloud.user_token();
  std::shared_ptr<CloudClient> client = test_client(cloud.url());
  std::shared_ptr<SigningCalls> calls;
  AgreementSubject subject{"b1", "invoice", "doc-1"};
};

TEST_F(AgreementSigning, LinkReadsAskForTheOpenBusinesssLinksOfTheSubject) {
  // x1 belongs to another business and r1 is revoked, so neither may turn up in any case below.
  // That leaves l1 and l2 without a scope, w1 with 101, and w2 and w3 sharing 102.
  cloud.put_rows("cloud_agreement_links",
                 {link("w1", "b1", 101, "2026-01-02T00:00:00+00:00"), link("l1", "b1", std::nullopt, "2026-01-01T00:00:00+00:00"),
                  link("l2", "b1", std::nullopt, "2026-01-03T00:00:00+00:00"),
                  link("w2", "b1", 102, "2026-01-02T12:00:00+00:00"), link("w3", "b1", 102, "2026-01-05T00:00:00+00:00"),
                  link("x1", "b2", std::nullopt, "2026-01-04T00:00:00+00:00"),
                  link("r1", "b1", std::nullopt, "2025-12-01T00:00:00+00:00", "2025-12-20T00:00:00+00:00")});
  // The newer of the second witness's two links carries its signature.
  cloud.put_rows("cloud_agreement_signatures", {Json{{"id", "s3"}, {"link_id", "w3"}, {"party_index", 102}}});
  const std::string base = "/rest/v1/cloud_agreement_links?business_id=eq.b1&subject_type=eq.invoice&subject_id=eq.doc-1";
  // Read by key in counted pages (one here), put in the order of their making.
  const std::string paged = "&order=id.asc&limit=1000";
  // Every call hands back an array, with a single link wrapped in an array of one, so that lists
  // and single links go through the same loop. The calls run inside the loop, after the record is
  // cleared, and not while the table is built.
  struct Case {
    std::function<Json()> call;
    std::string target;
    Json ids;
    std::size_t requests;  // with the read of who signed when there is more than one link to keep
  } cases[] = {
      {[&] { return Json(*active_agreement_links(*client, tok, subject)); },
       base + "&revoked_at=is.null&select=" + kLinkCols + paged, Json{"l1", "w1", "w2", "l2", "w3"}, 1},
      {[&] { return Json::array({*current_agreement_link(*client, tok, subject)}); },
       base + "&revoked_at=is.null&party_scope=is.null&select=" + kLinkCols + paged, Json{"l1"}, 2},
      {[&] { return Json::array({*kept_agreement_link(*client, tok, subject, 101)}); },
       base + "&revoked_at=is.null&party_scope=eq.101&select=" + kLinkCols + paged, Json{"w1"}, 1},
      // Who signed: a page with the signature, then the empty page after it.
      {[&] { return Json::array({*kept_agreement_link(*client, tok, subject, 102)}); },
       base + "&revoked_at=is.null&party_scope=eq.102&select=" + kLinkCols + paged, Json{"w3"}, 3},
      // Scope 0 is a number, not "no scope".
      {[&] { return Json::array({*kept_agreement_link(*client, tok, subject, 0)}); },
       base + "&revoked_at=is.null&party_scope=eq.0&select=" + kLinkCols + paged, Json{nullptr}, 1},
  };
  // Where several links match, a signed one is kept, otherwise the oldest. l1 and l2 are both
  // unsigned, so the older l1 wins; w3 is newer than w2 but carries a signature, so it wins. With
  // one match (101) or none (0) there is nothing to choose between, and a single request is
  // enough.
  for (const auto& c : cases) {
    cloud.clear_requests();
    const Json got = c.call();
    Json ids = Json::array();
    // A link that was not found arrives as null and stays null here, so the scope 0 case compares
    // an array holding null with another.
    for (const auto& row : got) ids.push_back(row.is_object() ? row["id"] : Json(nullptr));
    EXPECT_EQ(ids, c.ids) << c.target;
    const auto sent = targets("/rest/v1/");
    ASSERT_EQ(sent.size(), c.requests) << c.target;
    // Only the read of the links is compared in full; the reads of who signed are covered by the
    // count above.
    EXPECT_EQ(sent[0], c.target);
    // Only the listed columns come back.
    if (!got.empty() && got[0].is_object()) {
      EXPECT_FALSE(got[0].contains("business_id"));
    }
  }
}

TEST_F(AgreementSigning, ARefusedIdOrNoIdsSendNothing) {
  // The ampersand would start a second filter in the query. The id is refused before a request is
  // built, both for reading and for revoking.
  AgreementSubject odd{"b1", "invoice", "doc&business_id=eq.b2"};
  EXPECT_FALSE(active_agreement_links(*client, tok, odd).has_value());
  EXPECT_FALSE(revoke_agreement_links(*client, tok, odd).has_value());
  EXPECT_TRUE(cloud.requests_to("/rest/v1/").empty());

  cloud.put_rows("cloud_agreement_links", {});
  EXPECT_TRUE(active_agreement_links(*client, tok, subject)->empty());
  // An empty list of links has an answer without asking: success with no signatures.
  auto none = signatures_of_links(*client, tok, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(cloud.requests_to("/rest/v1/cloud_agreement_signatures").empty());
}

TEST_F(AgreementSigning, SignaturesAreReadByPartyWithQuotedLinkIds) {
  // s9 belongs to a link that is not asked for, so two of the three rows come back.
  cloud.put_rows("cloud_agreement_signatures",
                 {Json{{"id", "s2"}, {"link_id", "l2"}, {"party_index", 1}, {"party_name", "B"}},
                  Json{{"id", "s1"}, {"link_id", "l1"}, {"party_index", 0}, {"party_name", "A"}},
                  Json{{"id", "s9"}, {"link_id", "l9"}, {"party_index", 0}}});
  // Read by key; the party order is put back once every row is in.
  cloud.clear_requests();
  auto all = signatures_of_links(*client, tok, {"l1", "l2"});
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0]["id"], "s1");
  EXPECT_EQ((*all)[1]["id"], "s2");
  // In an `in.(...)` list, quotes keep a comma or bracket inside an id from being read as part of
  // the list. Only the first request is compared, because a read of signatures asks again after a
  // page that held rows.
  EXPECT_EQ(targets("/rest/v1/").front(), "/rest/v1/cloud_agreement_signatures?link_id=in.(\"l1\",\"l2\")&select=" +
                                              kSigCols + "&order=id.asc&limit=1000");
  cloud.clear_requests();
  auto one = agreement_link_signatures(*client, tok, "l2");
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  // For one link the filter is a plain `eq` and fewer columns are asked for: no address, device,
  // place or identity pictures.
  EXPECT_EQ(targets("/rest/v1/").front(),
            "/rest/v1/cloud_agreement_signatures?link_id=eq.l2&select=id,party_index,party_name,signed_at,"
            "signature_path&order=id.asc&limit=1000");
}

TEST_F(AgreementSigning, CreatingFindsTheActiveLinkOrInsertsOneForTheOpenBusiness) {
  const Json parties = Json::array({Json{{"index", 0}, {"name", "Aisha"}}});
  auto made = create_agreement_link(*client, tok, subject, parties, std::nullopt);
  ASSERT_TRUE(made.has_value()) << made.error().text;
  EXPECT_TRUE((*made)["token"].is_string());
  EXPECT_TRUE((*made)["created_at"].is_string());
  auto posts = cloud.requests_to("/rest/v1/cloud_agreement_links", "POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(signing_decoded(posts[0].target), "/rest/v1/cloud_agreement_links?select=" + kLinkCols);
  EXPECT_EQ(posts[0].header("Prefer"), "return=representation");
  // Apart from a made id, the body has these five members, with a missing scope sent as an
  // explicit null. The token and the creation time checked above come back with the stored row.
  EXPECT_EQ(without_made_id(posts[0].json()), (Json{{"business_id", "b1"},
                                   {"subject_type", "invoice"},
                                   {"subject_id", "doc-1"},
                                   {"parties", parties},
                                   {"party_scope", nullptr}}));
  // A second call finds it, even with other parties, and writes nothing.
  auto again = create_agreement_link(*client, tok, subject, Json::array(), std::nullopt);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)["id"], (*made)["id"]);
  EXPECT_EQ(cloud.requests_to("/rest/v1/cloud_agreement_links", "POST").size(), 1u);

  // The active link made above has no scope, so it does not answer for scope 101 and a link of its
  // own is made.
  auto witness = create_agreement_link(*client, tok, subject, Json::array({Json{{"index", 101}, {"name", "W"}}}), 101);
  ASSERT_TRUE(witness.has_value());
  EXPECT_EQ((*witness)["party_scope"], 101);

  cloud.refuse_changes("cloud_agreement_links", true);
  // Another document is needed here: doc-1 already has an active link, which would be found
  // without any insert to refuse.
  AgreementSubject other{"b1", "invoice", "doc-2"};
  EXPECT_EQ(create_agreement_link(*client, tok, other, parties, std::nullopt).error(),
            CloudError::api("The cloud did not hand back the signing link."));
}

TEST_F(AgreementSigning, RevokingAndHistoryStayWithinTheOpenBusiness) {
  cloud.put_rows("cloud_agreement_links",
                 {link("l1", "b1", std::nullopt, "2026-01-01T00:00:00+00:00"), link("w1", "b1", 100, "2026-01-02T00:00:00+00:00"),
                  link("x1", "b2", std::nullopt, "2026-01-04T00:00:00+00:00")});
  cloud.put_rows("cloud_agreement_signatures", {Json{{"id", "s1"}, {"link_id", "l1"}, {"party_index", 0}}});
  // One PATCH covers every active link of the subject whatever its scope, so both l1 and w1 are
  // revoked.
  ASSERT_TRUE(revoke_agreement_links(*client, tok, subject).has_value());
  auto patch = cloud.requests_to("/rest/v1/cloud_agreement_links", "PATCH");
  ASSERT_EQ(patch.size(), 1u);
  EXPECT_EQ(signing_decoded(patch[0].target),
            "/rest/v1/cloud_agreement_links?business_id=eq.b1&subject_type=eq.invoice&subject_id=eq.doc-1&revoked_at=is.null");
  const std::string revoked = patch[0].json()["revoked_at"].get<std::string>();
  // The stamp is written with a numeric offset, the same form as the seeded times, and not with a
  // `Z`.
  EXPECT_TRUE(revoked.ends_with("+00:00")) << revoked;
  for (const auto& row : cloud.rows("cloud_agreement_links")) {
    // Both sides must agree for each row: b1's rows have a revocation time, and b2's row still has
    // null.
    EXPECT_EQ(row["revoked_at"].is_null(), row["business_id"] == "b2") << row.dump();
  }
  // Nothing left to revoke still succeeds.
  ASSERT_TRUE(revoke_agreement_links(*client, tok, subject).has_value());

  // A revoked row without a text id is passed over.
  cloud.edit_rows("cloud_agreement_links", [](std::vector<Json>& rows) {
    // The copy differs from the first row in its id alone, so the number 7 is what keeps it out of
    // the history, leaving two links.
    Json odd = rows[0];
    odd["id"] = 7;
    rows.push_back(odd);
  });
  cloud.clear_requests();
  auto past = past_agreement_links(*client, tok, subject);
  ASSERT_TRUE(past.has_value());
  ASSERT_EQ(past->size(), 2u);
  std::map<std::string, std::size_t> counts;
  // Each past link carries its own `signatures` array, and w1, which nobody signed, gets an empty
  // one rather than none.
  for (const auto& l : *past) counts[l["id"].get<std::string>()] = l["signatures"].size();
  EXPECT_EQ(counts, (std::map<std::string, std::size_t>{{"l1", 1u}, {"w1", 0u}}));
  EXPECT_EQ(targets("/rest/v1/")[0],
            "/rest/v1/cloud_agreement_links?business_id=eq.b1&subject_type=eq.invoice&subject_id=eq.doc-1"
            "&revoked_at=not.is.null&select=" + kLinkCols + "&order=id.asc&limit=1000");
  // The links, then the signatures of them all: a page with the one signature, and the empty page.
  EXPECT_EQ(targets("/rest/v1/").size(), 3u);
}

TEST_F(AgreementSigning, SigningAddressesNeedAPlainToken) {
  // A usable token is text of 1 to 128 letters, digits, hyphens or underscores: 128 characters
  // pass and 129 do not. Numbers and null are refused without being turned into text.
  const struct {
    Json token;
    bool usable;
  } cases[] = {{"abc_DEF-09", true},        {std::string(128, 'a'), true}, {std::string(129, 'a'), false},
               {"", false},                 {"a/b", false},               {"a?b=c", false},
               {"../x", false},             {5, false},                   {nullptr, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(usable_signing_token(c.token), c.usable) << c.token.dump();
    // An address is given exactly when the token is usable, so a caller can rely on either answer.
    EXPECT_EQ(signing_address(c.token).has_value(), c.usable) << c.token.dump();
  }
  // A link whose token cannot go into an address is still shown, only without its `url`.
  const Json view = plan_signing_view(Json{{"id", "l1"}, {"token", "a/b"}},
                                      {Json{{"party_index", 0}, {"party_name", "A"}}, Json(3)});
  EXPECT_FALSE(view["link"].contains("url"));
  // The entry 3 is not an object, yet it keeps its place in the list with null members, so the
  // count of signatures stays the same.
  EXPECT_EQ(view["signatures"][1], (Json{{"partyIndex", nullptr}, {"partyName", nullptr}, {"signedAt", nullptr}}));
  // Without a link the view still has a `link` member, set to null.
  EXPECT_TRUE(plan_signing_view(Json(nullptr), {})["link"].is_null());
}

TEST_F(AgreementSigning, StoringACopyUploadsToTheLinksPathAndStampsTheLink) {
  cloud.put_rows("cloud_agreement_links", {link("l1", "b1", std::nullopt, "2026-01-01T00:00:00+00:00")});
  // The link is stamped with the time the caller says the copy is current to (the cloud's time of
  // its newest signature), not with this computer's clock.
  ASSERT_TRUE(store_agreement_pdf(*client, tok, "%PDF-1 first", "b1", "l1", "2026-01-01T00:00:00+00:00").has_value());
  ASSERT_TRUE(
      store_agreement_pdf(*client, tok, "%PDF-1 second", "b1", "l1", "2026-03-05T09:00:00.123+00:00").has_value());
  // Both uploads go to the one path made from the business and the link, so the second copy takes
  // the place of the first.
  EXPECT_EQ(cloud.object(signing_object_key("b1/l1/agreement.pdf"))->bytes, "%PDF-1 second");
  auto patches = cloud.requests_to("/rest/v1/cloud_agreement_links", "PATCH");
  ASSERT_EQ(patches.size(), 2u);
  // The stamp names the business as well as the link, so a link id alone is not enough to change a
  // row.
  EXPECT_EQ(signing_decoded(patches[1].target), "/rest/v1/cloud_agreement_links?id=eq.l1&business_id=eq.b1");
  EXPECT_EQ(patches[1].json(),
            (Json{{"document_path", "b1/l1/agreement.pdf"}, {"document_updated_at", "2026-03-05T09:00:00.123+00:00"}}));
  const auto row = cloud.rows("cloud_agreement_links")[0];
  EXPECT_EQ(row["document_path"], "b1/l1/agreement.pdf");
  EXPECT_EQ(row["document_updated_at"], "2026-03-05T09:00:00.123+00:00");

  // A refused upload leaves the link alone.
  cloud.fail_next("/functions/v1/retail-private-files", 500, R"({"message":"full"})");
  // The upload comes before the stamp. When it fails, the call stops there and the count stays at
  // the two PATCH requests from above.
  EXPECT_FALSE(store_agreement_pdf(*client, tok, "%PDF", "b1", "l1", nullptr).has_value());
  EXPECT_EQ(cloud.requests_to("/rest/v1/cloud_agreement_links", "PATCH").size(), 2u);
}

TEST_F(AgreementSigning, PicturesAreFetchedOnlyFromTheOpenBusinessAndOnlyAsPictures) {
  cloud.put_object(signing_object_key("b1/l1/0-signature.png"), StoredObject{kPng, "image/png", {}});
  cloud.put_object(signing_object_key("b1/l1/0-note.txt"), StoredObject{"<svg>not a picture</svg>", "text/plain", {}});
  // The limit is passed by 15 bytes: the 8 opening bytes and the 7 of `picture` come on top of a
  // filler that already fills it.
  cloud.put_object(signing_object_key("b1/l1/big.png"),
                   StoredObject{kPng + std::string(kAgreementPictureLimit, 'x'), "image/png", {}});
  cloud.put_object(signing_object_key("b2/l1/0-signature.png"), StoredObject{kPng, "image/png", {}});
  EXPECT_EQ(fetch_agreement_file(*client, tok, "b1", "b1/l1/0-signature.png"), kPng);
  // A leading slash is allowed and is sent on as given; the rest of the path must still begin with
  // the business.
  EXPECT_EQ(fetch_agreement_file(*client, tok, "b1", "/b1/l1/0-signature.png"), kPng);
  // One function request for each of the two fetches so far. The number is kept to show further
  // down that refused paths add none.
  const std::size_t asked = cloud.requests_to("/functions/v1/retail-private-files").size();
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(cloud.requests_to("/functions/v1/retail-private-files")[1].json()["path"], "/b1/l1/0-signature.png");
  // The signed address carries neither the key nor the bearer.
  for (const auto& get : cloud.requests_to("/storage/v1/download/sign/")) {
    EXPECT_EQ(get.header("apikey"), "");
    EXPECT_EQ(get.header("Authorization"), "");
  }
  // In turn: another business's folder, a climb out of the own folder, an empty step between
  // slashes, a backslash, and no path at all.
  for (const char* path : {"b2/l1/0-signature.png", "b1/../b2/l1/0-signature.png", "b1//x.png", "b1\\x.png", ""}) {
    EXPECT_FALSE(fetch_agreement_file(*client, tok, "b1", path).has_value()) << path;
  }
  EXPECT_EQ(cloud.requests_to("/functions/v1/retail-private-files").size(), asked);  // none of those was asked for
  // This path and the next two are well formed and inside b1, so here it is the file that fails:
  // text instead of a picture, one too large, and one that does not exist.
  EXPECT_FALSE(fetch_agreement_file(*client, tok, "b1", "b1/l1/0-note.txt").has_value());
  EXPECT_FALSE(fetch_agreement_file(*client, tok, "b1", "b1/l1/big.png").has_value());
  EXPECT_FALSE(fetch_agreement_file(*client, tok, "b1", "b1/l1/missing.png").has_value());
  // An address that is not https (nor this computer) is not followed.
  cloud.on_function("retail-private-files",
                    [](const FakeRequest&) { return FakeReply{200, Json{{"url", "http://203.0.113.9/x.png"}}}; });
  // The same path was fetched at the start of the test, so the address the function now returns is
  // the only difference.
  EXPECT_FALSE(fetch_agreement_file(*client, tok, "b1", "b1/l1/0-signature.png").has_value());
}

TEST_F(AgreementSigning, ClearingALinkDeletesPicturesInPartyOrderThenCopyRowsAndLink) {
  Json l = link("l1", "b1", std::nullopt, "2026-01-01T00:00:00+00:00");
  l["document_path"] = "b1/l1/agreement.pdf";
  cloud.put_rows("cloud_agreement_links", {l, link("w1", "b1", 100, "2026-01-02T00:00:00+00:00")});
  // Party 1 is seeded before party 0, so the order of deletion has to come from the party index.
  // The signature of w1 is there to show that another link's rows are left alone.
  cloud.put_rows("cloud_agreement_signatures",
                 {Json{{"id", "s2"}, {"link_id", "l1"}, {"party_index", 1}, {"signature_path", "b1/l1/1.png"}},
                  Json{{"id", "s1"},
                       {"link_id", "l1"},
                       {"party_index", 0},
                       {"signature_path", "b1/l1/0.png"},
                       {"id_front_path", "b2/stolen.png"},
                       {"id_back_path", nullptr}},
                  Json{{"id", "s3"}, {"link_id", "w1"}, {"party_index", 100}}});
  calls->refuse_deletes = true;  // every file deletion fails: the rows still go
  ASSERT_TRUE(clear_agreement_signatures(*client, tok, "b1", l).has_value());
  // `b2/stolen.png` is not in the list because it lies outside b1, and the null path adds nothing.
  // The document copy comes last, after the pictures of both parties.
  EXPECT_EQ(calls->deleted_copy(), (std::vector<std::string>{"b1/l1/0.png", "b1/l1/1.png", "b1/l1/agreement.pdf"}));
  auto deletes = cloud.requests_to("/rest/v1/", "DELETE");
  // The signature rows are deleted before the link they point to.
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(signing_decoded(deletes[0].target), "/rest/v1/cloud_agreement_signatures?link_id=eq.l1");
  EXPECT_EQ(signing_decoded(deletes[1].target), "/rest/v1/cloud_agreement_links?id=eq.l1&business_id=eq.b1");
  // What is left is s3 and its link w1.
  EXPECT_EQ(cloud.rows("cloud_agreement_signatures").size(), 1u);
  EXPECT_EQ(cloud.rows("cloud_agreement_links").size(), 1u);

  cloud.clear_requests();
  // A link whose id is not text names nothing to clear, so the call succeeds without sending a
  // single request.
  ASSERT_TRUE(clear_agreement_signatures(*client, tok, "b1", Json{{"id", 4}}).has_value());
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AgreementSigning, SendingAnAgreementUploadsItThenCallsTheFunction) {
  // The business in the caller's request is not the one the e-mail goes out with: the body must
  // carry b1, which is passed separately.
  const Json request{{"subjectType", "invoice"}, {"businessId", "forged"}, {"to", "a@b.mv"}};
  struct Case {
    // Left empty, the fake function gives its own answer, which is the success in the first case.
    std::optional<std::pair<int, std::string>> answer;
    std::optional<std::string> error;  // none: success
    Json reply;
    bool pdf_kept = false;  // with an error: the PDF the e-mail may name stays
  } cases[] = {
      {std::nullopt, std::nullopt, Json{{"success", true}}},
      {std::pair{200, std::string()}, std::nullopt, Json(nullptr)},
      {std::pair{200, std::string(R"({"error":"Mailbox full"})")}, "Mailbox full", {}},
      {std::pair{200, std::string(R"({"error":{"code":1}})")}, "The email could not be sent.", {}},
      {std::pair{400, std::string("<html>refused</html>")}, "The email could not be sent.", {}},
      // A page in place of the function's verdict: the e-mail may have gone, naming its PDF.
      {std::pair{500, std::string("<html>oops</html>")}, std::string(kCloudNotConfirmed), {}, true},
  };
  // Status 200 alone does not mean sent: a body with an `error` member fails, its text shown as it
  // is, or a general sentence used when it is not text. The 400 is a plain refusal, so the
  // uploaded PDF is removed again. The 500 leaves the outcome open, so the PDF stays and the
  // message says the result is not confirmed.
  for (const auto& c : cases) {
    calls->email_answer = c.answer;
    auto sent = send_agreement_email(*client, tok, "%PDF-1 sent", "b1", request);
    // The newest recorded e-mail is the one this round has just sent.
    const Json body = calls->emails_copy().back();
    const std::string path = body["documentPath"].get<std::string>();
    EXPECT_EQ(body["businessId"], "b1");
    // `b1/outbound/` has 12 characters, a UUID written as text has 36 and `.pdf` has 4, so the
    // path is 52 long.
    EXPECT_TRUE(path.starts_with("b1/outbound/") && path.ends_with(".pdf") && path.size() == 12 + 36 + 4) << path;
    if (c.error) {
      ASSERT_FALSE(sent.has_value());
      EXPECT_EQ(cloud_error_message(sent.error()), *c.error);
      EXPECT_EQ(cloud.object(signing_object_key(path)).has_value(), c.pdf_kept) << "a refused send keeps no PDF";
    } else {
      ASSERT_TRUE(sent.has_value()) << sent.error().text;
      // The function's reply is handed back as it came, and an empty body becomes null.
      EXPECT_EQ(*sent, c.reply);
      EXPECT_EQ(cloud.object(signing_object_key(path))->bytes, "%PDF-1 sent");
    }
  }
}

}  // namespace
}  // namespace pos::test
