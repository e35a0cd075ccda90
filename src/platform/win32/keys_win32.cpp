#include "platform/win32/keys_win32.h"

#include <array>

#include "platform/win32/windows_lean.h"

namespace quillon {
namespace {

// The keys that stand for `vk` in the keyboard state: itself, and for a
// generic modifier its two sides, for a side its generic modifier.
std::array<std::uint32_t, 3> same_keys(std::uint32_t vk) {
  switch (vk) {
    case VK_SHIFT:
      return {VK_SHIFT, VK_LSHIFT, VK_RSHIFT};
    case VK_CONTROL:
      return {VK_CONTROL, VK_LCONTROL, VK_RCONTROL};
    case VK_MENU:
      return {VK_MENU, VK_LMENU, VK_RMENU};
    case VK_LSHIFT:
    case VK_RSHIFT:
      return {vk, VK_SHIFT, vk};
    case VK_LCONTROL:
    case VK_RCONTROL:
      return {vk, VK_CONTROL, vk};
    case VK_LMENU:
    case VK_RMENU:
      return {vk, VK_MENU, vk};
    default:
      return {vk, vk, vk};
  }
}

// A mouse record for one of the buttons a hotkey can name; false for others.
bool mouse_input(const KeyEvent& event, INPUT& input) {
  input.type = INPUT_MOUSE;
  input.mi.dx = input.mi.dy = 0;  // no MOUSEEVENTF_MOVE: pressed where the pointer is
  input.mi.mouseData = 0;
  input.mi.time = 0;
  input.mi.dwExtraInfo = 0;
  switch (event.vk) {
    case VK_MBUTTON:
      input.mi.dwFlags = event.key_up ? MOUSEEVENTF_MIDDLEUP : MOUSEEVENTF_MIDDLEDOWN;
      return true;
    case VK_XBUTTON1:
    case VK_XBUTTON2:
      input.mi.dwFlags = event.key_up ? MOUSEEVENTF_XUP : MOUSEEVENTF_XDOWN;
      input.mi.mouseData = event.vk == VK_XBUTTON1 ? XBUTTON1 : XBUTTON2;
      return true;
    default:
      return false;
  }
}

void keyboard_input(const KeyEvent& event, INPUT& input) {
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = event.vk;
  input.ki.wScan = event.scan;
  input.ki.dwFlags = (event.key_up ? KEYEVENTF_KEYUP : 0) | (event.extended ? KEYEVENTF_EXTENDEDKEY : 0);
  input.ki.time = 0;
  input.ki.dwExtraInfo = 0;
}

}  // namespace

void Win32KeySender::send(const KeyEvent& event) {
  INPUT input{};
  if (event.kind == KeyEvent::Kind::MouseButton) {
    if (!mouse_input(event, input)) return;
  } else {
    keyboard_input(event, input);
  }
  std::lock_guard<std::mutex> l(mutex_);
  // Marked held before the keyboard state can show the key down, and let go
  // only once the release has been handed over. A button counts by its own
  // code, as GetAsyncKeyState reports it.
  if (!event.key_up) held_.press(event.vk);
  SendInput(1, &input, sizeof(INPUT));
  if (event.key_up) held_.release(event.vk, SteadyClock::now());
}

bool Win32KeySender::held_since(std::uint32_t vk, TimePoint since) {
  std::lock_guard<std::mutex> l(mutex_);
  for (std::uint32_t key : same_keys(vk)) {
    if (held_.held_since(key, since)) return true;
  }
  return false;
}

bool Win32KeyboardState::is_down(std::uint32_t vk) {
  if (vk == 0 || vk > 0xFF) return false;
  return (static_cast<std::uint16_t>(GetAsyncKeyState(static_cast<int>(vk))) & 0x8000u) != 0;
}

}  // namespace quillon
