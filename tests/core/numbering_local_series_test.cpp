// The local number series in the meta table.
#include <gtest/gtest.h>

#include "core/numbering/local_series.hpp"
#include "core/store/meta.hpp"
#include "core/till/till_settings.hpp"
#include "tests/support/store_fixture.hpp"

namespace pos::test {
namespace {

using NumberingLocalSeries = StoreTest;

TEST_F(NumberingLocalSeries, CountsPerBusinessSeriesAndTill) {
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-T1-0001");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-T1-0002");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "P")), "P-T1-0001");
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b2", "INV")), "INV-T1-0001");
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b1:INV:T1")), "2");

  Settings s = default_settings();
  s.till_code = "A-2";
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-A2-0001");
  s.till_code = "a2";  // stored without the settings' cleaning: the same till, the same series
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-A2-0002");
  s.till_code = "--";  // nothing left of it: the default code's series goes on
  UNWRAP(write_till_settings(conn(), s));
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b1", "INV")), "INV-T1-0003");
}

TEST_F(NumberingLocalSeries, StoredCounterTexts) {
  struct Case {
    std::string stored;
    std::string next;
  };
  const std::vector<Case> cases = {
      {"9999", "DO-T1-10000"}, {"+41", "DO-T1-0042"}, {" 5", "DO-T1-0001"}, {"x", "DO-T1-0001"}, {"", "DO-T1-0001"}};
  for (const auto& c : cases) {
    UNWRAP(meta_set(conn(), "counter:b:DO:T1", c.stored));
    EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "DO")), c.next) << c.stored;
  }
  UNWRAP(meta_set(conn(), "counter:b:DO:T1", "18446744073709551615"));
  EXPECT_FALSE(next_local_number(conn(), "b", "DO").has_value());
  EXPECT_EQ(UNWRAP(meta_get(conn(), "counter:b:DO:T1")), "18446744073709551615");
}

TEST_F(NumberingLocalSeries, RolledBackWithTheCallersTransaction) {
  {
    auto tx = UNWRAP(Tx::begin(conn()));
    EXPECT_EQ(UNWRAP(next_local_number(tx.conn(), "b", "BILL")), "BILL-T1-0001");
  }
  EXPECT_EQ(UNWRAP(next_local_number(conn(), "b", "BILL")), "BILL-T1-0001");
}

}  // namespace
}  // namespace pos::test
