#pragma once
// Keyboard access the engine needs: synthesised key events for the game and
// the state of the global hotkeys. Keys are Windows virtual-key codes
// everywhere; each platform translates them.
#include <chrono>
#include <cstdint>
#include <stop_token>

#include "common/clock.h"

namespace quillon {

// The modifiers are pressed as the left-hand keys, with their scan codes.
inline constexpr std::uint16_t kVkLeftShift = 0xA0;
inline constexpr std::uint16_t kScanLeftShift = 0x2A;
inline constexpr std::uint16_t kVkLeftControl = 0xA2;
inline constexpr std::uint16_t kScanLeftControl = 0x1D;
inline constexpr std::uint16_t kVkLeftAlt = 0xA4;
inline constexpr std::uint16_t kScanLeftAlt = 0x38;

struct KeyEvent {
  // A key, or a mouse button named by its virtual-key code (VK_MBUTTON,
  // VK_XBUTTON1, VK_XBUTTON2) and pressed where the pointer is.
  enum class Kind : std::uint8_t { Key, MouseButton };
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;
  bool key_up = false;
  // One of the E0-prefixed keys: NumEnter rather than Enter, the arrows and
  // the block above them rather than their keypad twins.
  bool extended = false;
  Kind kind = Kind::Key;
  bool operator==(const KeyEvent&) const = default;
};

class KeySender {
 public:
  virtual ~KeySender() = default;
  // One event, delivered to whatever window has the keyboard focus (a mouse
  // button: to the window under the pointer).
  virtual void send(const KeyEvent& event) = 0;
  // Whether this sender had the key down at some moment at or after `since`:
  // the keyboard state may then be showing the program's own press.
  virtual bool held_since(std::uint32_t vk, TimePoint since) {
    (void)vk;
    (void)since;
    return false;
  }
};

class KeyboardState {
 public:
  virtual ~KeyboardState() = default;
  // Whether the key (or mouse button, VK 0x01..0x06) is held down right now.
  virtual bool is_down(std::uint32_t vk) = 0;
  // Between these, is_down may answer every question from one look at the
  // keyboard taken at the first of them instead of asking each time.
  virtual void begin_reads() {}
  virtual void end_reads() {}

  enum class Wait { Input, Timeout, Unsupported };
  // Blocks until a key or mouse button goes down or up, `timeout` passes or
  // `stop` is requested. Unsupported, at once, when this keyboard cannot tell
  // of presses (for now): the caller then looks at its own pace.
  virtual Wait wait_for_input(std::chrono::milliseconds timeout, const std::stop_token& stop) {
    (void)timeout;
    (void)stop;
    return Wait::Unsupported;
  }
};

}  // namespace quillon
