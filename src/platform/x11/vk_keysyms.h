#pragma once
// Windows virtual-key codes (what the pages store from KeyboardEvent.keyCode)
// and the X keysyms and pointer buttons they stand for.
#include <cstdint>
#include <vector>

namespace quillon {

// Keysyms of the key a virtual-key code names, the one to press first; the
// side-less Shift, Ctrl and Alt codes list both sides. Empty for codes
// without a key and for mouse buttons.
std::vector<unsigned long> keysyms_for_vk(std::uint32_t vk);

// The keysyms of the key a sent event presses: as keysyms_for_vk, except that
// an extended Enter is the keypad's.
std::vector<unsigned long> keysyms_for_event(std::uint32_t vk, bool extended);

// The virtual-key code of a keysym (the sided one for modifiers); 0 for none.
std::uint32_t vk_for_keysym(unsigned long keysym);

// X pointer button of a mouse virtual-key code (left, right, middle, first and
// second extra button), and back; 0 for none.
unsigned x_button_for_vk(std::uint32_t vk);
std::uint32_t vk_for_x_button(unsigned button);

}  // namespace quillon
