/*
 * Checks that opening the X11 devices succeeds even when no display answers: the result then flags
 * key sending, names what is missing and still carries its device objects. With a running Xvfb the
 * same call must report nothing.
 */
#include "platform/x11/x11_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/xvfb.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

TEST(X11Devices, WithoutADisplayKeySendingIsReportedMissing) {
  // A display number nobody serves.
  PlatformDevices d = open_x11_devices(":917");
  EXPECT_FALSE(d.key_sending_ok);
  ASSERT_EQ(d.problems.size(), 2u);
  EXPECT_THAT(d.problems[0], HasSubstr("key sending"));
  EXPECT_THAT(d.problems[1], HasSubstr("keyboard state"));
  // Still handed out, to connect once the display answers.
  EXPECT_NE(d.keys, nullptr);
  EXPECT_NE(d.keyboard, nullptr);
  EXPECT_NE(d.screen, nullptr);
  EXPECT_NE(d.overlay, nullptr);
}

TEST(X11Devices, OnADisplayNothingIsMissing) {
  testing::Xvfb xvfb;
  if (!xvfb.ok()) GTEST_SKIP() << "Xvfb not available";
  PlatformDevices d = open_x11_devices();
  EXPECT_TRUE(d.key_sending_ok);
  // The message is evaluated only on failure, when problems has a first entry.
  EXPECT_TRUE(d.problems.empty()) << d.problems.front();
}

}  // namespace
}  // namespace quillon
