#include "platform/x11/keys_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace quillon {
namespace {

Display* open_display(const std::string& name) { return XOpenDisplay(name.empty() ? nullptr : name.c_str()); }

}  // namespace

std::unique_ptr<X11KeySender> X11KeySender::open(const std::string& display_name) {
  Display* d = open_display(display_name);
  if (d == nullptr) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::unique_ptr<X11KeySender>(new X11KeySender(d));
}

X11KeySender::~X11KeySender() { XCloseDisplay(display_); }

void X11KeySender::send(const KeyEvent& event) {
  auto syms = keysyms_for_vk(event.vk);
  if (syms.empty()) return;
  std::lock_guard<std::mutex> l(mutex_);
  KeyCode code = XKeysymToKeycode(display_, syms.front());
  if (code == 0) return;
  // Marked held before the server can show the key down, and let go only
  // after the server has handled the release (the sync waits for that), so
  // the keyboard state never shows a press of ours that is not marked.
  if (!event.key_up) held_.press(code);
  XTestFakeKeyEvent(display_, code, event.key_up ? False : True, CurrentTime);
  XSync(display_, False);
  if (event.key_up) held_.release(code, SteadyClock::now());
}

bool X11KeySender::held_since(std::uint32_t vk, TimePoint since) {
  auto syms = keysyms_for_vk(vk);
  std::lock_guard<std::mutex> l(mutex_);
  for (unsigned long sym : syms) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code != 0 && held_.held_since(code, since)) return true;
  }
  return false;
}

std::unique_ptr<X11KeyboardState> X11KeyboardState::open(const std::string& display_name) {
  Display* d = open_display(display_name);
  if (d == nullptr) return nullptr;
  int opcode = 0, event = 0, error = 0;
  bool xi2 = false;
  if (XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) {
    int major = 2, minor = 0;
    xi2 = XIQueryVersion(d, &major, &minor) == Success;
  }
  return std::unique_ptr<X11KeyboardState>(new X11KeyboardState(d, xi2));
}

X11KeyboardState::~X11KeyboardState() { XCloseDisplay(display_); }

bool X11KeyboardState::button_down(unsigned button) {
  if (!xi2_) return false;
  int device = 0;
  if (!XIGetClientPointer(display_, None, &device)) return false;
  Window root_ret = 0, child = 0;
  double rx = 0, ry = 0, wx = 0, wy = 0;
  XIButtonState buttons{};
  XIModifierState mods{};
  XIGroupState group{};
  if (!XIQueryPointer(display_, device, DefaultRootWindow(display_), &root_ret, &child, &rx, &ry, &wx, &wy, &buttons,
                      &mods, &group)) {
    return false;
  }
  const bool down = static_cast<int>(button) < buttons.mask_len * 8 && XIMaskIsSet(buttons.mask, button);
  XFree(buttons.mask);
  return down;
}

bool X11KeyboardState::is_down(std::uint32_t vk) {
  std::lock_guard<std::mutex> l(mutex_);
  if (unsigned button = x_button_for_vk(vk); button != 0) return button_down(button);
  auto syms = keysyms_for_vk(vk);
  if (syms.empty()) return false;
  char keys[32];
  XQueryKeymap(display_, keys);
  for (unsigned long sym : syms) {
    KeyCode code = XKeysymToKeycode(display_, sym);
    if (code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0) return true;
  }
  return false;
}

}  // namespace quillon
