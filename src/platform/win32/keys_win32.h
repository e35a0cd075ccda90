#pragma once
// The keyboard on Windows: SendInput key and mouse-button events for the game,
// GetAsyncKeyState for the global hotkeys (mouse buttons included).
#include <chrono>
#include <cstdint>
#include <mutex>

#include "platform/held_keys.h"
#include "platform/keyboard.h"

namespace quillon {

class Win32KeySender final : public KeySender {
 public:
  void send(const KeyEvent& event) override;
  // A generic modifier (Shift, Ctrl, Alt) counts as held when either of its
  // sides was, and a side when the generic one was.
  bool held_since(std::uint32_t vk, TimePoint since) override;

 private:
  std::mutex mutex_;
  HeldKeys held_{kSettle};  // by virtual-key code
  // SendInput returns once the event is queued; the keyboard state may show
  // the key down a little longer.
  static constexpr std::chrono::milliseconds kSettle{50};
};

class Win32KeyboardState final : public KeyboardState {
 public:
  bool is_down(std::uint32_t vk) override;
};

}  // namespace quillon
