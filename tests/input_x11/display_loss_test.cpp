// The X server going away under the key sender and the keyboard state.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/x11/keys_x11.h"
#include "support/eventually.h"
#include "support/xvfb.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

// Counts the places where the text occurs. The search resumes one character after each hit, and
// npos ends it.
std::size_t count(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

TEST(DisplayLoss, KeysAndKeyboardStateComeBackWithTheServer) {
  testing::Xvfb xvfb{"1024x768x24", true};
  ASSERT_TRUE(xvfb.ok());
  auto sender = X11KeySender::open();
  auto state = X11KeyboardState::open();
  ASSERT_TRUE(sender && state);
  const KeyEvent a_down{'A', 0, false}, a_up{'A', 0, true};

  ::testing::internal::CaptureStderr();
  // A full press and release first shows that both connections work, so what follows is due to the
  // server stopping.
  sender->send(a_down);
  EXPECT_TRUE(eventually([&] { return state->is_down('A'); }, 5s));
  sender->send(a_up);
  EXPECT_TRUE(eventually([&] { return !state->is_down('A'); }, 5s));

  xvfb.stop();
  // Both keep being used as the input sender and the hotkey thread would.
  for (int i = 0; i < 20; ++i) {
    // Twenty rounds make 40 sends and 40 reads without a server, yet each side may log its loss
    // only once, as the counts at the end check.
    sender->send(a_down);
    sender->send(a_up);
    EXPECT_FALSE(state->is_down('A'));
    EXPECT_FALSE(state->is_down(0x01));  // mouse buttons too
    std::this_thread::sleep_for(10ms);
  }

  ASSERT_TRUE(xvfb.restart());
  EXPECT_TRUE(eventually(
      [&] {
        // Pressed again on each try, since a press sent before the sender has reconnected reaches
        // no server. The 10 s limit leaves room for several retries at the logged 2 s interval.
        sender->send(a_down);
        return state->is_down('A');
      },
      10s));
  sender->send(a_up);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, "[input] display lost, retrying every 2s\n"), 1u) << log;
  EXPECT_EQ(count(log, "[hotkey] display lost, retrying every 2s\n"), 1u) << log;
  EXPECT_EQ(count(log, "[input] display back\n"), 1u) << log;
  EXPECT_EQ(count(log, "[hotkey] display back\n"), 1u) << log;
}

TEST(DisplayLoss, WithoutADisplayAtFirstTheyConnectOnceOneAnswers) {
  testing::Xvfb xvfb{"1024x768x24", true};
  ASSERT_TRUE(xvfb.ok());
  xvfb.stop();
  // open() reports a missing server with null, while reconnecting() still gives an object that can
  // be used before any server answers.
  EXPECT_EQ(X11KeySender::open(), nullptr);
  auto sender = X11KeySender::reconnecting();
  auto state = X11KeyboardState::reconnecting();
  sender->send({'B', 0, false});
  EXPECT_FALSE(state->is_down('B'));

  ASSERT_TRUE(xvfb.restart());
  EXPECT_TRUE(eventually(
      [&] {
        sender->send({'B', 0, false});
        return state->is_down('B');
      },
      10s));
  sender->send({'B', 0, true});
}

}  // namespace
}  // namespace quillon
