/*
 * Checks base64_encode against the standard test vectors, against inputs of extreme byte values,
 * and on a long input for its exact length and the absence of line breaks.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace derevu::util {
namespace {

TEST(Base64, EncodesTheRfc4648TestVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(std::string(input));
    EXPECT_EQ(base64_encode(input), expected);
  }
}

TEST(Base64, UsesTheStandardAlphabetForHighBytesAndNul) {
  // The expected outputs contain '+' and '/', so an encoder using any other alphabet, such as the
  // URL-safe one, fails these checks.
  EXPECT_EQ(base64_encode(std::string_view("\xfb\xff\xbf", 3)), "+/+/");
  EXPECT_EQ(base64_encode(std::string_view("\0\0\0", 3)), "AAAA");
  EXPECT_EQ(base64_encode(std::string_view("\xff", 1)), "/w==");
  EXPECT_EQ(base64_encode(std::string_view("\x80\x00", 2)), "gAA=");
}

TEST(Base64, LongInputHasNoLineBreaksAndAMultipleOfFourLength) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7));
  const std::string encoded = base64_encode(bytes);
  // Each started group of three bytes gives four characters, padding included: 1000 bytes give
  // (1000 + 2) / 3 = 334 groups, so 1336 characters.
  EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(encoded.substr(encoded.size() - 8), "PENKUQ==");  // as Python's base64 module gives
}

}  // namespace
}  // namespace derevu::util
