/*
 * Holds sha256_hex to fixed lowercase hex digests, and constant_time_equal to the answers plain
 * string equality gives.
 */
#include <gtest/gtest.h>

#include "core/util/sha256.hpp"

namespace pos::test {
namespace {

TEST(Sha256, DigestsOfKnownTexts) {
  // The last text is 56 bytes: with the padding byte and the 8-byte length it passes 64, so its
  // digest takes a second block.
  const std::pair<const char*, const char*> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [text, hex] : cases) EXPECT_EQ(sha256_hex(text), hex) << text;
  // Every byte counts, those after a NUL too.
  EXPECT_NE(sha256_hex(std::string_view("a\0b", 3)), sha256_hex("a"));
}

TEST(Sha256, ConstantTimeEqualityIsPlainEquality) {
  // Unequal lengths stand in both orders, so comparing only the bytes both texts have would fail
  // here.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"", "", true},         {"abc", "abc", true},   {"abc", "abd", false},
      {"abc", "ab", false},   {"ab", "abc", false},   {"Abc", "abc", false},
  };
  for (const auto& [a, b, equal] : cases) EXPECT_EQ(constant_time_equal(a, b), equal) << a << " / " << b;
}

}  // namespace
}  // namespace pos::test
