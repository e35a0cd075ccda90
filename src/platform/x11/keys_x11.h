#pragma once
// Keyboard on an X display: XTest key and button events for the game,
// XQueryKeymap and XInput2 for the global hotkeys. Windows virtual-key codes are translated
// to keysyms here.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/held_keys.h"
#include "platform/keyboard.h"
#include "platform/x11/display_link.h"
#include "platform/x11/vk_keysyms.h"

namespace quillon {

// Both keep their own connection and survive losing it: while there is none,
// keys go nowhere and nothing is down, and it is opened again every 2 s.
class X11KeySender final : public KeySender {
 public:
  // Nothing when the display cannot be opened or lacks XTest.
  static std::unique_ptr<X11KeySender> open(const std::string& display_name = "");
  // A sender even without a display: it connects once one answers.
  static std::unique_ptr<X11KeySender> reconnecting(const std::string& display_name = "");
  void send(const KeyEvent& event) override;
  // Compares key codes, so a watched key counts as the program's only when it
  // is the very key pressed (Shift pressed as left Shift leaves right Shift free).
  bool held_since(std::uint32_t vk, TimePoint since) override;

 private:
  explicit X11KeySender(const std::string& display_name);
  void send_button(const KeyEvent& event);
  // The key code that types `sym`; 0 for none. With `bind`, a keysym the
  // keyboard map lacks (F13..F24 on many servers) is given a key code that
  // has no keysym, and keeps it.
  std::uint32_t key_code(_XDisplay* d, unsigned long sym, bool bind);
  std::mutex mutex_;
  WorkerDisplay display_;
  HeldKeys held_;  // by key code, and pointer buttons above kButtonBase
  static constexpr std::uint32_t kButtonBase = 0x100;  // past every key code
  std::map<unsigned long, std::uint32_t> bound_;  // keysym -> the spare key code given it
};

class X11KeyboardState final : public KeyboardState {
 public:
  // Nothing when the display cannot be opened; mouse buttons need XInput2.
  static std::unique_ptr<X11KeyboardState> open(const std::string& display_name = "");
  // A keyboard state even without a display: it connects once one answers.
  static std::unique_ptr<X11KeyboardState> reconnecting(const std::string& display_name = "");
  ~X11KeyboardState() override;
  X11KeyboardState(const X11KeyboardState&) = delete;
  X11KeyboardState& operator=(const X11KeyboardState&) = delete;
  bool is_down(std::uint32_t vk) override;
  void begin_reads() override;
  void end_reads() override;
  // Told by XInput2's raw key and button events; Unsupported without them.
  Wait wait_for_input(std::chrono::milliseconds timeout, const std::stop_token& stop) override;

 private:
  explicit X11KeyboardState(const std::string& display_name);
  bool button_down(_XDisplay* d, unsigned button);
  // Handles every event that has arrived; true when one was a press or release.
  bool take_input(_XDisplay* d);
  std::mutex mutex_;
  WorkerDisplay display_;
  bool xi2_ = false;  // of the current connection
  int xi_opcode_ = 0;
  int wake_fd_ = -1;  // ends a wait on a stop request
  // The look shared by a run of reads: each is one round trip to the server.
  bool batching_ = false, keys_known_ = false, buttons_known_ = false;
  char keys_[32] = {};
  std::uint32_t buttons_ = 0;  // bit n: button n down
};

}  // namespace quillon
