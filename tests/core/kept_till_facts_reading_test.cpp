// The facts' build (and a read past its mark) makes a till document's facts from its text alone
// where SQLite's JSON functions would read the members the store's tests look at as the facts' own
// reading does, and through those tests (SQLite's `json_extract`) otherwise, as the triggers make
// them. Either way they are the facts the tests give: the documents here are the ones where the
// two readings could part (a key twice, an escaped key or word, an owed amount that is not a
// number, a return), written by a till's commit and made again by the build.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/kept/kept_builds.hpp"
#include "core/store/kept_seam.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

// The facts as SQLite's own reading of the document decides what they are made with: the sale a
// return gives back, and whether the sale is still owed on.
constexpr std::string_view kFactsByJsonExtract =
    "SELECT hex(sale_fact_apart(till_sale_fact(m.data, m.business_id, CASE WHEN json_extract(m.data, "
    "'$.transaction_type') = 'return' THEN (SELECT s.data FROM cloud_transactions s WHERE s.id = "
    "json_extract(m.data, '$.invoice_id')) END, CASE WHEN json_extract(m.data, '$.balance_due') > 0.005 THEN "
    "coalesce(json_extract(m.data, '$.balance_due'), 0) > 0.005 AND json_extract(m.data, '$.transaction_type') = "
    "'sale' AND json_extract(m.data, '$.status') IN ('completed', 'confirmed', 'delivered') ELSE 0 END), m.id)) "
    "FROM cloud_transactions m WHERE m.id = ?1";

struct Doc {
  const char* what;
  const char* id;
  std::string data;
};

std::string sale(const char* id, const std::string& more) {
  return std::string(R"({"id":")") + id +
         R"(","business_id":"b1","source":"pos","created_at":"2026-03-02T10:00:00Z","transaction_number":"T-)" + id +
         R"(","total":40,"tax_amount":4,"payments":[{"method":"cash","amount":40}],)"
         R"("items":[{"product_id":"p1","name":"Tea","quantity":4,"total":40,"tax_rate":10,"base_quantity":8}])" +
         more + "}";
}

const std::vector<Doc>& docs() {
  static const std::vector<Doc> all = {
      {"a sale paid whole", "s1", sale("s1", R"(,"transaction_type":"sale","status":"completed","balance_due":0)")},
      {"a sale owed on", "s2", sale("s2", R"(,"transaction_type":"sale","status":"completed","balance_due":12.5)")},
      {"owed on, not completed", "s3", sale("s3", R"(,"transaction_type":"sale","status":"pending","balance_due":9)")},
      {"an owed amount as a text", "s4",
       sale("s4", R"(,"transaction_type":"sale","status":"completed","balance_due":"abc")")},
      {"an owed amount as a number's text", "s5",
       sale("s5", R"(,"transaction_type":"sale","status":"confirmed","balance_due":"7.5")")},
      {"an owed amount true", "s6", sale("s6", R"(,"transaction_type":"sale","status":"delivered","balance_due":true)")},
      {"an owed amount false", "s7", sale("s7", R"(,"transaction_type":"sale","status":"completed","balance_due":false)")},
      {"an owed amount in a list", "s8",
       sale("s8", R"(,"transaction_type":"sale","status":"completed","balance_due":[5])")},
      {"an owed amount null", "s9", sale("s9", R"(,"transaction_type":"sale","status":"completed","balance_due":null)")},
      {"half a cent owed", "s10",
       sale("s10", R"(,"transaction_type":"sale","status":"completed","balance_due":0.005)")},
      {"a type that is not a text", "s11", sale("s11", R"(,"transaction_type":5,"status":"completed","balance_due":3)")},
      {"the owed amount twice, the first owed", "s12",
       sale("s12", R"(,"transaction_type":"sale","status":"completed","balance_due":4,"balance_due":0)")},
      {"the owed amount twice, the last owed", "s13",
       sale("s13", R"(,"transaction_type":"sale","status":"completed","balance_due":0,"balance_due":4)")},
      {"the type twice, a return first", "s14",
       sale("s14", R"(,"transaction_type":"return","transaction_type":"sale","invoice_id":"s1","status":"completed")")},
      {"the type twice, a return last", "s15",
       sale("s15", R"(,"transaction_type":"sale","transaction_type":"return","invoice_id":"s1","status":"completed")")},
      {"the owed amount's key escaped", "s16",
       sale("s16", R"(,"transaction_type":"sale","status":"completed","balance\u005fdue":6)")},
      {"the type's key escaped, a return", "s17",
       sale("s17", R"(,"transaction\u005ftype":"return","invoice_id":"s1","status":"completed")")},
      {"the type's word escaped", "s18",
       sale("s18", R"(,"transaction_type":"sal\u0065","status":"completed","balance_due":6)")},
      {"the status's word escaped", "s19",
       sale("s19", R"(,"transaction_type":"sale","status":"complet\u0065d","balance_due":6)")},
      {"a return of a sale here", "r1",
       sale("r1", R"(,"transaction_type":"return","invoice_id":"s1","status":"completed","balance_due":3)")},
      {"a return of a sale not here", "r2",
       sale("r2", R"(,"transaction_type":"return","invoice_id":"gone","status":"completed")")},
      {"a return naming its sale by a number", "r3",
       sale("r3", R"(,"transaction_type":"return","invoice_id":1,"status":"completed")")},
      {"a document that is a list", "x1", R"([{"transaction_type":"return"}])"},
      {"a document with no members", "x2", "{}"},
  };
  return all;
}

class TillFactsReading : public StoreTest {
 protected:
  // The kept facts of each document against those SQLite's own reading gives.
  void expect_facts_as_by_json_extract(const char* when) {
    for (const Doc& d : docs()) {
      const auto kept = UNWRAP(conn().query_texts(
          "SELECT hex(f.facts) FROM till_sale_facts f JOIN cloud_transactions m ON m.rowid = f.doc WHERE m.id = ?1",
          {std::string(d.id)}));
      const auto wanted = UNWRAP(conn().query_texts(kFactsByJsonExtract, {std::string(d.id)}));
      ASSERT_EQ(kept.size(), 1u) << when << ": " << d.what;
      EXPECT_EQ(kept, wanted) << when << ": " << d.what;
    }
  }
};

TEST_F(TillFactsReading, FactsAreThoseSqlitesReadingGivesWhereverTheTwoReadingsCouldPart) {
  for (const Doc& d : docs()) {
    UNWRAP(conn().execute("INSERT INTO cloud_transactions (id, business_id, data) VALUES (?1, 'b1', ?2)",
                          {std::string(d.id), d.data}));
  }
  expect_facts_as_by_json_extract("written");

  // Made again by the build, from the first document on.
  UNWRAP(conn().execute("DELETE FROM till_sale_facts"));
  UNWRAP(start_kept_build(conn(), "till_sale_facts"));
  advance_kept_builds_by(0, 0);
  expect_facts_as_by_json_extract("made by the build");
}

// The returns' keys, made by their build, are the ones SQLite's reading of each document gives,
// though the build passes over the documents whose text cannot name the sale: the key nested in a
// line, written with an escape, given as a number, null, or as part of a longer key.
TEST_F(TillFactsReading, ReturnKeysAreThoseSqlitesReadingGives) {
  const std::vector<std::pair<const char*, std::string>> written = {
      {"k1", R"({"id":"k1","transaction_type":"return","invoice_id":"s1"})"},
      {"k2", R"({"id":"k2","transaction_type":"sale","items":[{"invoice_id":"s1"}]})"},
      {"k3", R"({"id":"k3","transaction_type":"return","invoice\u005fid":"s1"})"},
      {"k4", R"({"id":"k4","transaction_type":"return","invoice_id":17})"},
      {"k5", R"({"id":"k5","transaction_type":"return","invoice_id":null})"},
      {"k6", R"({"id":"k6","transaction_type":"return","old_invoice_id":"s1"})"},
      {"k7", R"({"id":"k7","transaction_type":"sale"})"},
      {"k8", R"({"id":"k8","note":"sa\u006ce","invoice_id":"s2"})"},
  };
  for (const auto& [id, data] : written) {
    UNWRAP(conn().execute("INSERT INTO cloud_transactions (id, business_id, data) VALUES (?1, 'b1', ?2)",
                          {std::string(id), data}));
  }
  const std::string keys =
      "SELECT k.business_id || ' ' || quote(k.sale) || ' ' || m.id FROM sale_return_keys k JOIN cloud_transactions m "
      "ON m.rowid = k.doc ORDER BY m.id";
  const std::string by_json_extract =
      "SELECT business_id || ' ' || quote(json_extract(data, '$.invoice_id')) || ' ' || id FROM cloud_transactions "
      "WHERE json_extract(data, '$.invoice_id') IS NOT NULL ORDER BY id";
  const auto wanted = UNWRAP(conn().query_texts(by_json_extract));
  EXPECT_EQ(wanted, (std::vector<std::string>{"b1 's1' k1", "b1 17 k4", "b1 's2' k8"}));
  EXPECT_EQ(UNWRAP(conn().query_texts(keys)), wanted) << "written";

  UNWRAP(conn().execute("DELETE FROM sale_return_keys"));
  UNWRAP(start_kept_build(conn(), "sale return keys"));
  advance_kept_builds_by(0, 0);
  EXPECT_EQ(UNWRAP(conn().query_texts(keys)), wanted) << "made by the build";
}

TEST_F(TillFactsReading, ADocumentThatIsNotJsonIsRefusedAsSqliteRefusesIt) {
  auto written = conn().execute("INSERT INTO cloud_transactions (id, business_id, data) VALUES ('bad', 'b1', ?1)",
                                {std::string(R"({"transaction_type":"sale",)")});
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().text.find("malformed JSON"), std::string::npos) << written.error().text;
}

}  // namespace
}  // namespace pos::test
