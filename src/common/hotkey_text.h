#pragma once
// Hotkey texts: how slots, rules and burst steps name a key of the game.
//
//   text      = [ "c-" ] [ "a-" ] [ "s-" ] key
//
// "c-" holds Ctrl, "a-" Alt and "s-" Shift, each at most once and in this
// order only ("c-a-s-F1", never "s-c-F1"). The key is one of:
//
//   0..9  A..Z (upper case)        F1..F24             Space
//   -  =  [  ]  \  ;  '  ,  .  /  `   (a US keyboard's punctuation, unshifted)
//   Num0..Num9  NumAdd  NumSub  NumMul  NumDiv  NumDecimal  NumEnter
//   Insert  Delete  Home  End  PageUp  PageDown  Up  Down  Left  Right
//   Tab  Enter  Backspace
//   M3 (middle mouse button)  M4 (back side button)  M5 (forward side button)
//
// Shift+1 is "s-1" and Shift+- is "s--": the physical key, not the character
// it types. Nothing else names a key: "q", "S-4", "s-", "", "F25", "s-s-4".
// The same grammar, spelled the same, is ui/js/hotkey-text.js.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

struct Hotkey {
  enum class Device : std::uint8_t { Keyboard, Mouse };
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  Device device = Device::Keyboard;
  // A Windows virtual-key code; for mouse buttons VK_MBUTTON, VK_XBUTTON1 or
  // VK_XBUTTON2. Each platform translates it.
  std::uint16_t vk = 0;
  // The key is one of the E0-prefixed ones (arrows, the block above them,
  // NumDiv, NumEnter): on Windows it tells NumEnter from Enter.
  bool extended = false;
  bool operator==(const Hotkey&) const = default;
};

// The key a text names, or nothing when the text is not of the grammar.
std::optional<Hotkey> parse_hotkey_text(std::string_view text);

// The text naming a key, modifiers in their order; "" when no text names it.
std::string hotkey_text(const Hotkey& key);

// Whether the key sender can press what the text names. Every key of the
// grammar can be pressed, so this is whether the text is of the grammar; a
// rule whose hotkey is not would be "pressed" to no effect.
bool hotkey_pressable(std::string_view text);

// The key names of the grammar (without modifiers), in the order above.
const std::vector<std::string>& hotkey_key_names();

}  // namespace quillon
