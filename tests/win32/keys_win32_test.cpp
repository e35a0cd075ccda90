// SendInput key sending and the GetAsyncKeyState keyboard state, with the
// user's presses played by SendInput calls of the test itself and the game by
// the Win32 stand-in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/hotkey_text.h"
#include "engine/hotkey_press.h"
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

// Injected keyboard and mouse-button events as the low-level hooks see them,
// in the order they came, from a hook thread of its own.
struct SeenInput {
  bool mouse = false;
  DWORD code = 0;  // virtual key, or the mouse message
  DWORD scan = 0;
  bool up = false;
  bool extended = false;
  WORD xbutton = 0;
};

std::mutex g_input_mutex;
std::vector<SeenInput> g_input;

LRESULT CALLBACK record_keyboard(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION) {
    const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lp);
    if ((k->flags & LLKHF_INJECTED) != 0) {
      std::lock_guard<std::mutex> l(g_input_mutex);
      g_input.push_back({false, k->vkCode, k->scanCode, (k->flags & LLKHF_UP) != 0, (k->flags & LLKHF_EXTENDED) != 0, 0});
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK record_mouse(int code, WPARAM wp, LPARAM lp) {
  if (code == HC_ACTION && wp != WM_MOUSEMOVE) {
    const auto* m = reinterpret_cast<const MSLLHOOKSTRUCT*>(lp);
    if ((m->flags & LLMHF_INJECTED) != 0) {
      std::lock_guard<std::mutex> l(g_input_mutex);
      const bool up = wp == WM_MBUTTONUP || wp == WM_XBUTTONUP || wp == WM_LBUTTONUP || wp == WM_RBUTTONUP;
      g_input.push_back({true, static_cast<DWORD>(wp), 0, up, false, HIWORD(m->mouseData)});
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

class InputHooks {
 public:
  InputHooks() {
    thread_ = std::thread([this] {
      HHOOK keys = SetWindowsHookExW(WH_KEYBOARD_LL, record_keyboard, GetModuleHandleW(nullptr), 0);
      HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, record_mouse, GetModuleHandleW(nullptr), 0);
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, for the quit message
      ok_ = keys != nullptr && mouse != nullptr;
      id_ = GetCurrentThreadId();
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
      if (keys != nullptr) UnhookWindowsHookEx(keys);
      if (mouse != nullptr) UnhookWindowsHookEx(mouse);
    });
    eventually([this] { return id_.load() != 0; }, 2000ms);
  }
  ~InputHooks() {
    PostThreadMessageW(id_, WM_QUIT, 0, 0);
    thread_.join();
  }
  bool ok() const { return ok_; }
  // What came since the last take, once `n` events have.
  std::vector<SeenInput> take(std::size_t n) {
    eventually([&] {
      std::lock_guard<std::mutex> l(g_input_mutex);
      return g_input.size() >= n;
    }, 2000ms);
    std::lock_guard<std::mutex> l(g_input_mutex);
    return std::exchange(g_input, {});
  }

 private:
  std::thread thread_;
  std::atomic<DWORD> id_{0};
  std::atomic<bool> ok_{false};
};

struct NoSleep final : Sleeper {
  void sleep(std::chrono::milliseconds) override {}
};

// What each key of the hotkey grammar must reach the system as: its virtual
// key and whether it is an extended key, or the mouse message and button.
struct Expected {
  bool mouse;
  DWORD code;
  bool extended;
  WORD xbutton;
};

std::map<std::string, Expected> grammar_inputs() {
  std::map<std::string, Expected> t = {
      {"Space", {false, VK_SPACE, false, 0}},        {"-", {false, VK_OEM_MINUS, false, 0}},
      {"=", {false, VK_OEM_PLUS, false, 0}},         {"[", {false, VK_OEM_4, false, 0}},
      {"]", {false, VK_OEM_6, false, 0}},            {"\\", {false, VK_OEM_5, false, 0}},
      {";", {false, VK_OEM_1, false, 0}},            {"'", {false, VK_OEM_7, false, 0}},
      {",", {false, VK_OEM_COMMA, false, 0}},        {".", {false, VK_OEM_PERIOD, false, 0}},
      {"/", {false, VK_OEM_2, false, 0}},            {"`", {false, VK_OEM_3, false, 0}},
      {"NumAdd", {false, VK_ADD, false, 0}},         {"NumSub", {false, VK_SUBTRACT, false, 0}},
      {"NumMul", {false, VK_MULTIPLY, false, 0}},    {"NumDiv", {false, VK_DIVIDE, true, 0}},
      {"NumDecimal", {false, VK_DECIMAL, false, 0}}, {"NumEnter", {false, VK_RETURN, true, 0}},
      {"Insert", {false, VK_INSERT, true, 0}},       {"Delete", {false, VK_DELETE, true, 0}},
      {"Home", {false, VK_HOME, true, 0}},           {"End", {false, VK_END, true, 0}},
      {"PageUp", {false, VK_PRIOR, true, 0}},        {"PageDown", {false, VK_NEXT, true, 0}},
      {"Up", {false, VK_UP, true, 0}},               {"Down", {false, VK_DOWN, true, 0}},
      {"Left", {false, VK_LEFT, true, 0}},           {"Right", {false, VK_RIGHT, true, 0}},
      {"Tab", {false, VK_TAB, false, 0}},            {"Enter", {false, VK_RETURN, false, 0}},
      {"Backspace", {false, VK_BACK, false, 0}},     {"M3", {true, WM_MBUTTONDOWN, false, 0}},
      {"M4", {true, WM_XBUTTONDOWN, false, XBUTTON1}}, {"M5", {true, WM_XBUTTONDOWN, false, XBUTTON2}},
  };
  for (char c = '0'; c <= '9'; ++c) t[std::string(1, c)] = {false, static_cast<DWORD>(c), false, 0};
  for (char c = 'A'; c <= 'Z'; ++c) t[std::string(1, c)] = {false, static_cast<DWORD>(c), false, 0};
  for (DWORD i = 0; i < 24; ++i) t["F" + std::to_string(i + 1)] = {false, VK_F1 + i, false, 0};
  for (DWORD i = 0; i < 10; ++i) t["Num" + std::to_string(i)] = {false, VK_NUMPAD0 + i, false, 0};
  return t;
}

// Every key a slot can be given reaches the system as that key: extended keys
// marked so, the mouse buttons as mouse records, each down followed by its up
// and the modifiers around it as their left-hand keys. No Alt over every key:
// with Alt, F4 would close whatever window Wine has in front.
TEST(Win32Keys, EveryHotkeyTextReachesTheSystemAsItsKey) {
  InputHooks hooks;
  ASSERT_TRUE(hooks.ok()) << "no low-level hooks";
  Win32KeySender sender;
  NoSleep sleeper;
  const auto expected = grammar_inputs();
  ASSERT_EQ(expected.size(), hotkey_key_names().size());
  struct Case {
    std::string text, key;
    std::vector<DWORD> mods;  // in the order they go down
  };
  std::vector<Case> cases;
  for (const std::string& name : hotkey_key_names()) {
    cases.push_back({name, name, {}});
    cases.push_back({"c-s-" + name, name, {VK_LCONTROL, VK_LSHIFT}});
  }
  cases.push_back({"a-4", "4", {VK_LMENU}});
  cases.push_back({"c-a-s-Q", "Q", {VK_LCONTROL, VK_LMENU, VK_LSHIFT}});
  cases.push_back({"a-M4", "M4", {VK_LMENU}});
  cases.push_back({"s-NumEnter", "NumEnter", {VK_LSHIFT}});
  const std::map<DWORD, DWORD> scans = {{VK_LCONTROL, 0x1D}, {VK_LMENU, 0x38}, {VK_LSHIFT, 0x2A}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    press_hotkey(sender, sleeper, c.text);
    const std::size_t n = 2 + 2 * c.mods.size();
    const std::vector<SeenInput> seen = hooks.take(n);
    ASSERT_EQ(seen.size(), n);
    for (std::size_t i = 0; i < c.mods.size(); ++i) {
      const SeenInput& down = seen[i];
      const SeenInput& up = seen[n - 1 - i];
      EXPECT_EQ(down.code, c.mods[i]);
      EXPECT_EQ(up.code, c.mods[i]);
      EXPECT_EQ(down.scan, scans.at(c.mods[i]));
      EXPECT_FALSE(down.up);
      EXPECT_TRUE(up.up);
      EXPECT_FALSE(down.mouse || up.mouse || down.extended);
    }
    const Expected& want = expected.at(c.key);
    const SeenInput& down = seen[c.mods.size()];
    const SeenInput& up = seen[c.mods.size() + 1];
    EXPECT_EQ(down.mouse, want.mouse);
    EXPECT_EQ(up.mouse, want.mouse);
    EXPECT_FALSE(down.up);
    EXPECT_TRUE(up.up);
    if (want.mouse) {
      EXPECT_EQ(down.code, want.code);
      EXPECT_EQ(up.code, want.code == WM_MBUTTONDOWN ? WM_MBUTTONUP : WM_XBUTTONUP);
      EXPECT_EQ(down.xbutton, want.xbutton);
      EXPECT_EQ(up.xbutton, want.xbutton);
    } else {
      EXPECT_EQ(down.code, want.code);
      EXPECT_EQ(up.code, want.code);
      EXPECT_EQ(down.extended, want.extended);
      EXPECT_EQ(up.extended, want.extended);
    }
  }
}

// A side button the program presses reads as down in the keyboard state, and
// the sender owns it: a pause key on that button is not set off by a rule.
TEST(Win32Keys, OwnMouseButtonsAreToldFromTheUsers) {
  Win32KeySender sender;
  Win32KeyboardState keyboard;
  const TimePoint before = SteadyClock::now();
  const KeyEvent down{VK_XBUTTON2, 0, false, false, KeyEvent::Kind::MouseButton};
  sender.send(down);
  EXPECT_TRUE(eventually([&] { return keyboard.is_down(VK_XBUTTON2); }, 2000ms));
  EXPECT_TRUE(sender.held_since(VK_XBUTTON2, before));
  EXPECT_FALSE(sender.held_since(VK_XBUTTON1, before));
  KeyEvent up = down;
  up.key_up = true;
  sender.send(up);
  EXPECT_TRUE(eventually([&] { return !keyboard.is_down(VK_XBUTTON2); }, 2000ms));
  EXPECT_FALSE(sender.held_since(VK_XBUTTON2, SteadyClock::now() + 200ms));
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
