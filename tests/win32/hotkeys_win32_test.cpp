// The hotkey worker on the Win32 keyboard state: the user's presses, played
// with SendInput, switch the rotation; the program's own presses of the same
// keys, made by the key sender worker through SendInput, do not.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine_threads.h"
#include "platform/win32/keys_win32.h"
#include "platform/win32/windows_lean.h"
#include "platform/virtual_shell.h"
#include "state/app_state.h"
#include "support/eventually.h"
#include "user_input.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::user_key;

// The Win32 sender, counting the key-downs it sends.
class CountingSender final : public KeySender {
 public:
  void send(const KeyEvent& e) override {
    real_.send(e);
    if (!e.key_up) ++downs;
  }
  bool held_since(std::uint32_t vk, TimePoint since) override { return real_.held_since(vk, since); }
  std::atomic<int> downs{0};

 private:
  Win32KeySender real_;
};

std::size_t count(const std::vector<std::pair<std::string, Json>>& events, const std::string& name) {
  std::size_t n = 0;
  for (const auto& [event, payload] : events) n += event == name ? 1 : 0;
  return n;
}

TEST(Win32Hotkeys, UsersPressesSwitchTheRotationAndTheProgramsOwnPressesDoNot) {
  VirtualWebShell shell;
  AppState st;
  st.shell = &shell;
  {
    auto ui = st.ui_settings->write();
    // Keys the rotation presses too.
    ui->hotkey_start_stop = 'K';
    ui->hotkey_toggle_mode = 'M';
  }
  st.hero_settings->write()->mode = "Chill";
  auto keys = std::make_shared<CountingSender>();
  auto keyboard = std::make_shared<Win32KeyboardState>();
  std::vector<std::jthread> workers;
  workers.push_back(start_key_sender_thread(st, keys));
  workers.push_back(start_hotkey_thread(st, keys, keyboard));

  // The user taps K: the rotation starts; holding it does not toggle again.
  ASSERT_FALSE(st.input_enabled->load());
  user_key('K', false);
  ASSERT_TRUE(eventually([&] { return st.input_enabled->load(); }, 3000ms));
  std::this_thread::sleep_for(300ms);  // several polls with K held
  user_key('K', true);
  ASSERT_TRUE(eventually([&] { return !keyboard->is_down('K'); }, 2000ms));
  EXPECT_EQ(count(shell.events(), "input-toggled"), 1u);

  // The rotation presses K, M and Shift+M while the hotkey worker watches.
  for (const char* hotkey : {"K", "M", "s-M", "K", "s-K"}) {
    SCOPED_TRACE(hotkey);
    const int before = keys->downs.load();
    *st.pending_key->lock() = hotkey;
    st.key_handed->notify();
    ASSERT_TRUE(eventually([&] { return keys->downs.load() > before; }, 3000ms)) << "the sender pressed nothing";
    // Past the press and the sender's repeat guard for the same text.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(st.input_enabled->load());
  }
  EXPECT_EQ(count(shell.events(), "input-toggled"), 1u);
  EXPECT_EQ(count(shell.events(), "mode-changed"), 0u);
  EXPECT_EQ(st.hero_settings->read()->mode, "Chill");

  // The user's own presses still count.
  user_key('M', false);
  EXPECT_TRUE(eventually([&] { return st.hero_settings->read()->mode == "Spend"; }, 3000ms));
  user_key('M', true);
  user_key('K', false);
  EXPECT_TRUE(eventually([&] { return !st.input_enabled->load(); }, 3000ms));
  user_key('K', true);
  EXPECT_EQ(count(shell.events(), "input-toggled"), 2u);
  EXPECT_EQ(count(shell.events(), "mode-changed"), 1u);
}

}  // namespace
}  // namespace quillon
