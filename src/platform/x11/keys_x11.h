#pragma once
// Keyboard on an X display: XTest key events for the game, XQueryKeymap and
// XInput2 for the global hotkeys. Windows virtual-key codes are translated
// to keysyms here.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/held_keys.h"
#include "platform/keyboard.h"
#include "platform/x11/vk_keysyms.h"

struct _XDisplay;

namespace quillon {

class X11KeySender final : public KeySender {
 public:
  // Nothing when the display cannot be opened or lacks XTest.
  static std::unique_ptr<X11KeySender> open(const std::string& display_name = "");
  ~X11KeySender() override;
  void send(const KeyEvent& event) override;
  // Compares key codes, so a watched key counts as the program's only when it
  // is the very key pressed (Shift pressed as left Shift leaves right Shift free).
  bool held_since(std::uint32_t vk, TimePoint since) override;

 private:
  explicit X11KeySender(_XDisplay* d) : display_(d) {}
  std::mutex mutex_;
  _XDisplay* display_;
  HeldKeys held_;  // by key code
};

class X11KeyboardState final : public KeyboardState {
 public:
  // Nothing when the display cannot be opened; mouse buttons need XInput2.
  static std::unique_ptr<X11KeyboardState> open(const std::string& display_name = "");
  ~X11KeyboardState() override;
  bool is_down(std::uint32_t vk) override;

 private:
  X11KeyboardState(_XDisplay* d, bool xi2) : display_(d), xi2_(xi2) {}
  bool button_down(unsigned button);
  std::mutex mutex_;
  _XDisplay* display_;
  bool xi2_;
};

}  // namespace quillon
