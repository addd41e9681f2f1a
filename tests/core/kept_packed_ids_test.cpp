// The packed form kept copies hold ids in: every value reads back as it was (texts with canonical
// ids anywhere in them, beside NULs, one after another, near misses left as they are, and values of
// the other types), only a text holding a canonical id is packed and each such id takes its 16
// bytes; bytes that are no packed form never read as a text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kept/packed_ids.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

constexpr std::string_view kId = "0000059b-d100-49ef-9ca0-09bb711a587c";

TEST(PackedIds, TextsReadBackAsTheyWereAndOnlyCanonicalIdsArePacked) {
  const std::string id(kId);
  const std::string nul(1, '\0');
  struct Case {
    std::string text;
    int ids;  // the canonical ids packed in it
  };
  const std::vector<Case> cases = {
      {id, 1},
      {"pos_sale " + id, 1},
      {id + id, 2},
      {id + "-" + id + " end", 2},
      {nul + id + nul + nul, 1},
      {"a" + nul + "b " + id, 1},
      {std::string("\x01", 1) + id + std::string("\x02", 1), 1},
      {"Café " + id + " 日本", 1},
      // Near misses: capitals, a digit short, a dash moved, a character that is no hex digit.
      {"0000059B-D100-49EF-9CA0-09BB711A587C", 0},
      {"0000059b-d100-49ef-9ca0-09bb711a587", 0},
      {"0000059bd-100-49ef-9ca0-09bb711a587c", 0},
      {"0000059b-d100-49ef-9ca0-09bb711a587g", 0},
      {"S001", 0},
      {"", 0},
      {nul, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto packed = pack_ids(c.text);
    if (c.ids == 0) {
      EXPECT_FALSE(packed.has_value());
      continue;
    }
    ASSERT_TRUE(packed.has_value());
    std::size_t nuls = 0;
    for (const char ch : c.text) nuls += ch == '\0' ? 1 : 0;
    EXPECT_EQ(packed->size(), c.text.size() + nuls - static_cast<std::size_t>(c.ids) * (36 - 18));
    std::string back = "kept:";
    ASSERT_TRUE(unpack_ids_into(*packed, back));
    EXPECT_EQ(back, "kept:" + c.text);
    // Cut short inside an escape or an id, the bytes are no packed form.
    for (std::size_t cut = 0; cut < packed->size(); ++cut) {
      std::string part;
      const bool read = unpack_ids_into(std::string_view(*packed).substr(0, cut), part);
      if (read) {
        EXPECT_EQ(c.text.substr(0, part.size()), part) << "cut at " << cut;
      }
    }
  }
  std::string out;
  for (const std::string& bad : {std::string("\0", 1), std::string("\0\x03", 2), std::string("\0\x02", 2),
                                std::string("\0\x01", 2) + std::string(15, 'x')}) {
    EXPECT_FALSE(unpack_ids_into(bad, out));
  }
}

class PackedIdsInSql : public StoreTest {};

// The SQL functions a kept column is written and read with: every value goes back to its type
// and bytes, a BLOB as a BLOB, and a BLOB that is no packed form reads NULL.
TEST_F(PackedIdsInSql, EveryValueGoesBackAsItWas) {
  UNWRAP(conn().execute_batch(
      "CREATE TEMP TABLE packed_values (v);"
      "INSERT INTO packed_values VALUES ('0000059b-d100-49ef-9ca0-09bb711a587c'), ('pos_sale "
      "0000059b-d100-49ef-9ca0-09bb711a587c'), ('0000059B-D100-49EF-9CA0-09BB711A587C'), ('S001'), (''), (NULL), "
      "(42), (-2.5), (X''), (X'00'), (X'0001'), (X'FF41'), (CAST(X'410042' AS TEXT));"));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT count(*) FROM packed_values WHERE typeof(pos_unpacked_ids(pos_packed_ids(v))) "
                                    "IS NOT typeof(v) OR pos_unpacked_ids(pos_packed_ids(v)) IS NOT v")),
            0);
  EXPECT_EQ(UNWRAP(conn().query_texts("SELECT typeof(pos_packed_ids(v)) FROM packed_values WHERE typeof(v) = 'text' "
                                      "ORDER BY rowid")),
            (std::vector<std::string>{"blob", "blob", "text", "text", "text", "text"}));
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT length(pos_packed_ids('0000059b-d100-49ef-9ca0-09bb711a587c'))")), 18);
  EXPECT_EQ(UNWRAP(conn().query_int("SELECT pos_unpacked_ids(X'0003') IS NULL")), 1);
}

}  // namespace
}  // namespace pos::test
