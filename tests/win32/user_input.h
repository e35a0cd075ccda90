#pragma once
// The user at the keyboard or the mouse, as the system sees it: injected input
// that is not the program's own.
#include "platform/win32/windows_lean.h"

namespace quillon::testing {

inline void user_key(WORD vk, bool up) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

inline void user_mouse(DWORD flags, DWORD data = 0) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dwFlags = flags;
  in.mi.mouseData = data;
  SendInput(1, &in, sizeof in);
}

}  // namespace quillon::testing
