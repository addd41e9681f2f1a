// The key body's alphabet, read byte by byte: the cloud and other software only ever see the
// characters, so a shifted alphabet would still look random and pass every other test.
#include <gtest/gtest.h>

#include "app/connections/connection_rules.hpp"

namespace pos::test {
namespace {

TEST(ApiKeyText, EachByteTakesItsPlaceModuloSixtyTwo) {
  unsigned char bytes[48] = {};
  const unsigned char picked[] = {0, 25, 26, 51, 52, 61, 62, 123, 124, 255};
  for (std::size_t i = 0; i < sizeof picked; ++i) bytes[i] = picked[i];
  const std::string body = api_key_body(bytes);
  ASSERT_EQ(body.size(), 48u);
  EXPECT_EQ(body.substr(0, sizeof picked), "AZaz09A9AH");
  EXPECT_EQ(body.substr(sizeof picked), std::string(48 - sizeof picked, 'A'));
  EXPECT_EQ(api_key_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pos::test
