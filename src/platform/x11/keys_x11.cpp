#include "platform/x11/keys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace quillon {
namespace {

// Mouse buttons by virtual-key code: left, right, middle, first and second extra.
unsigned x_button_for_vk(std::uint32_t vk) {
  switch (vk) {
    case 0x01: return 1;
    case 0x02: return 3;
    case 0x04: return 2;
    case 0x05: return 8;
    case 0x06: return 9;
    default: return 0;
  }
}

}  // namespace

std::vector<unsigned long> keysyms_for_vk(std::uint32_t vk) {
  if (vk >= '0' && vk <= '9') return {XK_0 + (vk - '0')};
  if (vk >= 'A' && vk <= 'Z') return {XK_A + (vk - 'A')};
  if (vk >= 0x70 && vk <= 0x7B) return {XK_F1 + (vk - 0x70)};  // F1..F12
  switch (vk) {
    case 0x08: return {XK_BackSpace};
    case 0x09: return {XK_Tab};
    case 0x0D: return {XK_Return, XK_KP_Enter};
    case 0x10: return {XK_Shift_L, XK_Shift_R};
    case 0x11: return {XK_Control_L, XK_Control_R};
    case 0x12: return {XK_Alt_L, XK_Alt_R};
    case 0x1B: return {XK_Escape};
    case 0x20: return {XK_space};
    case 0x6B: return {XK_KP_Add};
    case 0x6D: return {XK_KP_Subtract};
    case 0xA0: return {XK_Shift_L};
    case 0xA1: return {XK_Shift_R};
    case 0xA2: return {XK_Control_L};
    case 0xA3: return {XK_Control_R};
    case 0xA4: return {XK_Alt_L};
    case 0xA5: return {XK_Alt_R};
    case 0xC0: return {XK_grave};
    default: return {};
  }
}

X11KeySender::X11KeySender(const std::string& display_name)
    : display_(display_name, "[input]", [](Display* d) {
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        return XTestQueryExtension(d, &event_base, &error_base, &major, &minor) != 0;
      }) {}

std::unique_ptr<X11KeySender> X11KeySender::reconnecting(const std::string& display_name) {
  return std::unique_ptr<X11KeySender>(new X11KeySender(display_name));
}

std::unique_ptr<X11KeySender> X11KeySender::open(const std::string& display_name) {
  auto sender = reconnecting(display_name);
  if (sender->display_.get() == nullptr) return nullptr;
  return sender;
}

void X11KeySender::send(const KeyEvent& event) {
  auto syms = keysyms_for_vk(event.vk);
  if (syms.empty()) return;
  std::lock_guard<std::mutex> l(mutex_);
  Display* d = display_.get();
  if (d == nullptr) return;
  // Keysym lookup may reload the keyboard map and does not survive the server
  // vanishing underneath it; a round trip first finds a broken connection safely.
  XSync(d, False);
  if (display_.lost()) return;
  KeyCode code = XKeysymToKeycode(d, syms.front());
  if (code == 0) return;
  XTestFakeKeyEvent(d, code, event.key_up ? False : True, CurrentTime);
  XFlush(d);
}

X11KeyboardState::X11KeyboardState(const std::string& display_name)
    : display_(display_name, "[hotkey]", [this](Display* d) {
        int opcode = 0, event = 0, error = 0;
        xi2_ = false;
        if (XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) {
          int major = 2, minor = 0;
          xi2_ = XIQueryVersion(d, &major, &minor) == Success;
        }
        return true;
      }) {}

std::unique_ptr<X11KeyboardState> X11KeyboardState::reconnecting(const std::string& display_name) {
  return std::unique_ptr<X11KeyboardState>(new X11KeyboardState(display_name));
}

std::unique_ptr<X11KeyboardState> X11KeyboardState::open(const std::string& display_name) {
  auto state = reconnecting(display_name);
  if (state->display_.get() == nullptr) return nullptr;
  return state;
}

bool X11KeyboardState::button_down(Display* d, unsigned button) {
  if (!xi2_) return false;
  int device = 0;
  if (!XIGetClientPointer(d, None, &device)) return false;
  Window root_ret = 0, child = 0;
  double rx = 0, ry = 0, wx = 0, wy = 0;
  XIButtonState buttons{};
  XIModifierState mods{};
  XIGroupState group{};
  if (!XIQueryPointer(d, device, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &buttons, &mods,
                      &group)) {
    return false;
  }
  const bool down = static_cast<int>(button) < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button);
  XFree(buttons.mask);
  return down;
}

bool X11KeyboardState::is_down(std::uint32_t vk) {
  std::lock_guard<std::mutex> l(mutex_);
  Display* d = display_.get();
  if (d == nullptr) return false;
  if (unsigned button = x_button_for_vk(vk); button != 0) return button_down(d, button);
  auto syms = keysyms_for_vk(vk);
  if (syms.empty()) return false;
  char keys[32] = {};
  XQueryKeymap(d, keys);
  if (display_.lost()) return false;  // before the keysym lookup, which would not survive it
  for (unsigned long sym : syms) {
    KeyCode code = XKeysymToKeycode(d, sym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

}  // namespace quillon
