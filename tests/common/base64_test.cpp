#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/base64.h"

namespace quillon {
namespace {

TEST(Base64, EncodesAndDecodesEveryTailLength) {
  std::string bytes;
  for (int i = 0; i < 70; ++i) {
    const auto text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes) << text;
    bytes += static_cast<char>(i * 37 + 200);
  }
  EXPECT_EQ(base64_encode(std::string("\x00\xff\xfe", 3)), "AP/+");
}

TEST(Base64, DecodingSkipsWhitespaceAndRefusesAmbiguousText) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"Zm9v", std::string("foo")},
      {"Zm9vYg==", std::string("foob")},
      {" Zm9v\r\nYmE=\t\n", std::string("fooba")},
      {"Zm9vYg", std::nullopt},     // padding missing
      {"Zm9vY===", std::nullopt},   // a lone digit in the last group
      {"Zm9vYg=", std::nullopt},    // padding short
      {"Zm=9vYg=", std::nullopt},   // digits after padding
      {"Zm9vYh==", std::nullopt},   // stray low bits in the last digit
      {"Zm9v====", std::nullopt},   // a whole group of padding
      {"Zm9-", std::nullopt},       // the URL alphabet is not this one
      {"Zm9v\x01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << '"' << c.text << '"';
}

}  // namespace
}  // namespace quillon
