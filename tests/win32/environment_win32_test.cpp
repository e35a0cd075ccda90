/*
 * Checks which URLs count as web addresses, and that environment variables and the executable's
 * folder come back as UTF-8. The last check needs the test program to be named test_win32.exe.
 */
#include "platform/win32/environment_win32.h"

#include <gtest/gtest.h>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_lean.h"

namespace quillon {
namespace {

// The shell runs whatever a URL names: only web addresses may reach it.
TEST(Win32UrlOpener, OnlyWebAddressesAreHandedOn) {
  struct Case {
    const char* url;
    bool web;
  };
  const Case cases[] = {
      {"https://example.com/page?a=1", true},
      {"http://127.0.0.1:8787/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"C:\\Windows\\System32\\calc.exe", false},
      {"calc", false},
      {"javascript:alert(1)", false},
      {"ms-settings:privacy", false},
      {"https://", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_web_url(c.url), c.web) << c.url;
}

TEST(Win32Environment, ReadsNamesAndValuesOutsideTheCodePageAsUtf8) {
  SetEnvironmentVariableW(L"QUILLON_TEST_\u00e9", L"Jos\u00e9 \u6f22");
  Win32Environment env;
  EXPECT_EQ(env.get("QUILLON_TEST_\xc3\xa9"), "Jos\xc3\xa9 \xe6\xbc\xa2");
  // Set after env was built, so get must see later changes; an empty value must also stay distinct
  // from an unset name.
  SetEnvironmentVariableW(L"QUILLON_TEST_EMPTY", L"");
  EXPECT_EQ(env.get("QUILLON_TEST_EMPTY"), "");
  EXPECT_EQ(env.get("QUILLON_TEST_UNSET_NAME"), std::nullopt);
  const auto dir = env.executable_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_NE(GetFileAttributesW((widen(*dir) + L"\\test_win32.exe").c_str()), INVALID_FILE_ATTRIBUTES) << *dir;
}

}  // namespace
}  // namespace quillon
