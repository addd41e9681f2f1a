// Who counts as one visitor for the shop's limits: an IPv4 address, or an IPv6 network of 64 bits
// (a visitor given a /64 holds every address in it).
#include <gtest/gtest.h>

#include "app/local_shop/shop_limits.hpp"

namespace pos::test {
namespace {

TEST(ShopClients, KeyedByAddressOrSixtyFourBitNetwork) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"198.51.100.7", "198.51.100.7", true},
      {"198.51.100.7", "198.51.100.8", false},
      {"2001:db8:1:2::1", "2001:db8:1:2::2", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:1:2::1", "2001:0DB8:0001:0002:0:0:0:9", true},
      {"2001:db8:1:2::1", "[2001:db8:1:2::5]", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
      {"::ffff:198.51.100.7", "198.51.100.7", true},
      {"::ffff:c633:6407", "198.51.100.7", true},
      {"::ffff:198.51.100.7", "::ffff:198.51.100.8", false},
      {"::ffff:198.51.100.7", "::1", false},
      {"not an address", "not an address", true},
      {"not an address", "not an address either", false},
      {"", "198.51.100.7", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shop_client_key(c.a) == shop_client_key(c.b), c.same) << c.a << " / " << c.b;
  }
}

}  // namespace
}  // namespace pos::test
