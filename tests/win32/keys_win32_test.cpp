// SendInput key sending and the GetAsyncKeyState keyboard state, with the
// user's presses played by SendInput calls of the test itself and the game by
// the Win32 stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/keys_win32.h"
#include "sim_process.h"
#include "user_input.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::SimProcess;
using testing::user_key;
using testing::user_mouse;

TEST(Win32Keys, KeyboardStateSeesTheKeysAndMouseButtonsTheUserHolds) {
  struct Case {
    const char* name;
    std::uint32_t vk;
    std::function<void(bool up)> act;
  };
  const std::vector<Case> cases = {
      {"F8", VK_F8, [](bool up) { user_key(VK_F8, up); }},
      {"Z", 'Z', [](bool up) { user_key('Z', up); }},
      {"left button", VK_LBUTTON, [](bool up) { user_mouse(up ? MOUSEEVENTF_LEFTUP : MOUSEEVENTF_LEFTDOWN); }},
      {"right button", VK_RBUTTON, [](bool up) { user_mouse(up ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_RIGHTDOWN); }},
      {"middle button", VK_MBUTTON, [](bool up) { user_mouse(up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN); }},
      {"first extra button", VK_XBUTTON1,
       [](bool up) { user_mouse(up ? MOUSEEVENTF_XUP : MOUSEEVENTF_XDOWN, XBUTTON1); }},
      {"second extra button", VK_XBUTTON2,
       [](bool up) { user_mouse(up ? MOUSEEVENTF_XUP : MOUSEEVENTF_XDOWN, XBUTTON2); }},
  };
  Win32KeyboardState keyboard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(keyboard.is_down(c.vk));
    c.act(false);
    EXPECT_TRUE(eventually([&] { return keyboard.is_down(c.vk); }, 2000ms));
    for (const Case& other : cases) {
      if (other.vk != c.vk) {
        EXPECT_FALSE(keyboard.is_down(other.vk)) << other.name;
      }
    }
    c.act(true);
    EXPECT_TRUE(eventually([&] { return !keyboard.is_down(c.vk); }, 2000ms));
  }
  EXPECT_FALSE(keyboard.is_down(0));
  EXPECT_FALSE(keyboard.is_down(0x1FF));
}

// The hotkey poller asks the sender about every key it sees down: the
// program's own Shift is not the user's, on either of its names, while the
// other Shift and the user's keys stay the user's.
TEST(Win32Keys, OwnPressesAreToldFromTheUsers) {
  Win32KeySender sender;
  Win32KeyboardState keyboard;
  const TimePoint before = SteadyClock::now();
  sender.send({kVkLeftShift, kScanLeftShift, false});
  ASSERT_TRUE(eventually([&] { return keyboard.is_down(VK_SHIFT) && keyboard.is_down(VK_LSHIFT); }, 2000ms));
  EXPECT_TRUE(sender.held_since(VK_SHIFT, before));
  EXPECT_TRUE(sender.held_since(VK_LSHIFT, before));
  EXPECT_FALSE(sender.held_since(VK_RSHIFT, before));

  user_key(VK_F9, false);
  ASSERT_TRUE(eventually([&] { return keyboard.is_down(VK_F9); }, 2000ms));
  EXPECT_FALSE(sender.held_since(VK_F9, before));
  user_key(VK_F9, true);

  sender.send({kVkLeftShift, kScanLeftShift, true});
  const TimePoint released = SteadyClock::now();
  EXPECT_TRUE(eventually([&] { return !keyboard.is_down(VK_SHIFT); }, 2000ms));
  // Just after the release the state may still show it: still ours.
  EXPECT_TRUE(sender.held_since(VK_SHIFT, released));
  EXPECT_TRUE(sender.held_since(VK_SHIFT, before));
  // A poll that starts well after the release sees the user's Shift.
  EXPECT_FALSE(sender.held_since(VK_SHIFT, SteadyClock::now() + 200ms));
}

// What a low-level keyboard hook sees of the sender's events: the virtual
// key, Shift's scan code, the release flag and the injected mark.
struct SeenKey {
  DWORD vk = 0, scan = 0;
  bool up = false;
  bool operator==(const SeenKey&) const = default;
};

std::mutex g_seen_mutex;
std::vector<SeenKey> g_seen;

LRESULT CALLBACK record_key(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    if ((k->flags & LLKHF_INJECTED) != 0) {
      std::lock_guard<std::mutex> l(g_seen_mutex);
      g_seen.push_back({k->vkCode, k->scanCode, (k->flags & LLKHF_UP) != 0});
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

TEST(Win32Keys, SenderEventsReachTheSystemAsSent) {
  std::atomic<DWORD> hook_thread{0};
  std::atomic<bool> hooked{false};
  std::thread t([&] {
    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, record_key, GetModuleHandleW(nullptr), 0);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the quit message
    hook_thread = GetCurrentThreadId();
    hooked = hook != nullptr;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    if (hook != nullptr) UnhookWindowsHookEx(hook);
  });
  ASSERT_TRUE(eventually([&] { return hook_thread.load() != 0; }, 2000ms));
  if (!hooked) {
    PostThreadMessageW(hook_thread, WM_QUIT, 0, 0);
    t.join();
    FAIL() << "no low-level keyboard hook";
  }
  Win32KeySender sender;
  const std::vector<KeyEvent> sent = {
      {kVkLeftShift, kScanLeftShift, false}, {'Q', 0, false}, {'Q', 0, true}, {kVkLeftShift, kScanLeftShift, true}};
  for (const KeyEvent& e : sent) sender.send(e);
  const bool all = eventually([] {
    std::lock_guard<std::mutex> l(g_seen_mutex);
    return g_seen.size() >= 4;
  }, 2000ms);
  PostThreadMessageW(hook_thread, WM_QUIT, 0, 0);
  t.join();
  ASSERT_TRUE(all);
  std::lock_guard<std::mutex> l(g_seen_mutex);
  ASSERT_EQ(g_seen.size(), 4u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(g_seen[i].vk, sent[i].vk) << i;
    EXPECT_EQ(g_seen[i].up, sent[i].key_up) << i;
  }
  EXPECT_EQ(g_seen[0].scan, kScanLeftShift);
  EXPECT_EQ(g_seen[3].scan, kScanLeftShift);
}

// Presses as the key sending makes them: Shift leading, the key held 50 ms.
void press(KeySender& sender, char key, bool shift) {
  if (shift) {
    sender.send({kVkLeftShift, kScanLeftShift, false});
    std::this_thread::sleep_for(30ms);
  }
  sender.send({static_cast<std::uint16_t>(key), 0, false});
  std::this_thread::sleep_for(50ms);
  sender.send({static_cast<std::uint16_t>(key), 0, true});
  std::this_thread::sleep_for(10ms);
  if (shift) sender.send({kVkLeftShift, kScanLeftShift, true});
}

TEST(Win32SimKeys, PressesReachTheStandInInOrder) {
  SimProcess sim(R"({"slots": [
      {"slot": 0, "ability": "a", "key": "1"},
      {"slot": 1, "ability": "b", "key": "2"},
      {"slot": 2, "ability": "c", "key": "3"},
      {"slot": 9, "ability": "d", "key": "s-Q"}]})");
  ASSERT_TRUE(sim.started());
  ASSERT_NE(sim.wait_window(), nullptr) << sim.errors();
  Win32KeySender sender;
  press(sender, '1', false);
  press(sender, 'Q', true);
  press(sender, '3', false);
  press(sender, '2', false);
  press(sender, 'Q', false);
  const std::vector<std::string> expected = {"1", "s-Q", "3", "2", "Q"};
  EXPECT_TRUE(eventually([&] { return sim.keys().size() >= expected.size(); }, 4000ms));
  EXPECT_EQ(sim.keys(), expected);
  std::vector<std::pair<int, std::string>> results;
  for (const Json& j : sim.log()) {
    if (j["event"] == "key") results.emplace_back(j.value("slot", -1), j["result"].get<std::string>());
  }
  EXPECT_EQ(results, (std::vector<std::pair<int, std::string>>{
                         {0, "used"}, {9, "used"}, {2, "used"}, {1, "used"}, {-1, "unbound"}}));
}

}  // namespace
}  // namespace quillon
