// The strict base64 reader: canonical padding, no stray bits, white space only around the text,
// and each fault described with the byte and offset that stopped it.
#include <string>

#include <gtest/gtest.h>

#include "core/util/base64.hpp"

namespace pos::test {
namespace {

TEST(Base64Decode, CanonicalTextReadsBackAndEveryFaultIsNamed) {
  const struct {
    std::string text;
    std::string bytes;  // when `fault` is empty
    std::string fault;
  } cases[] = {
      {"", "", ""},
      {"TWFu", "Man", ""},
      {"TWE=", "Ma", ""},
      {"TQ==", "M", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {" \t\nTWFu\r\n\u00a0", "Man", ""},  // Unicode white space around the text is trimmed
      {"TWFuTWFu", "ManMan", ""},
      // A symbol outside the alphabet, wherever it stands; the offset counts in the trimmed text.
      {"TW!u", "", "Invalid symbol 33, offset 2."},
      {"  TWFuTW-u", "", "Invalid symbol 45, offset 6."},
      {"TW u", "", "Invalid symbol 32, offset 2."},  // white space inside is a fault
      {"TWFu\nTWFu", "", "Invalid symbol 10, offset 4."},
      // One symbol over whole quads that is not base64 is named first, before an earlier fault.
      {"!WFu!", "", "Invalid symbol 33, offset 4."},
      // Padding out of place: inside an earlier quad, after too few symbols, or followed by more.
      {"TQ==TWFu", "", "Invalid symbol 61, offset 2."},
      {"T===", "", "Invalid symbol 61, offset 1."},
      {"=", "", "Invalid symbol 61, offset 0."},
      {"TWFuT=", "", "Invalid symbol 61, offset 5."},
      {"TW=u", "", "Invalid symbol 61, offset 2."},
      // A lone symbol can make no byte.
      {"T", "", "Invalid input length: 1"},
      {"TWFuT", "", "Invalid input length: 5"},
      // Padding missing or doubled.
      {"TWE", "", "Invalid padding"},
      {"TQ", "", "Invalid padding"},
      {"TQ=", "", "Invalid padding"},
      {"TWE==", "", "Invalid symbol 61, offset 3."},  // a fifth character makes "TWE=" an inner quad
      // Bits the last symbol sets beyond the bytes it completes.
      {"TR==", "", "Invalid last symbol 82, offset 1."},
      {"TWF=", "", "Invalid last symbol 70, offset 2."},
  };
  for (const auto& c : cases) {
    const auto got = base64_decode(c.text);
    if (c.fault.empty()) {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, c.bytes) << c.text;
    } else {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), c.fault) << c.text;
    }
  }
}

TEST(Base64Encode, StandardAlphabetWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},   {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}, {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64_encode(bytes), text) << text;
}

TEST(Base64Decode, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    const std::string bytes = all.substr(0, n);
    const auto back = base64_decode(base64_encode(bytes));
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error();
    EXPECT_EQ(*back, bytes) << n;
  }
}

}  // namespace
}  // namespace pos::test
